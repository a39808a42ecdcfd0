// Links planted where the file viewer's folders should be, on the real
// client: a start, a preview, a retire and an exit leave the folder they point
// to and its files as they were, and the client says on stderr what it left.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { lstatSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { previewCall } from './harness/previews.mjs';
import { settings } from './harness/settings.mjs';

function previewAndRetire(requestId, kind) {
  return `(async () => {
    const preview = await ${previewCall(requestId, { name: 'notes.txt', mimeType: 'text/plain', bytes: 'a private copy\n' })};
    const retire = await qmInvoke('tarn_file_viewer_retire', { requestId: '${requestId}' }, 20000);
    await qmReport('${kind}', { preview, retire });
  })();`;
}

e2eTest('private_links', async (t, { app, launch }) => {
  const { wwwHost } = settings;
  const previews = join(process.env.XDG_DATA_HOME, 'io.quillmar.app', 'file-previews');
  const documents = join(process.env.HOME, 'Documents');
  const plantDocuments = () => {
    rmSync(documents, { recursive: true, force: true });
    mkdirSync(join(documents, 'project'), { recursive: true });
    writeFileSync(join(documents, 'thesis.txt'), 'my thesis\n');
    writeFileSync(join(documents, 'project', 'plan.md'), 'the plan\n');
  };
  const documentsUntouched = (what) => {
    assert.deepEqual(readdirSync(documents).sort(), ['project', 'thesis.txt'], what);
    assert.deepEqual(readdirSync(join(documents, 'project')), ['plan.md'], what);
    assert.equal(readFileSync(join(documents, 'thesis.txt'), 'utf8'), 'my thesis\n', what);
    assert.equal(readFileSync(join(documents, 'project', 'plan.md'), 'utf8'), 'the plan\n', what);
  };
  await app.start();

  const cases = [
    { what: 'file-previews is a link', link: previews, requestId: randomUUID() },
    { what: 'a request folder is a link', link: null, requestId: randomUUID() },
  ];
  for (const c of cases) {
    plantDocuments();
    rmSync(previews, { recursive: true, force: true });
    const link = c.link ?? join(previews, c.requestId);
    mkdirSync(join(link, '..'), { recursive: true });
    symlinkSync(documents, link);
    app.page(wwwHost, '/login.html', probePage({ script: previewAndRetire(c.requestId, c.requestId) }));

    const client = launch();
    const done = await app.waitForReport((r) => r.kind === c.requestId, { timeoutMs: 30000, what: c.what });
    assert.deepEqual(await client.stop(), { code: 0, signal: null }, c.what);

    documentsUntouched(c.what);
    assert.ok(lstatSync(link).isSymbolicLink(), `${c.what}: the link stays`);
    assert.deepEqual(done.preview, { outcome: 'rejected', message: 'The native file could not be prepared.' }, c.what);
    assert.deepEqual(done.retire, { outcome: 'resolved', value: { requestId: c.requestId, status: 'retired' } }, c.what);
    assert.match(client.log, new RegExp(`file viewer: Left the symbolic link ${link.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} as it is`),
      `${c.what}: the client says what it left`);
  }
});

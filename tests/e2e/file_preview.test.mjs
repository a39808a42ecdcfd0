// A PDF handed over by the trusted login page is written to a private
// preview folder and opened with the desktop's default application (a
// recorder registered for the run's user); retiring the request removes the
// folder. The dev host's page is refused at the gate.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { previewCall } from './harness/previews.mjs';
import { registerRecordingApp } from './harness/default_app.mjs';
import { settings } from './harness/settings.mjs';

const REFUSED = /not allowed/;

// One page with one line of text, its cross-reference table at the real
// offsets; the comment line's bytes are above 0x7f, as in most PDFs.
function smallPdf() {
  const text = 'BT /F1 18 Tf 20 40 Td (Quillmar preview) Tj ET';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 240 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${text.length} >>\nstream\n${text}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let body = '%PDF-1.4\n%\xe2\xe3\xcf\xd3\n';
  const offsets = objects.map((object, i) => {
    const at = body.length;
    body += `${i + 1} 0 obj\n${object}\nendobj\n`;
    return at;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) body += `${String(at).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body, 'latin1');
}

const modeOf = (path) => statSync(path).mode & 0o777;

e2eTest('file_preview', async (t, { app, launch }) => {
  const { wwwHost, devHost } = settings;
  const pdf = smallPdf();
  const name = 'Quarterly report.pdf';
  const requestId = randomUUID();
  const previews = join(process.env.XDG_DATA_HOME, 'io.quillmar.app', 'file-previews');
  const viewer = registerRecordingApp({ id: 'qm-test-recorder', mimeType: 'application/pdf' });

  const perform = previewCall(requestId, { name, mimeType: 'application/pdf', bytes: pdf });
  app.page(wwwHost, '/login.html', probePage({
    script: `(async () => {
      await qmReport('presented', { call: await ${perform} });
      // The test looks at the opened copy, then lets the page go on.
      const deadline = Date.now() + 30000;
      while (Date.now() < deadline && (await fetch('/go-on', { cache: 'no-store' })).status !== 200) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      const retired = await qmInvoke('tarn_file_viewer_retire', { requestId: ${JSON.stringify(requestId)} });
      await qmReport('retired', { call: retired });
      location.assign(${JSON.stringify(`https://${devHost}/dev.html`)});
    })();`,
  }));
  app.page(devHost, '/dev.html', probePage({
    script: `${perform}.then((call) => qmReport('dev', { call }));`,
  }));
  await app.start();

  const client = launch();
  const report = (kind, timeoutMs = 30000) => app.waitForReport((r) => r.kind === kind, { timeoutMs, what: kind });

  const presented = await report('presented');
  assert.equal(presented.origin, `https://${wwwHost}`);
  assert.deepEqual(presented.call,
    { outcome: 'resolved', value: { requestId, status: 'presented' } });

  const opened = await viewer.waitForOpened({ timeoutMs: 10000, what: 'the preview copy' });
  const folder = dirname(opened.path);
  assert.equal(dirname(folder), previews, `opened ${opened.path}`);
  assert.equal(basename(opened.path), name);
  assert.ok(opened.bytes.equals(pdf), 'the application was given the PDF the page handed over');
  assert.ok(readFileSync(opened.path).equals(pdf));
  assert.equal(modeOf(folder).toString(8), '700', 'the request folder is the owner\'s only');
  assert.equal(modeOf(opened.path).toString(8), '600', 'the copy is the owner\'s only');

  app.page(wwwHost, '/go-on', 'go on');
  const retired = await report('retired');
  assert.deepEqual(retired.call,
    { outcome: 'resolved', value: { requestId, status: 'retired' } });
  assert.equal(existsSync(folder), false, 'retiring the request removed its folder');

  const dev = await report('dev');
  assert.equal(dev.origin, `https://${devHost}`);
  assert.equal(dev.call.outcome, 'rejected', JSON.stringify(dev.call));
  assert.match(dev.call.message, REFUSED);
  assert.deepEqual(readdirSync(previews), [], 'the refused call prepared nothing');
  assert.equal(viewer.opened().length, 1, 'only the trusted page\'s file was opened');

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});

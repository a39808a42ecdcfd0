// Links planted in place of the recovery folder and its records, driven
// through the real OS layer: none is followed, written through, replaced or
// removed, what they point to stays as it was, and a link left where a
// previous checkpoint should go is named on stderr.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWriter } from './harness/recovery_writer.mjs';

const SESSION = '3f2a9c1e-7b4d-4e8a-9f60-1c2d3e4f5a6b';

test('links in place of the recovery records are left as they are', async () => {
  const documents = path.join(process.env.HOME, 'Documents');
  const thesis = path.join(documents, 'thesis.txt');
  const absent = path.join(documents, 'absent.txt');
  const plantDocuments = () => {
    fs.rmSync(documents, { recursive: true, force: true });
    fs.mkdirSync(documents, { recursive: true });
    fs.writeFileSync(thesis, 'my thesis\n');
  };
  const documentsUntouched = (what) => {
    assert.deepEqual(fs.readdirSync(documents), ['thesis.txt'], what);
    assert.equal(fs.readFileSync(thesis, 'utf8'), 'my thesis\n', what);
  };

  // Each case plants `link` (a name in the folder, or the folder itself)
  // pointing at `target` before the command `at` and expects `answers`.
  const cases = [
    { what: 'the recovery folder', link: '', target: documents, at: 'allocate',
      answers: ['Capture recovery path is not a local directory'] },
    { what: 'the identity', link: `${SESSION}.owner`, target: absent, at: 'allocate',
      answers: ['Recording identity already exists'] },
    { what: 'the first checkpoint', link: `${SESSION}.state`, target: absent, at: 'allocate',
      answers: ['Capture recovery already exists or is unavailable'] },
    { what: 'a temporary checkpoint', link: `${SESSION}.2.tmp`, target: absent, at: 'write recording 1000',
      answers: ['ok', 'Capture recovery already exists or is unavailable'] },
    { what: 'the next checkpoint', link: `${SESSION}.2.state`, target: thesis, at: 'write recording 1000',
      answers: ['ok', 'Capture recovery checkpoint failed'] },
    { what: 'the previous checkpoint', link: `${SESSION}.state`, target: thesis, at: 'write recording 1000',
      answers: ['ok', 'ok'], said: true },
  ];
  for (const c of cases) {
    const writer = startWriter();
    try {
      const folder = await writer.next();
      const link = path.join(folder, c.link);
      plantDocuments();
      fs.rmSync(folder, { recursive: true, force: true });
      fs.mkdirSync(c.link ? folder : path.dirname(folder), { recursive: true, mode: 0o700 });
      const answers = [];
      if (c.at !== 'allocate') answers.push(await writer.ask('allocate'));
      fs.rmSync(link, { force: true });
      fs.symlinkSync(c.target, link);
      answers.push(await writer.ask(c.at));
      assert.deepEqual(answers, c.answers, c.what);

      documentsUntouched(c.what);
      assert.ok(fs.lstatSync(link).isSymbolicLink(), `${c.what}: the link stays`);
      assert.equal(fs.readlinkSync(link), c.target, `${c.what}: the link stays`);
      if (c.said) {
        assert.ok(writer.errors().includes(`meeting capture: Left the symbolic link ${link} as it is.`),
          `${c.what}: the writer says what it left`);
      }
    } finally {
      await writer.end();
    }
  }
});

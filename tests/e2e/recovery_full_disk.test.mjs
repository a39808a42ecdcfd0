// Recovery records on a full disk, inside the harness's private mount
// namespace: the client's capture data folder is a 64 KiB tmpfs, a checkpoint
// written once it is full answers its text, the previous checkpoint stays
// whole, and once there is room again the next checkpoint follows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startWriter } from './harness/recovery_writer.mjs';

const SESSION = '3f2a9c1e-7b4d-4e8a-9f60-1c2d3e4f5a6b';
const checkpoint = (state, ms) => `1\n${SESSION}\n${'a'.repeat(64)}\n${state}\n${ms}\n`;

// The newest checkpoint's name and text.
function newestCheckpoint(folder) {
  const step = (name) => (name === `${SESSION}.state` ? 1 : Number(name.split('.')[1]));
  const names = fs.readdirSync(folder).filter((name) => name.endsWith('.state')).sort((a, b) => step(a) - step(b));
  const name = names.at(-1);
  return { name, text: fs.readFileSync(path.join(folder, name), 'utf8') };
}

// Writes until the file system refuses; the file stays until removed.
function fillDisk(file) {
  const fd = fs.openSync(file, 'w');
  const block = Buffer.alloc(1024, 'x');
  try {
    for (;;) fs.writeSync(fd, block);
  } catch (error) {
    assert.equal(error.code, 'ENOSPC');
  } finally {
    fs.closeSync(fd);
  }
}

test('a full disk fails the checkpoint and keeps the previous one', async () => {
  const writer = startWriter();
  const folder = await writer.next();
  const captureData = path.dirname(folder);
  fs.mkdirSync(captureData, { recursive: true, mode: 0o700 });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k,mode=0700', 'tmpfs', captureData]);
  try {
    assert.equal(await writer.ask('allocate'), 'ok');
    assert.equal(await writer.ask('write recording 1000'), 'ok');
    assert.deepEqual(newestCheckpoint(folder), { name: `${SESSION}.2.state`, text: checkpoint('recording', 1000) });

    const filler = path.join(captureData, 'filler');
    fillDisk(filler);
    assert.equal(await writer.ask('write paused 2000'), 'Capture recovery write failed');
    assert.deepEqual(newestCheckpoint(folder), { name: `${SESSION}.2.state`, text: checkpoint('recording', 1000) },
      'the previous checkpoint stays whole and newest');

    fs.rmSync(filler);
    assert.equal(await writer.ask('write stopped 3000'), 'ok');
    assert.deepEqual(newestCheckpoint(folder), { name: `${SESSION}.4.state`, text: checkpoint('stopped', 3000) });
    // The failed step's own file is left, and so is the checkpoint before it.
    assert.deepEqual(fs.readdirSync(folder).sort(),
      [`${SESSION}.2.state`, `${SESSION}.3.tmp`, `${SESSION}.4.state`, `${SESSION}.owner`].sort());
  } finally {
    await writer.end();
    execFileSync('umount', [captureData]);
  }
});

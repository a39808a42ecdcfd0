// Leaving the program while a meeting is being recorded: the tray's Quit
// (clicked over D-Bus as a tray host clicks it) in one run, SIGTERM in the
// next. Each exits 0 with the helper gone, the recording's recovery record
// saying "interrupted" and window main's frame saved.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { lineProgram } from './harness/line_program.mjs';
import { e2eTest } from './harness/session.mjs';
import { Recording, helperPids, recordingWorld, recoveryRecord } from './harness/recording.mjs';
import { clickTrayItem } from './harness/tray.mjs';
import { settings, skipWhole } from './harness/settings.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
const savedMain = () =>
  JSON.parse(readFileSync(join(process.env.XDG_CONFIG_HOME, 'io.quillmar.app', '.window-state.json'), 'utf8')).main;

async function mainFrame() {
  const { stdout: id } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Quillmar$'], { timeout: 10000 });
  const { stdout } = await run('xdotool', ['getwindowgeometry', id.trim().split('\n')[0]], { timeout: 10000 });
  const [, width, height] = stdout.match(/Geometry: (\d+)x(\d+)/).map(Number);
  return { width, height };
}

e2eTest('recording_exit', async (t, { app, launch }) => {
  if (!settings.sniWatcher) return skipWhole(t, 'QM_E2E_SNI_WATCHER is not set');
  const world = await recordingWorld(t, app);
  if (!world) return;
  const { sound } = world;
  await app.start();
  const tray = lineProgram(settings.sniWatcher, []);
  t.after(() => tray.end());
  await tray.waitForLine((line) => line === 'ready', 'ready');

  const exits = {
    'tray Quit': async (client) => {
      const [, busName, itemPath] = (await tray.waitForLine((line) => line.startsWith('item '), 'the tray item'))
        .split(' ');
      await clickTrayItem(busName, itemPath, 'Quit');
      return client.exited(15000);
    },
    SIGTERM: (client) => client.stop(15000),
  };
  for (const [how, leave] of Object.entries(exits)) {
    const recording = new Recording(app);
    t.after(() => recording.close());
    const client = launch({ env: sound.env });
    await recording.start();
    assert.equal(helperPids().length, 1, `${how}: one helper records`);
    await sleep(2000);
    const frame = await mainFrame();

    assert.deepEqual(await leave(client), { code: 0, signal: null }, `${how}: ${client.log}`);
    recording.close();
    assert.deepEqual(helperPids(), [], `${how}: the helper ended with the program`);
    assert.equal(recoveryRecord(recording.sessionId)?.state, 'interrupted', how);
    const saved = savedMain();
    assert.deepEqual([saved.width, saved.height], [frame.width, frame.height], `${how}: ${JSON.stringify(saved)}`);
  }
});

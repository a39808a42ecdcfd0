// The program killed outright (SIGKILL) while a meeting is being recorded:
// the helper sees its input end and is gone within a second.
import assert from 'node:assert/strict';
import { performance } from 'node:perf_hooks';
import { e2eTest } from './harness/session.mjs';
import { Recording, helperPids, recordingWorld } from './harness/recording.mjs';

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

e2eTest('recording_kill', async (t, { app, launch }) => {
  const world = await recordingWorld(t, app);
  if (!world) return;
  const { sound } = world;
  await app.start();
  const recording = new Recording(app);
  t.after(() => recording.close());
  const client = launch({ env: sound.env });
  await recording.start();
  await sleep(1000);
  assert.equal(helperPids().length, 1, 'one helper records');

  process.kill(client.pid, 'SIGKILL');
  assert.deepEqual(await client.exited(5000), { code: null, signal: 'SIGKILL' });
  const killedAt = performance.now();
  while (helperPids().length > 0 && performance.now() - killedAt < 1000) await sleep(20);
  const goneMs = Math.round(performance.now() - killedAt);
  process.stdout.write(`helper gone ${goneMs} ms after the program's death\n`);
  assert.deepEqual(helperPids(), [], 'the helper outlived the program by more than a second');
});

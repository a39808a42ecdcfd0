// The program killed outright (SIGKILL) while a meeting is being recorded:
// the helper sees its input end and is gone within a second.
import assert from 'node:assert/strict';
import { performance } from 'node:perf_hooks';
import { e2eTest } from './harness/session.mjs';
import { ListenServer, ws } from './harness/listen_server.mjs';
import { PROJECTS, Recording, helperPids, recordingPage } from './harness/recording.mjs';
import { startSoundServer } from './harness/sound_server.mjs';
import { settings, skipWhole } from './harness/settings.mjs';

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

e2eTest('recording_kill', async (t, { app, launch }) => {
  if (!ws) return skipWhole(t, 'the ws module (node-ws) is not installed');
  const sound = await startSoundServer();
  if (!sound) return skipWhole(t, 'pulseaudio is not installed');
  t.after(() => sound.stop());
  new ListenServer(app, { projects: PROJECTS });
  app.page(settings.wwwHost, '/login.html', recordingPage());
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

// A whole meeting recording in the real client with the real signed helper
// recording from a real sound server: set up, started, paused and resumed and
// stopped with clicks in the overlay. The listen service hears gap-free mono
// 16 kHz audio in 100 ms windows holding both tones, for as long as the
// recording ran, then the beats and the end in order; the page's owner ends
// awaiting reviews and the recovery record says the recording stopped.
import assert from 'node:assert/strict';
import { performance } from 'node:perf_hooks';
import { e2eTest } from './harness/session.mjs';
import { ACTOR, Recording, recordingWorld, recoveryRecord } from './harness/recording.mjs';
import { MICROPHONE_HZ, SYSTEM_HZ, goertzel } from './harness/sound_server.mjs';

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
const WINDOW_BYTES = 3200;

e2eTest('meeting_recording', async (t, { app, launch }) => {
  const world = await recordingWorld(t, app);
  if (!world) return;
  const { sound, listen } = world;
  await app.start();
  const recording = new Recording(app);
  t.after(() => recording.close());
  const client = launch({ env: sound.env });

  await recording.start();
  assert.deepEqual(recording.scope, { actorId: ACTOR, organizationId: null, projectId: null, resourceId: null });
  const { sessionId } = recording;
  const socket = listen.socket(sessionId);
  assert.ok(socket, 'the listen socket of this recording opened');
  assert.equal(socket.refused, null);
  assert.deepEqual(socket.query, {
    token: `token-${ACTOR}`, mode: 'listen', sessionType: 'other', meeting_capture: sessionId,
    meeting_opt_in: '1', meeting_scope: 'personal',
  });
  const capabilities = listen.metadata.filter((m) => m.request?.action === 'capabilities');
  assert.ok(capabilities.length >= 2, 'capabilities asked at the set-up and again at the start');
  assert.ok(capabilities.every((m) => m.actorId === ACTOR && m.query.meeting === '1'));

  await sleep(4000);
  const paused = await recording.click('primary', (r) => r.state === 'paused', 'pause the recording');
  assert.equal(paused.sessionId, sessionId);
  await sleep(1000);
  const framesAtPause = socket.frames.length;
  await sleep(2000);
  assert.equal(socket.frames.length, framesAtPause, 'no audio while paused');
  const resumeAt = performance.now();
  const resumed = await recording.click('primary', (r) => r.state === 'recording', 'resume the recording');
  await sleep(4000);
  const stopped = await recording.click('stop', (r) => r.state === 'stopped', 'stop the recording');
  const done = await recording.waitFor((r) => r.postProcess && r.postProcess !== 'finalizing',
    'the server\'s completion');
  assert.equal(done.postProcess, 'pending_reviews', JSON.stringify(done));
  assert.equal(done.result.type, 'meeting_capture_complete');
  assert.equal(done.result.session_id, sessionId);
  assert.deepEqual(recording.last().rejections, [], 'every server message was accepted');

  // The audio: 16-bit windows of 1,600 samples; only the last one before the
  // pause and the very last may be shorter.
  const frames = socket.frames.map((f) => f.bytes);
  const lastBeforePause = socket.frames.filter((f) => f.at < resumeAt).length - 1;
  assert.ok(lastBeforePause > 0 && lastBeforePause < frames.length - 1, 'audio before and after the pause');
  frames.forEach((bytes, i) => {
    if (i === lastBeforePause || i === frames.length - 1) {
      assert.ok(bytes.length > 0 && bytes.length <= WINDOW_BYTES && bytes.length % 2 === 0, `window ${i}: ${bytes.length}`);
    } else {
      assert.equal(bytes.length, WINDOW_BYTES, `window ${i}`);
    }
  });
  const audio = Buffer.concat(frames);
  const samples = new Int16Array(audio.length / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = audio.readInt16LE(i * 2);
  const audioMs = (samples.length / 16000) * 1000;
  // Recorded time. The page's stretches run from the native side's
  // "recording" (start, resume) to its "paused" or "stopped", each confirmed
  // by the helper. The audio may fall short of them by the sound server's
  // stream start-up and the first packets' way to the page (measured here:
  // about 1.3 s at the start, 0.35 s at the resume), and exceed them by at
  // most the helper's block in flight at an edge. Within each stretch the
  // windows arrive in real time: the audio equals their arrival span, less
  // the mixer's 300 ms held back and sent at once at the pause or stop.
  // The helper's count reaches the record only at each native heartbeat, so
  // the record written at the stop may lag by up to a beat, but it never
  // counts the pause.
  const ranMs = (paused.receivedAt - recording.started.receivedAt) + (stopped.receivedAt - resumed.receivedAt);
  const record = recoveryRecord(sessionId);
  assert.ok(record, 'a recovery record of the recording');
  assert.equal(record.state, 'stopped', 'the record says the recording ended');
  assert.ok(record.recordedMs <= ranMs + 500, `ran ${Math.round(ranMs)} ms, helper counted ${record.recordedMs} ms`);
  process.stdout.write(`audio ${audioMs} ms, ran ${Math.round(ranMs)} ms, helper counted ${record.recordedMs} ms\n`);
  assert.ok(audioMs >= ranMs - 2500 && audioMs <= ranMs + 500, `audio ${audioMs} ms, ran ${Math.round(ranMs)} ms`);
  const stretches = [socket.frames.slice(0, lastBeforePause + 1), socket.frames.slice(lastBeforePause + 1)];
  for (const stretch of stretches) {
    const stretchMs = stretch.reduce((sum, f) => sum + f.bytes.length, 0) / 32;
    const spanMs = stretch.at(-1).at - stretch[0].at + 100;
    assert.ok(Math.abs(stretchMs - spanMs) <= 500, `a stretch of ${stretchMs} ms of audio arrived over ${Math.round(spanMs)} ms`);
  }

  // Both tones, each far above a frequency that neither source plays.
  const off = goertzel(samples, 700);
  assert.ok(goertzel(samples, SYSTEM_HZ) > 100 * off, 'the system track\'s tone');
  assert.ok(goertzel(samples, MICROPHONE_HZ) > 100 * off, 'the microphone\'s tone');

  // Gap-free: no gap reported, and every window holds the tones throughout
  // (no run of silence).
  frames.forEach((bytes, i) => {
    let run = 0;
    let longest = 0;
    for (let at = 0; at < bytes.length; at += 2) {
      run = bytes.readInt16LE(at) === 0 ? run + 1 : 0;
      longest = Math.max(longest, run);
    }
    assert.ok(longest < 16, `window ${i} holds ${longest} silent samples in a row`);
  });
  const gaps = socket.texts.filter((m) => m.type === 'meeting_audio_gap');
  assert.deepEqual(gaps.map((m) => m.reason), [], 'no gap in the audio');

  // What the page said to the server: beats, then the end; no abort.
  const types = socket.texts.map((m) => m.type);
  assert.equal(types.at(-1), 'session_end', types.join(', '));
  assert.ok(types.length >= 3, `several beats in ${Math.round(ranMs)} ms: ${types.join(', ')}`);
  assert.ok(types.slice(0, -1).every((type) => type === 'meeting_capture_heartbeat'), types.join(', '));
  assert.ok(socket.texts.every((m) => m.session_id === sessionId));
  assert.deepEqual(socket.sent.slice(0, 2), ['meeting_capture_ready', 'setup_complete']);
  assert.equal(socket.sent.at(-1), 'meeting_capture_complete');

  assert.deepEqual(await client.stop(), { code: 0, signal: null }, client.log);
});

// The PCM mixer alone: packet checks, placement on the host clock, windows,
// gaps, clamping and back-pressure, with the exact 16-bit output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadCapture } from './load-page-scripts.mjs';
import { RECORDING_ID } from './fake-page.mjs';

const { NativeMeetingPCM } = loadCapture();

const pcmOf = (samples) => {
  const bytes = new Uint8Array(new Int16Array(samples).buffer);
  return Buffer.from(bytes).toString('base64');
};
const filled = (count, value) => new Array(count).fill(value);

// A mixer over a fake listen connection; `feed` numbers each track's
// packets itself.
function mixerWorld() {
  const world = { sent: [], gaps: [], socket: { bufferedAmount: 0 }, answer: true, sequence: { system: 0, microphone: 0 } };
  world.mixer = new NativeMeetingPCM({
    sessionId: RECORDING_ID,
    liveTransport: {
      get socket() {
        return world.socket;
      },
      sendAudio: (buffer) => {
        world.sent.push(Array.from(new Int16Array(buffer)));
        return world.answer;
      },
    },
    onGap: (gap) => world.gaps.push(gap.track ? `${gap.reason}:${gap.track}` : gap.reason),
  });
  world.packet = (track, hostTimeSeconds, samples, extra = {}) => ({
    type: 'audio', sessionId: RECORDING_ID, track, sampleRate: 16000, channels: 1, encoding: 'pcm_s16le',
    hostTimeSeconds, sequence: world.sequence[track] + 1, pcm: pcmOf(samples), ...extra,
  });
  world.feed = (track, hostTimeSeconds, samples, extra) => {
    const packet = world.packet(track, hostTimeSeconds, samples, extra);
    world.sequence[track] = packet.sequence;
    world.mixer.packet(packet);
  };
  return world;
}

test('windows start on the 100 ms grid and are sent 300 ms behind the newest sample, summed', () => {
  const world = mixerWorld();
  // 1.05 s is sample 16,800: the cursor starts at the window of 16,000.
  world.feed('system', 1.05, filled(1600, 1000));
  assert.deepEqual(world.sent, [], 'nothing is due before 300 ms more arrived');
  world.feed('microphone', 1.0, filled(8000, 100));
  assert.deepEqual(world.sent, [
    [...filled(800, 100), ...filled(800, 1100)],
    [...filled(800, 1100), ...filled(800, 100)],
  ]);
  assert.deepEqual(world.gaps, ['missing_native_samples:system', 'missing_native_samples:system']);
});

test('a packet\'s time is rounded to the nearest sample; gaps of one window are told system first', () => {
  const world = mixerWorld();
  world.feed('system', 1, filled(1600, 1));
  // 17,599.7 samples: the next sample after the first packet, not an overlap.
  world.feed('system', 17599.7 / 16000, filled(1600, 2));
  world.feed('microphone', 1, filled(1600, 3));
  world.mixer.pause();
  assert.deepEqual(world.sent, [filled(1600, 4), filled(1600, 2)]);

  const both = mixerWorld();
  both.feed('microphone', 0.05, filled(800, 1));
  both.feed('system', 0.05, filled(800, 1));
  both.mixer.pause();
  assert.deepEqual(both.gaps, ['missing_native_samples:system', 'missing_native_samples:microphone']);
});

test('a window neither track reached is sent as silence', () => {
  const world = mixerWorld();
  world.feed('system', 0, filled(1600, 5));
  world.feed('system', 0.2, filled(8000, 7));
  assert.deepEqual(world.sent.slice(0, 2), [filled(1600, 5), filled(1600, 0)]);
  assert.deepEqual(world.gaps.slice(0, 3), ['missing_native_samples:microphone', 'missing_both_tracks',
    'missing_native_samples:microphone']);
});

test('the sum of the two tracks is clamped to 16 bits', () => {
  const world = mixerWorld();
  world.feed('system', 0, [30000, -30000, 32767, -32768, 1, ...filled(1595, 0)]);
  world.feed('microphone', 0, [30000, -30000, 1, -1, -2, ...filled(6395, 0)]);
  assert.deepEqual(world.sent[0].slice(0, 5), [32767, -32768, 32767, -32768, -1]);
  assert.deepEqual(world.gaps, []);
});

test('a packet far ahead of the cursor is a clock gap; up to 32,000 samples ahead pass', () => {
  for (const [end, fails] of [[32000, false], [32001, true]]) {
    const world = mixerWorld();
    world.feed('system', 0, [1]);
    // The packet's samples end `end` samples after the cursor at 0.
    const attempt = () => world.feed('microphone', (end - 100) / 16000, filled(100, 1));
    if (fails) {
      assert.throws(attempt, { message: 'Native audio clock gap' });
      assert.deepEqual(world.gaps, ['native_clock_jump']);
    } else {
      attempt();
      assert.ok(!world.gaps.includes('native_clock_jump'));
    }
  }
});

test('a packet that begins before the cursor is dropped whole and reported as late', () => {
  const world = mixerWorld();
  world.feed('system', 0, filled(8000, 3));
  assert.equal(world.sent.length, 2, 'the cursor is at 3,200');
  world.feed('microphone', 3190 / 16000, filled(1000, 50));
  assert.deepEqual(world.gaps.filter((gap) => gap.startsWith('late')), ['late_native_audio:microphone']);
  world.mixer.pause();
  assert.deepEqual(world.sent[2], filled(1600, 3), 'none of its samples were placed');
});

test('samples of a track already placed cannot be placed again', () => {
  const world = mixerWorld();
  world.feed('system', 0.5, filled(320, 1));
  assert.throws(() => world.feed('system', 0.5, filled(320, 1)), { message: 'Overlapping native audio packet' });
});

test('back-pressure above 640,000 buffered bytes stops the window; at the bound it is sent', () => {
  for (const [buffered, fails] of [[640000, false], [640001, true], ['640001', false], [undefined, false]]) {
    const world = mixerWorld();
    world.socket = { bufferedAmount: buffered };
    const attempt = () => world.feed('system', 0, filled(6400, 1));
    if (fails) {
      assert.throws(attempt, { message: 'Meeting transport backlog limit reached' });
      assert.equal(world.gaps.at(-1), 'transport_backpressure');
      assert.deepEqual(world.sent, []);
    } else {
      attempt();
      assert.equal(world.sent.length, 1, String(buffered));
    }
  }
  const world = mixerWorld();
  world.socket = null;
  world.feed('system', 0, filled(6400, 1));
  assert.equal(world.sent.length, 1, 'no socket passes');
});

test('the connection must take every window with exactly true', () => {
  const world = mixerWorld();
  world.answer = 1;
  assert.throws(() => world.feed('system', 0, filled(6400, 1)), { message: 'Authenticated listen transport unavailable' });
});

test('pause sends everything received and starts the clock afresh; the sequence goes on', () => {
  const world = mixerWorld();
  world.feed('system', 0, filled(2000, 4));
  world.feed('microphone', 0, filled(2000, 1));
  world.mixer.pause();
  assert.deepEqual(world.sent, [filled(1600, 5), filled(400, 5)], 'the last window before a pause is shorter');
  assert.throws(() => world.mixer.packet(world.packet('system', 60, [1], { sequence: 1 })),
    { message: 'Invalid original native audio packet' }, 'the sequence is kept across a pause');
  world.feed('system', 60.01, filled(6400, 2));
  // 60.01 s is sample 960,160: the new cursor is at 960,000.
  assert.deepEqual(world.sent[2], [...filled(160, 0), ...filled(1440, 2)]);
  world.mixer.close();
  assert.throws(() => world.feed('system', 61, [1]), { message: 'Meeting audio transport closed' });

  // Nothing of the clock before the pause is kept: a packet from an earlier
  // time is held back like the first one.
  const earlier = mixerWorld();
  earlier.feed('system', 60, filled(8000, 1));
  earlier.mixer.pause();
  const sent = earlier.sent.length;
  earlier.feed('system', 0, filled(1600, 2));
  assert.equal(earlier.sent.length, sent, 'held back 300 ms');
});

test('malformed packets are refused and nothing reaches the connection', () => {
  const INVALID = 'Invalid original native audio packet';
  const cases = [
    ['wrong type', { type: 'audio_gap' }, INVALID],
    ['another session', { sessionId: 'other' }, INVALID],
    ['unknown track', { track: 'speaker' }, INVALID],
    ['rate 48 kHz', { sampleRate: 48000 }, INVALID],
    ['rate as text', { sampleRate: '16000' }, INVALID],
    ['stereo', { channels: 2 }, INVALID],
    ['float samples', { encoding: 'pcm_f32le' }, INVALID],
    ['negative time', { hostTimeSeconds: -0.1 }, INVALID],
    ['infinite time', { hostTimeSeconds: Infinity }, INVALID],
    ['time as text', { hostTimeSeconds: '1' }, INVALID],
    ['skipped sequence', { sequence: 2 }, INVALID],
    ['repeated sequence', { sequence: 0 }, INVALID],
    ['pcm not text', { pcm: [1, 2] }, INVALID],
    ['pcm of 700,001 characters', { pcm: 'A'.repeat(700001) }, INVALID],
    ['empty pcm', { pcm: '' }, 'Invalid native PCM'],
    ['odd byte count', { pcm: Buffer.from([1, 2, 3]).toString('base64') }, 'Invalid native PCM'],
    ['over 524,288 bytes', { pcm: Buffer.alloc(524290).toString('base64') }, 'Invalid native PCM'],
    ['not base64', { pcm: '@@@@' }, { name: 'InvalidCharacterError' }],
  ];
  for (const [name, change, message] of cases) {
    const world = mixerWorld();
    assert.throws(() => world.mixer.packet(world.packet('system', 0, filled(6400, 1), change)),
      typeof message === 'string' ? { message } : message, name);
    world.mixer.pause();
    assert.deepEqual(world.sent, [], name);
  }
  // 524,288 bytes pass the checks (and then exceed the clock bound).
  const world = mixerWorld();
  assert.throws(() => world.mixer.packet(world.packet('system', 0, [1], { pcm: Buffer.alloc(524288).toString('base64') })),
    { message: 'Native audio clock gap' });
});

test('the capability check wants both computer audio and the microphone', async () => {
  const FULL = { version: 1, available: true, systemAudio: true, microphone: true };
  const cases = [
    [FULL, true],
    [{ ...FULL, microphone: false }, false],
    [{ ...FULL, version: 2 }, false],
    [{ ...FULL, available: 'true' }, false],
    [null, false],
  ];
  for (const [answer, ok] of cases) {
    const outcome = NativeMeetingPCM.requireCapability({ capabilities: async () => answer });
    if (ok) assert.deepEqual(await outcome, answer);
    else await assert.rejects(outcome, { message: 'Computer and microphone capture are unavailable in this desktop build' });
  }
  await assert.rejects(NativeMeetingPCM.requireCapability({ capabilities: async () => { throw new Error('queue full'); } }),
    { message: 'Computer and microphone capture are unavailable in this desktop build' });
});

// Page-side cost of mixing one minute of two-track native audio (16 kHz mono
// 16-bit, 100 ms packets per track, as base64 text like the native events
// carry it), measured in Node: the page's mixer against a plain mixer that
// only decodes, sums and clamps each pair of packets. Runs both alternately
// and prints the median time per minute of audio and the ratio.
//   node tools/bench_page_mixer.mjs [runs]
import { performance } from 'node:perf_hooks';
import { availableParallelism } from 'node:os';
import { loadCapture } from '../tests/page-scripts/unit/load-page-scripts.mjs';

const { NativeMeetingPCM } = loadCapture();
const runs = Number(process.argv[2] || 15);
const PACKET_SAMPLES = 1600;
const PACKETS = 600; // one minute per track
const SESSION = '7c9e6679-7425-40de-944b-e07fc1f90ae7';

function trackPackets(track, frequency) {
  const packets = [];
  for (let n = 0; n < PACKETS; n += 1) {
    const samples = new Int16Array(PACKET_SAMPLES);
    for (let i = 0; i < PACKET_SAMPLES; i += 1) {
      samples[i] = Math.round(12000 * Math.sin((2 * Math.PI * frequency * (n * PACKET_SAMPLES + i)) / 16000));
    }
    packets.push({
      type: 'audio', sessionId: SESSION, track, sampleRate: 16000, channels: 1, encoding: 'pcm_s16le',
      hostTimeSeconds: (n * PACKET_SAMPLES) / 16000, sequence: n + 1,
      pcm: Buffer.from(samples.buffer).toString('base64'),
    });
  }
  return packets;
}

const system = trackPackets('system', 440);
const microphone = trackPackets('microphone', 660);

// Keeps a checksum of what was sent, so that both mixers can be seen to send
// the same audio.
function transport() {
  const sink = { bytes: 0, checksum: 0 };
  sink.socket = { bufferedAmount: 0 };
  sink.sendAudio = (buffer) => {
    sink.bytes += buffer.byteLength;
    const samples = new Int16Array(buffer);
    for (let i = 0; i < samples.length; i += 160) sink.checksum = (sink.checksum * 31 + samples[i]) | 0;
    return true;
  };
  return sink;
}

function ours() {
  const sink = transport();
  const mixer = new NativeMeetingPCM({ sessionId: SESSION, liveTransport: sink, onGap: () => {} });
  for (let n = 0; n < PACKETS; n += 1) {
    mixer.packet(system[n]);
    mixer.packet(microphone[n]);
  }
  mixer.close();
  return sink;
}

const decode = (text) => {
  const bytes = atob(text);
  const samples = new Int16Array(bytes.length / 2);
  for (let i = 0; i < samples.length; i += 1) samples[i] = bytes.charCodeAt(2 * i) | (bytes.charCodeAt(2 * i + 1) << 8);
  return samples;
};

function plain() {
  const sink = transport();
  for (let n = 0; n < PACKETS; n += 1) {
    const a = decode(system[n].pcm);
    const b = decode(microphone[n].pcm);
    const out = new Int16Array(a.length);
    for (let i = 0; i < a.length; i += 1) {
      const sum = a[i] + b[i];
      out[i] = sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum;
    }
    sink.sendAudio(out.buffer);
  }
  return sink;
}

const time = (fn) => {
  const start = performance.now();
  const sink = fn();
  return { ms: performance.now() - start, sink };
};
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

for (let i = 0; i < 3; i += 1) {
  ours();
  plain();
}
const oursMs = [];
const plainMs = [];
for (let i = 0; i < runs; i += 1) {
  const a = time(ours);
  const b = time(plain);
  if (a.sink.bytes !== PACKETS * PACKET_SAMPLES * 2 || a.sink.bytes !== b.sink.bytes ||
      a.sink.checksum !== b.sink.checksum) {
    throw new Error('the two mixers sent different audio');
  }
  oursMs.push(a.ms);
  plainMs.push(b.ms);
}
const o = median(oursMs);
const p = median(plainMs);
console.log(`runs ${runs}, cores ${availableParallelism()}, node ${process.version}`);
const range = (values) => `${Math.min(...values).toFixed(1)}-${Math.max(...values).toFixed(1)}`;
console.log(`page mixer  ${o.toFixed(1)} ms per minute of two-track audio (range ${range(oursMs)})`);
console.log(`plain mixer ${p.toFixed(1)} ms per minute of two-track audio (range ${range(plainMs)})`);
console.log(`ratio ${(o / p).toFixed(2)}`);

// Mixes the two native audio tracks of one recording (computer audio and
// microphone) into one mono stream for the page's listen connection. Every
// packet is checked and placed on the shared host clock; windows of 100 ms
// are sent once both tracks had 300 ms to fill them.
export class NativeMeetingPCM {
  static #RATE = 16000;
  static #WINDOW = 1600;
  static #HOLD_BACK = 4800;
  static #JUMP_LIMIT = 32000;
  static #PCM_TEXT_LIMIT = 700000;
  static #PCM_BYTE_LIMIT = 524288;
  static #BACKLOG_LIMIT = 640000;
  static #TRACKS = ["system", "microphone"];
  static #LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

  #sessionId;
  #transport;
  #onGap;
  // window start -> { samples: [system, microphone], seen: [system, microphone] }
  #windows = new Map();
  #cursor = null;
  #latest = 0;
  #lastSequence = [0, 0];
  #closed = false;

  constructor({ sessionId, liveTransport, onGap }) {
    this.#sessionId = sessionId;
    this.#transport = liveTransport;
    this.#onGap = typeof onGap === "function" ? onGap : null;
  }

  // The capability check shared with the capture owner, which reaches this
  // module only through the class.
  static requireCapability(native) {
    return requireMeetingCaptureCapability(native);
  }

  packet(packet) {
    const P = NativeMeetingPCM;
    if (this.#closed) throw new Error("Meeting audio transport closed");
    const track = this.#checkedTrack(packet);
    const bytes = atob(packet.pcm);
    if (bytes.length === 0 || bytes.length % 2 !== 0 || bytes.length > P.#PCM_BYTE_LIMIT) {
      throw new Error("Invalid native PCM");
    }
    this.#lastSequence[track] = packet.sequence;

    const at = Math.round(packet.hostTimeSeconds * P.#RATE);
    const count = bytes.length / 2;
    if (this.#cursor === null) this.#cursor = at - (at % P.#WINDOW);
    if (at + count - this.#cursor > P.#JUMP_LIMIT) {
      this.#gap("native_clock_jump");
      throw new Error("Native audio clock gap");
    }
    // Samples come in order, so a packet that begins before the cursor is
    // dropped whole.
    if (at < this.#cursor) this.#gap("late_native_audio", track);
    else this.#place(track, bytes, at, count);

    this.#latest = Math.max(this.#latest, at + count);
    this.#drain(false);
  }

  pause() {
    this.#drain(true);
    this.#windows.clear();
    this.#cursor = null;
    this.#latest = 0;
  }

  close() {
    if (this.#closed) return;
    this.pause();
    this.#closed = true;
  }

  // The track index of a well-formed packet of this recording.
  #checkedTrack(packet) {
    const P = NativeMeetingPCM;
    const given = typeof packet === "object" && packet !== null ? packet : {};
    const track = P.#TRACKS.indexOf(given.track);
    const time = given.hostTimeSeconds;
    if (given.type !== "audio" || given.sessionId !== this.#sessionId || track < 0 || given.sampleRate !== P.#RATE ||
        given.channels !== 1 || given.encoding !== "pcm_s16le" || typeof time !== "number" || !Number.isFinite(time) ||
        time < 0 || given.sequence !== this.#lastSequence[track] + 1 || typeof given.pcm !== "string" ||
        given.pcm.length > P.#PCM_TEXT_LIMIT) {
      throw new Error("Invalid original native audio packet");
    }
    return track;
  }

  #place(track, bytes, at, count) {
    const P = NativeMeetingPCM;
    const end = at + count;
    let position = at;
    while (position < end) {
      const start = position - (position % P.#WINDOW);
      const block = this.#block(start);
      const samples = block.samples[track];
      const seen = block.seen[track];
      const stop = Math.min(end, start + P.#WINDOW);
      const from = position - start;
      // Samples before an overlapping one stay placed.
      const taken = seen.subarray(from, stop - start).indexOf(1);
      const free = taken < 0 ? stop : position + taken;
      seen.fill(1, from, free - start);
      for (let byte = (position - at) * 2; position < free; position += 1, byte += 2) {
        samples[position - start] = bytes.charCodeAt(byte) | (bytes.charCodeAt(byte + 1) << 8);
      }
      if (taken >= 0) throw new Error("Overlapping native audio packet");
    }
  }

  #block(start) {
    let block = this.#windows.get(start);
    if (!block) {
      const size = NativeMeetingPCM.#WINDOW;
      block = {
        samples: [new Int16Array(size), new Int16Array(size)],
        seen: [new Uint8Array(size), new Uint8Array(size)],
      };
      this.#windows.set(start, block);
    }
    return block;
  }

  // Sends every window that is due: those at least 300 ms behind the newest
  // sample, or everything received when final.
  #drain(final) {
    const P = NativeMeetingPCM;
    if (this.#cursor === null) return;
    const limit = final ? this.#latest : this.#latest - P.#HOLD_BACK;
    while (final ? this.#cursor < limit : this.#cursor + P.#WINDOW <= limit) {
      const frames = Math.min(P.#WINDOW, limit - this.#cursor);
      const output = new Int16Array(frames);
      const block = this.#windows.get(this.#cursor);
      if (block) {
        for (let track = 0; track < 2; track += 1) {
          if (block.seen[track].subarray(0, frames).includes(0)) this.#gap("missing_native_samples", track);
        }
        const [system, microphone] = block.samples;
        for (let i = 0; i < frames; i += 1) {
          const sum = system[i] + microphone[i];
          output[i] = sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum;
        }
      } else {
        this.#gap("missing_both_tracks");
      }
      const socket = this.#transport.socket;
      const buffered = socket ? socket.bufferedAmount : undefined;
      if (typeof buffered === "number" && buffered > P.#BACKLOG_LIMIT) {
        this.#gap("transport_backpressure");
        throw new Error("Meeting transport backlog limit reached");
      }
      if (!P.#LITTLE_ENDIAN) P.#swapBytes(output);
      if (this.#transport.sendAudio(output.buffer) !== true) {
        throw new Error("Authenticated listen transport unavailable");
      }
      this.#windows.delete(this.#cursor);
      this.#cursor += frames;
    }
  }

  // The output is little-endian whatever the platform's own order.
  static #swapBytes(samples) {
    const view = new DataView(samples.buffer);
    for (let i = 0; i < samples.length; i += 1) view.setInt16(i * 2, samples[i], true);
  }

  #gap(reason, track) {
    if (!this.#onGap) return;
    const gap = { type: "audio_gap", reason };
    if (track !== undefined) gap.track = NativeMeetingPCM.#TRACKS[track];
    try {
      this.#onGap(gap);
    } catch {
      // A gap that cannot be reported does not stop the audio.
    }
  }
}

// Fails unless the desktop build can record both computer audio and the
// microphone; gives the native answer.
export async function requireMeetingCaptureCapability(native) {
  let answer;
  try {
    answer = await native.capabilities();
  } catch {
    answer = null;
  }
  if (typeof answer !== "object" || answer === null || answer.version !== 1 || answer.available !== true ||
      answer.systemAudio !== true || answer.microphone !== true) {
    throw new Error("Computer and microphone capture are unavailable in this desktop build");
  }
  return answer;
}

// A headless PulseAudio of the run's own, its socket in the run's scratch
// folder: a tone played into the default sink (what the computer plays, the
// system track) and another one as the default source (the microphone).
// The client, and the helper it starts with its environment, reach it
// through PULSE_SERVER.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';
import { settings } from './settings.mjs';

export const SYSTEM_HZ = 1000;
export const MICROPHONE_HZ = 440;

function which(name) {
  try {
    return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim() || null;
  } catch {
    return null;
  }
}

const connects = (path) => new Promise((resolve) => {
  const socket = net.connect(path);
  socket.once('connect', () => { socket.destroy(); resolve(true); });
  socket.once('error', () => resolve(false));
});

// The server, or null where pulseaudio is not installed.
export async function startSoundServer() {
  const pulseaudio = which('pulseaudio');
  if (!pulseaudio) return null;
  const folder = join(settings.scratch, 'pulse');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const socket = join(folder, 'native');
  writeFileSync(join(folder, 'server.pa'), [
    'load-module module-null-sink sink_name=speakers',
    'load-module module-null-sink sink_name=room',
    `load-module module-sine sink=speakers frequency=${SYSTEM_HZ}`,
    `load-module module-sine sink=room frequency=${MICROPHONE_HZ}`,
    'set-default-sink speakers',
    'set-default-source room.monitor',
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    '',
  ].join('\n'));
  const child = spawn(pulseaudio, [
    '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes',
    '--realtime=no', '--high-priority=no', '-F', join(folder, 'server.pa'),
  ], {
    env: { ...process.env, HOME: folder, XDG_RUNTIME_DIR: folder, XDG_CONFIG_HOME: folder, XDG_STATE_HOME: folder },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (chunk) => { if (log.length < 65536) log += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const end = Date.now() + 15000;
  while (!(existsSync(socket) && await connects(socket))) {
    if (Date.now() > end || child.exitCode !== null) {
      child.kill('SIGKILL');
      throw new Error(`the sound server did not come up:\n${log}`);
    }
    await new Promise((resolve) => { setTimeout(resolve, 100); });
  }
  return {
    env: { PULSE_SERVER: `unix:${socket}` },
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      const late = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(late);
    },
  };
}

// The strength of one frequency in 16 kHz samples.
export function goertzel(samples, frequency) {
  const k = 2 * Math.cos((2 * Math.PI * frequency) / 16000);
  let s1 = 0;
  let s2 = 0;
  for (const sample of samples) {
    const s0 = sample + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The client under test: the real binary, started with no arguments (or, as
// a later launch, with some), ended with SIGTERM as a session end would.
import { spawn } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { settings } from './settings.mjs';

const LOG_LIMIT = 256 * 1024;

// `env`: changes to this process's environment; an undefined value unsets.
export function launchClient(args = [], { env = {} } = {}) {
  const environment = { ...process.env, ...env };
  for (const [name, value] of Object.entries(env)) if (value === undefined) delete environment[name];
  const child = spawn(settings.client, args, {
    cwd: settings.scratch,
    env: environment,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const startedAt = performance.now();
  let log = '';
  const keep = (chunk) => {
    if (log.length < LOG_LIMIT) log += chunk.toString('utf8');
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.on('error', (error) => resolve({ code: null, signal: null, error: error.message }));
  });
  let exit = null;
  exited.then((e) => { exit = e; });
  // Whatever happens to the test, the client does not outlive this process.
  const killOnExit = () => { if (exit === null) child.kill('SIGKILL'); };
  process.on('exit', killOnExit);

  return {
    pid: child.pid,
    startedAt,
    get log() { return log; },
    get exit() { return exit; },
    // SIGTERM, then the exit within `timeoutMs`; a client that does not end
    // in time is killed and reported as such.
    async stop(timeoutMs = 10000) {
      if (exit === null) child.kill('SIGTERM');
      let timer;
      const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), timeoutMs); });
      const result = await Promise.race([exited, late]);
      clearTimeout(timer);
      if (result !== null) return result;
      child.kill('SIGKILL');
      await exited;
      return { code: null, signal: 'SIGKILL', error: `did not exit within ${timeoutMs} ms of SIGTERM` };
    },
    // The exit within `timeoutMs`, or null.
    async exited(timeoutMs) {
      let timer;
      const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), timeoutMs); });
      const result = await Promise.race([exited, late]);
      clearTimeout(timer);
      return result;
    },
    async kill() {
      if (exit === null) child.kill('SIGKILL');
      await exited;
      process.off('exit', killOnExit);
    },
  };
}

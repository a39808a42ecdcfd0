// Whether the client's main loop keeps answering while something heavy runs:
// its windows are pinged as a window manager would (_NET_WM_PING) and the
// slowest answer is reported.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { settings } from './settings.mjs';

const run = promisify(execFile);

// Starts pinging at once; the returned promise gives
// { windows, sent, answered, maxMs } after `durationMs`.
export function watchLiveness(client, { durationMs, intervalMs = 50 }) {
  if (!settings.wmPing) throw new Error('QM_E2E_WM_PING is not set: it names the built qm_e2e_wm_ping');
  return run(settings.wmPing, [String(client.pid), String(durationMs), String(intervalMs)],
    { timeout: durationMs + 10000 }).then(({ stdout }) => JSON.parse(stdout));
}

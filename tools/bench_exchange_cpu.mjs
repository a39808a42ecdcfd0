// Native CPU of the 750 ms presentation exchange with an idle page: the
// client's own process (not its web processes) over a fixed window, once
// with window `main` on the trusted product page (read every cycle) and once
// moved on to an untrusted page (each cycle then stops at the address
// check), alternately. Run through tools/bench_exchange_cpu.sh, inside the
// end-to-end harness's namespaces. Prints the figures; never fails on them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { e2eTest } from '../tests/e2e/harness/session.mjs';
import { probePage } from '../tests/e2e/harness/fake_app.mjs';
import { settings } from '../tests/e2e/harness/settings.mjs';

const SETTLE_MS = 5000;
const WINDOW_MS = 15000;
const CYCLE_MS = 750;
const runs = Number(process.env.QM_BENCH_RUNS || 2);
const ticksPerSecond = 100;  // USER_HZ on Linux

// utime + stime of the process itself, in seconds.
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

e2eTest('bench_exchange_cpu', async (t, { app, launch }) => {
  const idle = `https://${settings.untrustedHost}/idle.html`;
  app.page(settings.untrustedHost, '/idle.html', probePage({ script: "qmReport('untrusted');" }));
  await app.start();

  // The login URL is fixed; the page itself decides whether to stay.
  const sample = async (stay) => {
    app.reports.length = 0;
    app.page(settings.wwwHost, '/login.html', probePage({
      script: stay ? "qmReport('trusted');" : `location.assign(${JSON.stringify(idle)});`,
    }));
    const client = launch();
    await app.waitForReport((r) => r.kind === (stay ? 'trusted' : 'untrusted'), { timeoutMs: 30000, what: 'the page' });
    await sleep(SETTLE_MS);
    const before = cpuSeconds(client.pid);
    await sleep(WINDOW_MS);
    const used = cpuSeconds(client.pid) - before;
    assert.deepEqual(await client.stop(), { code: 0, signal: null });
    return used;
  };

  const reading = [], stopped = [];
  for (let i = 0; i < runs; i++) {
    reading.push(await sample(true));
    stopped.push(await sample(false));
  }
  const share = (seconds) => (100 * seconds) / (WINDOW_MS / 1000);
  const difference = median(reading) - median(stopped);
  const cycles = WINDOW_MS / CYCLE_MS;
  t.diagnostic(`client CPU over ${WINDOW_MS / 1000} s: exchange reading ${reading.map((s) => s.toFixed(2)).join(', ')} s; ` +
    `exchange idle ${stopped.map((s) => s.toFixed(2)).join(', ')} s`);
  t.diagnostic(`difference: ${share(difference).toFixed(3)} % of one core, ` +
    `${((difference * 1e6) / cycles).toFixed(0)} us per cycle (tick resolution ${1e6 / ticksPerSecond} us per window)`);
});

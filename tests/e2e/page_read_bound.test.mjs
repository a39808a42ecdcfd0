// A trusted page whose read answers 30 MB: the window keeps answering the
// window manager's ping while such reads are made every 750 ms, and once the
// page reads normally again the exchange goes on (a control's
// acknowledgement comes back through the read).
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { watchLiveness } from './harness/liveness.mjs';
import { settings } from './harness/settings.mjs';

const PING_MS = 250;
const WATCH_MS = 8000;

e2eTest('page_read_bound', async (t, { app, launch }) => {
  app.page(settings.wwwHost, '/login.html', probePage({
    script: `
    const read = window.__quillmarTarnNativeRead;
    const pad = 'x'.repeat(30e6);
    let big = true;
    let bigReads = 0;
    window.__quillmarTarnNativeRead = () => {
      if (!big) return read();
      bigReads += 1;
      return { ...read(), pad };
    };
    const until = async (test, boundMs) => {
      const end = Date.now() + boundMs;
      while (!(await test()) && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 100));
    };
    (async () => {
      if (typeof read !== 'function') return qmReport('no-read');
      await until(() => bigReads >= 2, 20000);
      await qmReport('big', { bigReads });
      await until(async () => (await fetch('/go-normal', { cache: 'no-store' })).status === 200, 60000);
      const during = bigReads;
      big = false;
      const call = await qmInvoke('tarn_chat_present', {}, 10000);
      await qmReport('normal', { during, call });
    })();`,
  }));
  await app.start();
  const client = launch();

  const big = await app.waitForReport((r) => r.kind === 'big' || r.kind === 'no-read',
    { timeoutMs: 40000, what: 'the big reads' });
  assert.equal(big.kind, 'big', 'the main desktop script runs on the trusted page');
  const liveness = await watchLiveness(client, { durationMs: WATCH_MS });
  t.diagnostic(`pings during 30 MB reads: ${JSON.stringify(liveness)}`);
  app.page(settings.wwwHost, '/go-normal', 'go');

  const normal = await app.waitForReport((r) => r.kind === 'normal', { timeoutMs: 60000, what: 'the normal read' });
  assert.ok(normal.during - big.bigReads >= WATCH_MS / 750 - 3, `${normal.during - big.bigReads} big reads while pinged`);
  assert.ok(liveness.windows >= 1 && liveness.sent > 0, JSON.stringify(liveness));
  assert.equal(liveness.answered, liveness.sent, `every ping answered: ${JSON.stringify(liveness)}`);
  assert.ok(liveness.maxMs < PING_MS, `pings answered within ${PING_MS} ms: ${JSON.stringify(liveness)}`);
  assert.equal(normal.call.outcome, 'resolved', JSON.stringify(normal.call));
  assert.equal(typeof normal.call.value.ok, 'boolean');

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});

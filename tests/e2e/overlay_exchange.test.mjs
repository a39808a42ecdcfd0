// The native presentation exchange with the real main desktop script: the
// trusted page is told the native presentation and read every 750 ms, and
// tarn_chat_present runs its control in the page and answers with the page's
// acknowledgement; an untrusted page is neither read nor admitted.
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings } from './harness/settings.mjs';

const READS = 10;

// Wraps the page functions the native side calls, counting reads and
// keeping what the native side sent.
const WATCH = `
  const seen = { reads: [], presentations: [], dispatches: [] };
  const read = window.__quillmarTarnNativeRead;
  const present = window.__quillmarTarnNativePresentation;
  const dispatch = window.__quillmarTarnNativeDispatch;
  window.__quillmarTarnNativeRead = () => { seen.reads.push(performance.now()); return read(); };
  window.__quillmarTarnNativePresentation = (value) => { seen.presentations.push(value); return present(value); };
  window.__quillmarTarnNativeDispatch = (value) => {
    seen.dispatches.push({ value, readsBefore: seen.reads.length });
    return dispatch(value);
  };
  const readsAtLeast = (n, boundMs) => new Promise((resolve) => {
    const end = performance.now() + boundMs;
    const look = () => (seen.reads.length >= n || performance.now() > end ? resolve() : setTimeout(look, 50));
    look();
  });
`;

e2eTest('overlay_exchange', async (t, { app, launch }) => {
  const elsewhere = `https://${settings.untrustedHost}/elsewhere.html`;
  app.page(settings.wwwHost, '/login.html', probePage({
    script: `${WATCH}
    (async () => {
      const defined = typeof read === 'function';
      if (defined) await readsAtLeast(1, 20000);
      const called = performance.now();
      const call = await qmInvoke('tarn_chat_present', {}, 10000);
      const answered = { at: performance.now(), reads: seen.reads.length };
      if (defined) await readsAtLeast(${READS}, 20000);
      await qmReport('trusted', { defined, call, called, answered, reads: seen.reads,
        presentations: seen.presentations, dispatches: seen.dispatches });
      location.assign(${JSON.stringify(elsewhere)});
    })();`,
  }));
  app.page(settings.untrustedHost, '/elsewhere.html', probePage({
    script: `
    let reads = 0;
    window.__quillmarTarnNativeRead = () => { reads += 1; return null; };
    (async () => {
      const call = await qmInvoke('tarn_chat_present', {});
      await new Promise((resolve) => setTimeout(resolve, 2500));
      await qmReport('untrusted', { call, readsSeen: reads });
    })();`,
  }));
  await app.start();
  const client = launch();

  const trusted = await app.waitForReport((r) => r.kind === 'trusted', { timeoutMs: 60000, what: 'the trusted page' });
  assert.equal(trusted.defined, true, 'the main desktop script runs on the trusted page');

  // The control: one DesktopCommand, then the page's acknowledgement as the answer.
  assert.equal(trusted.dispatches.length, 1, JSON.stringify(trusted.dispatches));
  const [{ value: command, readsBefore }] = trusted.dispatches;
  assert.match(command.id, /^native:[1-9][0-9]*$/);
  assert.equal(command.command, 'tarn.chat.open');
  assert.equal(command.sessionId, null);
  assert.equal(command.controllerEpoch, null);
  assert.equal(trusted.call.outcome, 'resolved', JSON.stringify(trusted.call));
  assert.equal(trusted.call.value.id, command.id);
  assert.equal(typeof trusted.call.value.ok, 'boolean');
  assert.ok(trusted.answered.reads - readsBefore <= 2,
    `answered ${trusted.answered.reads - readsBefore} reads after the dispatch`);

  // Every read was handed a NativePresentation of this run, revisions rising.
  const lifetime = trusted.presentations[0].windowLifetime;
  assert.match(lifetime, /^[1-9][0-9]*:[1-9][0-9]*$/);
  trusted.presentations.forEach((p, i) => {
    assert.deepEqual(Object.keys(p).sort(), ['mainFront', 'nativeVisible', 'revision', 'version', 'windowLifetime']);
    assert.equal(p.version, 1);
    assert.equal(p.windowLifetime, lifetime);
    if (i > 0) assert.ok(p.revision > trusted.presentations[i - 1].revision, `revision ${i}`);
  });

  // The period: the middle of the gaps between reads.
  const gaps = trusted.reads.slice(1).map((at, i) => at - trusted.reads[i]).sort((a, b) => a - b);
  const median = gaps[Math.floor(gaps.length / 2)];
  t.diagnostic(`read gaps (ms): median ${median.toFixed(0)}, ${gaps[0].toFixed(0)} to ${gaps.at(-1).toFixed(0)}`);
  assert.ok(Math.abs(median - 750) <= 100, `median gap ${median} ms`);

  const untrusted = await app.waitForReport((r) => r.kind === 'untrusted', { timeoutMs: 30000, what: 'the untrusted page' });
  assert.equal(untrusted.readsSeen, 0, 'no read of an untrusted page');
  assert.ok(untrusted.call.outcome === 'absent' || untrusted.call.outcome === 'rejected', JSON.stringify(untrusted.call));
  if (untrusted.call.outcome === 'rejected') assert.match(untrusted.call.message, /not allowed/);

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});

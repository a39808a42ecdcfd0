// The recording set-up with the real client and the injected meeting modules:
// the trusted page's set-up request is kept pending by the native side (read
// after read, unanswered) until the page's account changes, which cancels it
// with exactly one answer.
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { meetingServicesScript } from './harness/meeting_page.mjs';
import { settings } from './harness/settings.mjs';

const ACTOR = '0f8fad5b-d9cb-469f-a165-70867728950e';
const OTHER = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
const PROJECT = '16fd2706-8baf-433b-82eb-8c7fada847da';

const PAGE = `
  ${meetingServicesScript({ actorId: ACTOR, projects: [{ id: PROJECT, name: 'Alpha', organization_id: 42 }] })}
  const acks = [];
  const setupReads = [];
  const pageRead = window.__quillmarTarnNativeRead;
  const pageAck = window.__quillmarTarnCaptureAck;
  window.__quillmarTarnNativeRead = () => {
    const state = pageRead();
    const listed = (state && state.captureRequests || []).find((r) => r.type === 'setup.open');
    if (listed) setupReads.push({ id: listed.id, actorId: state.actorId, payload: listed.payload });
    return state;
  };
  window.__quillmarTarnCaptureAck = (ack) => {
    acks.push(ack);
    return pageAck(ack);
  };
  const until = (done, boundMs) => new Promise((resolve) => {
    const end = performance.now() + boundMs;
    const look = () => (done() || performance.now() > end ? resolve(done()) : setTimeout(look, 50));
    look();
  });
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    const capture = await until(() => window.__QUILLMAR_TARN_NATIVE__.meetingCapture === true, 30000);
    const opening = window.QxTarnDesktop.openRecordingSetup()
      .then((value) => ({ outcome: 'resolved', value }), (error) => ({ outcome: 'rejected', message: String(error && error.message) }));
    await until(() => setupReads.length > 0, 20000);
    await pause(3000);  // four reads of the native side, or so
    const setupId = setupReads.length > 0 ? setupReads[0].id : null;
    const answersWhilePending = acks.filter((ack) => ack.id === setupId);
    const readsWhilePending = setupReads.length;
    window.qmSwitchAccount(${JSON.stringify(OTHER)});
    await until(() => acks.some((ack) => ack.id === setupId), 20000);
    await pause(3000);
    await qmReport('setup', {
      capture, setupId, answersWhilePending, readsWhilePending,
      firstRead: setupReads[0] ?? null,
      answers: acks.filter((ack) => ack.id === setupId),
      opening: await Promise.race([opening, pause(5000).then(() => ({ outcome: 'pending' }))]),
    });
  })().catch((error) => qmReport('page-error', { message: String(error && error.stack) }));
`;

e2eTest('capture_setup', async (t, { app, launch }) => {
  app.page(settings.wwwHost, '/login.html', probePage({ script: PAGE }));
  await app.start();
  const client = launch();

  const report = await app.waitForReport((r) => r.kind === 'setup' || r.kind === 'page-error',
    { timeoutMs: 90000, what: 'the set-up, pending and then cancelled' });
  assert.equal(report.kind, 'setup', report.message);
  assert.equal(report.capture, true, 'the signed helper beside the client makes capture available');
  assert.ok(report.setupId, 'the page asked for a set-up');
  assert.deepEqual(report.firstRead.payload, {
    projects: [{ id: PROJECT, name: 'Alpha', organizationId: '42' }], personalDefault: true,
  });
  assert.equal(report.firstRead.actorId, ACTOR);
  assert.ok(report.readsWhilePending >= 2, `read ${report.readsWhilePending} times while pending`);
  assert.deepEqual(report.answersWhilePending, [], 'a pending set-up is answered only by a choice, a cancel or expiry');
  assert.deepEqual(report.answers, [
    { actorId: ACTOR, id: report.setupId, message: 'Recording setup cancelled or expired', ok: false },
  ], 'the account change cancels it, answered once');
  assert.deepEqual(report.opening, { outcome: 'rejected', message: 'Recording setup cancelled or expired' },
    'the page\'s own set-up call ends with that answer');

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});

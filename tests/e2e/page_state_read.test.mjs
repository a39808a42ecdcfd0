// The assembled main desktop script in the real web engine: on the trusted
// login page it answers a read of the assistant's page state with the
// expected shape; on another host it defines nothing.
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings } from './harness/settings.mjs';

const READ = `
  const shapeOf = () => {
    const read = window.__quillmarTarnNativeRead;
    if (typeof read !== 'function') return { defined: false, qxTarnDesktop: typeof window.QxTarnDesktop };
    const state = read();
    return {
      defined: true,
      keys: Object.keys(state),
      snapshotVersion: state.snapshot && state.snapshot.version,
      mode: state.snapshot && state.snapshot.mode,
      actorId: state.actorId,
      commandAcks: Array.isArray(state.commandAcks),
      captureRequests: Array.isArray(state.captureRequests),
      presentation: state.presentation && Object.keys(state.presentation),
      qxTarnDesktop: typeof window.QxTarnDesktop,
    };
  };
`;

e2eTest('page_state_read', async (t, { app, launch }) => {
  const elsewhere = `https://${settings.untrustedHost}/elsewhere.html`;
  app.page(settings.wwwHost, '/login.html', probePage({
    script: `${READ} qmReport('trusted', shapeOf()).then(() => location.assign(${JSON.stringify(elsewhere)}));`,
  }));
  app.page(settings.untrustedHost, '/elsewhere.html', probePage({
    script: `${READ} qmReport('untrusted', shapeOf());`,
  }));
  await app.start();
  const client = launch();

  const trusted = await app.waitForReport((r) => r.kind === 'trusted', { timeoutMs: 30000, what: 'the trusted read' });
  assert.equal(trusted.defined, true);
  assert.deepEqual(trusted.keys, ['snapshot', 'actorId', 'lastAck', 'commandAcks', 'captureRequests',
    'nativeLayout', 'nativeChatLayout', 'presentation']);
  assert.equal(trusted.snapshotVersion, 1);
  assert.equal(trusted.actorId, null, 'nobody is signed in on the fake page');
  assert.equal(trusted.commandAcks, true);
  assert.equal(trusted.captureRequests, true);
  assert.deepEqual(trusted.presentation, ['chatOpen', 'chatExpanded', 'callExpanded', 'approvalsOpen']);
  assert.equal(trusted.qxTarnDesktop, 'object');

  const untrusted = await app.waitForReport((r) => r.kind === 'untrusted', { timeoutMs: 15000, what: 'the untrusted read' });
  assert.equal(untrusted.defined, false);
  assert.equal(untrusted.qxTarnDesktop, 'undefined');

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});

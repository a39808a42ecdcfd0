// Recording requests end to end in the real client: a request that the trusted
// page lists in its state is filed, run and answered through the page's answer
// function, and answered again from the history while the page keeps listing
// it; a page of another host is never read and gets no answer.
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings } from './harness/settings.mjs';

const ACTOR = '0f8fad5b-d9cb-469f-a165-70867728950e';

// Adds two requests to what the main desktop script reports, and keeps every
// answer that reaches the page (handing it on to the script's own function).
const LIST_REQUESTS = `
  const requests = [
    { id: 'caps-1', type: 'capabilities', payload: null, actorId: ${JSON.stringify(ACTOR)} },
    { id: 'fetch-1', type: 'fetch', payload: null, actorId: ${JSON.stringify(ACTOR)} },
  ];
  const answers = {};
  let reads = 0;
  const pageRead = window.__quillmarTarnNativeRead;
  const pageAck = window.__quillmarTarnCaptureAck;
  window.__quillmarTarnNativeRead = () => {
    reads += 1;
    const state = pageRead ? pageRead() : { snapshot: { version: 1 } };
    return Object.assign({}, state, { actorId: ${JSON.stringify(ACTOR)}, captureRequests: requests });
  };
  window.__quillmarTarnCaptureAck = (ack) => {
    (answers[ack && ack.id] ??= []).push(ack);
    return pageAck ? pageAck(ack) : false;
  };
`;

e2eTest('capture_reply', async (t, { app, launch }) => {
  const elsewhere = `https://${settings.untrustedHost}/elsewhere.html`;
  app.page(settings.wwwHost, '/login.html', probePage({
    script: `${LIST_REQUESTS}
      const timer = setInterval(() => {
        if ((answers['caps-1'] ?? []).length < 2 || (answers['fetch-1'] ?? []).length < 2) return;
        clearInterval(timer);
        qmReport('trusted', { answers, pageDefinedRead: typeof pageRead === 'function' })
          .then(() => location.assign(${JSON.stringify(elsewhere)}));
      }, 100);`,
  }));
  app.page(settings.untrustedHost, '/elsewhere.html', probePage({
    // Several of the client's 750 ms reads would have come by then.
    script: `${LIST_REQUESTS} setTimeout(() => qmReport('untrusted', { answers, reads }), 4000);`,
  }));
  await app.start();
  const client = launch();

  const trusted = await app.waitForReport((r) => r.kind === 'trusted', { timeoutMs: 60000, what: 'both answers, twice' });
  assert.equal(trusted.pageDefinedRead, true, 'the requests ride on the main desktop script\'s own read');
  const [caps, capsAgain] = trusted.answers['caps-1'];
  assert.deepEqual(capsAgain, caps, 'a request listed again gets its stored answer again');
  assert.equal(caps.actorId, ACTOR);
  assert.equal(caps.ok, true);
  assert.deepEqual(Object.keys(caps.value).sort(),
    ['available', 'microphone', 'platform', 'reason', 'systemAudio', 'version']);
  assert.equal(caps.value.version, 1);
  assert.equal(caps.value.platform, 'windows');
  assert.equal(caps.value.systemAudio, caps.value.available);
  assert.equal(caps.value.microphone, caps.value.available);
  assert.equal(typeof caps.value.reason, caps.value.available ? 'object' : 'string');
  const [fetch, fetchAgain] = trusted.answers['fetch-1'];
  assert.deepEqual(fetch, { actorId: ACTOR, id: 'fetch-1', message: 'Original binding required', ok: false });
  assert.deepEqual(fetchAgain, fetch);

  const untrusted = await app.waitForReport((r) => r.kind === 'untrusted', { timeoutMs: 30000, what: 'the untrusted page' });
  assert.equal(untrusted.reads, 0, 'no read reaches a page of another host');
  assert.deepEqual(untrusted.answers, {});

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});

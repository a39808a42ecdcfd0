// The assembled initialization scripts parse and run in a fake window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';

const folder = process.env.QM_ASSEMBLED_DIR;
const host = process.env.QM_PRODUCT_HOST ?? 'quillmar.example';
const read = (name) => readFileSync(join(folder, name), 'utf8');

function runInPage(origin, names) {
  const events = new EventTarget();
  const context = vm.createContext({
    location: { origin },
    console,
    CustomEvent,
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
    dispatchEvent: events.dispatchEvent.bind(events),
  });
  context.window = context;
  for (const name of names) vm.runInContext(read(name), context, { filename: name });
  return context;
}

test('every assembled script parses', () => {
  for (const name of ['first.js', 'second-both.js', 'second-no-voice.js']) {
    assert.doesNotThrow(() => new vm.Script(read(name), { filename: name }), name);
  }
});

test('the capability object is defined on the trusted origins only', () => {
  const trusted = [`https://${host}`, `https://www.${host}`, `https://dev.${host}`];
  const untrusted = [
    'quillmar-asset://localhost',
    `http://${host}`,
    `https://${host}:8443`,
    `https://evil.${host}`,
    `https://${host}.evil.example`,
  ];
  for (const origin of trusted) {
    const page = runInPage(origin, ['first.js', 'second-both.js']);
    assert.equal(page.__QUILLMAR_TARN_NATIVE__?.version, 1, origin);
    assert.equal(page.__QUILLMAR_TARN_NATIVE__.shortcuts.call.registered, true);
  }
  for (const origin of untrusted) {
    const page = runInPage(origin, ['first.js', 'second-both.js']);
    assert.equal(page.__QUILLMAR_TARN_NATIVE__, undefined, origin);
    assert.equal(page.__QUILLMAR_DESKTOP__, true, origin);
    assert.equal(page.__QUILLMAR_LOGIN_URL__, `https://www.${host}/login.html`);
    // The page shortcut script runs on every page, outside the origin check.
    assert.equal(page.__qxDesktopAiShortcuts, true, origin);
    assert.equal(typeof page.__quillmarDesktopShortcut, 'function', origin);
  }
});

test('the shortcut flags follow the registrations', () => {
  const page = runInPage(`https://${host}`, ['first.js', 'second-no-voice.js']);
  assert.deepEqual({ ...page.__QUILLMAR_DESKTOP_GLOBAL_SHORTCUTS__ }, { search: true, voice: false });
  assert.equal(page.__QUILLMAR_TARN_NATIVE__.shortcuts.call.registered, false);
});

test('the default sign-in callback never replaces an existing one', () => {
  const page = runInPage(`https://${host}`, ['first.js']);
  page.__quillmarAuthCallback('quillmar://auth?code=1');
  assert.equal(page.__quillmarPendingAuth, 'quillmar://auth?code=1');
  const own = () => {};
  page.__quillmarAuthCallback = own;
  page.__quillmarPendingAuth = 'kept';
  vm.runInContext(read('first.js'), page);
  assert.equal(page.__quillmarAuthCallback, own);
  assert.equal(page.__quillmarPendingAuth, 'kept');
});

test('the capture modules run as one script: no module syntax left, the owner factory offered, the probe queued', async () => {
  const text = read('second-both.js');
  assert.doesNotMatch(text, /^import /m);
  assert.doesNotMatch(text, /\bexport (function|class|const|async)\b/);

  const { createFakePage, settle } = await import('./unit/fake-page.mjs');
  const page = createFakePage({ origin: `https://${host}` });
  const window = page.window;
  delete window.__QUILLMAR_DESKTOP__;
  delete window.__QUILLMAR_TARN_NATIVE__;
  Object.assign(window, {
    TextEncoder, URL, atob, structuredClone, setTimeout, clearTimeout, setInterval, clearInterval, Event,
    AbortController, console,
  });
  const context = vm.createContext(window);
  context.window = context;
  for (const name of ['first.js', 'second-both.js']) vm.runInContext(read(name), context, { filename: name });
  assert.equal(context.QxMeetingCaptureOwnerFactory.version, 1);
  context.__quillmarTarnNativeRead();
  await settle();
  const requests = context.__quillmarTarnNativeRead().captureRequests;
  assert.equal(JSON.stringify(requests.map((request) => request.type)), '["capabilities"]');
  assert.equal(context.QxMeetingCaptureOwner.snapshot(), null);
  page.hide();
});

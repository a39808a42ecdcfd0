// The page shortcut script in a fake page: which handed-over requests it
// takes, where a request goes (the desktop object, the page's own search,
// voice), and the page's own Ctrl+/ and Ctrl+Shift+/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageShortcut } from './load-page-scripts.mjs';
import { createFakePage, settle } from './fake-page.mjs';

const NOW = 1_700_000_000_000;
const TARN_LOADING = 'Tarn is still loading. Try the shortcut again.';
const VOICE_LOADING = 'Voice is still loading. Press the shortcut again.';

class FakeKeyboardEvent extends Event {
  constructor(type, init = {}) {
    super(type, init);
    this.key = init.key ?? '';
    this.code = init.code ?? '';
    for (const flag of ['ctrlKey', 'metaKey', 'shiftKey', 'altKey', 'repeat']) this[flag] = Boolean(init[flag]);
  }
}

// Each test runs on a fake clock, at NOW.
function clockTest(name, body) {
  test(name, async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: NOW });
    await body(t);
  });
}

// A page of window `main` with the script evaluated in it. `desktop` stands
// in for the main desktop script's object; `ready` gives the page what its
// search and voice wait for.
function shortcutPage(t, { desktop = null, registered = { search: false, voice: false }, ready = true, change } = {}) {
  const page = createFakePage();
  const { window, log } = page;
  Object.assign(window, {
    CustomEvent,
    KeyboardEvent: FakeKeyboardEvent,
    __QUILLMAR_DESKTOP_GLOBAL_SHORTCUTS__: registered,
  });
  if (ready) Object.assign(window, { __qxPersonalAiBootstrap: {}, _headerCoreListenersInit: true });
  if (desktop) {
    const call = (name) => async () => {
      log.push(['desktop', name]);
      if (desktop.fail) throw desktop.fail;
    };
    window.QxTarnDesktop = {
      version: 1,
      nativeChatEntryVersion: desktop.entry ?? 1,
      openChat: call('openChat'),
      openCall: call('openCall'),
      show: call('show'),
    };
  }
  // An event dispatched on the document passes the window's capture listeners.
  page.document.dispatchEvent = (event) => window.dispatchEvent(event);
  if (change) change(page);
  loadPageShortcut(window);
  // The page's own key handler, after the script's.
  window.addEventListener('keydown', (event) =>
    log.push(['page keydown', { shift: event.shiftKey, prevented: event.defaultPrevented, marked: Boolean(event.__qxDesktopDispatch) }]));

  return {
    ...page,
    hand: (request) => window.__quillmarDesktopShortcut(request),
    // true when the script prevented the key's default action.
    press: ({ key = '/', code = 'Slash', ctrl = true, meta = false, shift = false, alt = false, repeat = false } = {}) => {
      const event = new FakeKeyboardEvent('keydown', {
        key, code, ctrlKey: ctrl, metaKey: meta, shiftKey: shift, altKey: alt, repeat, bubbles: true, cancelable: true,
      });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    },
    tick: async (ms) => {
      t.mock.timers.tick(ms);
      await settle();
    },
    toasts: () => page.calls('showToast').map((entry) => entry[1]),
  };
}

clockTest('a handed-over request is taken only when valid and fresh', async (t) => {
  const cases = [
    [{ id: 7, kind: 'search', at: NOW - 4999 }, 'openChat', 'just under five seconds old'],
    [{ id: 7, kind: 'search', at: NOW - 5000 }, null, 'five seconds old'],
    [{ id: 7, kind: 'voice', at: NOW + 1000 }, 'openCall', 'a second ahead'],
    [{ id: 7, kind: 'search', at: NOW + 1001 }, null, 'more than a second ahead'],
    [{ id: 'local:12', kind: 'search', at: NOW }, 'openChat', 'a local id'],
    [{ id: 0, kind: 'search', at: NOW }, null, 'id 0'],
    [{ id: -3, kind: 'search', at: NOW }, null, 'a negative id'],
    [{ id: 1.5, kind: 'search', at: NOW }, null, 'a fractional id'],
    [{ id: Number.MAX_SAFE_INTEGER + 1, kind: 'search', at: NOW }, null, 'an unsafe integer'],
    [{ id: '12', kind: 'search', at: NOW }, null, 'digits as text'],
    [{ id: 'local:a', kind: 'search', at: NOW }, null, 'local: and a letter'],
    [{ id: 'local:', kind: 'search', at: NOW }, null, 'local: alone'],
    [{ id: 7, kind: 'chat', at: NOW }, null, 'another kind'],
    [{ id: 7, kind: 'search', at: Number.NaN }, null, 'a time that is not a number'],
    [{ id: 7, kind: 'search', at: String(NOW) }, null, 'a time as text'],
    [null, null, 'no request'],
  ];
  for (const [request, taken, what] of cases) {
    const page = shortcutPage(t, { desktop: {} });
    page.hand(request);
    await settle();
    assert.deepEqual(page.calls('desktop'), taken ? [['desktop', taken]] : [], what);
  }
});

clockTest('the same id is handled once, and again only after 64 others', async (t) => {
  const page = shortcutPage(t, { desktop: {} });
  const hand = (id) => page.hand({ id, kind: 'search', at: NOW });
  hand(1);
  hand(1);
  assert.equal(page.calls('desktop').length, 1);
  for (let id = 2; id <= 64; id += 1) hand(id);
  hand(1);
  assert.equal(page.calls('desktop').length, 64, 'still among the last 64');
  hand(65);
  hand(1);
  assert.equal(page.calls('desktop').length, 66, 'pushed out by the 65th');
});

clockTest('the pending request: kept until taken, cleared by the page hiding and by a new evaluation', async (t) => {
  // Without the desktop flag the request is only kept and announced.
  const bare = shortcutPage(t, { desktop: {}, change: ({ window }) => { window.__QUILLMAR_DESKTOP__ = false; } });
  const announced = [];
  bare.window.addEventListener('quillmar:desktop-shortcut', (event) => announced.push(event.detail));
  const request = { id: 1, kind: 'search', at: NOW };
  bare.hand(request);
  assert.equal(bare.window.__quillmarPendingDesktopShortcut, request);
  assert.deepEqual(announced, [request]);
  assert.deepEqual(bare.calls('desktop'), []);
  bare.window.dispatchEvent(new Event('pagehide'));
  assert.equal(bare.window.__quillmarPendingDesktopShortcut, request, 'no handlers, nothing clears it');

  const page = shortcutPage(t, { desktop: {} });
  page.hand({ id: 1, kind: 'search', at: NOW });
  assert.equal(page.window.__quillmarPendingDesktopShortcut, null, 'taken');
  const stale = { id: 2, kind: 'search', at: NOW - 6000 };
  page.hand(stale);
  assert.equal(page.window.__quillmarPendingDesktopShortcut, stale, 'a dropped request is not taken');
  page.hide();
  assert.equal(page.window.__quillmarPendingDesktopShortcut, null);

  page.window.__quillmarPendingDesktopShortcut = stale;
  loadPageShortcut(page.window);
  assert.equal(page.window.__quillmarPendingDesktopShortcut, null);
  page.hand({ id: 3, kind: 'search', at: NOW });
  assert.equal(page.calls('desktop').length, 2, 'the handlers are installed once per page');
});

clockTest('with the desktop object a request opens chat, the overlay or the call; a failure is told', async (t) => {
  const cases = [
    [{}, 'search', 'openChat', []],
    [{ entry: 0 }, 'search', 'show', []],
    [{}, 'voice', 'openCall', []],
    [{ fail: new Error('Voice is coming soon. It isn’t available yet.') }, 'voice', 'openCall',
      ['Voice is coming soon. It isn’t available yet.']],
    [{ fail: {} }, 'search', 'openChat', [TARN_LOADING]],
  ];
  for (const [desktop, kind, opened, toasts] of cases) {
    const page = shortcutPage(t, { desktop });
    page.hand({ id: 1, kind, at: NOW });
    await settle();
    assert.deepEqual(page.calls('desktop'), [['desktop', opened]], `${kind} ${JSON.stringify(desktop)}`);
    assert.deepEqual(page.toasts(), toasts);
  }
});

clockTest('the page’s own Ctrl+/ and Ctrl+Shift+/', async (t) => {
  const none = { search: false, voice: false };
  const cases = [
    // [what, page options, keys, prevented, opened, the page's handler saw it]
    ['search registered: the native press handles it', { desktop: {}, registered: { search: true, voice: false } },
      {}, true, [], false],
    ['nothing registered, desktop object', { desktop: {}, registered: none }, {}, true, ['openChat'], false],
    ['Meta in place of Ctrl', { desktop: {}, registered: none }, { ctrl: false, meta: true }, true, ['openChat'], false],
    ['"/" on another key', { desktop: {}, registered: none }, { code: 'Digit7' }, true, ['openChat'], false],
    ['Ctrl+Shift+/ with voice registered', { desktop: {}, registered: { search: false, voice: true } },
      { shift: true, key: '?' }, true, [], false],
    ['a key repeat', { desktop: {}, registered: none }, { repeat: true }, true, [], false],
    ['with Alt', { desktop: {}, registered: none }, { alt: true }, false, [], true],
    ['without Ctrl or Meta', { desktop: {}, registered: none }, { ctrl: false }, false, [], true],
    ['no desktop object: Ctrl+/ stays the page’s', { registered: none }, {}, false, [], true],
    ['no desktop object: search registered', { registered: { search: true, voice: false } }, {}, true, [], false],
  ];
  for (const [what, options, keys, prevented, opened, pageSaw] of cases) {
    const page = shortcutPage(t, options);
    assert.equal(page.press(keys), prevented, what);
    await settle();
    assert.deepEqual(page.calls('desktop').map((entry) => entry[1]), opened, what);
    assert.equal(page.calls('page keydown').length, pageSaw ? 1 : 0, what);
  }

  // Without the desktop object Ctrl+Shift+/ is taken and opens voice.
  const voice = shortcutPage(t, { registered: none });
  assert.equal(voice.press({ shift: true, key: '?' }), true);
  await settle();
  assert.deepEqual(voice.calls('voice.open'), [['voice.open', {}]]);
  assert.deepEqual(voice.calls('page keydown'), []);
});

clockTest('local requests are numbered from 1 and a held key makes one', async (t) => {
  const page = shortcutPage(t, { desktop: {} });
  page.press();
  page.press({ repeat: true });
  page.press({ repeat: true });
  await settle();
  assert.equal(page.calls('desktop').length, 1);
  // The press took "local:1": handed over again it is a repeat.
  page.hand({ id: 'local:1', kind: 'search', at: NOW });
  assert.equal(page.calls('desktop').length, 1);
  page.press();
  page.hand({ id: 'local:2', kind: 'search', at: NOW });
  assert.equal(page.calls('desktop').length, 2);
});

clockTest('without the desktop object search waits for the page, then hands it a marked Ctrl+/', async (t) => {
  // The script's own key handler lets it through untouched, also where it
  // takes a real Ctrl+/ itself because the global shortcut is registered.
  for (const search of [false, true]) {
    const page = shortcutPage(t, { ready: false, registered: { search, voice: false } });
    page.hand({ id: 1, kind: 'search', at: NOW });
    await page.tick(120);
    assert.deepEqual(page.calls('page keydown'), []);
    Object.assign(page.window, { __qxPersonalAiBootstrap: {}, _headerCoreListenersInit: true });
    await page.tick(60);
    assert.deepEqual(page.calls('page keydown'), [['page keydown', { shift: false, prevented: false, marked: true }]],
      `search registered: ${search}`);
  }

  // A page that becomes ready only after five seconds gets nothing.
  const late = shortcutPage(t, { ready: false });
  late.hand({ id: 1, kind: 'search', at: NOW + 0 });
  await late.tick(5000);
  Object.assign(late.window, { __qxPersonalAiBootstrap: {}, _headerCoreListenersInit: true });
  await late.tick(120);
  assert.deepEqual(late.calls('page keydown'), []);
});

clockTest('voice without the desktop object: one opening at a time, each new call general', async (t) => {
  const page = shortcutPage(t, { ready: false });
  page.hand({ id: 1, kind: 'voice', at: NOW });
  page.hand({ id: 2, kind: 'voice', at: NOW });
  await page.tick(60);
  page.window.__qxPersonalAiBootstrap = {};
  await page.tick(60);
  assert.deepEqual(page.calls('voice.open'), [['voice.open', {}]], 'the second shortcut did nothing');
  page.hand({ id: 3, kind: 'voice', at: NOW + 120 });
  await settle();
  assert.equal(page.calls('voice.open').length, 2, 'the opening ended');
});

clockTest('voice without the desktop object: what stops it, and what it says', async (t) => {
  const call = 'Voice could not start. Open Call Tarn and try again.';
  const cases = [
    ['signed out', (p) => p.signIn(null), ['Sign in to start a voice chat.'], []],
    ['AI switched off: the files view', (p) => Object.assign(p.state, { allowed: false, enabled: false }), [],
      [['qxOpenDrive', { view: 'files', scope: 'workspace' }]]],
    ['AI switched off, no files view', (p) => {
      Object.assign(p.state, { allowed: false, enabled: false });
      delete p.window.qxOpenDrive;
    }, ['AI is off in your personal preferences.'], []],
    ['the preference cannot be verified', (p) => Object.assign(p.state, { allowed: false, enabled: true }),
      ['Your AI preference could not be verified. Try again.'], []],
    ['voice blocked', (p) => { p.window.qxAiVoiceBlocked = () => true; }, [], []],
    ['the voice module fails', (p) => { p.window.QuillmarVoice.open = () => { throw new Error('no'); }; }, [call], []],
    ['the call label of the page', (p) => {
      p.window.QuillmarVoice.open = () => { throw new Error('no'); };
      p.window.QxAIAssistantName = { callLabel: () => 'Call Ada' };
    }, ['Voice could not start. Open Call Ada and try again.'], []],
  ];
  for (const [what, change, toasts, others] of cases) {
    const page = shortcutPage(t, { change });
    page.hand({ id: 1, kind: 'voice', at: NOW });
    await settle();
    assert.deepEqual(page.toasts(), toasts, what);
    assert.deepEqual(page.calls('qxOpenDrive'), others, what);
    assert.deepEqual(page.calls('voice.open'), [], what);
  }
});

clockTest('voice with a call already running shows that call', async (t) => {
  const page = shortcutPage(t, {
    change: (p) => {
      p.window._vcActive = true;
      p.window._vcWebSetCollapsed = (collapsed) => p.log.push(['collapsed', collapsed]);
    },
  });
  const overlay = page.document.add('ai-voice-overlay', ['hidden', 'qxm-orb']);
  page.hand({ id: 1, kind: 'voice', at: NOW });
  await settle();
  assert.deepEqual([...overlay.classList], ['qxm-orb']);
  assert.deepEqual(page.calls('collapsed'), [['collapsed', false]]);
  assert.deepEqual(page.calls('voice.open'), []);
});

clockTest('a voice page that never gets ready says so, unless it was hidden', async (t) => {
  const page = shortcutPage(t, { ready: false });
  page.hand({ id: 1, kind: 'voice', at: NOW });
  await page.tick(5000);
  assert.deepEqual(page.toasts(), [VOICE_LOADING]);

  const hidden = shortcutPage(t, { ready: false });
  hidden.hand({ id: 1, kind: 'voice', at: NOW + 5000 });
  await hidden.tick(60);
  hidden.hide();
  await hidden.tick(5000);
  assert.deepEqual(hidden.toasts(), []);
});

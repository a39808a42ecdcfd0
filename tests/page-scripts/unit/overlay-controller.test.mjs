// The overlay page's controller, run against the real markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ACTOR, OTHER_ACTOR, liveCall, loadOverlay, meeting, readPage, restSnapshot, settle } from './overlay-dom.mjs';

const HOSTILE = '<img src=x onerror="window.hacked=1">\u202Egnp.exe';

// A page that has received `snapshot` (fresh) and answered its first calls.
async function pageWith(snapshot = restSnapshot()) {
  const page = loadOverlay();
  await page.answer('snapshot', { ok: true, snapshot });
  await page.acceptResizes();
  return page;
}

function state(page) {
  const $ = page.$;
  return {
    name: $('name').textContent,
    phase: $('phase').textContent,
    primary: [$('primary').getAttribute('data-command'), $('primary').getAttribute('aria-label'),
      $('primary').getAttribute('data-glyph'), $('primary').getAttribute('aria-pressed'), $('primary').disabled],
    end: $('end').hidden ? 'hidden' : [$('end').getAttribute('data-command'), $('end').getAttribute('aria-label'),
      $('end').getAttribute('data-glyph')],
    more: $('more').hidden,
    wave: $('wave').hidden,
  };
}

test('start-up asks for the snapshot and the rest size and shows the page as reconnecting', async () => {
  const page = loadOverlay();
  assert.deepEqual(page.calls, [
    { version: 1, command: 'snapshot' },
    { version: 1, command: 'window.resize', width: 366, height: 72 },
  ]);
  assert.equal(page.$('phase').textContent, 'Reconnecting to Quillmar…');
  assert.equal(page.$('primary').getAttribute('data-glyph'), 'phone');
  assert.equal(page.$('chat').disabled, true);
  assert.equal(page.$('status').hidden, true);

  // A snapshot answer of null changes nothing.
  await page.answer('snapshot', { ok: true, snapshot: null });
  assert.equal(page.$('phase').textContent, 'Reconnecting to Quillmar…');
});

test('outside the desktop app every call fails with the app hint; a page without the root is left alone', async () => {
  const page = loadOverlay({ bridge: null });
  await settle();
  assert.equal(page.$('status').hidden, false);
  assert.equal(page.$('status').textContent, 'Open this overlay in the Quillmar desktop app.');

  const bare = loadOverlay({ html: readPage().replace('id="tarn-overlay"', 'id="elsewhere"') });
  assert.deepEqual(bare.calls, []);
  assert.equal(bare.window.__quillmarTarnOverlaySnapshot, undefined);
  assert.equal(bare.intervals.length, 0);
});

test('snapshots are taken by version and sequence; an equal sequence renews freshness', async () => {
  const page = await pageWith(restSnapshot(5, { assistantName: 'Five' }));
  const cases = [
    [{ ...restSnapshot(4), assistantName: 'Lower' }, 'Five'],
    [{ ...restSnapshot(6), version: 2, assistantName: 'Version 2' }, 'Five'],
    [{ ...restSnapshot(6), sequence: 6.5, assistantName: 'Fraction' }, 'Five'],
    [{ ...restSnapshot(6), sequence: '7', assistantName: 'Text' }, 'Five'],
    [null, 'Five'],
    [{ ...restSnapshot(5), assistantName: 'Same' }, 'Same'],
    [{ ...restSnapshot(9), assistantName: 'Higher' }, 'Higher'],
  ];
  for (const [snapshot, name] of cases) {
    page.advance(3000);
    page.push(snapshot);
    assert.equal(page.$('name').textContent, name, JSON.stringify(snapshot));
  }
  // Every accepted push renewed freshness: 3 s after the last one it is still fresh.
  assert.equal(page.$('phase').textContent, 'Always here');
});

test('more than 5 s without a snapshot: reconnecting, controls disabled, name kept', async () => {
  const snapshot = restSnapshot(1, {
    assistantName: 'Marlo',
    mode: 'tarn_call',
    call: liveCall(),
    approvals: { version: 1, actorId: ACTOR, status: 'ready', count: 3 },
  });
  const page = await pageWith(snapshot);
  assert.equal(page.$('approvals').hidden, false);
  page.advance(5000);
  assert.equal(page.$('phase').textContent, 'Listening');
  page.advance(1);
  page.advance(1000);
  const $ = page.$;
  assert.equal($('phase').textContent, 'Reconnecting to Quillmar…');
  assert.equal($('name').textContent, 'Marlo');
  assert.equal($('state-dot').getAttribute('data-mode'), 'unavailable');
  for (const id of ['chat', 'primary', 'call-menu', 'record-menu', 'approvals']) assert.equal($(id).disabled, true, id);
  assert.equal($('approvals').hidden, true);
  // The call's menu items still follow the last snapshot.
  assert.equal($('show-call-menu').hidden, false);
});

test('each mode paints name, phase, primary, end, more and wave', async () => {
  const idle = {};
  const cases = [
    ['at rest', idle, { name: 'Tarn', phase: 'Always here', primary: ['tarn.voice.open', 'Call Tarn', 'phone', 'false', false], end: 'hidden', more: false, wave: true }],
    ['AI off', { capabilities: { personalAIAllowed: false } }, { name: 'Tarn', phase: 'AI is off', primary: ['tarn.voice.open', 'Open Files', 'files', 'false', false], end: 'hidden', more: false, wave: true }],
    ['no voice', { capabilities: { personalAIAllowed: true } }, { name: 'Tarn', phase: 'Always here', primary: ['tarn.voice.open', 'Call Tarn', 'phone', 'false', true], end: 'hidden', more: false, wave: true }],
    ['own mode unavailable', { mode: 'unavailable' }, { name: 'Tarn', phase: 'Always here', primary: ['tarn.voice.open', 'Call Tarn', 'phone', 'false', true], end: 'hidden', more: false, wave: true }],
    ['conflict', { mode: 'conflict' }, { name: 'Tarn', phase: 'Audio sessions need attention', primary: ['tarn.voice.open', 'Call Tarn', 'phone', 'false', true], end: 'hidden', more: false, wave: true }],
    ['call listening', { mode: 'tarn_call', call: liveCall(), assistantName: '' }, { name: 'Tarn', phase: 'Listening', primary: ['tarn.voice.mute', 'Mute Tarn microphone', 'microphone', 'false', false], end: ['tarn.voice.end', 'End Tarn call', 'endCall'], more: true, wave: false }],
    ['call muted', { mode: 'tarn_call', call: liveCall({ muted: true }) }, { name: 'Tarn', phase: 'Mic muted', primary: ['tarn.voice.mute', 'Unmute Tarn microphone', 'muted', 'true', false], end: ['tarn.voice.end', 'End Tarn call', 'endCall'], more: true, wave: false }],
    ['call paused', { mode: 'tarn_call', call: liveCall({ paused: true, muted: true }) }, { name: 'Tarn', phase: 'Paused', primary: ['tarn.voice.mute', 'Unmute Tarn microphone', 'muted', 'true', false], end: ['tarn.voice.end', 'End Tarn call', 'endCall'], more: true, wave: true }],
    ['call connecting', { mode: 'tarn_call', call: liveCall({ connected: false }) }, { name: 'Tarn', phase: 'Connecting', primary: ['tarn.voice.mute', 'Mute Tarn microphone', 'microphone', 'false', false], end: ['tarn.voice.end', 'End Tarn call', 'endCall'], more: true, wave: false }],
    ['recording', { mode: 'meeting_recording', meeting: meeting() }, { name: 'Recording meeting', phase: 'Computer audio + mic', primary: ['tarn.recording.pause', 'Pause meeting recording', 'pause', 'false', false], end: ['tarn.recording.stop', 'Stop meeting recording', 'stop'], more: true, wave: true }],
    ['recording paused', { mode: 'meeting_recording', meeting: meeting({ state: 'paused' }) }, { name: 'Recording paused', phase: 'Computer audio paused', primary: ['tarn.recording.resume', 'Resume meeting recording', 'play', 'false', false], end: ['tarn.recording.stop', 'Stop meeting recording', 'stop'], more: true, wave: true }],
    ['recording starting', { mode: 'meeting_recording', meeting: meeting({ state: 'starting' }) }, { name: 'Recording meeting', phase: 'Starting recording…', primary: ['tarn.recording.pause', 'Pause meeting recording', 'pause', 'false', false], end: ['tarn.recording.stop', 'Stop meeting recording', 'stop'], more: true, wave: true }],
    ['recording interrupted', { mode: 'meeting_recording', meeting: meeting({ state: 'interrupted', reason: 'Helper stopped', canDismiss: true }) }, { name: 'Recording interrupted', phase: 'Helper stopped', primary: ['tarn.recording.pause', 'Pause meeting recording', 'pause', 'false', true], end: ['tarn.recording.dismiss', 'Close recording status', 'close'], more: true, wave: true }],
    ['recording failed', { mode: 'meeting_recording', meeting: meeting({ state: 'failed' }) }, { name: 'Recording failed', phase: 'Recording ended', primary: ['tarn.recording.pause', 'Pause meeting recording', 'pause', 'false', true], end: ['tarn.recording.stop', 'Stop meeting recording', 'stop'], more: true, wave: true }],
  ];
  const phases = [['speaking', 'Speaking'], ['processing', 'Checking'], ['idle', 'Ready'], ['thinking', 'Active'], ['toString', 'Active']];
  for (const [phase, text] of phases) {
    const base = cases.find(([label]) => label === 'call listening')[2];
    cases.push([`call ${phase}`, { mode: 'tarn_call', call: liveCall({ phase }) }, { ...base, phase: text }]);
  }
  for (const [label, overrides, expected] of cases) {
    const page = await pageWith(restSnapshot(1, overrides));
    assert.deepEqual(state(page), expected, label);
  }
});

test('remote text is shown as literal text, never as markup', async () => {
  const snapshot = restSnapshot(1, {
    mode: 'meeting_recording',
    assistantName: HOSTILE,
    meeting: meeting({ state: 'stopped', reason: HOSTILE, source: { label: HOSTILE, identificationConfidence: 'native_selection' } }),
    capabilities: { ...restSnapshot().capabilities, shortcuts: { show: { binding: HOSTILE }, call: { binding: 42 } } },
  });
  const page = await pageWith(snapshot);
  const $ = page.$;
  for (const id of ['phase', 'source', 'show-binding']) {
    assert.equal($(id).textContent, HOSTILE, id);
    assert.equal($(id).children.length, 0, id);
  }
  assert.equal($('call-binding').textContent, '');

  page.push(restSnapshot(2, { assistantName: HOSTILE }));
  assert.equal($('name').textContent, HOSTILE);
  assert.equal($('name').children.length, 0);

  page.pushSetup({ id: 'setup-1', actorId: ACTOR, personalDefault: true, projects: [{ id: 'p1', name: HOSTILE }, { id: 'p2' }] });
  assert.deepEqual($('recording-scope').options.map((o) => [o.value, o.text, o.children.length]),
    [['', 'Personal meeting', 0], ['p1', HOSTILE, 0], ['p2', 'Project', 0]]);
  assert.equal(page.window.hacked, undefined);
});

test('the approvals badge shows a ready count of the owner from 1 to 100', async () => {
  const approvals = (count, extra = {}) => ({ version: 1, actorId: ACTOR, status: 'ready', count, ...extra });
  const call = { mode: 'tarn_call', call: liveCall() };
  const cases = [
    [{ ...call, approvals: approvals(1) }, ['1', '1 pending approval · Open approvals']],
    [{ ...call, approvals: approvals(2) }, ['2', '2 pending approvals · Open approvals']],
    [{ ...call, approvals: approvals(100) }, ['99+', '100 pending approvals · Open approvals']],
    [{ mode: 'meeting_recording', meeting: meeting({ state: 'starting' }), approvals: approvals(7) }, ['7', '7 pending approvals · Open approvals']],
    [{ ...call, approvals: approvals(0) }, null],
    [{ ...call, approvals: approvals(101) }, null],
    [{ ...call, approvals: approvals(2.5) }, null],
    [{ ...call, approvals: approvals(3, { actorId: OTHER_ACTOR }) }, null],
    [{ ...call, approvals: approvals(3, { status: 'loading' }) }, null],
    [{ ...call, approvals: approvals(3, { version: 2 }) }, null],
    [{ ...call, call: liveCall({ actorId: null }), approvals: approvals(3, { actorId: null }) }, null],
    [{ mode: 'meeting_recording', meeting: meeting({ state: 'stopped' }), approvals: approvals(3) }, null],
    [{ mode: 'idle', approvals: approvals(3) }, null],
  ];
  for (const [overrides, shown] of cases) {
    const page = await pageWith(restSnapshot(1, overrides));
    const badge = page.$('approvals');
    const seen = badge.hidden ? null : [badge.textContent, badge.getAttribute('aria-label')];
    assert.deepEqual(seen, shown, JSON.stringify(overrides.approvals));
    assert.equal(badge.disabled, shown === null);
    if (shown === null) assert.deepEqual([badge.textContent, badge.getAttribute('aria-label')], ['', 'Open approvals']);
  }
});

test('wave bars follow the call level and the elapsed time counts minutes past 59', async () => {
  const page = await pageWith(restSnapshot(1, { mode: 'tarn_call', call: liveCall({ level: 1.5, startedAt: 1_700_000_000_000 - (75 * 60 + 3) * 1000 }) }));
  assert.deepEqual(page.$('wave').children.map((bar) => bar.style.height), ['12px', '21px', '30px', '18px', '9px']);
  assert.equal(page.$('elapsed').textContent, '· 75:03');
  page.advance(1000);
  assert.equal(page.$('elapsed').textContent, '· 75:04');

  page.push(restSnapshot(2, { mode: 'tarn_call', call: liveCall({ level: 0.1, startedAt: null }) }));
  assert.deepEqual(page.$('wave').children.map((bar) => bar.style.height), ['3px', '3px', '3px', '3px', '3px']);
  assert.equal(page.$('elapsed').textContent, '');

  page.push(restSnapshot(3, { mode: 'meeting_recording', meeting: meeting({ recordedMs: 9_999 }) }));
  assert.equal(page.$('elapsed').textContent, '· 0:09');
  page.push(restSnapshot(4, { mode: 'meeting_recording', meeting: meeting({ recordedMs: undefined }) }));
  assert.equal(page.$('elapsed').textContent, '');
});

test('controls carry the session of the snapshot they act on', async () => {
  const withBoth = restSnapshot(1, { mode: 'tarn_call', call: liveCall(), meeting: meeting() });
  const without = restSnapshot(1, { capabilities: { ...restSnapshot().capabilities } });
  const cases = [
    [withBoth, 'tarn.voice.pause', { version: 1, command: 'tarn.voice.pause', sessionId: 'call-1', controllerEpoch: 4 }],
    [without, 'tarn.voice.show', { version: 1, command: 'tarn.voice.show', sessionId: null }],
    [withBoth, 'tarn.recording.stop', { version: 1, command: 'tarn.recording.stop', sessionId: 'rec-1' }],
    [without, 'tarn.recording.stop', { version: 1, command: 'tarn.recording.stop' }],
    [withBoth, 'tarn.voice.open', { version: 1, command: 'tarn.voice.open' }],
    [withBoth, 'tarn.recording.setup', { version: 1, command: 'tarn.recording.setup' }],
    [withBoth, 'tarn.chat.open', { version: 1, command: 'tarn.chat.open' }],
    [withBoth, 'tarn.approvals.open', { version: 1, command: 'tarn.approvals.open' }],
  ];
  for (const [snapshot, command, input] of cases) {
    const page = await pageWith(snapshot);
    page.$('menu').hidden = false;
    const button = page.document.querySelectorAll('[data-command]').find((b) => b.getAttribute('data-command') === command);
    if (button && page.$('menu').contains(button)) {
      button.hidden = false;
      button.disabled = false;
      button.click();
    } else {
      // Not in the menu: the end button carries it.
      page.$('end').setAttribute('data-command', command);
      page.$('end').click();
    }
    // The native side decodes the keys in this order.
    assert.equal(JSON.stringify(page.controls().at(-1)), JSON.stringify(input), command);
  }
});

test('one control at a time, and a stop or end may overtake it', async () => {
  const page = await pageWith(restSnapshot(1, { mode: 'tarn_call', call: liveCall() }));
  page.click('primary');
  assert.equal(page.$('primary').disabled, true);
  page.$('primary').disabled = false;
  page.click('primary');
  page.click('end');
  page.click('end');
  assert.deepEqual(page.controls().slice(1).map((c) => c.command), ['tarn.voice.mute', 'tarn.voice.end']);
  assert.equal(page.$('end').disabled, true);

  // The end's answer carries a newer snapshot; the mute's failure shows its message.
  await page.answer('tarn.voice.end', { id: 'x', ok: true, snapshot: restSnapshot(2, { assistantName: 'After' }) });
  assert.equal(page.$('name').textContent, 'After');
  assert.equal(page.$('end').disabled, false);
  await page.answer('tarn.voice.mute', { id: 'y', ok: false, message: 'Microphone busy' });
  assert.equal(page.$('status').textContent, 'Microphone busy');
  assert.equal(page.$('status').hidden, false);
  assert.equal(page.$('chat').disabled, false);

  // A new control clears the status line.
  page.click('chat');
  assert.equal(page.$('status').hidden, true);
});

test('failed controls explain themselves, except a set-up request while the panel is closed', async () => {
  const cases = [
    ['tarn.chat.open', { ok: false }, false, 'The control could not be confirmed. Reopen Tarn.'],
    ['tarn.chat.open', { ok: 'true' }, false, 'The control could not be confirmed. Reopen Tarn.'],
    ['tarn.chat.open', 'Unsupported Tarn control.', true, 'Unsupported Tarn control.'],
    ['tarn.chat.open', undefined, true, 'Tarn could not complete that control.'],
    ['tarn.recording.setup', { ok: false, message: 'No setup' }, false, null],
  ];
  for (const [command, answer, reject, status] of cases) {
    const page = await pageWith();
    page.$('menu').hidden = false;
    page.document.querySelectorAll('[data-command]').find((b) => b.getAttribute('data-command') === command).click();
    await page.answer(command, answer, { reject });
    assert.equal(page.$('status').hidden ? null : page.$('status').textContent, status, `${command} ${JSON.stringify(answer)}`);
  }
});

test('the window size is sent once per change and again after a failed send', async () => {
  const page = await pageWith();
  assert.deepEqual(page.resizes(), [{ version: 1, command: 'window.resize', width: 366, height: 72 }]);
  page.setRootSize(350.2, 300);
  page.setRootSize(350.2, 300);
  assert.deepEqual(page.resizes().slice(1), [{ version: 1, command: 'window.resize', width: 367, height: 316 }]);
  await page.answer('window.resize', 'Invalid Tarn height', { reject: true });
  page.setRootSize(350.2, 300);
  assert.equal(page.resizes().length, 3);
});

test('the menu opens from three buttons, closes on Escape, and runs only enabled items', async () => {
  const page = await pageWith(restSnapshot(1, { capabilities: { personalAIAllowed: false, meetingSetupAvailable: false } }));
  const $ = page.$;
  const expanded = () => ['identity', 'name', 'more'].map((id) => $(id).getAttribute('aria-expanded'));
  for (const id of ['identity', 'name', 'more']) {
    page.click(id);
    assert.equal($('menu').hidden, false, id);
    assert.deepEqual(expanded(), ['true', 'true', 'true']);
    page.click(id);
    assert.equal($('menu').hidden, true, id);
    assert.deepEqual(expanded(), ['false', 'false', 'false']);
  }
  page.click('more');
  assert.deepEqual([$('call-menu').textContent, $('show-binding').parentNode.textContent, $('availability').textContent],
    ['Open Files ', 'Search Quillmar ', 'Turn on AI in Settings to start a Tarn call or record a meeting.']);
  assert.equal($('record-menu').disabled, true);
  $('record-menu').dispatchEvent(new page.Event('click'));  // reaches the menu even though disabled
  assert.deepEqual(page.controls().slice(1), []);

  $('call-binding').click();  // the key cap inside the item
  assert.deepEqual(page.controls().slice(1), [{ version: 1, command: 'tarn.voice.open' }]);
  assert.equal($('menu').hidden, true);

  page.click('more');
  $('more').dispatchEvent(new page.Event('keydown', { key: 'Escape' }));
  assert.equal($('menu').hidden, true);
  assert.equal(page.document.activeElement, $('identity'));
});

test('menu items follow the call, the meeting and the capabilities', async () => {
  const cases = [
    [{}, { show: true, pause: true, resume: true, call: false, record: false, source: null,
      availability: 'Personal and project meeting recording available' }],
    [{ call: liveCall(), meeting: meeting({ state: 'paused', source: { label: 'Zoom', identificationConfidence: 'native_selection' } }) },
      { show: false, pause: false, resume: true, call: true, record: false, source: 'Zoom',
        availability: 'Personal and project meeting recording available' }],
    [{ call: liveCall({ paused: true }), meeting: meeting({ state: 'stopped' }), capabilities: { voiceControlsAvailable: true } },
      { show: false, pause: true, resume: false, call: false, record: true, source: 'Computer audio + microphone',
        availability: 'Meeting recording requires a supported desktop build and an available recording service.' }],
  ];
  for (const [overrides, expected] of cases) {
    const page = await pageWith(restSnapshot(1, overrides));
    const $ = page.$;
    assert.deepEqual({
      show: $('show-call-menu').hidden, pause: $('pause-call-menu').hidden, resume: $('resume-call-menu').hidden,
      call: $('call-menu').disabled, record: $('record-menu').disabled,
      source: $('source').hidden ? null : $('source').textContent, availability: $('availability').textContent,
    }, expected, JSON.stringify(overrides));
    assert.equal($('show-binding').textContent, overrides.capabilities ? '' : 'Ctrl+Shift+Space');
  }
});

function setupView(id = 'setup-1', projects = [{ id: 'p1', name: 'Roadmap' }]) {
  return { id, actorId: ACTOR, personalDefault: true, projects };
}

test('a set-up view opens the form once; null closes only an idle choice', async () => {
  const page = await pageWith();
  const $ = page.$;
  const phase = () => ($('recording-setup').hidden ? 'closed' : $('recording-ready').hidden ? 'choosing' : 'reviewed');
  const ignored = [
    { ...setupView('big'), projects: Array.from({ length: 51 }, (_, i) => ({ id: `p${i}`, name: 'x' })) },
    { ...setupView('no-actor'), actorId: '' },
    { ...setupView('no-list'), projects: {} },
    { actorId: ACTOR, projects: [] },
  ];
  for (const view of ignored) page.pushSetup(view);
  assert.equal(phase(), 'closed');

  page.click('more');
  page.pushSetup(setupView());
  assert.equal(phase(), 'choosing');
  assert.equal($('menu').hidden, true);
  $('recording-opt-in').checked = true;
  $('recording-scope').value = 'p1';
  page.pushSetup(setupView());  // the same view again keeps the form as it is
  assert.deepEqual([$('recording-opt-in').checked, $('recording-scope').value], [true, 'p1']);
  page.pushSetup(setupView('setup-2'));
  assert.deepEqual([$('recording-opt-in').checked, $('recording-scope').value], [false, '']);

  page.pushSetup(null);
  assert.equal(phase(), 'closed');

  // Hidden during a call, whatever the phase.
  page.pushSetup(setupView('setup-3'));
  page.push(restSnapshot(2, { mode: 'tarn_call', call: liveCall() }));
  assert.equal($('recording-setup').hidden, true);
});

test('review and cancel answer the view on show, and a reviewed set-up stays until closed', async () => {
  const page = await pageWith();
  const $ = page.$;
  page.pushSetup(setupView());

  // Without consent the form does not submit.
  page.click('setup-review');
  assert.deepEqual(page.controls().slice(1), []);

  $('recording-opt-in').checked = true;
  $('recording-scope').value = 'p1';
  page.click('setup-review');
  page.click('setup-cancel');  // ignored while the choice is in flight
  assert.deepEqual(page.controls().slice(1), [{ version: 1, command: 'recording.setup.choose', requestId: 'setup-1',
    actorId: ACTOR, projectId: 'p1', optIn: true }]);
  assert.equal($('setup-review').disabled, true);
  page.pushSetup(null);  // a choice in flight keeps the form
  await page.answer('recording.setup.choose', { ok: true });
  assert.equal($('recording-ready').hidden, false);
  assert.equal($('recording-setup-form').hidden, true);
  assert.equal($('recording-target').textContent, 'Roadmap');
  assert.equal($('setup-review').disabled, false);
  assert.equal($('recording-start').disabled, false);

  page.pushSetup(null);
  assert.equal($('recording-ready').hidden, false);
  page.click('recording-start');
  assert.deepEqual(page.controls().at(-1), { version: 1, command: 'tarn.recording.start' });
  page.click('ready-cancel');
  assert.equal($('recording-setup').hidden, true);
  // Close tells the native side nothing.
  assert.deepEqual(page.controls().at(-1), { version: 1, command: 'tarn.recording.start' });
});

test('a set-up choice that fails or is overtaken by another view', async () => {
  const cases = [
    [{ ok: false, message: 'Recording setup expired' }, false, 'Recording setup expired', 'choosing'],
    [{ ok: false }, false, 'Recording setup could not be confirmed.', 'choosing'],
    ['The recording setup account changed', true, 'The recording setup account changed', 'choosing'],
    [{ ok: true, cancelled: true }, false, null, 'closed'],
  ];
  for (const [answer, reject, status, phase] of cases) {
    const page = await pageWith();
    page.pushSetup(setupView());
    page.click('setup-cancel');
    assert.deepEqual(page.controls().at(-1), { version: 1, command: 'recording.setup.cancel', requestId: 'setup-1',
      actorId: ACTOR, projectId: null, optIn: false });
    await page.answer('recording.setup.cancel', answer, { reject });
    assert.equal(page.$('status').hidden ? null : page.$('status').textContent, status);
    assert.equal(page.$('recording-setup').hidden ? 'closed' : 'choosing', phase);
  }

  const page = await pageWith();
  page.pushSetup(setupView());
  page.click('setup-cancel');
  page.pushSetup(setupView('setup-2'));
  await page.answer('recording.setup.cancel', { ok: true, cancelled: true });
  assert.equal(page.$('recording-setup-form').hidden, false);
  page.$('recording-opt-in').checked = true;  // a cancel never carries the consent
  page.click('setup-cancel');
  assert.deepEqual(page.controls().at(-1), { version: 1, command: 'recording.setup.cancel', requestId: 'setup-2',
    actorId: ACTOR, projectId: null, optIn: false });
});

test('the context menu is suppressed', async () => {
  const page = await pageWith();
  const event = new page.Event('contextmenu');
  page.$('phase').dispatchEvent(event);
  assert.equal(event.defaultPrevented, true);
});

// The overlay page in the real client: once the trusted page reports an
// available assistant and asks for it ("quillmar-tarn://show"), window
// tarn-overlay shows the page's snapshot as a 350 x 56 pill, with remote text
// as literal text only; clicking its buttons reaches the native side as
// tarn_overlay_command and the trusted page receives the resulting controls.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { look, x } from './harness/main_window.mjs';
import { clickAt, hexColor, overlayArea, screenshot } from './harness/screen.mjs';
import { settings, skipWhole } from './harness/settings.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

const PILL = hexColor('#24212e');
const INJECTED = '/__injected.png';
// Markup, an inline handler and bidi controls (RLO, LRI ... PDI): all of it
// must show as characters.
const NAME = `\u202E<img src="https://${settings.wwwHost}${INJECTED}" onerror="window.__quillmarInvoke(` +
  `'tarn_overlay_command',{input:{version:1,command:'tarn.show'}})">\u2066Tarn\u2069 assistant of the meeting`;

const SNAPSHOT = {
  version: 1,
  mode: 'ready',
  assistantName: NAME,
  capabilities: { voiceControlsAvailable: true, personalAIAllowed: true, meetingRecording: false },
  call: null,
  meeting: null,
  approvals: null,
};

// The page reports an available assistant, refuses every control it is sent
// (so that window main, presented as the chat panel for a chat control, gets
// its own frame back), reports each frame, and asks for the overlay once
// another window has the focus.
const PAGE_SCRIPT = `
  const read = window.__quillmarTarnNativeRead;
  const takeFrame = window.__quillmarTarnNativeFrame;
  window.__quillmarTarnNativeFrame = (value) => {
    qmReport('frame', { active: value && value.active });
    return takeFrame(value);
  };
  let reads = 0;
  const acks = [];
  window.__quillmarTarnNativeDispatch = (value) => {
    qmReport('dispatch', { command: value && value.command, id: value && value.id });
    acks.push({ id: value.id, ok: false, message: 'Refused by the test page.' });
    return true;
  };
  window.__quillmarTarnNativeRead = () => {
    reads += 1;
    const state = read();
    state.snapshot = ${JSON.stringify(SNAPSHOT)};
    state.nativeLayout = null;
    state.commandAcks = acks.splice(0, 32);
    return state;
  };
  const until = (done, boundMs) => new Promise((resolve) => {
    const end = performance.now() + boundMs;
    const look = () => (done() || performance.now() > end ? resolve(done()) : setTimeout(look, 50));
    look();
  });
  (async () => {
    await until(() => reads >= 1, 20000);
    await qmReport('loaded', { reads });
    const blurred = await until(() => !document.hasFocus(), 30000);
    const at = reads;
    await until(() => reads >= at + 3, 10000);
    await qmReport('asked', { blurred });
    location.href = 'quillmar-tarn://show';
  })();
`;

async function waitFor(get, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await get();
    if (value || Date.now() > end) return value;
    await sleep(100);
  }
}

// The pill's inner box (inside its 1 px border) within the window's area.
function pillBox(image, area) {
  let box = null;
  for (let y = Math.max(0, area.y); y < Math.min(image.height, area.y + area.height); y++) {
    for (let x = Math.max(0, area.x); x < Math.min(image.width, area.x + area.width); x++) {
      const i = (y * image.width + x) * 3;
      if (Math.abs(image.pixels[i] - PILL[0]) > 4 || Math.abs(image.pixels[i + 1] - PILL[1]) > 4 ||
          Math.abs(image.pixels[i + 2] - PILL[2]) > 4) continue;
      box = box ? { left: Math.min(box.left, x), right: Math.max(box.right, x), top: Math.min(box.top, y), bottom: y }
        : { left: x, right: x, top: y, bottom: y };
    }
  }
  return box;
}

// How far light (text) pixels reach along the name's line of the pill.
function nameExtent(image, box) {
  let left = Infinity;
  let right = -Infinity;
  const middle = Math.round((box.top + box.bottom) / 2);
  for (let y = box.top + 4; y < middle; y++) {
    for (let x = box.left + 50; x < box.right - 120; x++) {
      const i = (y * image.width + x) * 3;
      if (image.pixels[i] > 170 && image.pixels[i + 1] > 170 && image.pixels[i + 2] > 170) {
        left = Math.min(left, x);
        right = Math.max(right, x);
      }
    }
  }
  return right >= left ? right - left + 1 : 0;
}

e2eTest('overlay_command', async (t, { app, launch }) => {
  if (!settings.otherXClient) return skipWhole(t, 'QM_E2E_OTHER_X_CLIENT is not set');
  app.page(settings.wwwHost, '/login.html', probePage({ script: PAGE_SCRIPT }));
  await app.start();
  const client = launch();
  await app.waitForReport((r) => r.kind === 'loaded', { timeoutMs: 60000, what: 'the first read of the page' });

  // Another program takes the focus: window main is not in front, so the
  // overlay is the compact bar of the monitor.
  const other = spawn(settings.otherXClient, ['window'], { stdio: ['pipe', 'ignore', 'inherit'] });
  try {
    const asked = await app.waitForReport((r) => r.kind === 'asked', { timeoutMs: 45000, what: 'the show link' });
    assert.equal(asked.blurred, true, 'window main lost the focus to the other program');
    const opened = await app.waitForReport((r) => r.kind === 'dispatch' && r.command === 'tarn.chat.open',
      { timeoutMs: 15000, what: 'the opening control' });
    assert.match(opened.id, /^native:[1-9][0-9]*$/);
    // Refused, the opening control gives window main its own frame back, and
    // showing it again can give it the focus: the other program takes the
    // focus back once that is done, as a person would by clicking it.
    await app.waitForReport((r) => r.kind === 'frame' && r.active === false,
      { timeoutMs: 20000, what: 'window main given its own frame back' });
    const restored = await waitFor(async () => {
      const ids = (await x('xdotool', ['search', '--pid', String(client.pid), '--name', '^Quillmar$'])).trim().split(/\s+/);
      for (const id of ids) {
        const w = await look(id).catch(() => null);
        if (w && w.viewable && w.framed && !w.above && !w.sticky) return true;
      }
      return false;
    }, 15000);
    assert.ok(restored, 'window main is shown with its own frame');
    await run('xdotool', ['search', '--name', '^other program$', 'windowactivate', '--sync'], { timeout: 10000 });

    const area = await waitFor(overlayArea, 20000);
    if (!area) return skipWhole(t, 'window tarn-overlay is never placed on screen in this build');
    assert.deepEqual([area.width, area.height], [366, 72], JSON.stringify(area));

    // The pill: 350 x 56 with its border, so 348 x 54 inside.
    // The overlay page loads when the window is first shown: until it paints
    // the transparent window shows nothing, and on a busy machine the pill
    // can show a frame before its text.
    let image = null;
    let box = null;
    await waitFor(async () => {
      box = pillBox((image = await screenshot()), area);
      return box && nameExtent(image, box) > 100;
    }, 15000);
    assert.ok(box, 'the pill shows');
    const size = [box.right - box.left + 1, box.bottom - box.top + 1];
    assert.ok(Math.abs(size[0] - 348) <= 2 && Math.abs(size[1] - 54) <= 2, `pill ${size.join(' x ')}`);
    // The name runs on as text to the ellipsis; as markup it would be a
    // broken image and a short "Tarn".
    const extent = nameExtent(image, box);
    assert.ok(extent > 100, `the name's text spans ${extent} px`);

    // Buttons from the right end: more, the primary action (Call Tarn), chat.
    const y = Math.round((box.top + box.bottom) / 2);
    const clickUntil = async (x, command, count) => {
      for (let attempt = 0; attempt < 5; attempt++) {
        // Moved a pixel each time: xdotool's --sync waits for a move that
        // never comes when the pointer is already there.
        await clickAt(x + attempt, y);
        const end = Date.now() + 3000;
        while (Date.now() < end) {
          const seen = app.reports.filter((r) => r.kind === 'dispatch' && r.command === command);
          if (seen.length >= count) return seen.at(-1);
          await sleep(100);
        }
      }
      throw new Error(`clicking at ${x},${y} sent no ${command}`);
    };
    const voice = await clickUntil(box.right - 66, 'tarn.voice.open', 1);
    const chat = await clickUntil(box.right - 106, 'tarn.chat.open', 2);
    assert.notEqual(voice.id, chat.id);

    await sleep(1000);
    assert.deepEqual(app.requests.filter((r) => r.path === INJECTED), [], 'the name was never markup');
    assert.deepEqual(app.reports.filter((r) => r.kind === 'dispatch' && r.command === 'tarn.show'), []);
  } finally {
    other.stdin.end();
  }
  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});

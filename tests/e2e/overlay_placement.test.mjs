// The overlay window over the page's pill, as the window manager shows it:
// with GDK_SCALE 1 and 2 the trusted page holds a live call whose pill the
// voice module places; window `tarn-overlay` then covers that pill exactly
// (8 CSS pixels around it, 366 by 72 CSS pixels, at the window's scale) and
// follows it when the page moves it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings } from './harness/settings.mjs';
import { LIVE_CALL, SIGNED_IN_ACCOUNT } from './harness/page_snippets.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

const SPOTS = [{ left: 100, top: 60 }, { left: 180, top: 150 }];

// A signed-in account with a live call; the pill is a real element whose
// place the page takes from the test (/pill-spot) and hands to the bridge.
const PAGE_SCRIPT = `
${SIGNED_IN_ACCOUNT}
  const pill = document.createElement('div');
  pill.style.cssText = 'position:fixed;width:350px;height:56px;background:#1e90ff';
  document.body.appendChild(pill);
  let revision = 0;
  let spot = null;
  const receipt = () => {
    if (revision === 0) return null;
    const r = pill.getBoundingClientRect();
    return {
      coordinateSpace: 'webview-client-css-pixels',
      revision,
      rect: { left: r.left, top: r.top, width: r.width, height: r.height },
      viewport: { left: 0, top: 0, width: innerWidth, height: innerHeight },
    };
  };
${LIVE_CALL}
  const follow = async () => {
    try {
      const next = await (await fetch('/pill-spot', { cache: 'no-store' })).text();
      if (next !== spot) {
        spot = next;
        const { left, top } = JSON.parse(next);
        pill.style.left = left + 'px';
        pill.style.top = top + 'px';
        revision += 1;
        await qmReport('pill', { revision, left, top, ratio: devicePixelRatio, viewport: receipt().viewport });
      }
    } catch (error) {
      await qmReport('pill-error', { message: String(error) });
    }
    setTimeout(follow, 200);
  };
  follow();
`;

// The visible window of that title, as xwininfo reports it (physical pixels).
async function windowGeometry(title) {
  let ids = '';
  try {
    ({ stdout: ids } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { timeout: 5000 }));
  } catch {
    return null;  // xdotool exits 1 when nothing matches
  }
  const id = ids.trim().split('\n')[0];
  if (!id) return null;
  const { stdout } = await run('xwininfo', ['-id', id], { timeout: 5000 });
  const field = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
  return {
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
    viewable: /Map State: IsViewable/.test(stdout),
  };
}

// Until window `tarn-overlay` is where the pill at `spot` wants it (bounded).
// GTK 3 takes window positions in logical units, so at scale 2 a window sits
// on even pixels only, while the window manager's one-pixel border may put
// window `main`'s content on an odd one: there the position may be one
// physical pixel (half a CSS pixel) off; at scale 1 it is exact.
async function overlayOverPill(spot, scale, what) {
  const slack = scale - 1;
  let last = null;
  const end = performance.now() + 20000;
  while (performance.now() < end) {
    const main = await windowGeometry('Quillmar');
    const overlay = await windowGeometry('Tarn');
    if (main && overlay) {
      const expected = {
        x: main.x + Math.round((spot.left - 8) * scale),
        y: main.y + Math.round((spot.top - 8) * scale),
        width: Math.ceil(366 * scale),
        height: Math.ceil(72 * scale),
      };
      last = { main, overlay, expected };
      if (overlay.viewable && Math.abs(overlay.x - expected.x) <= slack && Math.abs(overlay.y - expected.y) <= slack &&
          overlay.width === expected.width && overlay.height === expected.height) {
        return last;
      }
    }
    await sleep(200);
  }
  throw new Error(`the overlay never covered the pill ${what}: ${JSON.stringify(last)}`);
}

e2eTest('overlay_placement', async (t, { app, launch }) => {
  app.page(settings.wwwHost, '/login.html', probePage({ script: PAGE_SCRIPT }));
  await app.start();

  for (const scale of [1, 2]) {
    app.page(settings.wwwHost, '/pill-spot', JSON.stringify(SPOTS[0]));
    const firstReport = app.reports.length;
    const fresh = (kind, revision) => (r) =>
      app.reports.indexOf(r) >= firstReport && r.kind === kind && r.revision === revision;
    const client = launch({ env: { GDK_SCALE: String(scale) } });

    const placed = await app.waitForReport(fresh('pill', 1), { timeoutMs: 60000, what: `the pill at scale ${scale}` });
    assert.equal(placed.ratio, scale, 'the page sees the window scale');
    const first = await overlayOverPill(SPOTS[0], scale, `at ${JSON.stringify(SPOTS[0])}, scale ${scale}`);
    t.diagnostic(`scale ${scale}: main ${JSON.stringify(first.main)}, overlay ${JSON.stringify(first.overlay)}`);

    app.page(settings.wwwHost, '/pill-spot', JSON.stringify(SPOTS[1]));
    await app.waitForReport(fresh('pill', 2), { timeoutMs: 10000, what: `the moved pill at scale ${scale}` });
    await overlayOverPill(SPOTS[1], scale, `moved to ${JSON.stringify(SPOTS[1])}, scale ${scale}`);

    assert.deepEqual(await client.stop(), { code: 0, signal: null });
  }
});

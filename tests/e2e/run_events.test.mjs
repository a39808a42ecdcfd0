// The tray and the application menu of the real client, and its orderly exit:
// a stand-in status-notifier watcher on the session bus sees the tray icon
// register, the menu items' keys and its Help item reach the trusted page,
// the tray's Quit clicked over D-Bus (as a desktop's tray host clicks it)
// ends the client with code 0 and its window frame saved; SIGTERM takes the
// same exit. With no watcher on the bus the
// tray is absent, said once on stderr.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { lineProgram } from './harness/line_program.mjs';
import { clickTrayItem } from './harness/tray.mjs';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings, skipWhole } from './harness/settings.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args, { timeout: 10000 });
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

const TRAY_ABSENT = 'Quillmar tray icon unavailable: no status-notifier host on this desktop';
const PAGE_SCRIPT = `qmReport('page', { path: location.pathname, host: location.host });`;

const stateFile = () => join(process.env.XDG_CONFIG_HOME, 'io.quillmar.app', '.window-state.json');
const savedMain = () => JSON.parse(readFileSync(stateFile(), 'utf8')).main;

async function mainWindowId() {
  const { stdout } = await xdotool('search', '--sync', '--onlyvisible', '--name', '^Quillmar$');
  return stdout.trim().split('\n')[0];
}

e2eTest('run_events', async (t, { app, launch }) => {
  if (!settings.sniWatcher) return skipWhole(t, 'QM_E2E_SNI_WATCHER is not set');
  app.page(settings.wwwHost, '/login.html', probePage({ script: PAGE_SCRIPT }));
  app.page(settings.wwwHost, '/settings', probePage({ script: PAGE_SCRIPT }));
  app.page(settings.wwwHost, '/help', probePage({ script: PAGE_SCRIPT }));
  await app.start();
  const pages = (path) => app.reports.filter((r) => r.kind === 'page' && r.path === path).length;
  const waitForPage = (path, count, what) =>
    app.waitForReport(() => pages(path) >= count, { timeoutMs: 20000, what });

  const tray = lineProgram(settings.sniWatcher, []);
  t.after(() => tray.end());
  await tray.waitForLine((line) => line === 'ready', 'ready');
  let client = launch();
  await waitForPage('/login.html', 1, 'the login page');
  const [, busName, itemPath] = (await tray.waitForLine((line) => line.startsWith('item '), 'the tray item')).split(' ');

  // The menu's keys and its Help item, in window main.
  const main = await mainWindowId();
  await xdotool('windowactivate', '--sync', main);
  await xdotool('key', '--clearmodifiers', 'ctrl+r');
  await waitForPage('/login.html', 2, 'the reloaded login page');
  await xdotool('key', '--clearmodifiers', 'ctrl+comma');
  await waitForPage('/settings', 1, 'the settings page');
  // F10 pops the menu up over the page with its first submenu chosen; Up
  // wraps round to Help, Right opens it at its one item.
  await xdotool('key', '--clearmodifiers', 'F10');
  await sleep(500);
  await xdotool('key', 'Up');
  await sleep(300);
  await xdotool('key', 'Right');
  await sleep(500);
  await xdotool('key', 'Return');
  await waitForPage('/help', 1, 'the help page');
  assert.ok(app.reports.filter((r) => r.kind === 'page').every((r) => r.host === settings.wwwHost));

  // A frame of its own, then Quit from the tray: code 0 and that frame saved.
  await xdotool('windowsize', '--sync', main, '1300', '850');
  await sleep(500);
  await clickTrayItem(busName, itemPath, 'Quit');
  assert.deepEqual(await client.exited(10000), { code: 0, signal: null }, client.log);
  const saved = savedMain();
  assert.equal(saved.width, 1300, JSON.stringify(saved));
  assert.equal(saved.height, 850, JSON.stringify(saved));
  assert.ok(!client.log.includes(TRAY_ABSENT), client.log);

  // The next start restores it (and fits it to the screen's work area);
  // SIGTERM takes the same exit and saves the frame the window has then.
  client = launch();
  await waitForPage('/login.html', 3, 'the login page again');
  await sleep(500);
  const { stdout } = await xdotool('getwindowgeometry', await mainWindowId());
  const [, width, height] = stdout.match(/Geometry: (\d+)x(\d+)/).map(Number);
  assert.deepEqual(await client.stop(), { code: 0, signal: null }, client.log);
  assert.deepEqual([savedMain().width, savedMain().height], [width, height]);

  // No tray host: the tray is absent, said once, and the client works the same.
  await tray.end();
  client = launch();
  await waitForPage('/login.html', 4, 'the login page without a tray host');
  assert.deepEqual(await client.stop(), { code: 0, signal: null }, client.log);
  assert.equal(client.log.split(TRAY_ABSENT).length - 1, 1, client.log);
});

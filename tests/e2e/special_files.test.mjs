// Start-up with a FIFO that no one writes to where the client's own files
// should be: the window state, the scheme's desktop entry and the user's list
// of default handlers. The client reaches the login page as it does without
// them, and leaves the user's list as it is.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings } from './harness/settings.mjs';

e2eTest('special_files', async (t, { app, launch }) => {
  const windowState = join(process.env.XDG_CONFIG_HOME, 'io.quillmar.app', '.window-state.json');
  const desktopEntry = join(process.env.XDG_DATA_HOME, 'applications', 'io.quillmar.app.desktop');
  const defaults = join(process.env.XDG_CONFIG_HOME, 'mimeapps.list');
  for (const fifo of [windowState, desktopEntry, defaults]) {
    mkdirSync(dirname(fifo), { recursive: true });
    execFileSync('mkfifo', [fifo]);
  }
  app.page(settings.wwwHost, '/login.html', probePage({ script: "qmReport('login');" }));
  await app.start();

  const client = launch();
  await app.waitForReport((r) => r.kind === 'login', { timeoutMs: 30000, what: 'the login page' });
  assert.ok(statSync(desktopEntry).isFile(), 'the desktop entry is written in place of the FIFO');
  assert.ok(statSync(defaults).isFIFO(), "the user's list of defaults is left as it is");
  assert.deepEqual(await client.stop(), { code: 0, signal: null });
  assert.ok(statSync(windowState).isFile(), 'the window state is saved in place of the FIFO');
});

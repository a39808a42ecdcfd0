// The global shortcuts of the real client in a Wayland session: they go to the
// desktop portal (a stand-in on the session bus), never to key grabs. Bound
// by the portal, the page is told both are registered; with no portal, or
// when the user declines, the page is told neither is, and stderr says so.
// Either way another X client can still take the keys.
import assert from 'node:assert/strict';
import { lineProgram } from './harness/line_program.mjs';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings, skipWhole } from './harness/settings.mjs';

const LOGIN_SCRIPT = `
  qmReport('login', {
    flags: { ...window.__QUILLMAR_DESKTOP_GLOBAL_SHORTCUTS__ },
    shortcuts: window.__QUILLMAR_TARN_NATIVE__ && window.__QUILLMAR_TARN_NATIVE__.shortcuts,
  });
`;
const WAYLAND = { env: { WAYLAND_DISPLAY: 'wayland-e2e' } };
const BIND_LINE = 'bind ctrl-slash=CTRL+slash ctrl-shift-slash=CTRL+SHIFT+slash';

async function keysFreeOnX() {
  for (const modifiers of ['ctrl', 'ctrl+shift']) {
    const prober = lineProgram(settings.otherXClient, ['try', modifiers]);
    try {
      assert.equal(await prober.waitForLine((line) => line === 'held' || line === 'refused', 'its grab'), 'held',
        `Ctrl${modifiers === 'ctrl' ? '' : '+Shift'}+/ is grabbed on the X server`);
    } finally {
      await prober.end();
    }
  }
}

e2eTest('wayland_shortcuts', async (t, { app, launch }) => {
  if (!settings.otherXClient) return skipWhole(t, 'QM_E2E_OTHER_X_CLIENT is not set');
  if (!settings.standInPortal) return skipWhole(t, 'QM_E2E_STAND_IN_PORTAL is not set');
  app.page(settings.wwwHost, '/login.html', probePage({ script: LOGIN_SCRIPT }));
  await app.start();

  const cases = [
    { portal: 'accept', registered: true },
    { portal: 'refuse', registered: false },
    { portal: null, registered: false },
  ];
  for (const { portal: mode, registered } of cases) {
    app.reports.length = 0;
    const portal = mode && lineProgram(settings.standInPortal, [mode]);
    try {
      if (portal) await portal.waitForLine((line) => line === 'ready', 'that it owns the portal name');
      const client = launch(WAYLAND);
      const login = await app.waitForReport((r) => r.kind === 'login', { timeoutMs: 30000, what: `the login page (${mode})` });
      assert.deepEqual(login.flags, { search: registered, voice: registered }, `portal ${mode}`);
      assert.deepEqual(login.shortcuts, {
        call: { binding: 'Ctrl+Shift+/', registered },
        show: { binding: 'Ctrl+/', registered },
      });
      if (portal) {
        // Both in one request.
        assert.deepEqual(portal.lines.filter((line) => line.startsWith('bind ')), [BIND_LINE]);
      }
      await keysFreeOnX();
      if (registered) {
        assert.doesNotMatch(client.log, /shortcut unavailable/);
      } else {
        assert.match(client.log, /^Quillmar global quick-search shortcut unavailable$/m);
        assert.match(client.log, /^Quillmar global voice shortcut unavailable$/m);
      }
      assert.deepEqual(await client.stop(), { code: 0, signal: null });
    } finally {
      if (portal) await portal.end();
    }
  }
});

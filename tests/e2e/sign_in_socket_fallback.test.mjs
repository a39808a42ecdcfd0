// Sign-in links handed over by a later launch where there is no session bus:
// through the socket in the user's runtime folder.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { e2eTest } from './harness/session.mjs';
import { settings } from './harness/settings.mjs';
import { signInFlow } from './sign_in_flow.mjs';

e2eTest('sign_in_socket_fallback', async (t, session) => {
  const socket = join(process.env.XDG_RUNTIME_DIR, 'io.quillmar.app.instance');
  // A bus address that leads nowhere: GLib then runs every launch on its own.
  const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(settings.scratch, 'no-session-bus')}` };
  const watch = setInterval(() => { if (existsSync(socket)) session.sawSocket = true; }, 100);
  try {
    await signInFlow(session, { env });
  } finally {
    clearInterval(watch);
  }
  assert.ok(session.sawSocket, 'the running instance listened on its socket');
  assert.ok(!existsSync(socket), 'the socket went with the instance');
});

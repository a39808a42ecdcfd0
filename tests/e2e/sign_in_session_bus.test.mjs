// Sign-in links handed over by a later launch through the session bus.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { e2eTest } from './harness/session.mjs';
import { signInFlow } from './sign_in_flow.mjs';

e2eTest('sign_in_session_bus', async (t, session) => {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'the harness runs a session bus');
  await signInFlow(session);
  assert.ok(!existsSync(join(process.env.XDG_RUNTIME_DIR, 'io.quillmar.app.instance')), 'no socket was needed');
});

// One end-to-end test: a fake application (started by the test when it wants
// the server up), the client, and cleanup whatever happens. On failure the
// client's output is printed and the screen saved for the person reading it.
import { test } from 'node:test';
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { FakeApp } from './fake_app.mjs';
import { launchClient } from './client.mjs';

const run = promisify(execFile);

export function e2eTest(name, body) {
  test(name, async (t) => {
    const session = { app: new FakeApp(), client: null, laterLaunches: [] };
    // Again once the previous client has exited (a later run of the program).
    session.launch = (options = {}) => {
      if (session.client && session.client.exit === null) throw new Error('the client is already running');
      session.client = launchClient([], options);
      return session.client;
    };
    // Another launch of the program while the first one runs, with arguments.
    session.launchAgain = (args, options = {}) => {
      const later = launchClient(args, options);
      session.laterLaunches.push(later);
      return later;
    };
    try {
      await body(t, session);
    } catch (error) {
      await saveEvidence(name, session);
      throw error;
    } finally {
      for (const later of session.laterLaunches) await later.kill();
      if (session.client) await session.client.kill();
      await session.app.stop();
    }
  });
}

async function saveEvidence(name, session) {
  if (session.client) {
    process.stderr.write(`---- client output ----\n${session.client.log || '(none)'}\n---- end ----\n`);
  }
  for (const later of session.laterLaunches) {
    process.stderr.write(`---- later launch's output ----\n${later.log || '(none)'}\n---- end ----\n`);
  }
  const folder = process.env.QM_E2E_ARTIFACTS;
  if (!folder) return;
  try {
    mkdirSync(folder, { recursive: true });
    const file = join(folder, `${name.replace(/[^A-Za-z0-9_-]+/g, '_')}.png`);
    await run('import', ['-window', 'root', file], { timeout: 10000 });
    process.stderr.write(`screen at failure: ${file}\n`);
  } catch (error) {
    process.stderr.write(`could not save the screen: ${error.message}\n`);
  }
}

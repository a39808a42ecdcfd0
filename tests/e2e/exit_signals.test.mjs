// SIGTERM twice, at gaps that land in the exit sequence, at the loop's end
// and in the teardown after it: the second is one more exit request, so the
// client always ends with code 0 and window main's frame saved.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { settings } from './harness/settings.mjs';

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
const GAPS_MS = [0, 10, 20, 50, 100];
const ROUNDS = 2;

e2eTest('exit_signals', async (t, { app, launch }) => {
  const stateFile = join(process.env.XDG_CONFIG_HOME, 'io.quillmar.app', '.window-state.json');
  app.page(settings.wwwHost, '/login.html', probePage({ script: `qmReport('page', {});` }));
  await app.start();
  const outcomes = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const gap of GAPS_MS) {
      rmSync(stateFile, { force: true });
      const pages = () => app.reports.filter((r) => r.kind === 'page').length;
      const before = pages();
      const client = launch();
      await app.waitForReport(() => pages() > before, { timeoutMs: 30000, what: `the page, gap ${gap} ms` });
      process.kill(client.pid, 'SIGTERM');
      if (gap > 0) await sleep(gap);
      if (client.exit === null) process.kill(client.pid, 'SIGTERM');
      const exit = await client.exited(15000);
      await client.kill();
      const saved = existsSync(stateFile) ? JSON.parse(readFileSync(stateFile, 'utf8')).main : undefined;
      outcomes.push({ gap, exit, saved: Boolean(saved && saved.width > 0 && saved.height > 0) });
      t.diagnostic(JSON.stringify(outcomes.at(-1)));
    }
  }
  const wrong = outcomes.filter((o) => !(o.exit && o.exit.code === 0 && o.exit.signal === null && o.saved));
  assert.deepEqual(wrong, [], JSON.stringify(outcomes));
});

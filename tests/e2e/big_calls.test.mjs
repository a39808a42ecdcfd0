// Big bridge calls never stop the client from answering: a page the gate does
// not admit sends 100 MB of arguments and is refused from the call's envelope;
// the trusted page's preview of a 64 MiB file comes over in parts and is read
// off the main thread. Throughout, the window answers the window manager's
// ping, and the client's memory grows by a small multiple of the message.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { e2eTest } from './harness/session.mjs';
import { probePage } from './harness/fake_app.mjs';
import { registerRecordingApp } from './harness/default_app.mjs';
import { watchLiveness } from './harness/liveness.mjs';
import { settings } from './harness/settings.mjs';

const MiB = 1 << 20;
const FILE_BYTES = 64 * MiB;
const PING_MS = 250;

// PSS in bytes of the client's UI process alone, or of its whole process tree.
function pss(root, { tree }) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch { /* gone */ }
  }
  let total = 0;
  const visit = (pid) => {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const pss = /^Pss:\s+(\d+) kB/m.exec(rollup);
      if (pss) total += Number(pss[1]) * 1024;
    } catch { /* gone */ }
    if (tree) for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(root);
  return total;
}

// The highest PSS above its level at the start, until `done` settles: of the
// UI process, and of the tree (the web process keeps the page's own copies).
async function peakGrowth(pid, done) {
  const base = { ui: pss(pid, { tree: false }), tree: pss(pid, { tree: true }) };
  const peak = { ...base };
  let finished = false;
  done.finally(() => { finished = true; });
  while (!finished) {
    peak.ui = Math.max(peak.ui, pss(pid, { tree: false }));
    peak.tree = Math.max(peak.tree, pss(pid, { tree: true }));
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  return { ui: peak.ui - base.ui, tree: peak.tree - base.tree };
}
const mib = (growth) => `UI process +${(growth.ui / MiB).toFixed(0)} MiB, tree +${(growth.tree / MiB).toFixed(0)} MiB`;

e2eTest('big_calls', async (t, { app, launch }) => {
  const { wwwHost, devHost } = settings;
  const viewer = registerRecordingApp({ id: 'qm-test-recorder', mimeType: 'application/pdf' });
  const requestId = randomUUID();
  // A 64 MiB PDF: a small one, padded with a comment after its end.
  const preview = `(async () => {
    const bytes = new Uint8Array(${FILE_BYTES}).fill(0x20);
    bytes.set(new TextEncoder().encode('%PDF-1.4\\n%%EOF\\n%'));
    let base64 = '';
    for (let at = 0; at < bytes.length; at += 3 * 65536) {
      base64 += btoa(String.fromCharCode.apply(null, bytes.subarray(at, at + 3 * 65536)));
    }
    const payload = { contract: 'qx-native-file-viewer-v1', version: 1, requestId: ${JSON.stringify(requestId)},
      action: 'preview', name: 'big.pdf', mimeType: 'application/pdf', base64 };
    return qmInvoke('tarn_file_viewer_perform', { payload }, 120000);
  })()`;
  const waitFor = (path) => `(async () => {
    const deadline = Date.now() + 60000;
    while (Date.now() < deadline && (await fetch(${JSON.stringify(path)}, { cache: 'no-store' })).status !== 200) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  })()`;
  app.page(wwwHost, '/login.html', probePage({
    script: `(async () => {
      await qmReport('ready');
      await ${waitFor('/go-preview')};
      await qmReport('previewed', { call: await ${preview} });
      location.assign(${JSON.stringify(`https://${devHost}/dev.html`)});
    })();`,
  }));
  app.page(devHost, '/dev.html', probePage({
    script: `(async () => {
      await qmReport('dev-ready');
      await ${waitFor('/go-big')};
      await qmReport('refused', { call: await qmInvoke('no_such_command', { s: 'A'.repeat(100e6) }, 60000) });
    })();`,
  }));
  await app.start();
  const client = launch();
  const report = (kind, timeoutMs = 30000) => app.waitForReport((r) => r.kind === kind, { timeoutMs, what: kind });

  // While it runs, the window is pinged and the memory of the client's tree watched.
  const watched = async (durationMs, start, kind, timeoutMs) => {
    const liveness = watchLiveness(client, { durationMs });
    const outcome = (async () => { start(); return report(kind, timeoutMs); })();
    const growth = await peakGrowth(client.pid, Promise.allSettled([liveness, outcome]));
    return { liveness: await liveness, record: await outcome, growth };
  };

  await report('ready');
  const big = await watched(15000, () => app.page(wwwHost, '/go-preview', 'go'), 'previewed', 90000);
  t.diagnostic(`preview of 64 MiB: ${JSON.stringify(big.liveness)}, ${mib(big.growth)}`);
  assert.deepEqual(big.record.call, { outcome: 'resolved', value: { requestId, status: 'presented' } });
  const opened = await viewer.waitForOpened({ timeoutMs: 10000, what: 'the preview copy' });
  assert.equal(opened.bytes.length, FILE_BYTES);

  await report('dev-ready');
  const refused = await watched(8000, () => app.page(devHost, '/go-big', 'go'), 'refused', 60000);
  t.diagnostic(`100 MB refused: ${JSON.stringify(refused.liveness)}, ${mib(refused.growth)}`);
  assert.equal(refused.record.call.outcome, 'rejected', JSON.stringify(refused.record.call));
  assert.equal(refused.record.call.message, 'Command no_such_command not allowed for this window and page.');

  for (const { liveness } of [big, refused]) {
    assert.ok(liveness.windows >= 1 && liveness.sent > 0, JSON.stringify(liveness));
    assert.equal(liveness.answered, liveness.sent, `every ping answered: ${JSON.stringify(liveness)}`);
    assert.ok(liveness.maxMs < PING_MS, `pings answered within ${PING_MS} ms: ${JSON.stringify(liveness)}`);
  }
  // A refused call's text never reaches the UI process; an admitted one is
  // held there as text, then as its parsed value and the decoded file.
  const message = Math.ceil(FILE_BYTES / 3) * 4;
  assert.ok(refused.growth.ui < 100e6 / 2, `${mib(refused.growth)} for a refused 100 MB`);
  assert.ok(big.growth.ui < 5 * message, `${mib(big.growth)} for a message of ${message} bytes`);

  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});

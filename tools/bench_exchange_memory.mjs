// Memory growth under the 750 ms presentation exchange: the client on a
// trusted stand-in page and a bare window (bare_evaluator) evaluating scripts
// of the same size at the same cadence, side by side for a given
// number of minutes. Prints each one's growth per hour: the anonymous memory
// of the web processes, and the client's own RSS and threads. Run through
// tools/bench_exchange_memory.sh (inside the end-to-end harness's
// namespaces); it never fails on the figures. For finding what grows,
// QM_BENCH_PAGE_EXTRA and QM_BENCH_BARE_EXTRA add a script to the client's
// and the bare window's page.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { availableParallelism, loadavg } from 'node:os';
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { e2eTest } from '../tests/e2e/harness/session.mjs';
import { probePage } from '../tests/e2e/harness/fake_app.mjs';
import { settings } from '../tests/e2e/harness/settings.mjs';
import { LIVE_CALL, SIGNED_IN_ACCOUNT } from '../tests/e2e/harness/page_snippets.mjs';

const minutes = Number(process.env.QM_BENCH_MINUTES || 1);
const bare = process.env.QM_BENCH_BARE;
// With "chat": the overlay is shown and a chat panel presented and ended every minute.
const chat = process.env.QM_BENCH_CHAT === '1';
const SETTLE_MS = Math.min(60000, Math.max(15000, minutes * 6000));
const SAMPLE_MS = 5000;
const CHAT_EVERY_MS = 60000;

// ---- /proc

function children() {
  const byParent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(parent)) byParent.set(parent, []);
      byParent.get(parent).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return byParent;
}

function status(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
    return { name: /^Name:\s+(.*)$/m.exec(text)?.[1] ?? '', rssKiB: field('VmRSS'), anonKiB: field('RssAnon'),
      threads: field('Threads') };
  } catch {
    return null;
  }
}

// The program's own figures and the anonymous memory of its web processes.
function sample(pid) {
  const byParent = children();
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) tree.push(...(byParent.get(tree[i]) ?? []));
  const own = status(pid);
  const web = tree.map(status).filter((s) => s && s.name.startsWith('WebKitWebProces'));
  return { at: Date.now(), rssKiB: own?.rssKiB ?? 0, threads: own?.threads ?? 0,
    webAnonKiB: web.reduce((sum, s) => sum + s.anonKiB, 0), webProcesses: web.length };
}

// Least-squares slope of `key` over the samples, per hour, in MiB (or units).
function perHour(samples, key, scale = 1 / 1024) {
  const n = samples.length;
  if (n < 2) return NaN;
  const t0 = samples[0].at;
  const xs = samples.map((s) => (s.at - t0) / 3600e3);
  const ys = samples.map((s) => s[key] * scale);
  const mx = xs.reduce((a, b) => a + b, 0) / n, my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0, den = 0;
  for (let i = 0; i < n; i++) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  return num / den;
}

const mib = (kib) => (kib / 1024).toFixed(1);
const signed = (value, digits = 1) => `${value >= 0 ? '+' : ''}${value.toFixed(digits)}`;

// ---- the stand-in page

// A signed-in account whose page keeps the overlay wanted (mode "conflict")
// and places it over a pill; every minute it asks for the chat panel and,
// half a minute later, closes it.
const CHAT_PAGE = `
${SIGNED_IN_ACCOUNT}
  const pill = document.createElement('div');
  pill.style.cssText = 'position:fixed;left:100px;top:60px;width:350px;height:56px;background:#1e90ff';
  document.body.appendChild(pill);
  const receipt = () => {
    const r = pill.getBoundingClientRect();
    return { coordinateSpace: 'webview-client-css-pixels', revision: 1,
      rect: { left: r.left, top: r.top, width: r.width, height: r.height },
      viewport: { left: 0, top: 0, width: innerWidth, height: innerHeight } };
  };
${LIVE_CALL}
  let ackId = null;
  let chatOpen = false;
  const read = window.__quillmarTarnNativeRead;
  window.__quillmarTarnNativeDispatch = (value) => { ackId = value.id; return true; };
  window.__quillmarTarnNativeRead = () => {
    const state = read();
    const extra = { presentation: { ...state.presentation, chatExpanded: chatOpen } };
    if (ackId) extra.lastAck = { id: ackId, ok: true };
    return { ...state, ...extra };
  };
  const cycle = async () => {
    chatOpen = true;
    const call = await qmInvoke('tarn_chat_present', {}, 20000);
    await qmReport('presented', { call });
    await new Promise((resolve) => setTimeout(resolve, ${CHAT_EVERY_MS / 2}));
    chatOpen = false;
  };
  cycle();
  setInterval(cycle, ${CHAT_EVERY_MS});
`;

// ---- the run

e2eTest('bench_exchange_memory', async (t, { app, launch }) => {
  assert.ok(bare, 'QM_BENCH_BARE names the bare evaluator');
  app.page(settings.wwwHost, '/login.html', probePage({ script: `${chat ? CHAT_PAGE : ''} ${process.env.QM_BENCH_PAGE_EXTRA || ''} qmReport('ready');` }));
  app.page(settings.wwwHost, '/bare.html', probePage({ script: `${process.env.QM_BENCH_BARE_EXTRA || ''} qmReport('bare-ready');` }));
  await app.start();

  const client = launch();
  const yardstick = spawn(bare, [`https://${settings.wwwHost}/bare.html`],
    { cwd: settings.scratch, env: process.env, stdio: 'ignore' });
  try {
    await app.waitForReport((r) => r.kind === 'ready', { timeoutMs: 30000, what: 'the client on the trusted page' });
    await app.waitForReport((r) => r.kind === 'bare-ready', { timeoutMs: 30000, what: 'the bare window' });
    await sleep(SETTLE_MS);

    const runs = { client: [], bare: [] };
    const end = Date.now() + minutes * 60000;
    while (Date.now() < end) {
      runs.client.push(sample(client.pid));
      runs.bare.push(sample(yardstick.pid));
      await sleep(SAMPLE_MS);
    }
    const presented = app.reports.filter((r) => r.kind === 'presented');

    // The halves tell a steady growth from one that levels off.
    const line = (name, samples) => {
      const first = samples[0], last = samples.at(-1), half = samples.length >> 1;
      return `${name.padEnd(7)} web processes (${last.webProcesses}) anonymous ${mib(first.webAnonKiB)} -> ` +
        `${mib(last.webAnonKiB)} MiB, ${signed(perHour(samples, 'webAnonKiB'))} MiB/h ` +
        `(first half ${signed(perHour(samples.slice(0, half), 'webAnonKiB'))}, ` +
        `second half ${signed(perHour(samples.slice(half), 'webAnonKiB'))})`;
    };
    const threads = runs.client.map((s) => s.threads);
    t.diagnostic(`${minutes} min after ${SETTLE_MS / 1000} s to settle, ${runs.client.length} samples, ` +
      `${availableParallelism()} cores, load ${loadavg().map((l) => l.toFixed(1)).join(' ')}` +
      (chat ? `, overlay shown, ${presented.length} chat panels presented` : ''));
    t.diagnostic(line('client', runs.client));
    t.diagnostic(line('bare', runs.bare));
    const clientWeb = perHour(runs.client, 'webAnonKiB'), bareWeb = perHour(runs.bare, 'webAnonKiB');
    t.diagnostic(`client web growth over the bare window's: ${signed(clientWeb - bareWeb)} MiB/h`);
    t.diagnostic(`client process RSS ${mib(runs.client[0].rssKiB)} -> ${mib(runs.client.at(-1).rssKiB)} MiB, ` +
      `${signed(perHour(runs.client, 'rssKiB'))} MiB/h; threads ${Math.min(...threads)} to ${Math.max(...threads)}, ` +
      `${signed(perHour(runs.client, 'threads', 1))}/h`);
    if (chat) t.diagnostic(`chat presentations: ${presented.map((r) => r.call.outcome).join(' ')}`);
  } finally {
    yardstick.kill('SIGTERM');
  }
  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});

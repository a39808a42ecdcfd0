// Start-up of the client against a bare web-engine window, run alternately:
// time from exec to the login page's request, and the PSS of the whole process
// tree 2 s after it. Run through tools/bench_startup.sh (inside the end-to-end
// harness's namespaces). Prints the figures and the ratios; it fails only when
// a program does not reach the login page at all.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawn } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { readFileSync, readdirSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { FakeApp, probePage } from '../tests/e2e/harness/fake_app.mjs';
import { settings } from '../tests/e2e/harness/settings.mjs';

const SPLASH_DELAY_MS = 820;  // the splash's fixed wait before it navigates
const SETTLE_MS = 2000;
const LOGIN_BOUND_MS = 30000;
const runs = Number(process.env.QM_BENCH_RUNS || 3);
const bare = process.env.QM_BENCH_BARE;
// With details: when each process of the tree appeared, the PSS of each, and
// the mappings of the client's own process and of its web process that differ
// from the bare program's.
const detail = process.env.QM_BENCH_DETAIL === '1';

// ---- process tree

function parentsByPid() {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name may hold spaces and parentheses: fields follow the last ')'.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(name), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  return parents;
}

function processTree(root) {
  const parents = parentsByPid();
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  return tree;
}

function commOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// PSS per mapped file of one process, in KiB.
function pssByFile(pid) {
  const files = new Map();
  let text = '';
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return files;
  }
  let file = '';
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      file = head[1] || '[anonymous]';
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB$/.exec(line);
    if (pss) files.set(file, (files.get(file) ?? 0) + Number(pss[1]));
  }
  return files;
}

// PSS of one process, and its anonymous part: file pages are shared with
// every process of the machine that maps the same libraries, so their share
// moves with whatever else runs; the anonymous part does not.
function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB$`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: field('Pss'), anon: field('Pss_Anon') };
  } catch {
    return { pss: 0, anon: 0 };
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// ---- one run

async function runOnce(app, program, args) {
  const seen = app.requests.length;
  const child = spawn(program, args, { cwd: settings.scratch, env: process.env, stdio: ['ignore', 'ignore', 'pipe'] });
  const startedAt = performance.now();
  let stderr = '';
  child.stderr.on('data', (chunk) => { if (stderr.length < 65536) stderr += chunk.toString('utf8'); });
  let exit = null;
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(exit = { code, signal })));
  try {
    let login;
    const appeared = new Map();  // pid -> ms after exec, first seen (detail only)
    const look = () => {
      if (!detail) return;
      const now = performance.now() - startedAt;
      for (const pid of processTree(child.pid)) if (!appeared.has(pid)) appeared.set(pid, { ms: now, comm: commOf(pid) });
    };
    while (!login) {
      look();
      login = app.requests.slice(seen).find((r) => r.host === settings.wwwHost && r.path === '/login.html');
      assert.equal(exit, null, `${program} exited before the login request:\n${stderr}`);
      assert.ok(performance.now() - startedAt < LOGIN_BOUND_MS, `${program}: no login request within ${LOGIN_BOUND_MS} ms`);
      if (!login) await sleep(5);
    }
    await sleep(Math.max(0, login.at + SETTLE_MS - performance.now()));
    look();
    const tree = processTree(child.pid);
    const each = tree.map((pid) => {
      const { pss, anon } = pssKiB(pid);
      return { pid, comm: commOf(pid), kib: pss, anon, appeared: appeared.get(pid)?.ms };
    });
    const pss = each.reduce((sum, p) => sum + p.kib, 0);
    const anon = each.reduce((sum, p) => sum + p.anon, 0);
    // By process name: the own process and the engine's processes.
    const files = new Map(detail ? each.map((p) => [p.pid === child.pid ? 'own' : p.comm, pssByFile(p.pid)]) : []);
    const gone = [...appeared].filter(([pid]) => !tree.includes(pid)).map(([, p]) => p);
    await stop(child, exited, tree);
    return { ms: login.at - startedAt, mib: pss / 1024, anonMib: anon / 1024, processes: tree.length, stderr, each, files, gone };
  } finally {
    if (exit === null) child.kill('SIGKILL');
  }
}

// SIGTERM, a bounded wait, then KILL; the next run starts when the tree is gone.
async function stop(child, exited, tree) {
  child.kill('SIGTERM');
  const late = sleep(10000).then(() => 'late');
  if ((await Promise.race([exited, late])) === 'late') child.kill('SIGKILL');
  for (let i = 0; i < 100 && tree.some(alive); i++) await sleep(50);
  for (const pid of tree.filter(alive)) process.kill(pid, 'SIGKILL');
}

// ---- figures

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const spread = (values) => `${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)}`;

function summary(name, results) {
  const ms = results.map((r) => r.ms);
  const mib = results.map((r) => r.mib);
  return { name, ms: median(ms), mib: median(mib), line:
    `${name.padEnd(22)} median ${median(ms).toFixed(0).padStart(5)} ms (${spread(ms)})` +
    `   median ${median(mib).toFixed(1).padStart(6)} MiB (${spread(mib)}), ` +
    `${median(results.map((r) => r.processes))} processes, anonymous ${median(results.map((r) => r.anonMib)).toFixed(1)} MiB` };
}

// Per process (by name, in order of appearance): median ms after exec when it
// was first seen (5 ms polling) and median PSS; processes that came and went.
function details(name, results) {
  const lines = [`${name}: process, first seen after exec, PSS ${SETTLE_MS / 1000} s after the login request`];
  const rows = new Map();
  for (const run of results) {
    const sorted = [...run.each].sort((a, b) => (a.appeared ?? 0) - (b.appeared ?? 0));
    const count = new Map();
    for (const p of sorted) {
      const n = (count.get(p.comm) ?? 0) + 1;
      count.set(p.comm, n);
      const key = n > 1 ? `${p.comm} #${n}` : p.comm;
      if (!rows.has(key)) rows.set(key, { ms: [], kib: [] });
      if (p.appeared !== undefined) rows.get(key).ms.push(p.appeared);
      rows.get(key).kib.push(p.kib);
    }
  }
  for (const [key, row] of rows) {
    const ms = row.ms.length ? `${median(row.ms).toFixed(0)} ms` : '-';
    lines.push(`  ${key.padEnd(24)} ${ms.padStart(8)}   ${(median(row.kib) / 1024).toFixed(1).padStart(6)} MiB`);
  }
  const gone = results.flatMap((r) => r.gone);
  if (gone.length) lines.push(`  gone before the snapshot: ${gone.map((p) => `${p.comm} (${p.ms.toFixed(0)} ms)`).join(', ')}`);
  return lines;
}

// One process of the client against the same process of the bare program:
// mapped files whose median PSS differs by 256 KiB or more.
function libraries(ours, theirs, name, title) {
  const filesOf = (r) => r.files.get(name) ?? new Map();
  const medianOf = (results, file) => median(results.map((r) => filesOf(r).get(file) ?? 0));
  const names = new Set([...ours, ...theirs].flatMap((r) => [...filesOf(r).keys()]));
  const rows = [...names]
    .map((file) => ({ file, client: medianOf(ours, file), bare: medianOf(theirs, file) }))
    .filter((row) => Math.abs(row.client - row.bare) >= 256)
    .sort((a, b) => (b.client - b.bare) - (a.client - a.bare));
  return [`${title}, PSS by mapping (client / bare, KiB), differences of 256 KiB or more:`,
    ...rows.map((row) => `  ${String(row.client).padStart(7)} ${String(row.bare).padStart(7)}  ${row.file}`)];
}

test('start-up against a bare web-engine window', { timeout: ((runs + 1) * 2 * 20 + 30) * 1000 }, async () => {
  assert.ok(bare, 'QM_BENCH_BARE names the bare web-engine program');
  assert.ok(Number.isInteger(runs) && runs > 0, 'QM_BENCH_RUNS is a positive whole number');
  const app = new FakeApp().page(settings.wwwHost, '/login.html', probePage({ title: 'login', color: '#0d9488' }));
  await app.start();
  try {
    // Not counted: the first start in the fresh home builds caches (fonts among them).
    await runOnce(app, settings.client, []);
    await runOnce(app, bare, [settings.loginUrl]);
    const ours = [];
    const theirs = [];
    for (let i = 0; i < runs; i++) {
      const run = await runOnce(app, settings.client, []);
      ours.push({ ...run, ms: run.ms - SPLASH_DELAY_MS });
      theirs.push(await runOnce(app, bare, [settings.loginUrl]));
    }
    const pairs = (ratio) => ours.map((run, i) => ratio(run, theirs[i]));
    const client = summary(`client (-${SPLASH_DELAY_MS} ms splash)`, ours);
    const yardstick = summary('bare web view', theirs);
    const errors = [...new Set(ours.flatMap((r) => r.stderr.split('\n')).filter((l) => l.trim()))];
    console.log([
      `start-up, ${runs} alternations after one not counted, ${availableParallelism()} cores, load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}, ` +
        `compositing ${process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'off' : 'on'}`,
      `${''.padEnd(22)} exec to login request           PSS of the process tree ${SETTLE_MS / 1000} s later`,
      client.line,
      yardstick.line,
      `ratio client / bare: time ${(client.ms / yardstick.ms).toFixed(2)}, memory ${(client.mib / yardstick.mib).toFixed(2)}`,
      // Each alternation's pair ran seconds apart, under much the same load.
      `median of the ratios of each alternation: time ${median(pairs((r, b) => r.ms / b.ms)).toFixed(2)}, ` +
        `memory ${median(pairs((r, b) => r.mib / b.mib)).toFixed(2)}, anonymous memory ${median(pairs((r, b) => r.anonMib / b.anonMib)).toFixed(2)}`,
      errors.length ? `client stderr:\n  ${errors.join('\n  ')}` : 'client stderr: empty',
    ].join('\n'));
    if (detail) {
      console.log([...details('client', ours), ...details('bare web view', theirs),
        ...libraries(ours, theirs, 'own', 'own process'), ...libraries(ours, theirs, 'WebKitWebProces', 'web process')].join('\n'));
    }
  } finally {
    await app.stop();
  }
});

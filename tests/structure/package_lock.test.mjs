// The set-up waits while another package run holds one of apt's locks, says so
// once and goes on; it gives up with a clear error after its bound; a lock file
// that apt cannot even open is not waited on. The real apt-get runs each case,
// with its lock files, lists, cache and dpkg status in a folder of the test's
// own (empty: nothing to install, no network, the machine's apt untouched).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

const script = new URL('../../scripts/package-lock.sh', import.meta.url).pathname;

// Another language: apt ships German messages, and LANGUAGE takes effect under
// any locale but C; C.UTF-8 is one without generating any.
const languages = [['as set', {}], ['German', { LANGUAGE: 'de', LANG: 'C.UTF-8' }]];

function aptRoot() {
  const dir = mkdtempSync(join(tmpdir(), 'package-lock-'));
  // As on a machine: readable by nobody, writable only by root.
  chmodSync(dir, 0o755);
  for (const sub of ['dpkg', 'state/lists/partial', 'cache/archives/partial', 'sources.list.d']) {
    mkdirSync(join(dir, sub), { recursive: true, mode: 0o755 });
  }
  writeFileSync(join(dir, 'dpkg/status'), '');
  const options = [
    `Dir::State=${dir}/state`, `Dir::Cache=${dir}/cache`, `Dir::State::status=${dir}/dpkg/status`,
    'Dir::Etc::SourceList=/dev/null', `Dir::Etc::SourceParts=${dir}/sources.list.d`,
  ].flatMap((o) => ['-o', o]);
  return { dir, options };
}

function run(command, { env = {}, timeoutMs = 90_000 } = {}) {
  return new Promise((resolve) => {
    const child = spawn(command[0], command.slice(1), {
      env: { ...process.env, ...env }, timeout: timeoutMs, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (status) => resolve({ status, stdout, stderr, endedAt: Date.now() }));
  });
}

function setUp(waitSeconds, aptCommand) {
  return ['bash', '-c', `package_lock_wait_seconds=${waitSeconds}; source "$0"; waiting_for_package_lock "$@"`,
    script, ...aptCommand];
}

// Holds `file` as apt does (an fcntl write lock on the whole file, packed as
// 64-bit Linux's struct flock; flock(1) would not conflict with it) for
// `seconds`; resolves once it is held.
function hold(file, seconds) {
  const child = spawn('perl', ['-e', `use Fcntl;
open(my $f, '+>>', $ARGV[0]) or die "open: $!";
fcntl($f, F_SETLK, pack('s s x4 q q i x4', F_WRLCK, SEEK_SET, 0, 0, 0)) or die "lock: $!";
$| = 1; print "held\\n"; sleep $ARGV[1];`, file, String(seconds)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const released = new Promise((resolve) => child.on('close', () => resolve(Date.now())));
  const held = new Promise((resolve, reject) => {
    child.stdout.once('data', () => resolve());
    child.on('close', (code) => reject(new Error(`lock holder ended (${code}) before holding ${file}`)));
  });
  return { held, released, stop: () => child.kill() };
}

// apt waits DPkg::Lock::Timeout (5 s, from the set-up) for the dpkg locks
// itself, so they are held past it; the lists and archives locks fail at once.
const locks = [
  { lock: 'dpkg/lock-frontend', command: ['install', '-y'], seconds: 8 },
  { lock: 'dpkg/lock', command: ['install', '-y'], seconds: 8 },
  { lock: 'state/lists/lock', command: ['update'], seconds: 5 },
  { lock: 'cache/archives/lock', command: ['install', '-y', '--download-only'], seconds: 5 },
];

test('waits while another run holds a lock, says so once, then goes on', { concurrency: true }, async (t) => {
  await Promise.all(locks.flatMap(({ lock, command, seconds }) => languages.map(([language, env]) =>
    t.test(`${lock}, ${language}`, async () => {
      const { dir, options } = aptRoot();
      const holder = hold(join(dir, lock), seconds);
      try {
        await holder.held;
        const result = await run(setUp(60, ['apt-get', ...command, ...options]), { env });
        assert.equal(result.status, 0, result.stderr);
        assert.equal(result.stderr.match(/another package run holds .* waiting up to 60 s/g)?.length, 1, result.stderr);
        assert.ok(result.endedAt >= await holder.released, 'finished while the lock was still held');
      } finally {
        holder.stop();
        rmSync(dir, { recursive: true, force: true });
      }
    }))));
});

test('a lock still held after the bound is a clear error', async () => {
  const { dir, options } = aptRoot();
  const holder = hold(join(dir, 'dpkg/lock-frontend'), 30);
  try {
    await holder.held;
    const result = await run(setUp(1, ['apt-get', 'install', '-y', ...options]));
    assert.notEqual(result.status, 0);
    assert.match(result.stderr, /Unable to acquire the dpkg frontend lock .*is another process using it\?/);
    assert.match(result.stderr, /lock is still held after 1 s/);
  } finally {
    holder.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('another failure is reported at once, not waited on', async () => {
  const { dir, options } = aptRoot();
  try {
    const result = await run(setUp(60, ['apt-get', 'install', '-y', 'no-such-package', ...options]));
    assert.equal(result.status, 100);
    assert.match(result.stderr, /Unable to locate package no-such-package/);
    assert.equal(result.stdout.match(/Reading package lists/g)?.length, 1, 'apt ran more than once');
    assert.doesNotMatch(result.stderr, /waiting|still held/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// apt as nobody cannot create its lock files in the root-owned folders. (A
// read-only mount is no such case: apt goes on without locking there.)
const cannotOpen = [
  { lock: 'dpkg/lock-frontend', command: ['install', '-y'] },
  { lock: 'state/lists/lock', command: ['update'] },
];

test('a lock file that cannot be opened ends at once with apt\'s reason', { concurrency: true }, async (t) => {
  await Promise.all(cannotOpen.flatMap(({ lock, command }) => languages.map(([language, env]) =>
    t.test(`${lock}, ${language}`, async () => {
      const { dir, options } = aptRoot();
      try {
        const result = await run(setUp(60, ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups',
          'apt-get', ...command, ...options]), { env, timeoutMs: 30_000 });
        assert.equal(result.status, 100, result.stderr);
        assert.ok(result.stderr.includes(`Could not open lock file ${dir}/${lock} - open (13: Permission denied)`),
          result.stderr);
        assert.match(result.stderr, /as root or with sudo/);
        assert.doesNotMatch(result.stderr, /waiting|still held/);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    }))));
});

test('the German case really gets German messages from apt here', async () => {
  const { dir, options } = aptRoot();
  try {
    const result = await run(['apt-get', 'install', 'no-such-package', ...options], { env: languages[1][1] });
    assert.match(result.stderr, /Paket no-such-package kann nicht gefunden werden/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

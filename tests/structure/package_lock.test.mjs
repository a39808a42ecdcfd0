// The set-up waits while another package run holds the package manager's lock,
// says so once, and gives up with a clear error after its bound; a lock file
// that apt cannot even open is not waited on.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

const script = new URL('../../scripts/package-lock.sh', import.meta.url).pathname;

const held = [
  'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)',
  'E: Unable to lock directory /var/lib/apt/lists/',
];

// A stand-in for apt-get: fails with `busyLines` (as apt does while the lock is
// held, by default) for the first `busy` runs, and records the arguments of each run.
function run(busy, waitSeconds, otherFailure = false, busyLines = held) {
  const dir = mkdtempSync(join(tmpdir(), 'package-lock-'));
  const fake = join(dir, 'apt-get');
  writeFileSync(fake, `#!/bin/sh
n=$(cat "${dir}/runs" 2>/dev/null || echo 0); n=$((n + 1)); echo "$n" > "${dir}/runs"
echo "$*" >> "${dir}/args"
if [ "$n" -le ${busy} ]; then
${busyLines.map((line) => `  echo '${line}' >&2`).join('\n')}
  exit 100
fi
${otherFailure ? 'echo "E: Unable to locate package nothing" >&2; exit 100' : 'exit 0'}
`, { mode: 0o755 });
  const result = spawnSync('bash', ['-c',
    `package_lock_wait_seconds=${waitSeconds}; source "${script}"; waiting_for_package_lock "${fake}" update`],
  { encoding: 'utf8' });
  const runs = Number(spawnSync('cat', [join(dir, 'runs')], { encoding: 'utf8' }).stdout.trim());
  return { status: result.status, stderr: result.stderr, runs };
}

test('waits for a held lock, says so once, then goes on', () => {
  const { status, stderr, runs } = run(2, 60);
  assert.equal(status, 0);
  assert.equal(runs, 3);
  assert.equal(stderr.match(/waiting up to 60 s/g)?.length, 1);
  assert.doesNotMatch(stderr, /Could not get lock/);
});

test('a lock held past the bound is a clear error', () => {
  const { status, stderr } = run(1000, 1);
  assert.notEqual(status, 0);
  assert.match(stderr, /lock is still held after 1 s/);
});

test('another failure is reported at once, not waited on', () => {
  const { status, stderr, runs } = run(0, 60, true);
  assert.equal(status, 100);
  assert.equal(runs, 1);
  assert.match(stderr, /Unable to locate package/);
});

// What apt prints when it cannot open the lock file (an ordinary user, a
// read-only system): the second line is the same as for a held lock.
test('a lock file that cannot be opened ends at once with apt\'s reason', () => {
  for (const reason of ['13: Permission denied', '30: Read-only file system']) {
    const { status, stderr, runs } = run(1000, 60, false, [
      `E: Could not open lock file /var/lib/dpkg/lock-frontend - open (${reason})`,
      'E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), are you root?',
    ]);
    assert.equal(status, 100, reason);
    assert.equal(runs, 1, reason);
    assert.match(stderr, new RegExp(`Could not open lock file /var/lib/dpkg/lock-frontend - open \\(${reason}\\)`));
    assert.match(stderr, /are you root\?/);
    assert.match(stderr, /as root or with sudo/);
    assert.doesNotMatch(stderr, /waiting|still held/);
  }
});

// Stand-ins for the desktop's default applications, for the user of the
// run's temporary XDG folders: one for a MIME type, which records each file it
// is asked to open (its path, and a copy of its bytes taken at once), and a
// web browser, which records each URL.
//
// GIO finds a desktop file in $XDG_DATA_HOME/applications as the type's
// handler only through mimeinfo.cache or a mimeapps.list default; the default
// in $XDG_CONFIG_HOME/mimeapps.list is enough, and needs no session bus.
// Register before the client starts: the client inherits this process's
// environment, so it looks in the same folders.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { settings } from './settings.mjs';

const RECORDER = `#!/bin/sh
# Copies the file first: the client may remove it as soon as it is retired.
dir=$(dirname -- "$0")
cp -- "$1" "$dir/$$.bytes" || exit 1
printf '%s %s\\n' "$$" "$1" >>"$dir/opened"
`;

function environmentFolder(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this test through tests/e2e/harness/run-e2e.sh`);
  return value;
}

// Makes `desktopId` the user's default for `mimeType` in mimeapps.list, which
// the client also writes (the default for its own URL scheme).
function setDefaultHandler(mimeType, desktopId) {
  const config = environmentFolder('XDG_CONFIG_HOME');
  mkdirSync(config, { recursive: true });
  const mimeapps = join(config, 'mimeapps.list');
  const header = '[Default Applications]';
  const lines = existsSync(mimeapps) ? readFileSync(mimeapps, 'utf8').split('\n') : [];
  let at = lines.indexOf(header);
  if (at < 0) {
    lines.unshift(header, '');
    at = 0;
  }
  lines.splice(at + 1, 0, `${mimeType}=${desktopId}`);
  writeFileSync(mimeapps, lines.join('\n'));
}

// A desktop file in $XDG_DATA_HOME/applications; the Exec line leaves the path unquoted.
function writeDesktopFile(id, script, field, mimeTypes) {
  if (!/^[A-Za-z0-9/._-]+$/.test(script)) throw new Error(`unsuitable path for a desktop file's Exec: ${script}`);
  const applications = join(environmentFolder('XDG_DATA_HOME'), 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(join(applications, `${id}.desktop`), [
    '[Desktop Entry]',
    'Type=Application',
    `Name=${id}`,
    `Exec=${script} ${field}`,
    `MimeType=${mimeTypes.map((type) => `${type};`).join('')}`,
    'NoDisplay=true',
    '',
  ].join('\n'), { flag: 'wx' });
}

// Polls `read` until it gives a first entry, up to `timeoutMs`.
async function waitForFirst(read, { timeoutMs, failure }) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const [first] = read();
    if (first) return first;
    if (Date.now() >= deadline) throw new Error(failure);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A stand-in for the user's default web browser: it records each URL it is
// asked to open, in order.
export function registerRecordingBrowser({ id = 'qm-test-browser' } = {}) {
  const folder = join(settings.scratch, 'default-apps', id);
  mkdirSync(folder, { recursive: true });
  const script = join(folder, 'browse.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >>"$(dirname -- "$0")/opened"\n`, { mode: 0o755 });
  writeDesktopFile(id, script, '%u', ['x-scheme-handler/http', 'x-scheme-handler/https']);
  setDefaultHandler('x-scheme-handler/http', `${id}.desktop`);
  setDefaultHandler('x-scheme-handler/https', `${id}.desktop`);
  const log = join(folder, 'opened');
  const opened = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').slice(0, -1) : []);
  return {
    // Every URL opened so far, in order.
    opened,
    waitForOpened({ timeoutMs, what }) {
      return waitForFirst(opened, { timeoutMs, failure: `the browser was not asked to open ${what} within ${timeoutMs} ms` });
    },
  };
}

export function registerRecordingApp({ id, mimeType }) {
  const folder = join(settings.scratch, 'default-apps', id);
  mkdirSync(folder, { recursive: true });
  const script = join(folder, 'open.sh');
  writeFileSync(script, RECORDER, { mode: 0o755 });
  writeDesktopFile(id, script, '%f', [mimeType]);
  setDefaultHandler(mimeType, `${id}.desktop`);

  const log = join(folder, 'opened');
  const opened = () => {
    if (!existsSync(log)) return [];
    return readFileSync(log, 'utf8').split('\n').slice(0, -1).map((line) => {
      const space = line.indexOf(' ');
      const pid = line.slice(0, space);
      return { path: line.slice(space + 1), bytes: readFileSync(join(folder, `${pid}.bytes`)) };
    });
  };

  return {
    // Every file opened so far, in order.
    opened,
    // The first file opened, once there is one.
    async waitForOpened({ timeoutMs, what }) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const [first] = opened();
        if (first) return first;
        if (Date.now() >= deadline) throw new Error(`${id} was not asked to open ${what} within ${timeoutMs} ms`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
  };
}

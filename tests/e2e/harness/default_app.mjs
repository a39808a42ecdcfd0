// A stand-in for the desktop's default application for one MIME type, for
// the user of the run's temporary XDG folders: it records each file it is
// asked to open (its path, and a copy of its bytes taken at once).
//
// GIO finds a desktop file in $XDG_DATA_HOME/applications as the type's
// handler only through mimeinfo.cache or a mimeapps.list default; the default
// in $XDG_CONFIG_HOME/mimeapps.list is enough, and needs no session bus.
// Register before the client starts: the client inherits this process's
// environment, so it looks in the same folders.
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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

export function registerRecordingApp({ id, mimeType }) {
  const folder = join(settings.scratch, 'default-apps', id);
  // The Exec line below leaves the path unquoted.
  if (!/^[A-Za-z0-9/._-]+$/.test(folder)) throw new Error(`unsuitable folder for a desktop file's Exec: ${folder}`);
  mkdirSync(folder, { recursive: true });
  const script = join(folder, 'open.sh');
  writeFileSync(script, RECORDER, { mode: 0o755 });

  const applications = join(environmentFolder('XDG_DATA_HOME'), 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(join(applications, `${id}.desktop`), [
    '[Desktop Entry]',
    'Type=Application',
    `Name=${id}`,
    `Exec=${script} %f`,
    `MimeType=${mimeType};`,
    'NoDisplay=true',
    '',
  ].join('\n'), { flag: 'wx' });

  const config = environmentFolder('XDG_CONFIG_HOME');
  mkdirSync(config, { recursive: true });
  const mimeapps = join(config, 'mimeapps.list');
  // Only this helper writes the file, and only this one section.
  if (!existsSync(mimeapps)) writeFileSync(mimeapps, '[Default Applications]\n');
  appendFileSync(mimeapps, `${mimeType}=${id}.desktop\n`);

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

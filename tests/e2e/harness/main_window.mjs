// Window `main` of the client as the X server and the window manager see it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

export async function x(tool, args) {
  const { stdout } = await run(tool, args, { timeout: 10000 });
  return stdout;
}

// The client window of window `main`: titled Quillmar, of the client's
// process, and managed by the window manager (GTK's group leader shares the
// title but is never mapped).
export async function mainWindowId(pid) {
  const ids = (await x('xdotool', ['search', '--pid', String(pid), '--name', '^Quillmar$'])).trim().split(/\s+/);
  const managed = (await x('xprop', ['-root', '_NET_CLIENT_LIST'])).match(/0x[0-9a-f]+/g) ?? [];
  const main = ids.filter((id) => managed.some((hex) => Number(hex) === Number(id)));
  assert.equal(main.length, 1, `managed windows titled Quillmar: ${main.join(' ')} of ${ids.join(' ')}`);
  return main[0];
}

// Where the client area is and what the window manager says of the window.
export async function look(id) {
  const info = await x('xwininfo', ['-id', id]);
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  const props = await x('xprop', ['-id', id, '_NET_WM_STATE', '_NET_FRAME_EXTENTS', '_NET_WM_DESKTOP']);
  const extents = props.match(/_NET_FRAME_EXTENTS\(CARDINAL\) = ([\d, ]+)/);
  const desktop = props.match(/_NET_WM_DESKTOP\(CARDINAL\) = (\d+)/);
  return {
    rect: { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') },
    viewable: /Map State: IsViewable/.test(info),
    above: /_NET_WM_STATE_ABOVE/.test(props),
    sticky: /_NET_WM_STATE_STICKY/.test(props) || (desktop !== null && Number(desktop[1]) === 0xffffffff),
    framed: extents !== null && extents[1].split(',').some((n) => Number(n) > 0),
  };
}

// The window manager carries requests out in its own time: poll, and on
// failure show each distinct state seen.
export async function settle(id, accept, what) {
  const end = Date.now() + 15000;
  const trail = [];
  while (Date.now() < end) {
    const seen = await look(id);
    if (JSON.stringify(seen) !== JSON.stringify(trail.at(-1))) trail.push(seen);
    if (accept(seen)) return seen;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`window main did not become ${what}: ${JSON.stringify(trail)}`);
}

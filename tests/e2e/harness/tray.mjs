// The tray as a desktop's tray host sees it on the session bus.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);
const gdbus = async (...args) => (await run('gdbus', ['call', '--session', ...args], { timeout: 10000 })).stdout;

// Clicks the tray menu item labelled `label` as a tray host does: the item's
// menu object from its Menu property, the item's id from the layout, then Event.
export async function clickTrayItem(busName, itemPath, label) {
  const menu = (await gdbus('--dest', busName, '--object-path', itemPath, '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu')).match(/objectpath '([^']+)'/);
  assert.ok(menu, 'the tray item names its menu');
  const layout = await gdbus('--dest', busName, '--object-path', menu[1], '--method',
    'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
  const labels = [...layout.matchAll(/\((\d+), \{([^}]*)\}/g)]
    .map(([, id, props]) => ({ id, label: (props.match(/'label': <'([^']*)'>/) ?? [])[1] }))
    .filter((item) => item.label !== undefined);
  assert.deepEqual(labels.map((item) => item.label), ['Open Quillmar', 'Quit']);
  const item = labels.find((entry) => entry.label === label);
  await gdbus('--dest', busName, '--object-path', menu[1], '--method', 'com.canonical.dbusmenu.AboutToShow', '0');
  await gdbus('--dest', busName, '--object-path', menu[1], '--method', 'com.canonical.dbusmenu.Event',
    item.id, 'clicked', '<int32 0>', '0');
}

// Checks that the #includes between the folders of src/ point one way:
// subsystems -> framework and OS interfaces -> common, with no cycles; a
// subsystem reaches another only through its public headers; only the
// framework's backends include toolkit headers. The build's include roots
// already refuse a private header of another subsystem; this check also
// covers the order of the layers, the toolkit headers and cycles.
//
//   node check_includes.mjs <src folder>     prints each violation, exits 1 on any
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { pathToFileURL } from 'node:url';

// What each folder may include besides itself.
const layers = {
  common: [],
  os: ['common'],
  // The lines between the program and its recording helper.
  helper_protocol: ['common'],
  // The OS layer for tests, written against the interface alone.
  'os/fake': ['os', 'common'],
  framework: ['os', 'common'],
  'framework/gtk': ['framework', 'os', 'common'],
  'framework/headless': ['framework', 'os/fake', 'os', 'common'],
};
const subsystems = ['config', 'file_viewer', 'overlay', 'capture', 'shell'];
for (const name of subsystems) layers[name] = ['framework', 'os', 'common'];
layers.capture.push('helper_protocol');
// The process entry may use everything's public face.
layers.main = ['framework', 'framework/gtk', 'framework/headless', 'os/fake', 'os', 'common'];

// The only headers of a subsystem that another folder may include: the table
// from which CMake also builds each subsystem's include roots.
export const publicHeaders = JSON.parse(readFileSync(new URL('../cmake/public_headers.json', import.meta.url), 'utf8'));

const backends = new Set(['framework/gtk', 'framework/headless']);
const toolkit = /^(gtk|gdk|gdk-pixbuf|webkit2|glib|gio|gobject|X11|libsoup|jsc|JavaScriptCore|cairo|pango|atk|keybinder|libayatana-appindicator|libappindicator)([/.-]|$)/;

// "framework/gtk/x.cpp" -> "framework/gtk", "os/posix/y.cpp" -> "os", "os/fake/z.cpp" -> "os/fake",
// "main.cpp" -> "main".
function folderOf(path) {
  const parts = path.split('/');
  if (parts.length === 1) return 'main';
  if (parts[0] === 'os' && parts[1] === 'fake' && parts.length > 2) return 'os/fake';
  if (parts[0] === 'framework' && parts.length > 2 && backends.has(`framework/${parts[1]}`)) {
    return `framework/${parts[1]}`;
  }
  return parts[0];
}

// files: Map of path under src/ -> text. Returns the violations as lines.
export function violations(files) {
  const found = [];
  const edges = new Map();
  for (const [path, text] of files) {
    const from = folderOf(path);
    if (!(from in layers)) {
      found.push(`${path}: folder ${from} is not in the layer table`);
      continue;
    }
    for (const line of text.split('\n')) {
      const m = /^\s*#\s*include\s*([<"])([^>"]+)[>"]/.exec(line);
      if (!m) continue;
      const [, quote, name] = m;
      if (quote === '<') {
        if (toolkit.test(name) && !backends.has(from)) found.push(`${path}: toolkit header <${name}>`);
        continue;
      }
      if (!name.includes('/')) continue;  // beside the including file
      if (from === 'os/fake' && /^os\/(posix|win32)\//.test(name)) {
        found.push(`${path}: os/fake must not include the platform header ${name}`);
        continue;
      }
      const to = folderOf(name);
      if (to === from) continue;
      edges.set(from, (edges.get(from) ?? new Set()).add(to));
      if (subsystems.includes(from) && subsystems.includes(to)) {
        if (!publicHeaders[to].includes(name)) found.push(`${path}: ${name} is not a public header of ${to}`);
      } else if (from === 'main' && subsystems.includes(to)) {
        if (!publicHeaders[to].includes(name)) found.push(`${path}: ${name} is not a public header of ${to}`);
      } else if (!(layers[from] ?? []).includes(to)) {
        found.push(`${path}: ${from} must not include ${name}`);
      }
    }
  }
  found.push(...cycles(edges));
  return found;
}

function cycles(edges) {
  const found = [];
  const state = new Map();  // folder -> 'open' | 'done'
  const path = [];
  const visit = (folder) => {
    state.set(folder, 'open');
    path.push(folder);
    for (const next of edges.get(folder) ?? []) {
      if (state.get(next) === 'open') {
        found.push(`cycle: ${[...path.slice(path.indexOf(next)), next].join(' -> ')}`);
      } else if (!state.has(next)) {
        visit(next);
      }
    }
    path.pop();
    state.set(folder, 'done');
  };
  for (const folder of [...edges.keys()].sort()) if (!state.has(folder)) visit(folder);
  return found;
}

function readTree(root) {
  const files = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(cpp|hpp|h|inc|in)$/.test(entry.name)) files.set(relative(root, full), readFileSync(full, 'utf8'));
    }
  };
  walk(root);
  return files;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const files = readTree(process.argv[2]);
  const found = violations(files);
  for (const line of found) console.error(line);
  if (found.length > 0) process.exit(1);
  console.log(`${files.size} files: includes point one way`);
}

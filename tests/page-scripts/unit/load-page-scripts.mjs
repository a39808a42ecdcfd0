// Evaluates the page modules the way the main initialization script holds
// them: each wrapped by the build's assembly step, the shared ones in one
// function scope, `window` bound to a fake page.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { TRUSTED_ORIGINS, order, withCrlf, wrap } from '../../../tools/page_assembly.mjs';

const folder = new URL('../../../page-scripts/', import.meta.url);
const declarations = order(JSON.parse(readFileSync(new URL('modules.json', folder), 'utf8')));
// As the program fills in the build's host names (the test pages use the default ones).
const ORIGINS = "'https://quillmar.example','https://www.quillmar.example','https://dev.quillmar.example'";

export function moduleText(file) {
  const at = declarations.findIndex((d) => d.file === file);
  const text = wrap(declarations[at], withCrlf(readFileSync(new URL(file, folder), 'utf8')), declarations.slice(0, at));
  return text.split(TRUSTED_ORIGINS).join(ORIGINS);
}

// The modules of the later pieces are stood in for by functions of the test:
// each named stand-in becomes a declaration of the shared scope.
function standInText(names) {
  return names.map((name) => `function ${name}(ports) { return __standIns.${name}(ports); }`).join('\n');
}

function evaluate(parts, window, standIns, filename) {
  const body = parts.join('\n');
  const source =
    '(function (window, __standIns) {\n' +
    body +
    '\nreturn { TarnDesktopSession, TARN_DESKTOP_COMMAND_IDS, TarnDesktopApprovalCount };\n})';
  return vm.runInThisContext(source, { filename })(window, standIns);
}

// The two classes and the command list, for tests of the modules alone.
export function loadModules(window = {}) {
  return evaluate([moduleText('desktop-session.js'), moduleText('approval-count.js')], window, {}, 'modules.js');
}

// The main desktop script after the modules, in the given fake page.
export function loadMainDesktop(window, standIns = {}) {
  const parts = [moduleText('desktop-session.js'), moduleText('approval-count.js'), standInText(Object.keys(standIns)),
    moduleText('main-desktop.js')];
  return evaluate(parts, window, standIns, 'main-script.js');
}

// The geometry bridge's three functions, in the given fake page.
export function loadGeometry(window = {}) {
  const source = '(function (window) {\n' + moduleText('geometry-bridge.js') +
    '\nreturn { createTarnNativeLayout, projectTarnManagedHost, createTarnManagedHost };\n})';
  return vm.runInThisContext(source, { filename: 'geometry-bridge.js' })(window);
}

// The main desktop script with the real geometry bridge and the other
// modules stood in for.
export function loadMainWithGeometry(window, standIns = {}) {
  const parts = [moduleText('desktop-session.js'), moduleText('approval-count.js'), standInText(Object.keys(standIns)),
    moduleText('geometry-bridge.js'), moduleText('main-desktop.js')];
  return evaluate(parts, window, standIns, 'main-script.js');
}

// The capture modules in the shape and order of the main script: the
// controller and the mixer each in a function of their own, the owner nested
// in another, the meeting ports in the shared scope. The owner module puts its
// factory on the given window.
function captureText() {
  return ['meeting-capture-controller.js', 'meeting-native-audio.js', 'meeting-capture-owner.js',
    'desktop-meeting-ports.js'].map(moduleText).join('\n');
}

export function loadCapture(window = {}) {
  const source = '(function (window) {\n' + captureText() +
    '\nreturn { MeetingCaptureController, NativeMeetingPCM, createDesktopMeetingPorts };\n})';
  return vm.runInThisContext(source, { filename: 'capture-modules.js' })(window);
}

// The whole main script with the real capture modules (the geometry bridge
// left out), in the given fake page.
export function loadMainScript(window) {
  const parts = [moduleText('desktop-session.js'), moduleText('approval-count.js'), captureText(),
    moduleText('main-desktop.js')];
  return evaluate(parts, window, {}, 'main-script.js');
}

// The page shortcut script, evaluated (again) in the given fake page.
export function loadPageShortcut(window) {
  const source = `(function (window) {\n${moduleText('page-shortcut.js')}\n})`;
  vm.runInThisContext(source, { filename: 'page-shortcut.js' })(window);
}

// Evaluates the page modules the way the main initialization script holds
// them: CRLF line ends, the export keywords edited away, every module in one
// shared function scope, `window` bound to a fake page.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const folder = new URL('../../../page-scripts/', import.meta.url);

const EDITS = {
  'desktop-session.js': [
    ['export class TarnDesktopSession', 'class TarnDesktopSession'],
    ['export const TARN_DESKTOP_COMMAND_IDS', 'const TARN_DESKTOP_COMMAND_IDS'],
  ],
  'approval-count.js': [['export class TarnDesktopApprovalCount', 'class TarnDesktopApprovalCount']],
  'meeting-capture-controller.js': [['export class MeetingCaptureController', 'class MeetingCaptureController']],
  'meeting-native-audio.js': [
    ['export class NativeMeetingPCM', 'class NativeMeetingPCM'],
    ['export async function requireMeetingCaptureCapability', 'async function requireMeetingCaptureCapability'],
  ],
  'desktop-meeting-ports.js': [],
  'page-shortcut.js': [],
  'geometry-bridge.js': [],
  // As the assembly fills in the build's host names (the test pages use the default ones).
  'main-desktop.js': [['"@QM_TRUSTED_ORIGINS@"',
    "'https://quillmar.example','https://www.quillmar.example','https://dev.quillmar.example'"]],
};

export function moduleText(name) {
  let text = readFileSync(new URL(name, folder), 'utf8').replace(/\r?\n/g, '\r\n');
  for (const [from, to] of EDITS[name]) text = text.split(from).join(to);
  return text;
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

// The capture owner module as the assembly holds it: import lines dropped,
// lines re-joined with LF, `export function` edited away.
function ownerText() {
  const text = readFileSync(new URL('meeting-capture-owner.js', folder), 'utf8');
  const lines = text.split('\n');
  if (lines.at(-1) === '') lines.pop();
  return lines.map((line) => line.replace(/\r$/, '')).filter((line) => !line.startsWith('import '))
    .join('\n').split('export function ').join('function ');
}

// The capture modules in the shape and order of the main script: the
// controller and the mixer each in a function of their own, the owner nested
// in another, the meeting ports in the shared scope. The owner module puts its
// factory on the given window.
function captureText() {
  return 'const MeetingCaptureController=(()=>{' + moduleText('meeting-capture-controller.js') +
    '\nreturn MeetingCaptureController;})();\nconst NativeMeetingPCM=(()=>{' + moduleText('meeting-native-audio.js') +
    '\nreturn NativeMeetingPCM;})();\n(()=>{' + ownerText() + '})();\n' + moduleText('desktop-meeting-ports.js');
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

// The build step that orders, checks and wraps the page modules of window `main`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { assemble, dropImportLines, withCrlf } from '../../../tools/page_assembly.mjs';

const tool = fileURLToPath(new URL('../../../tools/assemble_page_scripts.mjs', import.meta.url));

// Small modules that show every edit the assembly makes, declared as the real ones are.
const FIXTURE = [
  { name: 'session', file: 'session.js', exports: ['TarnDesktopSession', 'TARN_DESKTOP_COMMAND_IDS'],
    text: 'export class TarnDesktopSession {}\r\nexport const TARN_DESKTOP_COMMAND_IDS = [];\r\n' },
  { name: 'approval', file: 'approval.js', after: 'session', exports: ['TarnDesktopApprovalCount'],
    text: 'export class TarnDesktopApprovalCount {}\r\n' },
  { name: 'controller', file: 'controller.js', after: 'approval', exports: ['MeetingCaptureController'], scope: 'own',
    text: 'export class MeetingCaptureController {}\r\n' },
  { name: 'pcm', file: 'pcm.js', after: 'controller', exports: ['NativeMeetingPCM'], scope: 'own',
    text: 'export class NativeMeetingPCM {}\r\nexport async function requireMeetingCaptureCapability() {}\r\n' },
  { name: 'owner', file: 'owner.js', after: 'pcm', scope: 'own',
    text: "import { MeetingCaptureController } from './controller.js';\r\n  import { kept } from './b.js';\r\n\r\n" +
      'export function own() {}\r\nimport { NativeMeetingPCM } from "./pcm.js"\r\n' },
  { name: 'geometry', file: 'geometry.js', after: 'owner', text: 'geometry();' },
  { name: 'ports', file: 'ports.js', after: 'geometry', text: 'ports();\n' },
  { name: 'main', file: 'main.js', after: 'ports', text: 'main(["@QM_TRUSTED_ORIGINS@"]);\r\n' },
  { name: 'shortcut', file: 'shortcut.js', after: 'main', origins: 'any', text: 'shortcut();\r\n' },
];

const run = (declarations) => assemble(declarations, (d) => d.text);

test('the modules are ordered by what they come after and wrapped from their exports', () => {
  // Declared in any order, assembled in the order of `after`.
  const { trusted, any } = run([...FIXTURE].reverse());
  assert.deepEqual(trusted, [
    'class TarnDesktopSession {}\r\nconst TARN_DESKTOP_COMMAND_IDS = [];\r\n' +
      '\n' +
      'class TarnDesktopApprovalCount {}\r\n' +
      '\nconst MeetingCaptureController=(()=>{' +
      'class MeetingCaptureController {}\r\n' +
      '\nreturn MeetingCaptureController;})();\nconst NativeMeetingPCM=(()=>{' +
      'class NativeMeetingPCM {}\r\nasync function requireMeetingCaptureCapability() {}\r\n' +
      '\nreturn NativeMeetingPCM;})();\n(()=>{' +
      "  import { kept } from './b.js';\n\nfunction own() {}" +
      '})();\n' +
      'geometry();\r\n' +
      '\n' +
      'ports();\r\n' +
      '\n' +
      'main([',
    ']);\r\n\n',
  ]);
  assert.equal(any, 'shortcut();\r\n');
});

test('module text gets CRLF line ends and ends with one', () => {
  const cases = [['', '\r\n'], ['a', 'a\r\n'], ['a\nb\n', 'a\r\nb\r\n'], ['a\r\nb', 'a\r\nb\r\n'], ['a\n\n', 'a\r\n\r\n']];
  for (const [text, expected] of cases) assert.equal(withCrlf(text), expected, JSON.stringify(text));
});

test('import lines are dropped and the lines rejoined with LF', () => {
  const cases = [
    ['', ''],
    ['a\r\nb\r\n', 'a\nb'],
    ['a\nb', 'a\nb'],
    ['import x\n', ''],
    ['import x\r\na\r\n\r\nb\r\n', 'a\n\nb'],
    [' import kept\nimportant\n', ' import kept\nimportant'],
    ['a\n\n', 'a\n'],
  ];
  for (const [text, expected] of cases) assert.equal(dropImportLines(text), expected, JSON.stringify(text));
});

test('a fault in the declarations or the modules stops the assembly with the module named', () => {
  const edit = (name, change) => FIXTURE.map((d) => (d.name === name ? { ...d, ...change } : d));
  const cases = [
    [edit('pcm', { exports: ['NativeMeetingPCM', 'Missing'] }), /pcm declares the export Missing/],
    [edit('pcm', { text: 'class NativeMeetingPCM {}\r\n' }), /pcm declares the export NativeMeetingPCM/],
    [edit('owner', { text: "import { Other } from './controller.js';\r\n" }), /owner imports Other, which controller/],
    [edit('owner', { text: "import { A } from './gone.js';\r\n" }), /owner imports \.\/gone\.js, which is not a module before it/],
    [edit('owner', { text: 'import x\r\n' }), /owner: cannot read the import line import x/],
    [edit('session', { after: 'shortcut' }), /do not form one line/],
    [edit('geometry', { after: 'gone' }), /geometry comes after gone, which is not declared/],
    [edit('approval', { after: undefined }), /session and approval both come first/],
    [[...FIXTURE, { ...FIXTURE[0], after: 'shortcut' }], /session is declared twice/],
    [edit('pcm', { exports: ['NativeMeetingPCM', 'requireMeetingCaptureCapability'] }), /pcm runs in its own scope/],
    [edit('geometry', { origins: 'any' }), /ports runs on trusted origins only/],
    [edit('shortcut', { origins: 'all' }), /shortcut: unknown origins all/],
    [edit('geometry', { scope: 'private' }), /geometry: unknown scope private/],
  ];
  for (const [declarations, message] of cases) assert.throws(() => run(declarations), message);
});

test('the build step fails on a missing or undeclared module file, naming it', () => {
  const folder = mkdtempSync(join(tmpdir(), 'page-modules-'));
  try {
    const declarations = join(folder, 'modules.json');
    const output = join(folder, 'out.inc');
    const build = (files) => spawnSync(process.execPath, [tool, declarations, output, ...files.map((f) => join(folder, f))],
      { encoding: 'utf8' });
    writeFileSync(declarations, JSON.stringify([{ name: 'a', file: 'a.js' }, { name: 'b', file: 'b.js', after: 'a' }]));
    writeFileSync(join(folder, 'a.js'), 'a();\n');
    let result = build(['a.js']);
    assert.equal(result.status, 1);
    assert.match(result.stderr, /page module b: its file b\.js is missing/);

    writeFileSync(join(folder, 'b.js'), 'b("@QM_TRUSTED_ORIGINS@");\n');
    writeFileSync(join(folder, 'c.js'), 'c();\n');
    result = build(['a.js', 'b.js', 'c.js']);
    assert.equal(result.status, 1);
    assert.match(result.stderr, /c\.js is not declared/);

    result = build(['a.js', 'b.js']);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(readFileSync(output, 'utf8'), [
      '// Generated by tools/assemble_page_scripts.mjs from page-scripts/modules.json.',
      '// The trusted-origin modules, cut where the trusted origins go.',
      'constexpr std::string_view trusted_page_pieces[] = {',
      '    std::string_view("a();\\r\\n"',
      '    "\\n"',
      '    "b(",',
      '    9),',
      '    std::string_view(");\\r\\n"',
      '    "\\n",',
      '    5),',
      '};',
      '// The modules that run on every page.',
      'constexpr std::string_view any_page_modules = std::string_view("",',
      '    0);',
      '',
    ].join('\n'));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

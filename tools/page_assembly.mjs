// Orders, checks and wraps the page modules of window `main` from their
// declarations, so the program embeds the finished text. Each declaration:
//   name     the module's name
//   file     its file beside the declarations
//   after    the module it comes after (none for the first)
//   exports  what it hands to the modules after it; each must be exported by
//            its text, and an import must name an export of an earlier module
//   scope    "shared" (default): its declarations join the script's one scope;
//            "own": it runs in a function of its own that returns its one export
//   origins  "trusted" (default): runs on the product's origins only;
//            "any": runs on every page, after the rest
// Any fault is thrown as an Error whose message names the module.
import { readFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';

// Where the assembled text takes the trusted origins, filled in by the program.
export const TRUSTED_ORIGINS = '"@QM_TRUSTED_ORIGINS@"';

// The module text with CRLF line ends, ending with one.
export function withCrlf(text) {
  const lf = text.replace(/\r\n/g, '\n');
  return (lf.endsWith('\n') ? lf : lf + '\n').replace(/\n/g, '\r\n');
}

// The lines that do not start with "import ", joined with LF.
export function dropImportLines(text) {
  const lines = text.split('\n');
  if (lines.at(-1) === '') lines.pop();
  return lines.map((line) => line.replace(/\r$/, '')).filter((line) => !line.startsWith('import ')).join('\n');
}

const IMPORT = /^import\s*\{([^}]*)\}\s*from\s*(["'])\.\/([^"']+)\2;?\s*$/;
const EXPORT_KEYWORD = /^export (?=(?:async\s+)?function\b|class\b|const\b|let\b)/gm;

function exportsName(text, name) {
  const escaped = name.replace(/[$]/g, '\\$');
  const declaration = `^export (?:async\\s+)?(?:function\\*?|class|const|let)\\s+${escaped}(?![\\w$])`;
  return new RegExp(declaration, 'm').test(text);
}

function importLines(text) {
  return text.split(/\r?\n/).filter((line) => line.startsWith('import '));
}

// The declarations in the order their `after` names give.
export function order(declarations) {
  const byName = new Map();
  for (const d of declarations) {
    if (typeof d.name !== 'string' || typeof d.file !== 'string') {
      throw new Error('a page module is declared without a name or a file');
    }
    if (byName.has(d.name)) throw new Error(`page module ${d.name} is declared twice`);
    byName.set(d.name, d);
  }
  const next = new Map();
  let first = null;
  for (const d of declarations) {
    if (d.after === undefined) {
      if (first) throw new Error(`page modules ${first.name} and ${d.name} both come first`);
      first = d;
      continue;
    }
    if (!byName.has(d.after)) throw new Error(`page module ${d.name} comes after ${d.after}, which is not declared`);
    if (next.has(d.after)) throw new Error(`page modules ${next.get(d.after).name} and ${d.name} both come after ${d.after}`);
    next.set(d.after, d);
  }
  const ordered = [];
  for (let d = first; d; d = next.get(d.name)) ordered.push(d);
  if (ordered.length !== declarations.length) throw new Error('the page modules do not form one line of `after`');
  return ordered;
}

// One module's text as the main script holds it; `earlier` are the modules before it.
export function wrap(declaration, text, earlier) {
  const { name, scope = 'shared' } = declaration;
  const exports = declaration.exports ?? [];
  for (const line of importLines(text)) {
    const parts = IMPORT.exec(line);
    if (!parts) throw new Error(`page module ${name}: cannot read the import line ${line}`);
    const from = earlier.find((d) => d.file === parts[3]);
    if (!from) throw new Error(`page module ${name} imports ./${parts[3]}, which is not a module before it`);
    for (const imported of parts[1].split(',').map((s) => s.trim()).filter(Boolean)) {
      if (!(from.exports ?? []).includes(imported)) {
        throw new Error(`page module ${name} imports ${imported}, which ${from.name} does not declare as an export`);
      }
    }
  }
  for (const exported of exports) {
    if (!/^[A-Za-z_$][\w$]*$/.test(exported) || !exportsName(text, exported)) {
      throw new Error(`page module ${name} declares the export ${exported}, which its text does not export`);
    }
  }
  // A module that imports is held without its import lines, its lines joined with LF.
  const body = (importLines(text).length ? dropImportLines(text) : text).replace(EXPORT_KEYWORD, '');
  if (scope === 'shared') return body;
  if (scope !== 'own') throw new Error(`page module ${name}: unknown scope ${scope}`);
  if (exports.length > 1) throw new Error(`page module ${name} runs in its own scope and so returns at most one export`);
  return exports.length ? `const ${exports[0]}=(()=>{${body}\nreturn ${exports[0]};})();` : `(()=>{${body}})();`;
}

// The assembled modules: `trusted`, the text of the trusted-origin modules cut
// where the trusted origins go; `any`, the modules that run on every page.
export function assemble(declarations, readText) {
  const ordered = order(declarations);
  const trusted = [];
  const any = [];
  ordered.forEach((d, at) => {
    const origins = d.origins ?? 'trusted';
    if (origins !== 'trusted' && origins !== 'any') throw new Error(`page module ${d.name}: unknown origins ${origins}`);
    if (origins === 'trusted' && any.length) {
      throw new Error(`page module ${d.name} runs on trusted origins only and so comes before those of any page`);
    }
    const text = wrap(d, withCrlf(readText(d)), ordered.slice(0, at));
    (origins === 'trusted' ? trusted : any).push(text);
  });
  return { trusted: trusted.map((text) => text + '\n').join('').split(TRUSTED_ORIGINS), any: any.join('\n') };
}

// The declarations and the module files there are, which lie beside them. A
// module file that no declaration names is a fault too: it would never run.
export function readDeclared(declarationsFile, files) {
  const declarations = JSON.parse(readFileSync(declarationsFile, 'utf8'));
  const folder = dirname(declarationsFile);
  const present = new Set(files.map((file) => basename(file)));
  const declared = new Set(declarations.map((d) => d.file));
  for (const file of present) {
    if (!declared.has(file)) throw new Error(`${file} is not declared`);
  }
  const readText = (d) => {
    if (!present.has(d.file)) throw new Error(`page module ${d.name}: its file ${d.file} is missing`);
    return readFileSync(join(folder, d.file), 'utf8');
  };
  return { declarations, readText };
}

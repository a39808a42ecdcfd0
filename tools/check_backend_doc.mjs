// Checks that the Windows backend design covers the whole framework interface:
// every public method and free function declared in src/framework/*.hpp must
// name itself in the first cell of a table row of the document, as
// `Class::method` for members and `function` for free functions. Overrides are
// covered by the row of the method they override.
//
//   node check_backend_doc.mjs <framework folder> <doc>   prints each missing name, exits 1 on any
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

function stripNoise(text) {
  // One pass, so that "//" inside a string is no comment.
  return text
    .replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'/g, (token) =>
      token.startsWith('/') ? ' ' : '""')
    .replace(/^\s*#[^\n]*/gm, '');
}

function withoutTemplateArguments(text) {
  let previous;
  do {
    previous = text;
    text = text.replace(/<[^<>]*>/g, '');
  } while (text !== previous);
  return text;
}

// The function a statement declares, or null (variables, aliases, constructors,
// destructors, operators, overrides).
function declaredFunction(statement, className) {
  const text = withoutTemplateArguments(statement.replace(/\s+/g, ' ').trim());
  if (/^(using|typedef|friend)\b/.test(text) || /\boperator\b/.test(text)) return null;
  const call = /([A-Za-z_]\w*)\s*\(/.exec(text);
  if (!call) return null;
  const equals = text.indexOf('=');
  if (equals !== -1 && equals < call.index) return null;
  const name = call[1];
  if (name === className || text[call.index - 1] === '~' || /~\s*$/.test(text.slice(0, call.index))) return null;
  if (/\)\s*(const\s*)?(noexcept\s*)?override\b/.test(text)) return null;
  return name;
}

// Names like "AppHandle::post_to_main" and "service_name" of one header's text.
export function declarations(source) {
  const text = stripNoise(source);
  const found = [];
  const scopes = [{ kind: 'namespace', name: '', access: 'public', hidden: false }];
  let statement = '';
  let parens = 0;
  const top = () => scopes[scopes.length - 1];
  const visible = () => {
    const scope = top();
    return scope.kind === 'namespace' || (scope.kind === 'class' && !scope.hidden && scope.access === 'public');
  };
  const record = () => {
    const scope = top();
    if (!visible()) return;
    const name = declaredFunction(statement, scope.kind === 'class' ? scope.name : null);
    if (name) found.push(scope.kind === 'class' ? `${scope.name}::${name}` : name);
  };
  for (const ch of text) {
    if (ch === '(') parens++;
    if (ch === ')') parens--;
    if (parens > 0) {
      statement += ch;
      continue;
    }
    if (ch === '{') {
      const scope = top();
      const head = withoutTemplateArguments(statement);
      const inDeclarations = scope.kind === 'namespace' || scope.kind === 'class';
      const hidden = scope.kind === 'class' && (scope.hidden || scope.access !== 'public');
      if (inDeclarations && /\bnamespace\b/.test(head)) {
        scopes.push({ kind: 'namespace' });
      } else if (inDeclarations && /\benum\b/.test(head)) {
        scopes.push({ kind: 'enum' });
      } else if (inDeclarations && !head.includes('(') && /\b(class|struct|union)\s+([A-Za-z_]\w*)/.test(head)) {
        const [, keyword, name] = /\b(class|struct|union)\s+([A-Za-z_]\w*)/.exec(head);
        scopes.push({ kind: 'class', name, access: keyword === 'class' ? 'private' : 'public', hidden });
      } else {
        if (inDeclarations) record();
        scopes.push({ kind: 'body' });
      }
      statement = '';
    } else if (ch === '}') {
      scopes.pop();
      statement = '';
    } else if (ch === ';') {
      if (top().kind === 'namespace' || top().kind === 'class') record();
      statement = '';
    } else if (ch === ':' && top().kind === 'class' && /^\s*(public|private|protected)\s*$/.test(statement)) {
      top().access = statement.trim();
      statement = '';
    } else {
      statement += ch;
    }
  }
  return found;
}

// The names that no table row of the document starts with.
export function missing(names, doc) {
  const firstCells = doc
    .split('\n')
    .filter((line) => line.trimStart().startsWith('|'))
    .map((line) => line.trim().split('|')[1] ?? '');
  const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return names.filter((name) => {
    const pattern = name.includes('::')
      ? new RegExp(`\\b${escape(name)}\\b`)
      : new RegExp(`(^|[^:\\w])${escape(name)}\\b`);
    return !firstCells.some((cell) => pattern.test(cell));
  });
}

function main() {
  const [folder, docPath] = process.argv.slice(2);
  if (!folder || !docPath) {
    console.error('usage: node check_backend_doc.mjs <framework folder> <doc>');
    process.exit(2);
  }
  const doc = readFileSync(docPath, 'utf8');
  let failures = 0;
  for (const file of readdirSync(folder).filter((f) => f.endsWith('.hpp')).sort()) {
    const names = [...new Set(declarations(readFileSync(join(folder, file), 'utf8')))];
    for (const name of missing(names, doc)) {
      console.log(`${file}: ${name} has no row in ${docPath}`);
      failures++;
    }
  }
  process.exit(failures ? 1 : 0);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) main();

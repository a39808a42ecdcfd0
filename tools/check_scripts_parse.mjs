// Build check: every file given parses as a classic script (not a module), so a
// stray `export` or `return` in an injected script fails the build.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

let failed = false;
for (const file of process.argv.slice(2)) {
  try {
    new vm.Script(readFileSync(file, 'utf8'), { filename: file });
  } catch (error) {
    console.error(`${file}: ${error.message}`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);

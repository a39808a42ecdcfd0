// Starts the recovery writer program (harness/recovery_writer.cpp), which
// answers one line per command; its error output is kept and passed on.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';

export function startWriter() {
  assert.ok(process.env.QM_E2E_RECOVERY_WRITER, 'QM_E2E_RECOVERY_WRITER names the writer program');
  const child = spawn(process.env.QM_E2E_RECOVERY_WRITER, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => {
    errors += chunk;
    process.stderr.write(chunk);
  });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('the writer did not answer')), 10000);
    });
    try {
      const { value, done } = await Promise.race([lines.next(), late]);
      assert.equal(done, false, 'the writer ended early');
      return value;
    } finally {
      clearTimeout(timer);
    }
  };
  return {
    next,
    ask: (command) => { child.stdin.write(`${command}\n`); return next(); },
    errors: () => errors,
    end: () => new Promise((resolve) => { child.once('exit', resolve); child.stdin.end(); }),
  };
}

// A helper program of a test: its output lines, waited for with a bound, and
// lines written to its standard input. It ends when that input closes.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export function lineProgram(path, args) {
  const child = spawn(path, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = new Set();
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const waiter of [...waiters]) waiter();
  });
  return {
    lines,
    waitForLine(predicate, what, timeoutMs = 20000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = lines.find(predicate);
          if (found === undefined) return;
          clearTimeout(timer);
          waiters.delete(check);
          resolve(found);
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`${path} did not print ${what} within ${timeoutMs} ms (it printed: ${lines.join(' | ')})`));
        }, timeoutMs);
        waiters.add(check);
        check();
      });
    },
    send(line) {
      child.stdin.write(`${line}\n`);
    },
    end() {
      child.stdin.end();
      return new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        const timer = setTimeout(() => { child.kill('SIGKILL'); }, 5000);
        child.on('exit', () => { clearTimeout(timer); resolve(); });
      });
    },
  };
}

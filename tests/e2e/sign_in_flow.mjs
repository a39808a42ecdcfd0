// A sign-in that ends in the system browser: the browser starts the program
// again with a quillmar:// link, and that later launch hands the link to the
// running instance, whose trusted page receives it once, unchanged; while
// the window shows another site, nothing reaches it. Shared by the tests over
// the session bus and over the socket used without one.
import assert from 'node:assert/strict';
import { probePage } from './harness/fake_app.mjs';
import { settings } from './harness/settings.mjs';

const plain = 'quillmar://auth/callback?code=1';
// Quotes, backslashes, line separators and script text: data, never script.
const hostile = 'quillmar://auth/callback?code=2&state="\');})();window.__qmPwned=1;//\\"\u2028x\u2029</script><script>window.__qmPwned=2</script>';

const TERMINAL = 'window.__quillmarAuthCallback = (link) => qmReport(KIND, { link, pwned: typeof window.__qmPwned });';

export async function signInFlow({ app, launch, launchAgain }, { env = {} } = {}) {
  const { wwwHost, untrustedHost } = settings;
  app.page(wwwHost, '/login.html', probePage({
    script: `const KIND = 'auth'; ${TERMINAL}
      let received = 0;
      const callback = window.__quillmarAuthCallback;
      window.__quillmarAuthCallback = (link) => {
        callback(link);
        if (++received === 2) setTimeout(() => location.assign(${JSON.stringify(`https://${untrustedHost}/elsewhere.html`)}), 500);
      };
      qmReport('ready', { pending: window.__quillmarPendingAuth ?? null });`,
  }));
  app.page(untrustedHost, '/elsewhere.html', probePage({
    script: `const KIND = 'leaked'; ${TERMINAL} qmReport('elsewhere', {});`,
  }));
  await app.start();

  const client = launch({ env });
  const report = (kind, extra = () => true) =>
    app.waitForReport((r) => r.kind === kind && extra(r), { timeoutMs: 30000, what: kind });
  await report('ready');

  const handOver = async (link) => {
    const later = launchAgain([link], { env });
    assert.deepEqual(await later.exited(20000), { code: 0, signal: null }, `the later launch with ${link} ended`);
  };

  await handOver(plain);
  const first = await report('auth', (r) => r.link === plain);
  assert.equal(first.pwned, 'undefined');
  await handOver(hostile);
  const second = await report('auth', (r) => r.link === hostile);
  assert.equal(second.pwned, 'undefined');

  // On another site the window comes forward, and the page learns nothing.
  await report('elsewhere');
  await handOver(plain);
  await new Promise((resolve) => setTimeout(resolve, 2000));
  assert.deepEqual(app.reports.filter((r) => r.kind === 'leaked'), []);
  assert.deepEqual(app.reports.filter((r) => r.kind === 'auth').map((r) => r.link), [plain, hostile],
    'each link reached the trusted page once');
  assert.deepEqual(await client.stop(), { code: 0, signal: null });
}

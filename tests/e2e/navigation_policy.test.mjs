// Window `main` judges a navigation before its request leaves and again at
// each server redirect. The trusted page is told by the test, one step at a
// time, where to go: sign-in pages, also behind a redirect and over plain
// http, go to the default browser and the site never sees the window's
// request for them, whatever the engine leaves raw in their URLs; marketing
// pages bring the login page without being requested; a redirect to a private link does
// nothing, while the trusted page's own private link opens the overlay; a page
// that denies itself navigations in a loop opens the browser a few times only.
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage, send } from './harness/fake_app.mjs';
import { registerRecordingBrowser } from './harness/default_app.mjs';
import { READY_ASSISTANT } from './harness/page_snippets.mjs';
import { settings } from './harness/settings.mjs';

// The login page asks /__next for its next navigation and goes there; the
// answer is held until the test gives it. A denied navigation leaves the page
// where it is, so it asks again.
const LOGIN_SCRIPT = `
  const visit = Number(sessionStorage.getItem('visits') || 0) + 1;
  sessionStorage.setItem('visits', String(visit));
  ${READY_ASSISTANT}
  (async () => {
    await qmReport('login', { visit });
    for (;;) {
      let answer;
      try {
        answer = await (await fetch('/__next?visit=' + visit)).json();
      } catch {
        // A stopped load stops the page's own requests too: ask again.
        await new Promise((resolve) => { setTimeout(resolve, 200); });
        continue;
      }
      location.href = answer.url;
    }
  })();
`;

// true once `done` holds, false if it does not within `timeoutMs`.
async function until(done, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (!done()) {
    if (Date.now() > end) return false;
    await new Promise((resolve) => { setTimeout(resolve, 100); });
  }
  return true;
}

e2eTest('navigation_policy', async (t, { app, launch }) => {
  const { wwwHost, authHost, identityHost, untrustedHost, loginUrl } = settings;
  const browser = registerRecordingBrowser();
  // Every row is tried; what went wrong is gathered and shown at the end.
  const problems = [];
  const waiting = [];
  const pollers = [];
  app.route('GET', '/__next', (req, res) => {
    const poll = { visit: Number(new URL(req.url, 'https://x').searchParams.get('visit')), res };
    res.on('close', () => { poll.closed = true; });  // answered, or the page went away
    const waiter = waiting.shift();
    if (waiter) waiter(poll);
    else pollers.push(poll);
  });
  // The page's latest question that is still open.
  const nextPoll = () => {
    const open = pollers.splice(0).filter((p) => !p.closed);
    if (open.length) return Promise.resolve(open.at(-1));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the login page never asked for its next step; requests: ' +
        app.requests.filter((r) => !r.path.startsWith('/__')).map((r) => `${r.host}${r.target}`).join(' ') +
        `; problems so far: ${problems.join('; ')}`)), 30000);
      waiting.push((poll) => { clearTimeout(timer); resolve(poll); });
    });
  };
  // Each row: where the page goes, and the site's answer to it.
  const redirects = new Map();
  const redirect = (host, target, location) => redirects.set(`${host} ${target}`, location);
  for (const path of ['/auth/v1/authorize', '/go-signin', '/about', '/', '/redir', '/onward', '/onward-idp']) {
    app.route('GET', path, (req, res) => {
      const host = (req.headers.host || '').replace(/:443$/, '');
      const location = redirects.get(`${host} ${req.url}`);
      if (location) return send(res, 302, 'text/plain', '', { location });
      if (host === wwwHost && path === '/') return send(res, 200, 'text/html', probePage({ script: "qmReport('shown', {})" }));
      return send(res, 404, 'text/plain', 'not found');
    });
  }
  // Pages that the window must never show: they report, then go back to the login page.
  const shown = probePage({ script: `qmReport('shown', {}).then(() => location.assign(${JSON.stringify(loginUrl)}));` });
  for (const [host, path] of [[identityHost, '/signin'], [authHost, '/sso/login'], [wwwHost, '/app/signed-in'],
    [wwwHost, '/en/about'], [wwwHost, '/pricing']]) app.page(host, path, shown);
  // An application page that belongs in the window: it reports, then goes back.
  app.page(wwwHost, '/app/a|b', probePage({
    script: `qmReport('app-page', {}).then(() => location.assign(${JSON.stringify(loginUrl)}));` }));
  app.page(wwwHost, '/login.html', probePage({ script: LOGIN_SCRIPT }));
  // A page that sends itself to sign-in pages in a loop: 200 URLs 15 ms apart, then 30 URLs 200 ms apart.
  app.page(untrustedHost, '/flood', probePage({ script: `(async () => {
    const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
    for (const [kind, count, gap] of [['fast', 200, 15], ['slow', 30, 200]]) {
      for (let i = 0; i < count; i += 1) {
        location.href = ${JSON.stringify(`https://${identityHost}/signin?flood=`)} + kind + i;
        await sleep(gap);
      }
    }
    // A held-back load stops the page's own requests too: report until it comes through.
    for (let i = 0; i < 20; i += 1) {
      try { await qmReport('flooded', {}); return; } catch { await sleep(200); }
    }
  })();` }));

  const toIdentity = `https://${authHost}/auth/v1/authorize?provider=identity&redirect_to=desktop`;
  redirect(authHost, '/auth/v1/authorize?provider=identity&redirect_to=desktop', `https://${identityHost}/signin`);
  const toBackend = `https://${authHost}/auth/v1/authorize?provider=sso&domain=example`;
  redirect(authHost, '/auth/v1/authorize?provider=sso&domain=example', '/sso/login');
  const goSignIn = `https://${wwwHost}/go-signin?desktop_auth=1`;
  redirect(wwwHost, '/go-signin?desktop_auth=1', '/app/signed-in');
  const about = `https://${wwwHost}/about`;
  redirect(wwwHost, '/about', '/en/about');
  const marketingSignIn = `https://${wwwHost}/?desktop_auth=1`;
  redirect(wwwHost, '/?desktop_auth=1', '/app/signed-in');
  // Over plain http, where the engine marks no request as the top document's.
  const plainOnward = `http://${wwwHost}/onward`;
  redirect(wwwHost, '/onward', '/login.html?desktop_auth=1');
  const plainOnwardIdentity = `http://${wwwHost}/onward-idp`;
  redirect(wwwHost, '/onward-idp', `http://${identityHost}/signin`);
  const toPrivateLink = `https://${untrustedHost}/redir`;
  redirect(untrustedHost, '/redir', 'quillmar-tarn://show');
  await app.start();

  const client = launch();
  const requested = (host, target) => app.requests.some((r) => r.host === host && r.target === target);
  const logins = () => app.reports.filter((r) => r.kind === 'login').map((r) => r.visit);
  const opensOverlay = () => app.reports.filter((r) => r.kind === 'dispatch' && r.command === 'tarn.chat.open').length;
  await app.waitForReport((r) => r.kind === 'login', { timeoutMs: 60000, what: 'the login page' });
  const go = async (url) => {
    const poll = await nextPoll();
    send(poll.res, 200, 'application/json', JSON.stringify({ url }));
    return poll.visit;
  };
  const check = (ok, text) => { if (!ok) problems.push(text); };

  // Sign-in pages: the browser opens the URL the page went to (or the one a redirect led to); the
  // window keeps its page, and the site never sees the window's request for it. The engine leaves
  // | ^ { } and a second # as they are in a query or a fragment.
  const idp = (rest) => `https://${identityHost}${rest}`;
  const at = (scheme, host, target) => (r) => r.scheme === scheme && r.host === host && r.target === target;
  const signInPath = (r) => r.host === identityHost && r.path === '/signin';
  for (const [url, seen, opened = url] of [
    [toIdentity, at('https', authHost, '/auth/v1/authorize?provider=identity&redirect_to=desktop')],
    [toBackend, at('https', authHost, '/auth/v1/authorize?provider=sso&domain=example')],
    [goSignIn, at('https', wwwHost, '/go-signin?desktop_auth=1')],
    [idp('/signin?next=a|b'), signInPath],
    [idp('/signin?next={a}^b'), signInPath],
    [idp('/signin#a#b'), signInPath],
    [`https://${wwwHost}/login.html?desktop_auth=1&r=a|b`, at('https', wwwHost, '/login.html?desktop_auth=1&r=a|b')],
    [plainOnward, at('http', wwwHost, '/login.html?desktop_auth=1'), `http://${wwwHost}/login.html?desktop_auth=1`],
    [plainOnwardIdentity, signInPath, `http://${identityHost}/signin`],
  ]) {
    // Each opening without a user gesture comes at least a second after the one before.
    await new Promise((resolve) => { setTimeout(resolve, 1100); });
    const before = browser.opened().length;
    const from = await go(url);
    await until(() => browser.opened().length > before || logins().at(-1) > from, 20000);
    check(browser.opened().slice(before).join(' ') === opened, `${url}: the browser opened [${browser.opened().slice(before)}]`);
    const next = await nextPoll();
    pollers.push(next);
    check(next.visit === from, `${url}: the window left its page`);
    check(!app.requests.some(seen), `${url}: the site saw the window's request for it`);
  }

  // Marketing pages: the login page comes again, and they are never requested.
  for (const [url, target] of [[about, '/about'], [marketingSignIn, '/?desktop_auth=1'],
    [`https://${wwwHost}/pricing?x=|`, '/pricing?x=|'], [`https://${wwwHost}/pricing?x=%zz`, '/pricing?x=%zz']]) {
    const from = await go(url);
    check(await until(() => logins().at(-1) > from, 20000), `${url}: the login page did not come again`);
    check(!requested(wwwHost, target), `${url}: the site saw a request for it`);
  }

  // An application page with | in its path stays in the window.
  await go(`https://${wwwHost}/app/a|b`);
  check(await until(() => app.reports.some((r) => r.kind === 'app-page'), 20000), 'the application page did not load');
  const shownPages = app.reports.filter((r) => r.kind === 'shown').map((r) => r.href);
  check(shownPages.length === 0, `the window showed pages the redirects led to: ${shownPages}`);

  // An untrusted server's redirect to a private link does nothing (the engine refuses a redirect to a
  // scheme that is not http(s) itself); the page's own link opens the overlay.
  await go(toPrivateLink);
  await until(() => requested(untrustedHost, '/redir'), 20000);
  // Time for the redirect to be judged before the next step would cancel it.
  await new Promise((resolve) => { setTimeout(resolve, 2000); });
  check(opensOverlay() === 0, 'the untrusted redirect to the private link opened the overlay');
  const openedBefore = opensOverlay();
  await go('quillmar-tarn://show');
  await until(() => opensOverlay() > openedBefore, 20000);
  check(opensOverlay() === 1, `the trusted page's own link opened the overlay ${opensOverlay()} times, not once`);

  // A page the window was sent to assigns 200 sign-in URLs 15 ms apart, with no user gesture: the
  // browser opens for a few of them, not for each.
  const floodBefore = browser.opened().length;
  await go(`https://${untrustedHost}/flood`);
  check(await until(() => app.reports.some((r) => r.kind === 'flooded'), 30000), 'the flooding page did not finish');
  await new Promise((resolve) => { setTimeout(resolve, 1500); });
  const flooded = (kind) => browser.opened().slice(floodBefore).filter((url) => url.includes(`flood=${kind}`)).length;
  // The first 3 s and the next 6 s: once a second at most.
  check(flooded('fast') >= 1 && flooded('fast') <= 5, `200 URLs 15 ms apart opened the browser ${flooded('fast')} times`);
  check(flooded('slow') >= 4 && flooded('slow') <= 8, `30 URLs 200 ms apart opened the browser ${flooded('slow')} times`);
  assert.deepEqual(problems, []);
  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});

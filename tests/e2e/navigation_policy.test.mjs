// Window `main` judges a navigation before its request leaves and again at
// each server redirect. The trusted page is told by the test, one step at a
// time, where to go: sign-in pages, also behind a redirect and over plain
// http (a second attempt, a redirect of a page's reload), go to the default
// browser and the site never sees the window's request for them, whatever
// the engine leaves raw in their URLs, also when a frame is sent to thousands
// of them in the same task or the page asks the user a long time before it is
// left, while a frame's request for the page's own URL loads in the frame; marketing
// pages bring the login page without being requested; a redirect to a private link does
// nothing, while the trusted page's own private link opens the overlay; a page
// that denies itself navigations in a loop opens the browser a few times only.
import assert from 'node:assert/strict';
import { e2eTest } from './harness/session.mjs';
import { probePage, send } from './harness/fake_app.mjs';
import { registerRecordingBrowser } from './harness/default_app.mjs';
import { look, mainWindowId, x } from './harness/main_window.mjs';
import { READY_ASSISTANT } from './harness/page_snippets.mjs';
import { clickAt } from './harness/screen.mjs';
import { settings } from './harness/settings.mjs';

// A page asks /__next for its next navigation and goes there (or adds a frame
// there); the answer is held until the test gives it. A denied navigation
// leaves the page where it is, so it asks again.
const FOLLOW_NEXT = `
  async function followNext(visit) {
    for (;;) {
      let answer;
      try {
        answer = await (await fetch('/__next?visit=' + visit)).json();
      } catch {
        // A stopped load stops the page's own requests too: ask again.
        await new Promise((resolve) => { setTimeout(resolve, 200); });
        continue;
      }
      if (answer.frame) {
        const frame = document.createElement('iframe');
        frame.src = answer.frame;
        document.body.append(frame);
      } else if (answer.flood) {
        // One link for the top document, then in the same task many for a frame.
        const frame = document.createElement('iframe');
        frame.name = 'flooded';
        document.body.append(frame);
        const click = (href, target) => {
          const link = document.createElement('a');
          link.href = href;
          if (target) link.target = target;
          document.body.append(link);
          link.click();
          link.remove();
        };
        click(answer.flood.top);
        for (let i = 0; i < answer.flood.count; i += 1) click(answer.flood.frame + i, 'flooded');
      } else if (answer.askToStay) {
        // The next navigation away asks the user first.
        addEventListener('beforeunload', (event) => {
          event.preventDefault();
          event.returnValue = 'stay';
        }, { once: true });
      } else {
        location.href = answer.url;
      }
    }
  }
`;
const LOGIN_SCRIPT = `
  const visit = Number(sessionStorage.getItem('visits') || 0) + 1;
  sessionStorage.setItem('visits', String(visit));
  ${READY_ASSISTANT}
  ${FOLLOW_NEXT}
  qmReport('login', { visit }).then(() => followNext(visit));
`;
// A page that reloads itself, then asks for its next step as visit 0.
const RELOADING_SCRIPT = `
  ${FOLLOW_NEXT}
  qmReport('reloading', {}).then(() => { location.reload(); followNext(0); });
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

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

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
  // A plain-http page that asks for its next step like the login page.
  app.page(wwwHost, '/plain', probePage({ script: `${FOLLOW_NEXT} qmReport('plain', {}).then(() => followNext(-1));` }));
  // A frame that asks for a URL (?url=), once, when the top document is being left.
  app.page(untrustedHost, '/asks-on-leave', probePage({ script: `
    const url = new URLSearchParams(location.search).get('url');
    let asked = false;
    addEventListener('beforeunload', () => {
      if (asked) return;
      asked = true;
      navigator.sendBeacon(url);
    });
    qmReport('asks-on-leave', {});` }));
  // An application page that belongs in the window: it reports, then goes back.
  app.page(wwwHost, '/app/a|b', probePage({
    script: `qmReport('app-page', {}).then(() => location.assign(${JSON.stringify(loginUrl)}));` }));
  app.page(wwwHost, '/login.html', probePage({ script: LOGIN_SCRIPT }));
  app.page(wwwHost, '/app/after-dialog', probePage({
    script: `qmReport('after-dialog', {}).then(() => location.assign(${JSON.stringify(loginUrl)}));` }));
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
  // A plain-http page that reloads itself; the site answers the reload with a redirect to the
  // identity provider. The engine does not announce a main-frame load whose URL stays the same.
  const reloading = `http://${wwwHost}/reloads-itself`;
  const afterReload = `http://${identityHost}/authorize?client=desktop&state=reload`;
  let reloadingServed = 0;
  app.route('GET', '/reloads-itself', (req, res) => {
    reloadingServed += 1;
    if (reloadingServed > 1) return send(res, 302, 'text/plain', '', { location: afterReload });
    send(res, 200, 'text/html', probePage({ script: RELOADING_SCRIPT }));
  });
  await app.start();

  const client = launch();
  const requested = (host, target) => app.requests.some((r) => r.host === host && r.target === target);
  const logins = () => app.reports.filter((r) => r.kind === 'login').map((r) => r.visit);
  const opensOverlay = () => app.reports.filter((r) => r.kind === 'dispatch' && r.command === 'tarn.chat.open').length;
  await app.waitForReport((r) => r.kind === 'login', { timeoutMs: 60000, what: 'the login page' });
  const answer = async (next) => {
    const poll = await nextPoll();
    send(poll.res, 200, 'application/json', JSON.stringify(next));
    return poll.visit;
  };
  const go = (url) => answer({ url });
  const addFrame = (url) => answer({ frame: url });
  const check = (ok, text) => { if (!ok) problems.push(text); };
  // The page asks for its next step again from the same visit.
  const stays = async (from, what) => {
    const next = await nextPoll();
    pollers.push(next);
    check(next.visit === from, `${what}: the window left its page`);
  };
  // Since `before`, the browser opened `expected` alone.
  const browserOpened = (before, expected, what) => check(browser.opened().slice(before).join(' ') === expected,
    `${what}: the browser opened [${browser.opened().slice(before)}]`);

  // Sign-in pages: the browser opens the URL the page went to (or the one a redirect led to); the
  // window keeps its page, and the site never sees the window's request for it. The engine leaves
  // | ^ { } and a second # as they are in a query or a fragment.
  const idp = (rest) => `https://${identityHost}${rest}`;
  const at = (scheme, host, target) => (r) => r.scheme === scheme && r.host === host && r.target === target;
  const signInPath = (r) => r.host === identityHost && r.path === '/signin';
  const heldBack = `http://${identityHost}/authorize?again`;
  const heldBackSeen = at('http', identityHost, '/authorize?again');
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
    // Held back, then tried again: the page's URL stays at it after the first time.
    [heldBack, heldBackSeen],
    [heldBack, heldBackSeen],
  ]) {
    // Each opening without a user gesture comes at least a second after the one before.
    await sleep(1100);
    const before = browser.opened().length;
    const from = await go(url);
    await until(() => browser.opened().length > before || logins().at(-1) > from, 20000);
    browserOpened(before, opened, url);
    await stays(from, url);
    check(!app.requests.some(seen), `${url}: the site saw the window's request for it`);
  }

  const backToLogin = async (what) => {
    const login = logins().length;
    await go(loginUrl);
    check(await until(() => logins().length > login, 20000), `the login page did not come back ${what}`);
  };

  // The top document goes to a sign-in page, and in the same task a frame is sent to many others:
  // the frame's denials, however many, never push out the top document's.
  for (const count of [100, 5000]) {
    await sleep(1100);
    const top = idp(`/authorize?via=flood${count}`);
    const before = browser.opened().length;
    const from = await answer({ flood: { top, frame: idp(`/authorize?frame${count}=`), count } });
    await until(() => browser.opened().length > before, 30000);
    browserOpened(before, top, `${count} frame denials`);
    await stays(from, `${count} frame denials`);
    check(!app.requests.some(at('https', identityHost, `/authorize?via=flood${count}`)),
      `${count} frame denials: the site saw the window's request for the top document's sign-in page`);
  }

  // The page asks the user before it is left. However long the user takes to answer "leave", a
  // sign-in page is not requested; an application page behind the same question loads after it.
  await backToLogin('for the question on leaving');
  {
    const { rect } = await look(await mainWindowId(client.pid));
    await clickAt(rect.x + (rect.width >> 1), rect.y + (rect.height >> 1));  // the engine asks only after a click
    for (const waitMs of [25000, 2000]) {
      await sleep(1100);
      await answer({ askToStay: true });
      const target = `/authorize?answered-after=${waitMs}`;
      const before = browser.opened().length;
      const from = await go(idp(target));
      await sleep(waitMs);
      check(browser.opened().length === before, `answered after ${waitMs} ms: the browser opened before the answer`);
      await x('xdotool', ['key', 'Return']);
      await until(() => browser.opened().length > before, 20000);
      browserOpened(before, idp(target), `answered after ${waitMs} ms`);
      await stays(from, `answered after ${waitMs} ms`);
      check(!app.requests.some(at('https', identityHost, target)),
        `answered after ${waitMs} ms: the site saw the window's request for the sign-in page`);
    }
    await answer({ askToStay: true });
    const login = logins().length;
    await go(`https://${wwwHost}/app/after-dialog`);
    await sleep(2000);
    check(!requested(wwwHost, '/app/after-dialog'), 'the application page was requested before the answer');
    await x('xdotool', ['key', 'Return']);
    check(await until(() => app.reports.some((r) => r.kind === 'after-dialog'), 20000),
      'the application page did not load after the answer');
    check(await until(() => logins().length > login, 20000), 'the login page did not come back after the question');
  }

  // On a plain-http page (an https one may not frame plain http), a URL is held back, so the page's
  // URL stays at it. A frame's request for that URL is the frame's: it loads there and opens
  // nothing. A cross-origin frame that asks for it from its beforeunload, ahead of the top
  // document's next attempt, changes nothing: neither request leaves, and the browser opens once.
  {
    const framedBack = `http://${identityHost}/authorize?framed`;
    const framedSeen = () => app.requests.filter(at('http', identityHost, '/authorize?framed')).length;
    await go(`http://${wwwHost}/plain`);
    await app.waitForReport((r) => r.kind === 'plain', { timeoutMs: 20000, what: 'the plain-http page' });
    await sleep(1100);
    let before = browser.opened().length;
    let from = await go(framedBack);
    await until(() => browser.opened().length > before, 20000);
    await stays(from, 'the plain-http page\'s held-back URL');
    check(framedSeen() === 0, 'the plain-http page: the site saw the held-back URL');

    before = browser.opened().length;
    from = await addFrame(framedBack);
    check(await until(() => framedSeen() === 1, 20000), 'the frame did not load the page\'s URL');
    await stays(from, 'the frame with the page\'s URL');
    check(browser.opened().length === before, `the frame's request opened the browser [${browser.opened().slice(before)}]`);

    await addFrame(`http://${untrustedHost}/asks-on-leave?${new URLSearchParams({ url: framedBack })}`);
    await app.waitForReport((r) => r.kind === 'asks-on-leave', { timeoutMs: 20000, what: 'the asking frame' });
    await sleep(1100);
    before = browser.opened().length;
    from = await go(framedBack);
    await until(() => browser.opened().length > before, 20000);
    await stays(from, 'the next attempt with the asking frame');
    browserOpened(before, framedBack, 'the next attempt with the asking frame');
    check(framedSeen() === 1, `the next attempt with the asking frame: the site saw ${framedSeen() - 1} more requests`);
    await backToLogin('from the plain-http page');
  }

  // The reload's own request leaves, the redirect from it does not; the browser opens its target.
  await sleep(1100);
  {
    const before = browser.opened().length;
    const from = await go(reloading);
    check(await until(() => browser.opened().length > before, 20000), 'the reload: the browser did not open');
    browserOpened(before, afterReload, 'the reload');
    check(reloadingServed === 2, `the reloading page was requested ${reloadingServed} times, not twice`);
    check(!app.requests.some(at('http', identityHost, new URL(afterReload).pathname + new URL(afterReload).search)),
      'the reload: the site saw the window\'s request for the identity provider');
    // Back to the login page, from the reloading page that stayed.
    const stayed = () => pollers.filter((p) => p.visit === 0 && !p.closed).at(-1);
    check(await until(() => stayed(), 20000), 'the reloading page did not stay');
    if (stayed()) send(stayed().res, 200, 'application/json', JSON.stringify({ url: loginUrl }));
    check(await until(() => logins().at(-1) > from, 20000), 'the login page did not come back after the reload');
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
  await sleep(2000);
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
  await sleep(1500);
  const flooded = (kind) => browser.opened().slice(floodBefore).filter((url) => url.includes(`flood=${kind}`)).length;
  // The first 3 s and the next 6 s: once a second at most.
  check(flooded('fast') >= 1 && flooded('fast') <= 5, `200 URLs 15 ms apart opened the browser ${flooded('fast')} times`);
  check(flooded('slow') >= 4 && flooded('slow') <= 8, `30 URLs 200 ms apart opened the browser ${flooded('slow')} times`);
  assert.deepEqual(problems, []);
  assert.deepEqual(await client.stop(), { code: 0, signal: null });
});

// A meeting recording driven as a user drives it: the page asks for the
// set-up, the overlay shows the form, the test ticks the consent, presses
// "Review setup" and then "Start recording" with clicks in the overlay
// window, and the pill's Pause/Resume and Stop buttons control it. The page
// reports every change of the capture owner's snapshot as kind "meeting".
import { execFile, spawn } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { promisify } from 'node:util';
import { probePage } from './fake_app.mjs';
import { meetingServicesScript } from './meeting_page.mjs';
import { LISTEN_PATH, ListenServer, ws } from './listen_server.mjs';
import { startSoundServer } from './sound_server.mjs';
import { hexColor, overlayArea, screenshot } from './screen.mjs';
import { settings, skipWhole } from './settings.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

export const ACTOR = '0f8fad5b-d9cb-469f-a165-70867728950e';
export const PROJECT = '16fd2706-8baf-433b-82eb-8c7fada847da';
export const PROJECTS = [{ id: PROJECT, organizationId: '42' }];

const PILL = hexColor('#24212e');
const BUTTON = hexColor('#40334e');

const PAGE = `
  ${meetingServicesScript({
    actorId: ACTOR,
    projects: [{ id: PROJECT, name: 'Alpha', organization_id: 42 }],
    listenUrl: `wss://${settings.wwwHost}${LISTEN_PATH}`,
  })}
  const until = (done, boundMs) => new Promise((resolve) => {
    const end = performance.now() + boundMs;
    const look = () => (done() || performance.now() > end ? resolve(done()) : setTimeout(look, 50));
    look();
  });
  (async () => {
    const capture = await until(() => window.__QUILLMAR_TARN_NATIVE__.meetingCapture === true, 30000);
    if (!capture) throw new Error('meeting capture is unavailable');
    const opening = window.QxTarnDesktop.openRecordingSetup();
    const owner = await until(() => window.QxMeetingCaptureOwner, 20000);
    if (!owner) throw new Error('no capture owner was installed');
    let last = '';
    owner.subscribe((snapshot) => {
      const seen = snapshot && {
        state: snapshot.state, postProcess: snapshot.postProcess, transportState: snapshot.transportState,
        sessionId: snapshot.sessionId, scope: snapshot.scope, result: snapshot.result, rejections: window.qmListenRejections.slice(),
      };
      const key = JSON.stringify(seen);
      if (key === last) return;
      last = key;
      qmReport('meeting', seen || { state: null });
    });
    await qmReport('setup-asked');
    await qmReport('setup', { answer: await opening });
  })().catch((error) => qmReport('page-error', { message: String(error && error.stack) }));
`;

export const recordingPage = () => probePage({ script: PAGE });

// What every recording test needs: the sound server (its `env` is for the
// client), the listen server and the recording page. Null when the whole test
// was skipped for a missing part.
export async function recordingWorld(t, app) {
  if (!ws) {
    skipWhole(t, 'the ws module (node-ws) is not installed');
    return null;
  }
  const sound = await startSoundServer();
  if (!sound) {
    skipWhole(t, 'pulseaudio is not installed');
    return null;
  }
  t.after(() => sound.stop());
  const listen = new ListenServer(app, { projects: PROJECTS });
  app.page(settings.wwwHost, '/login.html', recordingPage());
  return { sound, listen };
}

async function waitFor(get, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await get();
    if (value) return value;
    if (Date.now() > end) throw new Error(`no ${what} within ${timeoutMs} ms`);
    await sleep(150);
  }
}

// Boxes of `color` inside `area`: runs of at least `minRun` pixels, rows
// close enough merged into one box (a button's label splits its runs).
function boxes(image, area, color, minRun) {
  const found = [];
  const x1 = Math.min(image.width, area.x + area.width);
  for (let y = Math.max(0, area.y); y < Math.min(image.height, area.y + area.height); y++) {
    let runStart = -1;
    for (let x = Math.max(0, area.x); x <= x1; x++) {
      const i = (y * image.width + x) * 3;
      const match = x < x1 && Math.abs(image.pixels[i] - color[0]) <= 2 &&
        Math.abs(image.pixels[i + 1] - color[1]) <= 2 && Math.abs(image.pixels[i + 2] - color[2]) <= 2;
      if (match && runStart < 0) runStart = x;
      if (match || runStart < 0) continue;
      if (x - runStart >= minRun) {
        const [left, right] = [runStart, x - 1];
        const box = found.find((b) => b.bottom >= y - 12 && b.left <= right && b.right >= left);
        if (box) Object.assign(box, { left: Math.min(box.left, left), right: Math.max(box.right, right), bottom: y });
        else found.push({ left, right, top: y, bottom: y });
      }
      runStart = -1;
    }
  }
  return found.filter((b) => b.bottom - b.top >= 8);
}

const centre = (box) => [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)];

// The lowest filled button of the set-up panel ("Review setup", then "Start
// recording"; the cancel buttons are outlines only).
async function panelButton(timeoutMs, what) {
  return waitFor(async () => {
    const area = await overlayArea();
    if (!area) return null;
    const found = boxes(await screenshot(), area, BUTTON, 30);
    return found.length ? found.reduce((a, b) => (b.top > a.top ? b : a)) : null;
  }, timeoutMs, what);
}

// The pill: the top 56 px of the overlay, painted in its colour around the
// text and buttons.
async function pill() {
  return waitFor(async () => {
    const area = await overlayArea();
    if (!area) return null;
    const top = { ...area, height: Math.min(area.height, 80) };
    const found = boxes(await screenshot(), top, PILL, 4);
    if (!found.length) return null;
    const box = found.reduce((a, b) => ({
      left: Math.min(a.left, b.left), right: Math.max(a.right, b.right),
      top: Math.min(a.top, b.top), bottom: Math.max(a.bottom, b.bottom),
    }));
    return box.bottom - box.top >= 40 && box.right - box.left >= 300 ? box : null;
  }, 10000, 'the overlay\'s pill');
}

// Without --sync: it waits for a pointer move that never comes when the
// pointer is already there (the same button clicked twice).
const clickAt = (x, y) => run('xdotool', ['mousemove', String(x), String(y), 'sleep', '0.1', 'click', '1'],
  { timeout: 10000 });

// Clicks until `done()` holds, a pixel further each time.
async function clickUntil(x, y, done, what) {
  for (let attempt = 0; attempt < 4; attempt++) {
    await clickAt(x + attempt, y);
    const end = Date.now() + 4000;
    while (Date.now() < end) {
      if (done()) return;
      await sleep(100);
    }
  }
  throw new Error(`clicking at ${x},${y} did not ${what}`);
}

// One recording of one run of the client: only the reports that came after
// `since` (a later run's page reports again).
export class Recording {
  constructor(app) {
    this.app = app;
    this.since = performance.now();
    this.sessionId = null;
    this.setup = null;
    this.scope = null;
    this.other = null;
  }

  // Ends the other program's window.
  close() {
    if (this.other) this.other.stdin.end();
    this.other = null;
  }

  reports(kind) {
    return this.app.reports.filter((r) => r.receivedAt >= this.since && r.kind === kind);
  }

  last() {
    return this.reports('meeting').at(-1) ?? null;
  }

  async waitForPage(kind, what, timeoutMs = 20000) {
    const report = await this.app.waitForReport((r) => r.receivedAt >= this.since &&
      (r.kind === kind || r.kind === 'page-error'), { timeoutMs, what });
    if (report.kind === 'page-error') throw new Error(`the page failed: ${report.message}`);
    return report;
  }

  async waitFor(accept, what, timeoutMs = 20000) {
    const report = await this.app.waitForReport((r) => r.receivedAt >= this.since &&
      ((r.kind === 'meeting' && accept(r)) || r.kind === 'page-error'), { timeoutMs, what });
    if (report.kind === 'page-error') throw new Error(`the page failed: ${report.message}`);
    return report;
  }

  // From a started client to a recording: the set-up form, the consent, the
  // review, Start.
  async start() {
    await this.waitForPage('setup-asked', 'the page asking for a recording set-up', 60000);
    // The meeting is in another program, which has the focus: the overlay is
    // the monitor's compact bar, not anchored to window main.
    if (settings.otherXClient && !this.other) {
      this.other = spawn(settings.otherXClient, ['window'], { stdio: ['pipe', 'ignore', 'inherit'] });
    }
    const review = await panelButton(20000, 'set-up form in the overlay');
    await this.#tickConsent(review);
    const [reviewX, reviewY] = centre(review);
    const answered = () => this.reports('setup').length + this.reports('page-error').length > 0;
    await clickUntil(reviewX, reviewY, answered, 'send the reviewed set-up');
    this.setup = await this.waitForPage('setup', 'the set-up\'s answer');

    const start = await panelButton(10000, 'Start button');
    const [startX, startY] = centre(start);
    await clickUntil(startX, startY, () => this.reports('meeting').some((r) => r.state === 'starting' ||
      r.state === 'recording'), 'start the recording');
    const recording = await this.waitFor((r) => r.state === 'recording' || r.state === 'interrupted',
      'the recording to start', 30000);
    if (recording.state !== 'recording') throw new Error(`the recording did not start: ${JSON.stringify(recording)}`);
    this.sessionId = recording.sessionId;
    this.scope = recording.scope;
    this.started = recording;
    return recording;
  }

  // The consent box sits at the start of its label, two lines above the
  // button row; the label's first line runs from it across the panel. A
  // click on the label ticks the box. A click can be lost, and a second one
  // would untick it, so the box's pixels (the pointer moved off, so that no
  // hover styling shows) tell whether it is ticked yet.
  async #tickConsent(review) {
    const box = { x: review.left - 222, y: review.top - 78, width: 32, height: 32 };
    const away = () => run('xdotool', ['mousemove', String(review.left - 150), String(review.top - 190), 'sleep', '0.1'],
      { timeout: 10000 }).catch(() => {});
    const pixels = async () => {
      const image = await screenshot();
      const out = [];
      for (let y = box.y; y < box.y + box.height; y++) {
        const row = (y * image.width + box.x) * 3;
        out.push(...image.pixels.subarray(row, row + box.width * 3));
      }
      return out;
    };
    await away();
    await sleep(200);
    const unticked = await pixels();
    for (let attempt = 0; attempt < 4; attempt++) {
      await clickAt(review.left - 120 + attempt, review.top - 63);
      await away();
      const end = Date.now() + 2000;
      while (Date.now() < end) {
        await sleep(200);
        const now = await pixels();
        const changed = now.reduce((sum, value, i) => sum + Math.abs(value - unticked[i]), 0);
        if (changed > 2000) return;
      }
    }
    throw new Error('clicking the consent\'s label did not tick it');
  }

  // The pill's buttons while recording, from its right end: Stop, then
  // Pause/Resume ("primary").
  async click(button, accept, what) {
    const box = await pill();
    const x = button === 'stop' ? box.right - 26 : box.right - 66;
    const y = Math.round((box.top + box.bottom) / 2);
    const seen = this.reports('meeting').length;
    await clickUntil(x, y, () => this.reports('meeting').slice(seen).some(accept), what);
    return this.reports('meeting').slice(seen).find(accept);
  }
}

// Processes of the helper beside the client. The client starts the sealed
// copy it checked, whose executable is an anonymous file: such a process is
// known by the helper's path as its first argument.
export function helperPids() {
  const helper = realpathSync(join(dirname(settings.client), 'binaries', 'quillmar-meeting-capture'));
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = readlinkSync(`/proc/${entry}/exe`);
      const first = readFileSync(`/proc/${entry}/cmdline`, 'latin1').split('\0')[0];
      if (exe === helper || (exe.startsWith('/memfd:') && first && realpathSync(first) === helper)) {
        pids.push(Number(entry));
      }
    } catch {
      // gone, or a kernel thread
    }
  }
  return pids;
}

// The newest recovery checkpoint of `sessionId`: its lines.
export function recoveryRecord(sessionId) {
  const found = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name.startsWith(sessionId) && entry.name.endsWith('.state')) found.push(path);
    }
  };
  walk(process.env.XDG_DATA_HOME);
  const step = (path) => Number((/\.(\d+)\.state$/.exec(path) ?? [0, 1])[1]);
  const newest = found.sort((a, b) => step(a) - step(b)).at(-1);
  if (!newest) return null;
  const [version, session, scope, state, recordedMs] = readFileSync(newest, 'utf8').split('\n');
  return { version, session, scope, state, recordedMs: Number(recordedMs) };
}

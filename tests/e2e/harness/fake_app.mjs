// A stand-in for the product's web application: HTTPS on 127.0.0.1:443 (and
// the same site over plain HTTP on port 80) for every test host, serving the
// pages a test registers. Pages report what
// they observed with POST /__report; tests wait for those reports.
import http from 'node:http';
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { settings } from './settings.mjs';

const PROBE_SCRIPT = readFileSync(fileURLToPath(new URL('./probe.js', import.meta.url)), 'utf8');
const REPORT_LIMIT = 64 * 1024;

// A page that loads the probe (window.qmReport, window.qmInvoke), fills the
// window with `color` so that screenshots can tell it apart, and runs `script`.
export function probePage({ title = 'e2e page', color = '#ffffff', body = '', script = '' } = {}) {
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;height:100%;background:${color}}</style>
<script src="/__probe.js"></script></head>
<body>${body}<script>${script}</script></body></html>`;
}

export class FakeApp {
  #server = null;
  #plainServer = null;
  #pages = new Map();
  #routes = new Map();
  #upgrades = new Map();
  #waiters = new Set();
  #closers = [];
  reports = [];
  requests = [];

  // `host` is one of the test hosts, or '*' for all of them.
  page(host, path, html) {
    this.#pages.set(`${host} ${path}`, html);
    return this;
  }

  // A handler for other methods or computed answers: `handler(req, res, body)`
  // with the request's body as text, on every test host.
  route(method, path, handler) {
    this.#routes.set(`${method} ${path}`, handler);
    return this;
  }

  // A handler for HTTP upgrades (WebSocket) at `path`: `handler(req, socket, head)`.
  upgrade(path, handler) {
    this.#upgrades.set(path, handler);
    return this;
  }

  async start() {
    this.#server = https.createServer(
      { cert: readFileSync(settings.tlsCert), key: readFileSync(settings.tlsKey) },
      (req, res) => this.#handle(req, res),
    );
    this.#server.on('upgrade', (req, socket, head) => {
      const handler = this.#upgrades.get(new URL(req.url, 'https://x').pathname);
      if (handler) handler(req, socket, head);
      else socket.destroy();
    });
    this.#plainServer = http.createServer((req, res) => this.#handle(req, res, 'http'));
    for (const [server, port] of [[this.#server, 443], [this.#plainServer, 80]]) {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
          server.off('error', reject);
          resolve();
        });
      });
    }
  }

  // Run by stop(): upgraded connections are not the server's to close.
  onStop(closer) {
    this.#closers.push(closer);
  }

  async stop() {
    for (const closer of this.#closers.splice(0)) closer();
    for (const server of [this.#server, this.#plainServer]) {
      if (!server) continue;
      server.closeAllConnections();
      await new Promise((resolve) => server.close(() => resolve()));
    }
    this.#server = null;
    this.#plainServer = null;
  }

  // The first report, received so far or later, that `predicate` accepts.
  waitForReport(predicate, { timeoutMs, what }) {
    const found = this.reports.find(predicate);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const waiter = {
        predicate,
        resolve: (report) => { clearTimeout(timer); this.#waiters.delete(waiter); resolve(report); },
      };
      const timer = setTimeout(() => {
        this.#waiters.delete(waiter);
        const seen = this.reports
          .map((r) => `${r.kind} from ${r.origin}${r.kind === 'page-error' ? ` (${r.message})` : ''}`)
          .join(', ') || 'none';
        reject(new Error(`no report of ${what} within ${timeoutMs} ms (reports so far: ${seen})`));
      }, timeoutMs);
      this.#waiters.add(waiter);
    });
  }

  #handle(req, res, scheme = 'https') {
    const host = (req.headers.host || '').replace(scheme === 'https' ? /:443$/ : /:80$/, '');
    const { pathname: path, search } = new URL(req.url, 'https://x');
    // `target` is the path with its query, as the request named it.
    this.requests.push({ method: req.method, scheme, host, path, target: path + search, at: performance.now() });
    if (req.method === 'POST' && path === '/__report') return this.#takeReport(req, res);
    const route = this.#routes.get(`${req.method} ${path}`);
    if (route) return readBody(req, (body) => route(req, res, body));
    if (req.method !== 'GET') return send(res, 405, 'text/plain', 'method not allowed');
    if (path === '/__probe.js') return send(res, 200, 'text/javascript', PROBE_SCRIPT);
    const html = this.#pages.get(`${host} ${path}`) ?? this.#pages.get(`* ${path}`);
    if (html === undefined) return send(res, 404, 'text/plain', 'not found');
    send(res, 200, 'text/html; charset=utf-8', html);
  }

  #takeReport(req, res) {
    readBody(req, (body) => {
      let report;
      try {
        report = JSON.parse(body);
      } catch {
        return send(res, 400, 'text/plain', 'not JSON');
      }
      report.receivedAt = performance.now();
      this.reports.push(report);
      send(res, 204, 'text/plain', '');
      for (const waiter of [...this.#waiters]) {
        if (waiter.predicate(report)) waiter.resolve(report);
      }
    });
  }
}

function readBody(req, done) {
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (chunk) => {
    body += chunk;
    if (body.length > REPORT_LIMIT) req.destroy();
  });
  req.on('end', () => done(body));
}

export function send(res, status, type, body, headers = {}) {
  res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store', ...headers });
  res.end(body);
}

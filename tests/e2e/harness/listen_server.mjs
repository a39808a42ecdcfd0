// A stand-in for the product's listen service on the fake application: the
// meeting metadata endpoint (capabilities and status) and the WebSocket at
// the listen path. It proves the recording's scope when a socket opens,
// beats every few seconds, keeps every frame it is sent and answers
// "session_end" with a completion. Tests read `sockets` afterwards.
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';
import { send } from './fake_app.mjs';

export const LISTEN_PATH = '/functions/v1/gemini-live';
const BEAT_MS = 3000;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// Debian's node-ws lives in Debian's own module folders, which a node from
// elsewhere does not search.
function loadWs() {
  const require = createRequire(import.meta.url);
  for (const name of ['ws', '/usr/share/nodejs/ws', '/usr/lib/nodejs/ws']) {
    try {
      return require(name);
    } catch {
      // the next place
    }
  }
  return null;
}
export const ws = loadWs();

const sha256 = (data) => createHash('sha256').update(data).digest('hex');

// What the server keeps for a scope: its public resource, organization and hash.
function scopeOf(actorId, projectId, organizationId) {
  return {
    actor_id: actorId,
    resource: projectId ? { type: 'project', id: projectId } : { type: 'general', id: null },
    organization_id: organizationId ?? null,
    scope_sha256: sha256(JSON.stringify([actorId, organizationId ?? null, projectId ?? null])),
  };
}

export class ListenServer {
  metadata = [];
  sockets = [];
  #projects;
  #wss;

  // `projects`: [{ id, organizationId }] the server knows.
  constructor(app, { projects = [] } = {}) {
    if (!ws) throw new Error('the ws module (Debian node-ws) is not installed');
    this.#projects = projects;
    this.#wss = new ws.WebSocketServer({ noServer: true, maxPayload: 1 << 20 });
    app.route('POST', LISTEN_PATH, (req, res, body) => this.#metadata(req, res, body));
    app.upgrade(LISTEN_PATH, (req, socket, head) => this.#upgrade(req, socket, head));
    app.onStop(() => {
      for (const client of this.#wss.clients) client.terminate();
      for (const entry of this.sockets) clearInterval(entry.beat);
      this.#wss.close();
    });
  }

  static actorOf(authorization) {
    const match = /^(?:Bearer )?token-(.+)$/.exec(authorization ?? '');
    return match ? match[1] : null;
  }

  #metadata(req, res, body) {
    const query = new URL(req.url, 'https://x').searchParams;
    const actorId = ListenServer.actorOf(req.headers.authorization);
    let request = null;
    try {
      request = JSON.parse(body);
    } catch {
      // kept as null
    }
    this.metadata.push({ query: Object.fromEntries(query), actorId, request, at: performance.now() });
    if (query.get('meeting') !== '1' || !actorId || !request) return send(res, 400, 'text/plain', 'bad request');
    const json = (value) => send(res, 200, 'application/json', JSON.stringify(value));
    if (request.action === 'capabilities') {
      const resource = request.resource ?? {};
      const project = resource.type === 'project' ? this.#projects.find((p) => p.id === resource.id) : null;
      if (resource.type === 'project' && !project) return send(res, 404, 'text/plain', 'no such project');
      return json({
        acknowledged: true,
        version: 1,
        actorId,
        live_endpoint: `https://${req.headers.host.replace(/:443$/, '')}${LISTEN_PATH}`,
        enabled: true,
        meetingSourcesVersion: 1,
        verifiedReviewVersion: 1,
        nativeMeetingResumeVersion: 1,
        retentionCleanupEnabled: true,
        ...scopeOf(actorId, project?.id, project?.organizationId),
      });
    }
    if (request.action === 'status') {
      const entry = this.sockets.find((s) => s.sessionId === request.session_id);
      return json({ sessionId: request.session_id, status: entry?.completed ? 'complete' : 'unknown' });
    }
    return send(res, 400, 'text/plain', 'unknown action');
  }

  #upgrade(req, socket, head) {
    const query = new URL(req.url, 'https://x').searchParams;
    const entry = {
      query: Object.fromEntries(query),
      queryKeys: [...query.keys()],
      sessionId: query.get('meeting_capture'),
      openedAt: performance.now(),
      texts: [],
      frames: [],
      sent: [],
      refused: null,
      completed: false,
      closed: null,
      beat: null,
    };
    this.sockets.push(entry);
    const actorId = ListenServer.actorOf(query.get('token'));
    const personal = query.get('meeting_scope') === 'personal';
    const project = personal ? null : this.#projects.find((p) => p.id === query.get('projectId'));
    entry.refused =
      !actorId ? 'no token' :
        query.get('mode') !== 'listen' ? 'not a listen session' :
          !UUID.test(entry.sessionId ?? '') ? 'no recording id' :
            query.get('meeting_opt_in') !== '1' ? 'no opt-in' :
              !personal && !project ? 'no such project' :
                (query.get('orgId') ?? null) !== (personal ? null : project.organizationId ?? null)
                  ? 'organization differs' : null;
    if (entry.refused) {
      socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    this.#wss.handleUpgrade(req, socket, head, (client) => this.#serve(entry, client, actorId, project));
  }

  #serve(entry, client, actorId, project) {
    const out = (message) => {
      entry.sent.push(message.type);
      client.send(JSON.stringify(message));
    };
    client.on('message', (data, isBinary) => {
      const at = performance.now();
      if (isBinary) {
        entry.frames.push({ bytes: Buffer.from(data), at });
        return;
      }
      let message;
      try {
        message = JSON.parse(data.toString('utf8'));
      } catch {
        message = { type: '(not JSON)', text: data.toString('utf8') };
      }
      entry.texts.push({ ...message, at });
      if (message.type === 'session_end' && message.session_id === entry.sessionId) {
        clearInterval(entry.beat);
        entry.completed = true;
        out({
          type: 'meeting_capture_complete',
          session_id: entry.sessionId,
          source_is_consent: false,
          transcript_sha256: sha256(Buffer.concat(entry.frames.map((f) => f.bytes))),
          outcomes: [],
          partial: false,
        });
      }
    });
    client.on('close', (code) => {
      clearInterval(entry.beat);
      entry.closed = { code, at: performance.now() };
    });
    client.on('error', () => {});
    out({
      type: 'meeting_capture_ready',
      session_id: entry.sessionId,
      ...scopeOf(actorId, project?.id, project?.organizationId),
    });
    out({ type: 'setup_complete' });
    entry.beat = setInterval(() => {
      if (client.readyState === ws.WebSocket.OPEN) out({ type: 'meeting_capture_heartbeat', session_id: entry.sessionId });
    }, BEAT_MS);
  }

  // The socket of the recording `sessionId` (or the last one).
  socket(sessionId) {
    return sessionId ? this.sockets.find((s) => s.sessionId === sessionId) : this.sockets.at(-1);
  }
}

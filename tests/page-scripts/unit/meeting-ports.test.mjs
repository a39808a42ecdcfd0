// The meeting ports alone: the request queue the native side reads, its
// limits and time-outs, acknowledgements, the gesture lease, the binding and
// capture events. The database client is the fake page's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadCapture } from './load-page-scripts.mjs';
import { ACTOR, RECORDING_ID, createFakePage, settle } from './fake-page.mjs';

const { createDesktopMeetingPorts } = loadCapture();

const NOW = 1700000000000;
const SCOPE = { actorId: ACTOR, organizationId: '42', projectId: 'p-1', resourceId: 'project:p-1' };
const BINDING = { sessionId: RECORDING_ID, scope: SCOPE, scopeSha256: 'a'.repeat(64) };

const mocked = new WeakSet();

function portsWorld(t) {
  if (!mocked.has(t)) t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: NOW });
  mocked.add(t);
  const page = createFakePage();
  const world = { page, changes: 0, owner: Object.freeze({ client: page.window.db, actorId: ACTOR }) };
  world.ports = createDesktopMeetingPorts({
    identity: () => world.owner,
    current: (owner) => Boolean(owner) && owner === world.owner,
    verify: async (owner) => {
      if (!owner || owner !== world.owner) throw new Error('Account changed. Reopen Tarn.');
    },
    onChange: () => {
      world.changes += 1;
    },
  });
  world.switchAccount = () => {
    world.owner = Object.freeze({ client: page.window.db, actorId: 'actor-2' });
  };
  // A request whose outcome the test does not follow.
  world.queue = (promise) => {
    promise.catch(() => {});
    return promise;
  };
  world.types = () => world.ports.read().map((packet) => packet.type);
  world.answer = (type, value, extra = {}) => {
    const packet = world.ports.read().find((entry) => entry.type === type);
    assert.ok(packet, `a pending ${type}`);
    return world.ports.ack({ id: packet.id, actorId: packet.actorId, ok: true, value, ...extra });
  };
  // A binding made the way the capture owner makes it: inside a Start gesture.
  world.bind = async () => {
    const allocated = world.ports.withGesture('native:7', () => world.ports.native.allocateSession(
      { scope: SCOPE, scopeSha256: BINDING.scopeSha256, explicitUserGesture: true }));
    await settle();
    world.answer('allocate', { sessionId: RECORDING_ID });
    return allocated;
  };
  t.after(() => world.ports.dispose());
  return world;
}

test('requests become packets the native side reads, and acknowledgements settle them', async (t) => {
  const world = portsWorld(t);
  const first = world.ports.native.capabilities();
  const second = world.ports.native.capabilities();
  await settle();
  assert.equal(JSON.stringify(world.ports.read()), JSON.stringify([
    { id: `capture:${NOW}:1`, type: 'capabilities', payload: {}, actorId: ACTOR, nativeIntentId: null },
    { id: `capture:${NOW}:2`, type: 'capabilities', payload: {}, actorId: ACTOR, nativeIntentId: null },
  ]));
  assert.equal(world.changes, 2);
  world.ports.read()[0].type = 'changed';
  assert.equal(world.ports.read()[0].type, 'capabilities', 'the read is a copy');
  const value = { version: 1, available: true };
  assert.equal(world.ports.ack({ id: `capture:${NOW}:1`, actorId: ACTOR, ok: true, value }), true);
  value.available = false;
  assert.deepEqual(await first, { version: 1, available: true });
  assert.equal(world.ports.ack({ id: `capture:${NOW}:1`, actorId: ACTOR, ok: true, value }), false, 'settled once');
  assert.deepEqual(world.types(), ['capabilities']);
  world.ports.ack({ id: `capture:${NOW}:2`, actorId: ACTOR, ok: true });
  assert.equal(await second, undefined);
  assert.equal(world.changes, 4);
});

test('a full queue refuses the 17th request until one settles', async (t) => {
  const world = portsWorld(t);
  for (let i = 0; i < 16; i += 1) world.queue(world.ports.native.capabilities());
  await settle();
  await assert.rejects(world.ports.native.capabilities(), { message: 'Native recording request queue full' });
  world.answer('capabilities', {});
  world.queue(world.ports.native.capabilities());
  await settle();
  assert.equal(world.ports.read().length, 16);
  assert.equal(world.ports.read().at(-1).id, `capture:${NOW}:17`);
});

test('the queue holds at most 24,576 bytes of UTF-8 JSON; project names are cut and filled in', async (t) => {
  // 50 names of 120 characters: the clef takes 4 bytes of UTF-8 (2 UTF-16
  // units), the euro sign 3.
  for (const [character, fits] of [['€', true], ['𝄞', false]]) {
    const world = portsWorld(t);
    const data = Array.from({ length: 50 }, (_, i) => ({ id: i, name: character.repeat(130), organization_id: null }));
    world.page.window.db.from = () => ({ select: () => ({ order: () => ({ limit: async () => ({ data, error: null }) }) }) });
    const opened = world.queue(world.ports.openSetup(world.owner));
    if (fits) {
      await settle();
      assert.equal(Array.from(world.ports.read()[0].payload.projects[0].name).length, 120);
      continue;
    }
    await assert.rejects(opened, { message: 'Native recording metadata limit' });
    world.queue(world.ports.native.capabilities());
    await settle();
    assert.equal(world.ports.read()[0].id, `capture:${NOW}:2`, 'the refused request used its serial');
  }
});

test('set-up reads at most 50 projects of the account, ordered by name, and asks the native side', async (t) => {
  const world = portsWorld(t);
  const query = [];
  world.page.window.db.from = (table) => ({
    select: (columns) => ({
      order: (column) => ({
        limit: async (count) => {
          query.push(table, columns, column, count);
          return {
            data: [
              { id: 'p-1', name: 'x'.repeat(130), organization_id: 42 },
              { id: 7, name: '', organization_id: null },
              { id: 'p-3', name: null },
            ],
            error: null,
          };
        },
      }),
    }),
  });
  const opened = world.ports.openSetup(world.owner);
  await settle();
  assert.deepEqual(query, ['projects', 'id,name,organization_id', 'name', 50]);
  const [packet] = world.ports.read();
  assert.equal(packet.type, 'setup.open');
  assert.deepEqual(packet.payload, {
    projects: [
      { id: 'p-1', name: 'x'.repeat(120), organizationId: '42' },
      { id: 7, name: 'Project', organizationId: null },
      { id: 'p-3', name: 'Project', organizationId: null },
    ],
    personalDefault: true,
  });
  world.answer('setup.open', { scope: SCOPE, optIn: true });
  assert.deepEqual(await opened, { scope: SCOPE, optIn: true });

  for (const answer of [{ data: null, error: null }, { data: [], error: { message: 'denied' } }]) {
    world.page.window.db.from = () => ({ select: () => ({ order: () => ({ limit: async () => answer }) }) });
    await assert.rejects(world.ports.openSetup(world.owner), { message: 'Original projects could not be loaded' });
  }
});

test('acknowledgements: the right account only, failures cut to 300 characters, the account re-checked', async (t) => {
  const world = portsWorld(t);
  const cases = [
    [{ ok: false }, 'Native recording unavailable'],
    [{ ok: false, message: '' }, 'Native recording unavailable'],
    [{ ok: 'true', value: {} }, 'Native recording unavailable'],
    [{ ok: false, message: 'é'.repeat(500) }, 'é'.repeat(300)],
  ];
  for (const [ack, message] of cases) {
    const asked = world.ports.native.capabilities();
    await settle();
    const [packet] = world.ports.read();
    assert.equal(world.ports.ack({ id: packet.id, actorId: 'actor-2', ok: true }), false, 'another account');
    assert.equal(world.ports.ack({ ...ack, id: packet.id, actorId: ACTOR }), true);
    await assert.rejects(asked, { message });
  }
  const asked = world.ports.native.capabilities();
  await settle();
  const [packet] = world.ports.read();
  world.switchAccount();
  assert.equal(world.ports.ack({ id: packet.id, actorId: ACTOR, ok: true, value: {} }), true);
  await assert.rejects(asked, { message: 'Original account changed' });
});

test('an unanswered request fails when its time runs out, and a late answer is refused', async (t) => {
  const world = portsWorld(t);
  await world.bind();
  const cases = [
    ['start', () => world.ports.withGesture('native:8', () => world.ports.native.start(BINDING)), 125000],
    ['setup.open', () => world.ports.openSetup(world.owner), 180000],
    ['heartbeat', () => world.ports.native.heartbeat(BINDING), 10000],
    ['stop', () => world.ports.native.stop(BINDING), 10000],
  ];
  for (const [type, ask, limit] of cases) {
    const outcome = ask();
    outcome.catch(() => {});
    await settle();
    const [packet] = world.ports.read();
    assert.equal(packet.type, type);
    const changes = world.changes;
    t.mock.timers.tick(limit - 1);
    await settle();
    assert.deepEqual(world.types(), [type], `${type} still waits`);
    t.mock.timers.tick(1);
    await assert.rejects(outcome, { message: 'Native recording outcome unconfirmed' }, type);
    assert.deepEqual(world.types(), []);
    assert.equal(world.changes, changes, 'a time-out is not a change');
    assert.equal(world.ports.ack({ id: packet.id, actorId: ACTOR, ok: true, value: {} }), false, type);
  }
});

test('only allocation, start and resume inside a gesture carry its id; the lease lives while its function runs', async (t) => {
  const world = portsWorld(t);
  await assert.rejects(world.ports.native.allocateSession({ scope: SCOPE }), { message: 'Use the native recording control' });
  assert.deepEqual(world.types(), []);

  const allocated = await world.bind();
  assert.deepEqual(allocated, { sessionId: RECORDING_ID });
  await assert.rejects(world.ports.native.start(BINDING), { message: 'Use the native recording control' });
  await assert.rejects(world.ports.withGesture('native:9', () => world.ports.native.start(BINDING), 'resume'),
    { message: 'Use the native recording control' }, 'a resume lease does not start');
  assert.deepEqual(world.types(), []);

  const running = world.ports.withGesture('native:9', async () => {
    world.queue(world.ports.native.pause(BINDING));
    return world.ports.native.resume(BINDING);
  }, 'resume');
  await assert.rejects(world.ports.withGesture('native:10', async () => {}), { message: 'Native recording gesture already in progress' });
  await settle();
  assert.deepEqual(world.ports.read().map((packet) => [packet.type, packet.nativeIntentId]),
    [['pause', null], ['resume', 'native:9']]);
  world.answer('resume', { state: 'recording' });
  assert.deepEqual(await running, { state: 'recording' });
  await assert.rejects(world.ports.native.resume(BINDING), { message: 'Use the native recording control' }, 'released');

  for (const [id, kind] of [['', 'start'], [7, 'start'], ['native:11', 'stop']]) {
    await assert.rejects(world.ports.withGesture(id, async () => {}, kind), { message: 'Native recording gesture already in progress' });
  }
  await assert.rejects(world.ports.withGesture('native:12', async () => {
    throw new Error('own failure');
  }), { message: 'own failure' });
  await world.ports.withGesture('native:13', async () => {});
});

test('controls need the exact binding; stop keeps it, a successful retire clears it', async (t) => {
  const world = portsWorld(t);
  await assert.rejects(world.ports.native.pause(BINDING), { message: 'Original native recording binding changed' });
  await world.bind();
  const reordered = { ...BINDING, scope: { resourceId: 'project:p-1', projectId: 'p-1', organizationId: '42', actorId: ACTOR } };
  for (const input of [{ ...BINDING, sessionId: 'other' }, { ...BINDING, scopeSha256: 'b'.repeat(64) },
    { ...BINDING, scope: { ...SCOPE, organizationId: 42 } }, { ...BINDING, scope: { ...SCOPE, extra: null } }]) {
    await assert.rejects(world.ports.native.heartbeat(input), { message: 'Original native recording binding changed' });
  }
  world.queue(world.ports.native.heartbeat(reordered));
  world.queue(world.ports.native.stop(BINDING));
  await settle();
  assert.deepEqual(world.types(), ['stop', 'heartbeat'], 'a stop waits for no account check');
  world.answer('stop', {});
  const retired = world.ports.native.retireSession(BINDING);
  await settle();
  world.answer('retire', { state: 'stopped' });
  assert.deepEqual(await retired, { state: 'stopped' });
  await assert.rejects(world.ports.native.stop(BINDING), { message: 'Original native recording binding changed' });
});

test('after an account change only stop and retire are read, and an allocation is undone', async (t) => {
  const world = portsWorld(t);
  await world.bind();
  world.queue(world.ports.native.pause(BINDING));
  world.queue(world.ports.native.stop(BINDING));
  await settle();
  world.switchAccount();
  assert.deepEqual(world.types(), ['stop']);
  world.queue(world.ports.native.retireSession(BINDING));
  await settle();
  assert.deepEqual(world.types(), ['stop', 'retire'], 'ending a recording stays possible');

  const other = portsWorld(t);
  const allocated = other.ports.withGesture('native:7', () => other.ports.native.allocateSession(
    { scope: SCOPE, scopeSha256: BINDING.scopeSha256, explicitUserGesture: true }));
  await settle();
  const [packet] = other.ports.read();
  other.switchAccount();
  other.ports.ack({ id: packet.id, actorId: ACTOR, ok: true, value: { sessionId: RECORDING_ID } });
  await assert.rejects(allocated, { message: 'Original account changed' });
  assert.deepEqual(other.ports.read().map((entry) => [entry.type, entry.actorId, entry.payload]),
    [['retire', ACTOR, BINDING]]);
  await assert.rejects(other.ports.native.stop(BINDING), { message: 'Original native recording binding changed' },
    'no binding was kept');
});

test('capture events reach the subscribers of the bound recording only', async (t) => {
  const world = portsWorld(t);
  const audio = { type: 'audio', sessionId: RECORDING_ID };
  const state = { type: 'state', sessionId: RECORDING_ID, state: 'recording' };
  assert.equal(world.ports.event(state), false, 'no binding yet');
  await world.bind();
  const seen = [];
  assert.equal(world.ports.event(audio), false, 'no audio subscriber');
  assert.equal(world.ports.event(state), true, 'a state event needs no subscriber');
  const remove = world.ports.native.subscribeAudio((packet) => seen.push(['first', packet.type]));
  world.ports.native.subscribeState((packet) => seen.push(['state', packet.type]));
  world.ports.native.subscribeAudio(() => {
    throw new Error('full');
  });
  world.ports.native.subscribeAudio((packet) => seen.push(['last', packet.type]));
  assert.equal(world.ports.event(audio), false, 'a throwing subscriber refuses the packet');
  assert.deepEqual(seen, [['first', 'audio']], 'those before it have run');
  assert.equal(world.ports.event({ type: 'audio_gap', sessionId: RECORDING_ID }), true);
  assert.equal(world.ports.event({ ...state, sessionId: 'other' }), false);
  remove();
  world.switchAccount();
  assert.equal(world.ports.event(audio), false, 'audio of another account');
  assert.equal(world.ports.event(state), true);
  assert.deepEqual(seen.slice(1), [['state', 'audio_gap'], ['state', 'state']]);
});

test('dispose fails what is pending and refuses everything after', async (t) => {
  const world = portsWorld(t);
  await world.bind();
  world.ports.native.subscribeState(() => {});
  const pending = world.ports.native.stop(BINDING);
  world.ports.dispose();
  await assert.rejects(pending, { message: 'Original Main closed' });
  assert.deepEqual(world.ports.read(), []);
  await assert.rejects(world.ports.native.stop(BINDING), { message: 'Original recording account unavailable' });
  assert.equal(world.ports.event({ type: 'state', sessionId: RECORDING_ID }), false);
});

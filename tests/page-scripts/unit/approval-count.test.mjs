// The approval count: read only during an activity, at most every 15 s, and
// unknown once older than 20 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules } from './load-page-scripts.mjs';
import { ACTOR, deferred, settle } from './fake-page.mjs';

const { TarnDesktopApprovalCount } = loadModules();
const NOW = 1_700_000_000_000;

// A count whose reads wait for the test to answer them.
function countWorld() {
  const world = { owner: { actorId: ACTOR }, reads: [], changes: 0 };
  const count = new TarnDesktopApprovalCount({
    owner: () => world.owner,
    isCurrent: (owner) => owner === world.owner,
    readReady: (owner) => {
      const read = deferred();
      world.reads.push({ owner, ...read });
      return read.promise;
    },
    onChange: () => {
      world.changes += 1;
    },
  });
  world.answer = (count, change = {}) => world.reads.at(-1).resolve({ version: 1, actorId: ACTOR, count, ...change });
  return { world, count };
}

const view = (snapshot) => ({ status: snapshot.status, count: snapshot.count });

test('construction needs the owner, current and read ports', () => {
  for (const missing of ['owner', 'isCurrent', 'readReady']) {
    const ports = { owner: () => null, isCurrent: () => false, readReady: async () => ({}), [missing]: 'no' };
    assert.throws(() => new TarnDesktopApprovalCount(ports), { message: 'Original approval count ports required.' });
  }
});

test('only an activity key of 1 to 200 characters starts a read', async () => {
  for (const [key, reads] of [['', 0], ['k'.repeat(201), 0], [null, 0], [7, 0], ['k'.repeat(200), 1], ['call:3:id', 1]]) {
    const { world, count } = countWorld();
    const ticked = count.tick(key);
    assert.equal(count.snapshot(world.owner).status, reads ? 'loading' : 'unavailable');
    await settle();
    assert.equal(world.reads.length, reads, String(key).slice(0, 20));
    if (reads) world.answer(1);
    await ticked;
  }
  // A bad key after a good one forgets everything kept.
  const { world, count } = countWorld();
  const reading = count.tick('call:3:id');
  await settle();
  world.answer(2);
  assert.equal((await reading).status, 'ready');
  assert.deepEqual(view(await count.tick('')), { status: 'unavailable', count: null });
  assert.deepEqual(view(count.snapshot(world.owner)), { status: 'unavailable', count: null });
});

test('ticks every 750 ms read once per 15 s and share the read in flight', async (t) => {
  t.mock.timers.enable({ apis: ['Date'], now: NOW });
  const { world, count } = countWorld();
  const first = count.tick('call:3:id');
  assert.equal(count.tick('call:3:id'), first, 'a tick during a read gives that read');
  await settle();
  world.answer(5);
  const ready = await first;
  assert.equal(JSON.stringify(ready), `{"version":1,"actorId":"${ACTOR}","status":"ready","count":5,"observedAt":${NOW}}`);
  let answered = 1;
  for (let at = 750; at <= 30000; at += 750) {
    t.mock.timers.tick(750);
    const pending = count.tick('call:3:id');
    await settle();
    if (world.reads.length > answered) {
      answered = world.reads.length;
      world.answer(6);
    }
    assert.equal((await pending).status, 'ready', `at ${at} ms the count stays visible`);
  }
  assert.equal(world.reads.length, 3, 'reads at 0, 15 s and 30 s');
});

test('a ready count turns unavailable after 20 s, or when observed more than 1 s ahead', async (t) => {
  t.mock.timers.enable({ apis: ['Date'], now: NOW });
  const { world, count } = countWorld();
  const reading = count.tick('meeting:rec');
  await settle();
  world.answer(3);
  await reading;
  t.mock.timers.tick(15000);
  count.tick('meeting:rec'); // the periodic re-read stays unanswered
  await settle();
  assert.equal(world.reads.length, 2);
  t.mock.timers.tick(5000);
  assert.deepEqual(view(count.snapshot(world.owner)), { status: 'ready', count: 3 }, 'exactly 20000 ms old');
  t.mock.timers.tick(1);
  assert.deepEqual(view(count.snapshot(world.owner)), { status: 'unavailable', count: null }, '20001 ms old');

  // The clock set back: the count now lies in the future.
  const later = countWorld();
  const again = later.count.tick('meeting:rec');
  await settle();
  later.world.answer(3);
  await again;
  t.mock.timers.setTime(NOW + 20001 - 1000);
  assert.equal(later.count.snapshot(later.world.owner).status, 'ready', '1000 ms ahead');
  t.mock.timers.setTime(NOW + 20001 - 1001);
  assert.equal(later.count.snapshot(later.world.owner).status, 'unavailable', '1001 ms ahead');
});

test('a malformed or failed read makes the count unavailable', async () => {
  const replies = [
    ['101', (world) => world.answer(101)],
    ['-1', (world) => world.answer(-1)],
    ['2.5', (world) => world.answer(2.5)],
    ['text', (world) => world.answer('4')],
    ['another account', (world) => world.answer(1, { actorId: 'someone-else' })],
    ['version 2', (world) => world.answer(1, { version: 2 })],
    ['no object', (world) => world.reads.at(-1).resolve(4)],
    ['rejected', (world) => world.reads.at(-1).reject(new Error('offline'))],
    ...['version', 'actorId', 'count'].map((key) => [`${key} getter throws`, (world) => {
      const reply = { version: 1, actorId: ACTOR, count: 1 };
      Object.defineProperty(reply, key, { get() { throw new Error('hostile'); } });
      world.reads.at(-1).resolve(reply);
    }]),
    ['proxy that throws', (world) => world.reads.at(-1).resolve(new Proxy({}, { get() { throw new Error('hostile'); } }))],
  ];
  for (const [name, reply] of replies) {
    const { world, count } = countWorld();
    const reading = count.tick('call:1:id');
    await settle();
    reply(world);
    assert.deepEqual(view(await reading), { status: 'unavailable', count: null }, name);
  }
});

test('an invalidation drops the read in flight and the next tick reads again at once', async () => {
  const { world, count } = countWorld();
  const first = count.tick('call:1:id');
  await settle();
  count.invalidate();
  const second = count.tick('call:1:id');
  assert.notEqual(second, first);
  assert.equal(count.snapshot(world.owner).status, 'loading', 'a fresh read shows loading first');
  world.reads[0].resolve({ version: 1, actorId: ACTOR, count: 9 });
  await first;
  assert.equal(count.snapshot(world.owner).status, 'loading', 'the late answer is ignored');
  await settle();
  world.answer(1);
  assert.deepEqual(view(await second), { status: 'ready', count: 1 });
  assert.equal(world.reads.length, 2);
});

test('a new owner or a new activity starts over; a dispose ends the count', async () => {
  const { world, count } = countWorld();
  const reading = count.tick('call:1:id');
  await settle();
  world.answer(2);
  await reading;
  const changes = world.changes;
  count.tick('call:2:id');
  assert.equal(count.snapshot(world.owner).status, 'loading');
  assert.ok(world.changes > changes);
  const before = world.owner;
  world.owner = { actorId: ACTOR };
  assert.equal(count.snapshot(before).status, 'unavailable', 'a replaced owner sees nothing');
  assert.equal(count.snapshot(world.owner).status, 'unavailable', 'nor the new one before its tick');

  count.dispose();
  const after = await count.tick('call:2:id');
  assert.equal(JSON.stringify(after), '{"version":1,"actorId":null,"status":"unavailable","count":null}');
  assert.equal(count.snapshot(world.owner).status, 'unavailable');
});

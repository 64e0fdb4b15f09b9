import { describe, expect, it } from 'vitest';
import type { DeviceStore } from '../store/deviceStore';
import { harness, T0 } from '../store/testSupport';
import { out } from './outbound';

const HELLO = { t: 'hello', app: 'Demo', platform: 'ios', device: 'Sim' };
const DEV = '00000000-0000-4000-8000-000000000001';

async function withDevice(records: unknown[]) {
  const h = harness();
  await h.store.start();
  h.msg('c1', HELLO);
  for (const r of records) h.msg('c1', typeof r === 'string' ? r : (r as object));
  return h;
}

/** What the store shows apart from the two lines of the hello. */
const appLogs = (s: DeviceStore) => s.logs.slice(1).map((l) => ({ level: l.level, message: l.message, date: l.date, source: l.source }));

type Case = [string, unknown[], (s: DeviceStore, sent: [string, string][]) => void];

const inbound: Case[] = [
  ['log with defaults, ts 0 dated at receipt', [{ t: 'log', msg: 'hi', ts: 0 }], (s) =>
    expect(appLogs(s)).toEqual([{ level: 'log', message: 'hi', date: T0, source: undefined }])],
  ['log with ts -5 dated at receipt, a plausible ts kept', [{ t: 'log', ts: -5 }, { t: 'log', level: 'warn', ts: T0 - 1000 }], (s) =>
    expect(appLogs(s).map((l) => [l.level, l.date])).toEqual([['log', T0], ['warn', T0 - 1000]])],
  ['a ts more than a year away counts as missing', [{ t: 'log', ts: 1 }, { t: 'layout', ts: T0 + 400 * 86400000 }], (s) => {
    expect(s.logs[1].date).toBe(T0);
    expect(s.layouts.get(DEV)!.date).toBe(T0);
  }],
  ['result: missing ok is info, false/0/null are errors', [
    { t: 'result', name: 'reload' }, { t: 'result', name: 'a', ok: false, msg: 'boom' }, { t: 'result', name: 'b', ok: 0 }, { t: 'result', name: 'c', ok: null },
  ], (s) => expect(appLogs(s).map((l) => `${l.level} ${l.message}`)).toEqual(['info ▸ reload', 'error ▸ a: boom', 'error ▸ b', 'error ▸ c'])],
  ['nlog entries: levels mapped, tag prefixed, snapshot time', [{ t: 'nlog', entries: [
    { level: 'fault', tag: 'T', msg: 'x', ts: T0 - 5 }, { level: 'verbose', msg: 'y' }, { level: 'weird', msg: 'z' }, null, 3,
  ] }], (s) => expect(appLogs(s)).toEqual([
    { level: 'error', message: '[T] x', date: T0 - 5, source: 'native' },
    { level: 'debug', message: 'y', date: T0, source: 'native' },
    { level: 'info', message: 'z', date: T0, source: 'native' },
  ])],
  ['error defaults', [{ t: 'error', msg: 'bad' }], (s) =>
    expect(s.errors[0]).toMatchObject({ kind: 'error', name: 'Error', message: 'bad', stack: '', date: T0, device: DEV })],
  ['net.start: method upper-cased, string-map headers, GraphQL name', [{
    t: 'net.start', id: '1', method: 'post', url: 'https://a.test/x', headers: { A: 42, B: null, C: { b: 1, a: [2] }, D: true },
    body: '{"query":"query GetUser { me }"}', ts: 0,
  }], (s) => {
    const r = s.requests[0];
    expect(r).toMatchObject({ id: `${DEV}:1`, method: 'POST', started: T0, done: false, operation: 'GetUser', responseBody: '' });
    expect({ ...r.requestHeaders }).toEqual({ A: '42', B: 'null', C: '{\n  "a": [\n    2\n  ],\n  "b": 1\n}', D: 'true' });
    expect(r.rule).toBeUndefined();
  }],
  ['net.end completes the newest request with the id; unknown ids change nothing', [
    { t: 'net.start', id: '1', url: 'old' }, { t: 'net.start', id: '1', url: 'new', action: 'mock' },
    { t: 'net.end', id: '1', status: 201, ms: 12, size: 5, body: 'hello', error: '' }, { t: 'net.end', id: '9', status: 500 },
  ], (s) => {
    expect(s.requests.map((r) => [r.url, r.done, r.status])).toEqual([['old', false, undefined], ['new', true, 201]]);
    expect(s.requests[1]).toMatchObject({ durationMs: 12, size: 5, responseBody: 'hello', rule: 'mock' });
    expect(s.requests[1].error).toBeUndefined();
  }],
  ['net.update replaces only what it carries; headers:null empties them', [
    { t: 'net.start', id: '1', method: 'get', headers: { a: 'b' }, body: '{"operationName":"Op"}' },
    { t: 'net.update', id: '1', body: 'later', headers: null }, { t: 'net.end', id: '1', error: 'cut' }, { t: 'net.update', id: '1', method: 'put' },
  ], (s) => {
    expect(s.requests[0]).toMatchObject({ method: 'PUT', requestBody: 'later', operation: 'Op', error: 'cut', done: true });
    expect(Object.keys(s.requests[0].requestHeaders)).toEqual([]);
  }],
  ['bp.hit: method case kept, header text, pretty JSON response, same key replaces', [
    { t: 'bp.hit', id: 'r', request: { method: 'post', headers: { b: '2', a: 1 } }, response: { body: '{"z":1,"a":2}' } },
    { t: 'bp.hit', id: 'r', phase: 'response', response: 'x' }, { t: 'bp.hit', id: 'r', request: { url: 'u2' } },
  ], (s) => {
    expect(s.breaks.map((b) => b.key)).toEqual([`${DEV}:r:response`, `${DEV}:r:request`]);
    expect(s.breaks[0]).toMatchObject({ method: 'GET', status: 200, responseBody: '' });
    expect(s.breaks[1].url).toBe('u2');
  }],
  ['bp.hit fields', [{ t: 'bp.hit', id: 'r', request: { method: 'post', headers: { b: '2', a: 1 } }, response: { status: 404, body: '{"z":1,"a":2}' } }], (s) =>
    expect(s.breaks[0]).toMatchObject({ requestId: 'r', phase: 'request', method: 'post', requestHeaders: 'a: 1\nb: 2', status: 404, responseBody: '{"z":1,"a":2}' })],
  ['ws: frame without size counts characters, OUT is in, connecting becomes open', [
    { t: 'ws.open', id: 'w', url: 'wss://x' }, { t: 'ws.frame', id: 'w', dir: 'OUT', data: 'hello' }, { t: 'ws.frame', id: 'nope', dir: 'out', data: 'q', size: 9 },
  ], (s) => {
    expect(s.sockets).toEqual([{ id: `${DEV}:w`, device: DEV, url: 'wss://x', opened: T0, state: 'open', frames: 1, bytes: 5 }]);
    expect(s.wsFrames.map((f) => [f.socket, f.dir, f.size])).toEqual([[`${DEV}:w`, 'in', 5], [`${DEV}:nope`, 'out', 9]]);
  }],
  ['ws.state keeps code unless given, never creates a socket', [
    { t: 'ws.open', id: 'w' }, { t: 'ws.state', id: 'w', state: 'closed', code: 1000, reason: 'bye' }, { t: 'ws.state', id: 'w', state: 'x', reason: '' }, { t: 'ws.state', id: 'v', state: 'open' },
  ], (s) => expect(s.sockets).toMatchObject([{ state: 'x', code: 1000, reason: 'bye' }])],
  ['state then state.patch by the path rules', [
    { t: 'state', name: 's', value: { a: [1, 2] } },
    { t: 'state.patch', name: 's', ops: [{ p: ['a', '2'], v: 3 }, { p: ['a', '5'], v: 9 }, { p: ['b', 'c'], v: 1 }, { p: ['a', '0'], d: true }, { p: ['a', 'x'], v: 0 }, 7] },
  ], (s) => expect(s.states.get(DEV)!.get('s')).toEqual({ a: [2, 3], b: { c: 1 } })],
  ['state.patch refuses prototype paths', [
    { t: 'state', name: 's', value: {} },
    { t: 'state.patch', name: 's', ops: [{ p: ['__proto__', 'polluted'], v: 1 }, { p: ['constructor', 'prototype', 'x'], v: 1 }, { p: ['ok'], v: 1 }] },
  ], (s) => {
    expect(s.states.get(DEV)!.get('s')).toEqual({ ok: 1 });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  }],
  ['state.patch without a state asks for state.refresh each time', [
    { t: 'state.patch', name: 's', ops: [{ p: ['x'], v: 1 }] }, { t: 'state.patch', name: 's', ops: [] },
  ], (s, sent) => {
    expect(sent.filter(([, t]) => t === '{"t":"state.refresh"}')).toHaveLength(2);
    expect(s.states.size).toBe(0);
  }],
  ['redux.action changes and defaults', [{ t: 'redux.action', action: { type: 'inc' }, diff: [{ p: ['a', 1], o: 1, v: 2 }, { p: ['b'], d: 1 }, 'x'], more: 1 }, { t: 'redux.action', action: 'x' }], (s) => {
    expect(s.actions[0]).toMatchObject({ store: 'redux', type: 'inc', ms: 0, truncated: true, changes: [{ id: 0, path: 'a.1', old: 1, value: 2 }, { id: 1, path: 'b', removed: true }] });
    expect('value' in s.actions[0].changes[1]).toBe(false);
    expect(s.actions[1]).toMatchObject({ type: '?', action: 'x', truncated: false });
  }],
  ['perf parts', [{ t: 'perf', jsFps: null }, { t: 'perf', jsFps: 60, heapUsed: 2097152, native: { cpu: 5, ramMB: 'x' }, renders: [{ name: 'A', count: 2, ms: 3 }, { count: 1 }] }, { t: 'perf', renders: [{ name: 'A', count: 1 }] }], (s) => {
    expect(s.perfJS.get(DEV)).toEqual([{ date: T0, jsFps: 0, jsLag: 0, commits: 0, renderMs: 0 }, { date: T0, jsFps: 60, jsLag: 0, commits: 0, renderMs: 0, heapMB: 2 }]);
    expect(s.perfNative.get(DEV)).toEqual([{ date: T0, cpu: 5, fromApp: true }]);
    expect(s.renderStats.get(DEV)!.get('A')).toEqual({ name: 'A', count: 3, ms: 3 });
    expect(s.nativeInApp.has(DEV)).toBe(true);
    expect(s.perfNote).toBe('Measured inside the app by the native module.');
  }],
  ['plugins: redeclared in place, rows, data, clear', [
    { t: 'plugin', id: 'p', columns: ['a', 1, 'b'], actions: [{ name: 'go', arg: 1 }, { title: 'x' }] }, { t: 'plugin', id: 'q' }, { t: 'plugin', id: 'p', title: 'P' },
    { t: 'plugin.event', id: 'p', row: { a: 1 } }, { t: 'plugin.data', id: 'p', value: [1] }, { t: 'plugin.event', id: 'q' }, { t: 'plugin.clear', id: 'q' },
  ], (s) => {
    expect(s.plugins.get(DEV)!.map((p) => [p.id, p.title])).toEqual([['p', 'P'], ['q', 'q']]);
    expect(s.pluginEvents.get(DEV)!.get('p')!.map((r) => r.row)).toEqual([{ a: 1 }]);
    expect(s.pluginEvents.get(DEV)!.get('q')).toEqual([]);
    expect(s.pluginData.get(DEV)!.get('p')).toEqual([1]);
  }],
  ['plugin columns and actions', [{ t: 'plugin', id: 'p', columns: ['a', 1, 'b'], actions: [{ name: 'go', arg: 1 }, { title: 'x' }] }], (s) =>
    expect(s.plugins.get(DEV)![0]).toEqual({ id: 'p', title: 'p', icon: '', columns: ['a', 'b'], actions: [{ name: 'go', title: 'go', needsArg: true }] })],
  ['storage and names that are prototype keys', [{ t: 'storage', name: '__proto__', items: { constructor: 1, k: 'v' } }], (s) => {
    expect({ ...s.storages.get(DEV)!.get('__proto__') }).toEqual({ constructor: '1', k: 'v' });
    expect(Object.getPrototypeOf({})).toBe(Object.prototype);
  }],
  ['cache: cache time, file time, kinds and ids', [{ t: 'cache', ts: -5, total: 3, roots: [{ id: 'r', size: 10 }, { name: 'no id' }], files: [{ root: 'r', path: 'a.png', kind: 'image', mtime: 1000 }, { root: 'r' }] }], (s) =>
    expect(s.caches.get(DEV)).toEqual({
      roots: [{ id: 'r', name: 'r', path: '', size: 10, count: 0 }],
      files: [{ id: 'r/a.png', root: 'r', path: 'a.png', size: 0, modified: 1000, kind: 'image', owner: '' }],
      total: 3, error: '', date: T0,
    })],
  ['cache with ts 0 is dated at receipt; a plausible negative offset is kept', [{ t: 'cache', ts: 0 }], (s) => expect(s.caches.get(DEV)!.date).toBe(T0)],
  ['cache.file is kept per device', [{ t: 'cache.file', root: 'r', path: 'a', mime: 'image/png', data: 'AA==' }], (s) =>
    expect(s.cachePreviews.get(DEV)!.get('r/a')).toEqual({ id: 'r/a', root: 'r', path: 'a', mime: 'image/png', size: 0, data: 'AA==', error: '' })],
  ['db.list and db.result', [
    { t: 'db.list', databases: [{ name: 'main', kind: 'sqlite', tables: ['a', 3] }] },
    { t: 'db.result', id: 'q1', columns: ['a'], rows: [[1], 'x', null] }, { t: 'db.result', id: '' },
  ], (s) => {
    expect(s.databases.get(DEV)).toEqual([{ name: 'main', kind: 'sqlite', tables: ['a', '3'], error: '' }]);
    expect(s.dbResults.get('q1')).toEqual({ id: 'q1', name: '', columns: ['a'], rows: [[1]], total: 1, truncated: false, error: '', ms: 0 });
    expect(s.dbResults.size).toBe(1);
  }],
  ['layout nodes are normalised', [{ t: 'layout', ts: T0 - 1, screen: { width: 390 }, nodes: 2, root: { id: 'r', children: [{ id: 'c', host: 1, props: [1], style: null, text: '', frame: [0, 0, 10, 'x'] }, 5] } }], (s) =>
    expect(s.layouts.get(DEV)).toEqual({
      screen: { width: 390, height: 0, scale: 1 }, nodes: 2, error: '', date: T0 - 1,
      root: { id: 'r', name: '?', host: false, props: {}, children: [{ id: 'c', name: '?', host: true, props: {}, children: [] }] },
    })],
  ['nav, nav.event, query.list, analytics, commands, nlog.status', [
    { t: 'nav', routes: [{ name: 'Home', focused: true, children: [{ key: 'k' }] }], path: ['Root', 'Home'] },
    { t: 'nav.event', from: 'A', to: 'B' }, { t: 'query.list', queries: [{ hash: 'h', stale: 1 }] },
    { t: 'analytics', name: 'open' }, { t: 'commands', list: [{ name: 'x' }, { title: 'no name' }] }, { t: 'nlog.status', running: 1, error: 'e' },
  ], (s) => {
    expect(s.navs.get(DEV)!.routes[0]).toEqual({ key: '', name: 'Home', params: null, focused: true, navigator: 'stack', children: [{ key: 'k', name: '', params: null, focused: false, navigator: 'stack', children: [] }] });
    expect(s.navEvents[0]).toMatchObject({ from: 'A', to: 'B', date: T0 });
    expect(s.queries.get(DEV)).toMatchObject({ total: 1, queries: [{ hash: 'h', stale: true, observers: 0, updatedAt: 0, key: null }] });
    expect(s.analytics[0]).toMatchObject({ provider: '?', kind: 'event', name: 'open', params: null });
    expect(s.commands.get(DEV)).toEqual([{ name: 'x', title: 'x', needsArg: false }]);
    expect(s.nativeLogs.get(DEV)).toEqual({ running: true, error: 'e' });
  }],
  ['records that are not objects or name no type are dropped', ['not json', '[1]', 'null', '"x"', { t: 'nope' }, { t: 5, msg: 'x' }, { t: 'net.end' }, { msg: 'no t' }], (s) => {
    expect(s.logs).toHaveLength(1);
    expect(s.requests).toHaveLength(0);
  }],
];

describe('inbound records', () => {
  it.each(inbound)('%s', async (_name, records, check) => {
    const h = await withDevice(records);
    check(h.store, h.bridge.sent());
  });

  it('ignores records before hello and files after it', async () => {
    const h = harness();
    await h.store.start();
    h.msg('c1', { t: 'log', msg: 'early' });
    h.msg('c1', HELLO);
    h.msg('c1', { t: 'log', msg: 'late' });
    expect(h.store.logs.map((l) => l.message)).toEqual(['▸ connected', 'late']);
  });

  it('scopes sender ids by device', async () => {
    const h = await withDevice([{ t: 'net.start', id: '1' }]);
    h.msg('c2', { ...HELLO, device: 'Other' });
    h.msg('c2', { t: 'net.start', id: '1' });
    h.msg('c2', { t: 'net.end', id: '1', status: 200 });
    expect(h.store.requests.map((r) => [r.id.endsWith(':1'), r.done])).toEqual([[true, false], [true, true]]);
    expect(new Set(h.store.requests.map((r) => r.device)).size).toBe(2);
  });

  it('takes hello fields and the secure flag into the device', async () => {
    const h = harness();
    await h.store.start();
    h.msg('c1', { t: 'hello', platform: 'android', os: '14', rn: '0.74' }, false);
    h.msg('c2', { t: 'hello', platform: 'android', sdk: 'kmp' });
    expect(h.store.devices).toEqual([{ id: DEV, key: 'App|android|', app: 'App', platform: 'android', os: '14', model: '', rn: '0.74', sdk: 'kmp', connected: true, secure: true }]);
    expect(h.store.logs.map((l) => `${l.level} ${l.message}`)).toEqual([
      'info ▸ connected',
      'warn ▸ This app uses an old Vantrix SDK without encryption. Update the SDK: unencrypted connections will stop working in a future version.',
      'info ▸ connected',
    ]);
  });
});

describe('outbound builders', () => {
  const cases: [string, string][] = [
    [out.rules([{ id: 'r1', enabled: false, method: '*', url: '/api/*', action: 'mock', status: 200, headers: { A: 'b' }, body: '{}', delayMs: 0, onRequest: true, onResponse: false, error: 'e' }]),
      '{"t":"rules","list":[{"id":"r1","enabled":false,"method":"*","url":"/api/*","action":"mock","status":200,"headers":{"A":"b"},"body":"{}","delayMs":0,"onRequest":true,"onResponse":false,"error":"e"}]}'],
    [out.rules([]), '{"t":"rules","list":[]}'],
    [out.netRepeat('POST', 'u', { a: '1' }, 'b'), '{"t":"net.repeat","method":"POST","url":"u","headers":{"a":"1"},"body":"b"}'],
    [out.bpResume('r', 'request', { abort: true }), '{"t":"bp.resume","id":"r","phase":"request","abort":true}'],
    [out.bpResume('r', 'request', { request: { method: 'GET', url: 'u', headers: {}, body: '' } }), '{"t":"bp.resume","id":"r","phase":"request","request":{"method":"GET","url":"u","headers":{},"body":""}}'],
    [out.bpResume('r', 'response', { response: { status: 201, headers: { x: 'y' }, body: 'b' } }), '{"t":"bp.resume","id":"r","phase":"response","response":{"status":201,"headers":{"x":"y"},"body":"b"}}'],
    [out.run('vantrix.reload'), '{"t":"run","name":"vantrix.reload","arg":""}'],
    [out.run('vantrix.openURL', 'https://x'), '{"t":"run","name":"vantrix.openURL","arg":"https://x"}'],
    [out.stateRefresh(), '{"t":"state.refresh"}'],
    [out.dispatch('main', { type: 'x', n: [1] }), '{"t":"dispatch","name":"main","action":{"type":"x","n":[1]}}'],
    [out.storageRefresh(), '{"t":"storage.refresh"}'],
    [out.storageSet('s', 'k', 'v'), '{"t":"storage.set","name":"s","key":"k","value":"v"}'],
    [out.storageRemove('s', 'k'), '{"t":"storage.remove","name":"s","key":"k"}'],
    [out.cacheRefresh(), '{"t":"cache.refresh"}'],
    [out.cacheRead('r', 'p'), '{"t":"cache.read","root":"r","path":"p"}'],
    [out.cacheDelete('r', ''), '{"t":"cache.delete","root":"r","path":""}'],
    [out.layoutRefresh(), '{"t":"layout.refresh"}'],
    [out.layoutHighlight(null), '{"t":"layout.highlight","id":null}'],
    [out.layoutHighlight('n1'), '{"t":"layout.highlight","id":"n1"}'],
    [out.dbRefresh(), '{"t":"db.refresh"}'],
    [out.dbQuery('main', 'select 1', 'q3'), '{"t":"db.query","name":"main","sql":"select 1","id":"q3"}'],
    [out.navRefresh(), '{"t":"nav.refresh"}'],
    [out.navNavigate('Home'), '{"t":"nav.navigate","name":"Home"}'],
    [out.navNavigate('Home', { id: 1 }), '{"t":"nav.navigate","name":"Home","params":{"id":1}}'],
    [out.navBack(), '{"t":"nav.back"}'],
    [out.queryRefresh(), '{"t":"query.refresh"}'],
    [out.queryAction('invalidateAll'), '{"t":"query.action","action":"invalidateAll","hash":""}'],
    [out.queryAction('refetch', 'h'), '{"t":"query.action","action":"refetch","hash":"h"}'],
    [out.nlogStart(), '{"t":"nlog.start"}'],
    [out.nlogStop(), '{"t":"nlog.stop"}'],
    [out.push('{"a":1}'), '{"t":"push","payload":"{\\"a\\":1}"}'],
    [out.deeplink('app://x'), '{"t":"deeplink","url":"app://x"}'],
    [out.perfStart(), '{"t":"perf.start"}'],
    [out.perfStop(), '{"t":"perf.stop"}'],
    [out.pluginRun('p', 'go'), '{"t":"plugin.run","id":"p","name":"go","arg":""}'],
  ];
  it.each(cases)('%s', (got, want) => expect(got).toBe(want));
});

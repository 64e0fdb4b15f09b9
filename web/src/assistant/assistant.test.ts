import { describe, expect, it } from 'vitest';
import type { RequestEntry } from '../protocol/types';
import { FakeBridge, harness, T0 } from '../store/testSupport';
import { answerRequest, startAssistantChain } from './chain';
import { endpointUrl, HISTORY_CAP, loadHistory, loadMcpSettings, McpStore } from './mcp';
import { clipText, redactHeaders, redactText, redactUrl, redactValue } from './redact';
import { handleRpc, type RpcDeps } from './rpc';
import { connectSnippets, maskedSnippet, maskedToken } from './snippets';
import { lastOf, readLimit, toolNames } from './tools';

function memoryStorage(init: Record<string, string> = {}) {
  const data = new Map(Object.entries(init));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

const HELLO = { t: 'hello', app: 'Shop', platform: 'ios', device: 'iPhone 15' };

function request(over: Partial<RequestEntry>): RequestEntry {
  return {
    id: 'd:1', device: 'd', method: 'GET', url: 'https://api.test/a', started: T0,
    requestHeaders: {}, requestBody: '', responseHeaders: {}, responseBody: '', done: true, ...over,
  };
}

/** A started store with one connected app, the assistant settings in memory and a fixed clock. */
async function setup(redact = true) {
  const h = harness();
  await h.store.start();
  h.msg('c1', HELLO);
  h.frame();
  const dev = h.store.devices[0].id;
  const settings = new McpStore(memoryStorage({ 'vantrix.mcp': JSON.stringify({ redact }) }));
  const store = h.store;
  let tick = 0;
  const deps: RpcDeps = { store, settings, now: () => T0, clock: () => (tick += 2.4), uuid: () => 'rule-1' };
  const call = (name: string, args?: unknown) =>
    handleRpc({ jsonrpc: '2.0', id: 7, method: 'tools/call', params: { name, arguments: args } }, deps) as {
      result: { content: { text: string }[]; structuredContent?: unknown; isError?: boolean };
    };
  const value = (name: string, args?: unknown) => {
    const r = call(name, args).result;
    expect(r.isError).toBeUndefined();
    return r.structuredContent as any;
  };
  return { h, dev, settings, deps, call, value };
}

describe('redaction', () => {
  it.each([
    ['form body: the token value only', 'a=1&token=abc.def&b=2', 'a=1&token=[redacted]&b=2'],
    ['password= in free text, case ignored', 'login PassWord=hunter2 ok', 'login PassWord=[redacted] ok'],
    ['Bearer keeps its word and spaces', 'Authorization: Bearer  eyJ.a-b_c', 'Authorization: Bearer  [redacted]'],
    ['bearer in lower case is not a credential', 'bearer abc', 'bearer abc'],
    ['JSON comes back compact, secrets masked', '{ "user": "a", "password": "x", "n": 1 }', '{"user":"a","password":"[redacted]","n":1}'],
    ['a secret key holding an object is descended into', '{"auth":{"author":"x","ok":true,"list":[{"pin":1234}]}}', '{"auth":{"author":"[redacted]","ok":true,"list":[{"pin":"[redacted]"}]}}'],
    ['booleans and null under a secret key stay', '{"token":null,"session":false}', '{"token":null,"session":false}'],
    ['empty text stays', '', ''],
  ])('%s', (_, input, expected) => {
    expect(redactText(input)).toBe(expected);
  });

  it('masks only the secret header names', () => {
    expect(redactHeaders({ Cookie: 'a=1', 'X-Trace-Id': 't', authorization: 'Basic x', 'x-authorization-hint': 'h' })).toEqual({
      Cookie: '[redacted]', 'X-Trace-Id': 't', authorization: '[redacted]', 'x-authorization-hint': 'h',
    });
  });

  it.each([
    ['secret parameter re-serialised', 'https://a.test/p?api_key=K&x=1&api_key=L', 'https://a.test/p?api_key=%5Bredacted%5D&x=1'],
    ['nothing secret: the parser\'s form', 'HTTPS://A.test/p?x=1', 'https://a.test/p?x=1'],
    ['a relative URL is masked as text', '/api?token=abc&x=1', '/api?token=[redacted]&x=1'],
  ])('URL: %s', (_, input, expected) => {
    expect(redactUrl(input)).toBe(expected);
  });

  it('values: arrays element by element, numbers under secret keys', () => {
    expect(redactValue([{ cvv: 123, name: 'n' }, 'token'])).toEqual([{ cvv: '[redacted]', name: 'n' }, 'token']);
  });
});

describe('clipping', () => {
  it.each([
    ['20,000 stay', 'a'.repeat(20000), 'a'.repeat(20000)],
    ['20,001 lose one', 'a'.repeat(20001), `${'a'.repeat(20000)}… [1 more characters]`],
    ['a cut inside a surrogate pair stops before it', `${'a'.repeat(19999)}😀b`, `${'a'.repeat(19999)}… [3 more characters]`],
  ])('%s', (_, input, expected) => {
    expect(clipText(input)).toBe(expected);
  });
});

describe('limits', () => {
  it.each([
    [undefined, 100], [0, 100], [-5, 100], ['x', 100], [2.9, 2], ['7', 7], [5000, 1000], [0.5, 0], [Infinity, 100], [true, 100],
  ])('limit %s gives %s', (arg, expected) => {
    expect(readLimit(arg, 100, 1000)).toBe(expected);
  });

  it('takes the newest entries, none for 0', () => {
    expect(lastOf([1, 2, 3], 2)).toEqual([2, 3]);
    expect(lastOf([1, 2, 3], 0)).toEqual([]);
  });
});

describe('settings store', () => {
  it('lays stored members over the defaults and writes every change', () => {
    const a = loadMcpSettings(null);
    expect(a).toMatchObject({ enabled: false, port: 9798, redact: true });
    expect(a.token).toMatch(/^[0-9a-f]{48}$/);
    expect(loadMcpSettings(null).token).not.toBe(a.token);
    expect(loadMcpSettings('{"enabled":true,"token":"t"}')).toMatchObject({ enabled: true, port: 9798, token: 't' });
    expect(loadMcpSettings('[1]').port).toBe(9798);
    const mem = memoryStorage();
    const s = new McpStore(mem);
    let seen = 0;
    s.subscribe(() => (seen = s.version));
    s.update({ port: 9900 });
    expect(JSON.parse(mem.data.get('vantrix.mcp')!)).toMatchObject({ port: 9900, enabled: false });
    expect(seen).toBe(1);
    expect(endpointUrl(s.settings)).toBe('http://127.0.0.1:9900/mcp');
  });

  it('keeps the newest 200 calls and clears them', () => {
    expect(loadHistory('{"a":1}')).toEqual([]);
    const mem = memoryStorage();
    const s = new McpStore(mem);
    for (let i = 0; i < HISTORY_CAP + 5; i++) s.addCallRecord({ id: i, date: i, tool: 't', args: '{}', ok: true, ms: 0 });
    expect(s.history).toHaveLength(HISTORY_CAP);
    expect(s.history[0].id).toBe(HISTORY_CAP + 4);
    expect(JSON.parse(mem.data.get('vantrix.mcp.history')!)).toHaveLength(HISTORY_CAP);
    s.clearHistory();
    expect([s.history, mem.data.has('vantrix.mcp.history')]).toEqual([[], false]);
  });

  it('survives a storage that refuses writes', () => {
    const s = new McpStore({ getItem: () => null, setItem: () => { throw new Error('full'); }, removeItem: () => { throw new Error('x'); } });
    s.update({ redact: false });
    s.clearHistory();
    expect(s.settings.redact).toBe(false);
  });
});

describe('JSON-RPC', () => {
  it('answers the protocol methods', async () => {
    const { deps } = await setup();
    const rpc = (m: object) => handleRpc({ jsonrpc: '2.0', ...m }, deps);
    expect(rpc({ method: 'ping' })).toBeNull();
    expect(rpc({ id: null, method: 'ping' })).toBeNull();
    expect(rpc({ id: 1, method: 'ping' })).toEqual({ jsonrpc: '2.0', id: 1, result: {} });
    expect((rpc({ id: 2, method: 'initialize', params: { protocolVersion: '2024-11-05' } }) as any).result.protocolVersion).toBe('2024-11-05');
    expect(rpc({ id: 3, method: 'initialize' })).toEqual({
      jsonrpc: '2.0', id: 3,
      result: {
        protocolVersion: '2025-06-18',
        capabilities: { tools: { listChanged: false } },
        serverInfo: { name: 'vantrix', title: 'Vantrix', version: '0.5.0' },
        instructions: 'Vantrix is a debugger connected to a running mobile app. Read logs, network traffic, errors, state and storage, and create mock, delay or failure rules for requests.',
      },
    });
    expect(rpc({ id: 4, method: 'resources/list' })).toEqual({ jsonrpc: '2.0', id: 4, result: { resources: [] } });
    expect(rpc({ id: 5, method: 'notifications/initialized' })).toEqual({
      jsonrpc: '2.0', id: 5, error: { code: -32601, message: 'Method not found: notifications/initialized' },
    });
    expect((rpc({ id: 6, method: 'tools/list' }) as any).result.tools.map((t: any) => t.name)).toEqual(toolNames);
    expect(toolNames).toHaveLength(13);
  });

  it('records calls of known tools only', async () => {
    const { call, settings, deps } = await setup();
    expect(handleRpc({ id: 9, method: 'tools/call', params: { name: 'nope' } }, deps)).toEqual({
      jsonrpc: '2.0', id: 9, error: { code: -32602, message: 'Unknown tool nope' },
    });
    expect(settings.history).toEqual([]);
    const r = call('get_request').result;
    expect(r).toEqual({ content: [{ type: 'text', text: 'No request with id undefined' }], isError: true });
    expect(settings.history[0]).toMatchObject({ tool: 'get_request', args: '{}', ok: false, ms: 2, date: T0 });
    const devices = call('list_devices').result;
    expect(devices.structuredContent).toEqual({ items: JSON.parse(devices.content[0].text) });
    expect(devices.content[0].text).toContain('\n  {\n    "id"');
  });

  it('turns a failure outside the tools into the -32603 answer', () => {
    const boom = () => {
      throw new TypeError('bad');
    };
    expect(answerRequest({ id: 4 }, boom)).toEqual({ jsonrpc: '2.0', id: 4, error: { code: -32603, message: 'TypeError: bad' } });
    expect(answerRequest({}, boom)).toMatchObject({ id: null });
    expect(answerRequest({ method: 'x' }, () => null)).toBeNull();
  });
});

describe('tools', () => {
  it('lists devices, logs and errors newest last, filtered and redacted', async () => {
    const { value, h, dev } = await setup();
    expect(value('list_devices')).toEqual({
      items: [{ id: dev, app: 'Shop', platform: 'ios', os: '', model: 'iPhone 15', reactNative: null, sdk: '', connected: true }],
    });
    h.store.logs = [
      { id: 1, device: dev, date: T0, level: 'info', message: 'start token=abc' },
      { id: 2, device: dev, date: T0 + 1, level: 'error', message: 'Failed', source: 'native' },
      { id: 3, device: 'other', date: T0 + 2, level: 'error', message: 'elsewhere' },
    ];
    expect(value('get_logs', { device: 'shop' }).items).toEqual([
      { time: '2025-01-31T13:05:09.042Z', level: 'info', source: 'js', message: 'start token=[redacted]' },
      { time: '2025-01-31T13:05:09.043Z', level: 'error', source: 'native', message: 'Failed' },
    ]);
    expect(value('get_logs', { level: 'ERROR', search: 'ELSE' }).items.map((l: any) => l.message)).toEqual(['elsewhere']);
    expect(value('get_logs', { device: 'nobody' }).items).toEqual([]);
    expect(value('get_logs', { limit: 0.5 }).items).toEqual([]);
    h.store.errors = [{ id: 1, device: dev, date: T0, kind: 'js', name: 'TypeError', message: '{"password":"p"}', stack: 's'.repeat(20001) }];
    const [e] = value('get_errors').items;
    expect([e.message, e.stack.endsWith('… [1 more characters]')]).toEqual(['{"password":"[redacted]"}', true]);
  });

  it('summarises and details requests', async () => {
    const { value, h, dev } = await setup();
    h.store.requests = [
      request({ id: `${dev}:1`, device: dev, url: 'https://api.test/users?session=s1', status: 200, durationMs: 12, size: 5 }),
      request({ id: `${dev}:2`, device: dev, method: 'POST', url: 'https://api.test/graphql', operation: 'GetCart', status: 404 }),
      request({ id: `${dev}:3`, device: dev, done: false, requestHeaders: { Cookie: 'c' }, requestBody: 'x'.repeat(20001) }),
    ];
    expect(value('list_requests').items[0]).toEqual({
      id: `${dev}:1`, method: 'GET', url: 'https://api.test/users?session=%5Bredacted%5D', status: 200, durationMs: 12, size: 5,
      error: null, pending: false, rule: null, graphql: null, started: '2025-01-31T13:05:09.042Z',
    });
    expect(value('list_requests', { search: 'getcart' }).items.map((r: any) => r.id)).toEqual([`${dev}:2`]);
    expect(value('list_requests', { failed: true, method: 'post' }).items.map((r: any) => r.id)).toEqual([`${dev}:2`]);
    const d = value('get_request', { id: `${dev}:3` });
    expect(Object.keys(d).slice(-4)).toEqual(['requestHeaders', 'requestBody', 'responseHeaders', 'responseBody']);
    expect([d.pending, d.requestHeaders.Cookie, d.requestBody.length]).toEqual([true, '[redacted]', 20000 + '… [1 more characters]'.length]);
  });

  it('summarises the traffic of the matching devices', async () => {
    const { value, h, dev } = await setup();
    h.store.requests = [
      request({ id: `${dev}:1`, device: dev, url: 'https://api.test/a?token=t', status: 200, durationMs: 40, size: 100, requestBody: 'héllo' }),
      request({ id: `${dev}:2`, device: dev, url: 'https://cdn.test/b', status: 404, durationMs: 10, size: 50 }),
      request({ id: `${dev}:3`, device: dev, url: 'https://api.test/c', done: false }),
      request({ id: 'other:1', device: 'other', url: 'https://x.test/', status: 500 }),
    ];
    const o = value('get_overview', { device: 'shop' });
    expect(Object.keys(o)).toEqual(['requests', 'pending', 'errors', 'avgMs', 'uploadBytes', 'downloadBytes', 'statuses', 'topDomains', 'slowest']);
    expect([o.requests, o.pending, o.errors, o.avgMs, o.uploadBytes, o.downloadBytes]).toEqual([3, 1, 1, 25, 6, 150]);
    expect(o.statuses).toEqual([{ status: '2xx', count: 1 }, { status: '4xx', count: 1 }, { status: 'pending', count: 1 }]);
    expect(o.topDomains).toEqual([{ domain: 'api.test', requests: 2, bytes: 106 }, { domain: 'cdn.test', requests: 1, bytes: 50 }]);
    expect(o.slowest.map((r: any) => [r.id, r.url])).toEqual([[`${dev}:1`, 'https://api.test/a?token=%5Bredacted%5D'], [`${dev}:2`, 'https://cdn.test/b']]);
  });

  it('returns everything unchanged with redaction off', async () => {
    const { value, h, dev } = await setup(false);
    h.store.requests = [request({ id: `${dev}:1`, device: dev, url: 'https://a.test/?token=t', requestHeaders: { Cookie: 'c' }, requestBody: '{ "password": 1 }' })];
    const d = value('get_request', { id: `${dev}:1` });
    expect([d.url, d.requestHeaders.Cookie, d.requestBody]).toEqual(['https://a.test/?token=t', 'c', '{ "password": 1 }']);
  });

  it('reads state, actions, storage and navigation of the matching devices', async () => {
    const { value, h, dev } = await setup();
    h.store.states = new Map([[dev, new Map<string, unknown>([['redux', { user: { token: 't', name: 'n' } }], ['cart', { n: 1 }]])]]);
    h.store.actions = [1, 2, 3].map((i) => ({ id: i, device: dev, store: 'redux', date: T0 + i, type: `A${i}`, action: { type: `A${i}` }, ms: i, changes: [], truncated: false }));
    expect(value('get_state', { store: 'redux', actions: 2 })).toEqual({
      stores: { redux: { user: { token: '[redacted]', name: 'n' } } },
      actions: [2, 3].map((i) => ({ time: new Date(T0 + i).toISOString(), store: 'redux', type: `A${i}`, action: { type: `A${i}` }, ms: i })),
    });
    expect(value('get_state').actions).toHaveLength(3);
    for (const n of [0, -2, 0.4]) expect(value('get_state', { actions: n }).actions).toEqual([]);
    h.store.storages = new Map([[dev, new Map([['AsyncStorage', { authToken: 'abc', theme: 'dark', blob: '{"secret":"s"}' }]])]]);
    expect(value('get_storage')).toEqual({ AsyncStorage: { authToken: '[redacted]', theme: 'dark', blob: '{"secret":"[redacted]"}' } });
    expect(value('get_storage', { search: 'THE' })).toEqual({ AsyncStorage: { theme: 'dark' } });
    h.store.navs = new Map([[dev, { routes: [], path: ['Home'], error: '', date: T0 }]]);
    h.store.navEvents = Array.from({ length: 25 }, (_, i) => ({ id: i, device: dev, date: T0, from: 'A', to: `B${i}` }));
    const nav = value('get_navigation');
    expect([nav.navigators, nav.recent.length, nav.recent[0].to]).toEqual([[{ routes: [], path: ['Home'], error: '', date: T0 }], 20, 'B5']);
  });

  it('creates, lists and deletes rules through the store', async () => {
    const { value, call, h } = await setup();
    expect(value('create_rule', { action: 'mock', url: '/users' })).toEqual({ created: 'rule-1', rules: 1 });
    expect(value('list_rules').items).toEqual([
      { id: 'rule-1', enabled: true, name: 'AI · mock /users', action: 'mock', method: '*', url: '/users', status: 200, delayMs: 0 },
    ]);
    expect(h.store.rules[0].headers).toBe('Content-Type: application/json');
    const rulesSent = () => h.bridge.sent().filter(([c, t]) => c === 'c1' && t.startsWith('{"t":"rules"')).length;
    expect(rulesSent()).toBe(2);
    const errors: [object, string][] = [
      [{ action: 'redirect', url: '/a' }, 'action must be mock, delay or fail'],
      [{ action: 'mock' }, 'url is required'],
      [{ action: 'mock', url: '/a', status: 200.5 }, 'status must be a whole number from 100 to 599'],
      [{ action: 'mock', url: '/a', status: 99 }, 'status must be a whole number from 100 to 599'],
      [{ action: 'delay', url: '/a', delayMs: -1 }, 'delayMs must be a whole number of 0 or more'],
      [{ id: 'nope' }, 'No rule with id nope'],
    ];
    for (const [args, text] of errors) {
      const r = call('id' in args ? 'delete_rule' : 'create_rule', args).result;
      expect([r.isError, r.content[0].text]).toEqual([true, text]);
    }
    expect(value('delete_rule', { id: 'rule-1' })).toEqual({ deleted: 'rule-1' });
    expect(h.store.rules).toEqual([]);
    expect(rulesSent()).toBe(3);
  });

  it('runs commands on the connected focus device only', async () => {
    const { value, call, h, dev } = await setup();
    expect(value('run_command', { name: 'vantrix.openURL', arg: 'app://x' })).toEqual({ sent: 'vantrix.openURL' });
    expect(h.bridge.sent().at(-1)).toEqual(['c1', '{"t":"run","name":"vantrix.openURL","arg":"app://x"}']);
    h.bridge.emit('vx-close', 'c1');
    h.frame();
    expect(call('run_command', { name: 'x' }).result.content[0].text).toBe('No connected app');
    h.msg('c2', { ...HELLO, device: 'Pixel' });
    h.frame();
    h.store.selectDevice(dev);
    expect(call('run_command', { name: 'x' }).result.content[0].text).toBe('The app is not connected');
  });

  it.each([
    ['the proxy on its connection', 'proxy:10.0.0.7', { t: 'hello', app: 'HTTP(S) proxy', device: '10.0.0.7', platform: 'proxy', sdk: 'proxy' }],
    ['a client whose hello says proxy', 'c9', { t: 'hello', app: 'HTTP(S) proxy', device: 'box', platform: 'proxy', sdk: 'proxy' }],
  ])('refuses run_command with %s as the focus device', async (_, conn, hello) => {
    const { call, h } = await setup();
    h.msg(conn, hello);
    h.frame();
    h.store.selectDevice(h.store.devices[1].id);
    const sentBefore = h.bridge.sent().length;
    const r = call('run_command', { name: 'x' }).result;
    expect([r.isError, r.content[0].text]).toEqual([true, `The focus device HTTP(S) proxy · ${hello.device} is a proxy client, which runs no commands`]);
    expect(h.bridge.sent().length).toBe(sentBefore);
  });
});

describe('bridge chain', () => {
  it('answers requests, follows statuses and pushes only endpoint changes', async () => {
    const b = new FakeBridge();
    b.answers.set('mcp_configure', (a) => ({ running: a.enabled === true, error: '' }));
    const s = new McpStore(memoryStorage());
    await startAssistantChain(b, s, (m) => ({ echo: m }));
    expect(b.subscribed).toEqual(['mcp-request', 'mcp-status']);
    await Promise.resolve();
    b.emit('mcp-request', { id: 'p1', message: { id: 3 } });
    const reply = b.calls.find((c) => c.cmd === 'mcp_reply')!;
    expect(reply.args).toEqual({ id: 'p1', message: { echo: { id: 3 } } });
    s.update({ redact: false });
    s.update({ port: 9800 });
    s.update({ port: 9800 });
    expect(b.calls.filter((c) => c.cmd === 'mcp_configure').map((c) => c.args.port)).toEqual([9798, 9800]);
    b.emit('mcp-status', { running: false, error: 'Address in use (os error 98)' });
    expect(s.status).toEqual({ running: false, error: 'Address in use (os error 98)' });
  });

  it('does nothing outside the shell', async () => {
    const b = new FakeBridge();
    b.shell = false;
    await startAssistantChain(b, new McpStore(memoryStorage()), () => null);
    expect([b.subscribed, b.calls]).toEqual([[], []]);
  });
});

describe('connection snippets', () => {
  const s = { port: 9798, token: 'abcd1234efgh' };
  it('builds the four texts', () => {
    const [claude, codex, json, stdio] = connectSnippets(s, '');
    expect(claude.text).toBe('claude mcp add --transport http vantrix http://127.0.0.1:9798/mcp --header "Authorization: Bearer abcd1234efgh"');
    expect(codex.text).toBe('export VANTRIX_MCP_TOKEN=abcd1234efgh\ncodex mcp add vantrix --url http://127.0.0.1:9798/mcp --bearer-token-env-var VANTRIX_MCP_TOKEN');
    expect(json.text).toBe('{\n  "mcpServers": {\n    "vantrix": {\n      "url": "http://127.0.0.1:9798/mcp",\n      "headers": {\n        "Authorization": "Bearer abcd1234efgh"\n      }\n    }\n  }\n}');
    expect(stdio.text).toBe('vantrix --mcp');
    expect(maskedSnippet(codex, s.token)).toBe('export VANTRIX_MCP_TOKEN=••••••••••••\ncodex mcp add vantrix --url http://127.0.0.1:9798/mcp --bearer-token-env-var VANTRIX_MCP_TOKEN');
    expect(maskedToken('0123456789abcdef')).toBe('0123••••••••••••••••••••cdef');
  });

  it.each([
    ['/usr/bin/vantrix', '/usr/bin/vantrix --mcp'],
    ['/opt/My Apps/vantrix', "'/opt/My Apps/vantrix' --mcp"],
    ["/opt/it's/$(x)/vantrix", "'/opt/it'\\''s/$(x)/vantrix' --mcp"],
    ['C:\\Program Files\\Vantrix\\vantrix.exe', '"C:\\Program Files\\Vantrix\\vantrix.exe" --mcp'],
  ])('stdio snippet for %s', (exe, expected) => {
    expect(connectSnippets(s, exe)[3].text).toBe(expected);
  });
});

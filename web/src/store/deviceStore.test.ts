import { describe, expect, it, vi } from 'vitest';
import { connectProxyBridge, copyText, executablePath, proxyCommand, saveTextFile } from './bridges';
import { BODY_BUDGET, CAPS } from './deviceStore';
import { FakeBridge, harness, T0 } from './testSupport';

const HELLO = { t: 'hello', app: 'X', platform: 'android', device: 'P' };
const RULES = JSON.stringify([{ id: 'r1', url: '/a', headers: 'A: 1\r\nbad\n: x' }, 5]);

async function started(rules: string | null = null) {
  const h = harness(rules);
  await h.store.start();
  return h;
}

describe('start', () => {
  it('subscribes to the device events in order, then starts the server on 9797', async () => {
    const h = harness();
    h.bridge.answers.set('start_server', () => ({ ok: false, text: 'Port 9797 is in use', port: 9797 }));
    await h.store.start();
    await h.store.start();
    expect(h.bridge.subscribed).toEqual(['vx-open', 'vx-message', 'vx-handshake', 'vx-close', 'vx-status']);
    expect(h.bridge.calls.filter((c) => c.cmd === 'start_server')).toEqual([{ cmd: 'start_server', args: { port: 9797 } }]);
    expect([h.store.serverOK, h.store.serverError]).toEqual([false, 'Port 9797 is in use']);
    h.bridge.emit('vx-status', { ok: true, text: '', port: 9797 });
    expect([h.store.serverOK, h.store.serverError]).toEqual([true, '']);
  });

  it('takes a failed start_server as the server error', async () => {
    const h = harness();
    h.bridge.answers.set('start_server', () => {
      throw new Error('bind failed');
    });
    await h.store.start();
    expect([h.store.serverOK, h.store.serverError]).toEqual([false, 'bind failed']);
  });
});

describe('devices and connections', () => {
  it('lets a second connection of the same device take it over', async () => {
    const h = await started();
    h.msg('A', HELLO);
    h.msg('B', HELLO);
    h.msg('A', { t: 'log', msg: 'fromA' });
    h.msg('B', { t: 'log', msg: 'fromB' });
    expect(h.store.devices).toHaveLength(1);
    const id = h.store.devices[0].id;
    h.bridge.emit('vx-close', 'A');
    expect(h.store.devices[0].connected).toBe(true);
    h.bridge.emit('vx-close', 'B');
    expect(h.store.devices[0].connected).toBe(false);
    h.msg('C', HELLO);
    expect(h.store.devices.map((d) => [d.id, d.connected])).toEqual([[id, true]]);
    expect(h.store.logs.map((l) => l.message)).toEqual(['▸ connected', '▸ connected', 'fromB', '▸ connected']);
  });

  it('takes a device offline when its connection announces another device', async () => {
    const h = await started();
    h.msg('A', HELLO);
    h.msg('A', { ...HELLO, device: 'Q' });
    expect(h.store.devices.map((d) => [d.model, d.connected])).toEqual([['P', false], ['Q', true]]);
    h.bridge.emit('vx-close', 'A');
    expect(h.store.devices.every((d) => !d.connected)).toBe(true);
  });

  it('on close marks sockets closed, stops native logs, drops held exchanges', async () => {
    const h = await started();
    h.msg('A', HELLO);
    h.msg('A', { t: 'ws.open', id: 'w' });
    h.msg('A', { t: 'nlog.status', running: true });
    h.msg('A', { t: 'bp.hit', id: 'r' });
    h.bridge.emit('vx-close', 'A');
    const id = h.store.devices[0].id;
    expect(h.store.sockets[0].state).toBe('closed');
    expect(h.store.nativeLogs.get(id)).toEqual({ running: false, error: '' });
    expect(h.store.breaks).toEqual([]);
    h.bridge.emit('vx-close', 'never-said-hello');
    expect(h.store.devices[0].connected).toBe(false);
  });

  it('sends the rules after hello, and perf.start to the sampled device', async () => {
    const h = await started(RULES);
    h.msg('A', HELLO);
    h.store.perfDevice = h.store.devices[0].id;
    h.msg('B', HELLO);
    expect(h.bridge.sent()).toEqual([
      ['A', '{"t":"rules","list":[{"id":"r1","enabled":true,"method":"*","url":"/a","action":"mock","status":200,"headers":{"A":"1"},"body":"","delayMs":0,"onRequest":true,"onResponse":false,"error":"Network request failed"},{"id":"00000000-0000-4000-8000-000000000002","enabled":true,"method":"*","url":"","action":"mock","status":200,"headers":{"Content-Type":"application/json"},"body":"","delayMs":0,"onRequest":true,"onResponse":false,"error":"Network request failed"}]}'],
      ['B', expect.stringMatching(/^\{"t":"rules"/)],
      ['B', '{"t":"perf.start"}'],
    ]);
  });

  it('leaves an opened session when a live app says hello', async () => {
    const h = await started();
    h.store.handle('replay:1', { t: 'hello', app: 'Recorded' });
    h.store.session = { name: 'old.vantrix', date: 1 };
    h.store.selectDevice(h.store.devices[0].id);
    h.msg('A', HELLO);
    expect([h.store.session, h.store.selectedDevice, h.store.devices.map((d) => d.app)]).toEqual([null, null, ['X']]);
    expect(h.store.sendTo(h.store.devices[0].id, 'x')).toBe(true);
  });

  it('reports failed handshakes and clears the notice on a secure hello', async () => {
    const h = await started();
    h.bridge.emit('vx-handshake', { invalid: false });
    expect(h.store.connectNotice).toBe('An app is waiting for a secure connection, but Vantrix has no connection certificate yet. Connect to the internet once so Vantrix can get it.');
    expect(h.bridge.calls.some((c) => c.cmd === 'secure_refresh')).toBe(true);
    h.bridge.emit('vx-handshake', { invalid: true });
    expect(h.store.connectNotice).toBe('An app tried to connect with a broken secure handshake.');
    expect(h.bridge.calls.filter((c) => c.cmd === 'secure_refresh')).toHaveLength(1);
    h.msg('A', HELLO, false);
    expect(h.store.connectNotice).not.toBe('');
    h.msg('A', HELLO, true);
    expect(h.store.connectNotice).toBe('');
  });

  it('asks for a certificate at most once a minute however often apps retry', async () => {
    const h = await started();
    const refreshes = () => h.bridge.calls.filter((c) => c.cmd === 'secure_refresh').length;
    const handshakeAt = (t: number) => {
      h.clock.now = T0 + t;
      h.bridge.emit('vx-handshake', { invalid: false });
    };
    handshakeAt(0);
    for (let t = 100; t < 60_000; t += 997) handshakeAt(t);
    expect(refreshes()).toBe(1);
    expect(h.store.connectNotice).toMatch(/^An app is waiting for a secure connection/);
    handshakeAt(60_000);
    expect(refreshes()).toBe(2);
    handshakeAt(60_500);
    expect(refreshes()).toBe(2);
    // A clock set back does not hold the next request off for the time it went back.
    handshakeAt(-3_600_000);
    expect(refreshes()).toBe(3);
  });
});

describe('identity of collections', () => {
  it('never changes a list a reader took between two batches of one frame', async () => {
    const h = await started();
    h.msg('A', HELLO);
    h.frame();
    const batch = (from: number, n: number) => {
      for (let i = from; i < from + n; i++) h.msg('A', { t: 'log', msg: `line ${i}` });
    };
    batch(0, 3);
    // The next batch arrives in a task of its own; a render (a click) reads in between.
    await Promise.resolve();
    const seen = h.store.logs;
    const seenErrors = h.store.errors;
    const seenLength = seen.length;
    batch(3, 3);
    h.msg('A', { t: 'error', msg: 'boom' });
    expect(h.frame()).toBe(true);
    expect(seen).toHaveLength(seenLength);
    expect(h.store.logs).not.toBe(seen);
    expect(h.store.logs.slice(-6).map((l) => l.message)).toEqual([0, 1, 2, 3, 4, 5].map((i) => `line ${i}`));
    expect(seenErrors).toHaveLength(0);
    // Within one batch the list is copied once, not once per record.
    const before = h.store.logs;
    batch(6, 2);
    const mid = h.store.logs;
    batch(8, 2);
    expect(h.store.logs).toBe(mid);
    expect(mid).not.toBe(before);
  });
});

describe('caps and clearing', () => {
  const capped: [string, keyof typeof CAPS, (i: number) => object, (h: ReturnType<typeof harness>) => unknown[]][] = [
    ['logs', 'logs', (i) => ({ t: 'log', msg: `m${i}` }), (h) => h.store.logs.filter((l) => l.message.startsWith('m'))],
    ['requests', 'requests', (i) => ({ t: 'net.start', id: `m${i}` }), (h) => h.store.requests],
    ['errors', 'errors', (i) => ({ t: 'error', msg: `m${i}` }), (h) => h.store.errors],
    ['actions', 'actions', (i) => ({ t: 'redux.action', action: `m${i}` }), (h) => h.store.actions],
    ['frames', 'wsFrames', (i) => ({ t: 'ws.frame', id: 'w', data: `m${i}` }), (h) => h.store.wsFrames],
    ['nav events', 'navEvents', (i) => ({ t: 'nav.event', to: `m${i}` }), (h) => h.store.navEvents],
    ['analytics', 'analytics', (i) => ({ t: 'analytics', name: `m${i}` }), (h) => h.store.analytics],
    ['plugin rows', 'pluginEvents', (i) => ({ t: 'plugin.event', id: 'p', row: `m${i}` }), (h) => [...h.store.pluginEvents.values()][0].get('p')!],
    ['JS samples', 'perf', (i) => ({ t: 'perf', jsFps: i }), (h) => [...h.store.perfJS.values()][0].map((s) => `m${s.jsFps}`)],
  ];

  it.each(capped)('%s keep the newest entries', async (_n, cap, make, list) => {
    const h = await started();
    h.msg('A', { ...HELLO, device: '' }, true);
    h.store.logs = [];
    const n = CAPS[cap] + 1;
    for (let i = 0; i < n; i++) h.msg('A', make(i));
    h.frame();
    const kept = list(h);
    expect(kept).toHaveLength(CAPS[cap]);
    expect(JSON.stringify(kept[0])).toMatch(/\bm1\b/);
    expect(JSON.stringify(kept.at(-1))).toMatch(new RegExp(`\\bm${n - 1}\\b`));
    expect(JSON.stringify(kept)).not.toMatch(/\bm0\b/);
  });

  it('clear keeps devices, snapshots and live sockets with zeroed counters', async () => {
    const h = await started();
    h.msg('A', HELLO);
    h.msg('A', { t: 'ws.open', id: 'open' });
    h.msg('A', { t: 'ws.frame', id: 'open', data: 'abc' });
    h.msg('A', { t: 'ws.open', id: 'gone' });
    h.msg('A', { t: 'ws.state', id: 'gone', state: 'closed' });
    h.msg('A', { t: 'state', name: 's', value: 1 });
    h.msg('A', { t: 'net.start', id: '1' });
    h.store.clear();
    expect(h.store.sockets.map((s) => [s.id.split(':')[1], s.frames, s.bytes])).toEqual([['open', 0, 0]]);
    expect([h.store.logs.length, h.store.requests.length, h.store.wsFrames.length, h.store.devices.length, h.store.states.size]).toEqual([0, 0, 0, 1, 1]);
    h.store.clearAll();
    expect([h.store.sockets.length, h.store.states.size, h.store.devices.length]).toEqual([0, 0, 1]);
  });

  it('drops the oldest bodies once the kept bodies pass the budget', async () => {
    const h = await started();
    h.msg('A', { ...HELLO, app: 'HTTP(S) proxy', platform: 'proxy', sdk: 'proxy' });
    const body = 'x'.repeat(2 * 1024 * 1024);
    for (let i = 0; i < 1500; i++) {
      h.store.handle('A', { t: 'net.start', id: `p${i}` });
      h.store.handle('A', { t: 'net.end', id: `p${i}`, status: 200, body, size: body.length });
    }
    const kept = h.store.requests.filter((r) => !r.bodyDropped);
    const keptChars = kept.reduce((n, r) => n + r.responseBody.length, 0);
    expect(h.store.requests).toHaveLength(1500);
    expect(keptChars).toBeLessThanOrEqual(BODY_BUDGET);
    expect(kept).toHaveLength(Math.floor(BODY_BUDGET / body.length));
    expect(h.store.requests[0]).toMatchObject({ bodyDropped: true, responseBody: '', status: 200, done: true, size: body.length });
    expect(h.store.requests.at(-1)!.responseBody).toBe(body);
  });
});

describe('pause and notifications', () => {
  it('drops paused types but completes a request started before the pause', async () => {
    const h = await started();
    h.msg('A', HELLO);
    h.msg('A', { t: 'net.start', id: '1' });
    h.store.setPaused(true);
    h.msg('A', { t: 'net.start', id: '2' });
    h.msg('A', { t: 'net.end', id: '1', status: 200 });
    h.msg('A', { t: 'net.end', id: '2', status: 200 });
    for (const t of ['log', 'nlog', 'ws.frame', 'redux.action', 'plugin.event', 'nav.event', 'analytics']) h.msg('A', { t, id: 'x', entries: [{}] });
    h.msg('A', { t: 'error', msg: 'still filed' });
    h.store.setPaused(false);
    expect(h.store.requests.map((r) => [r.id.split(':')[1], r.status])).toEqual([['1', 200]]);
    expect([h.store.logs.length, h.store.wsFrames.length, h.store.actions.length, h.store.navEvents.length, h.store.analytics.length, h.store.errors.length]).toEqual([1, 0, 0, 0, 0, 1]);
  });

  it('notifies once per animation frame and only for changes', async () => {
    const h = await started();
    const listener = vi.fn();
    const off = h.store.subscribe(listener);
    h.frame();
    listener.mockClear();
    const v = h.store.getVersion();
    h.msg('A', { t: 'log', msg: 'no device' });
    expect(h.frame()).toBe(false);
    h.msg('A', HELLO);
    for (let i = 0; i < 100; i++) h.msg('A', { t: 'log', msg: String(i) });
    expect(h.frame()).toBe(true);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(h.store.getVersion()).toBe(v + 1);
    h.msg('A', { t: 'net.end', id: 'none' });
    h.msg('A', { t: 'state.patch', name: 'none', ops: [] });
    expect(h.frame()).toBe(false);
    off();
    h.msg('A', { t: 'log' });
    h.frame();
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('gives changed collections a new identity per frame and keeps the others', async () => {
    const h = await started();
    h.msg('A', HELLO);
    h.frame();
    const before = { logs: h.store.logs, requests: h.store.requests, states: h.store.states };
    h.msg('A', { t: 'log', msg: 'a' });
    h.msg('A', { t: 'log', msg: 'b' });
    h.frame();
    const mid = h.store.logs;
    expect(mid).not.toBe(before.logs);
    expect(before.logs).toHaveLength(1);
    expect(h.store.requests).toBe(before.requests);
    expect(h.store.states).toBe(before.states);
    h.msg('A', { t: 'log', msg: 'c' });
    h.frame();
    expect(mid).toHaveLength(3);
    expect(h.store.logs).not.toBe(mid);
    h.msg('A', { t: 'state', name: 's', value: 1 });
    const outer = h.store.states;
    h.frame();
    h.msg('B', { ...HELLO, device: 'other' });
    h.msg('B', { t: 'state', name: 's', value: 2 });
    expect(h.store.states).not.toBe(outer);
    expect(h.store.states.get(h.store.devices[0].id)).toBe(outer.get(h.store.devices[0].id));
  });
});

describe('outbound operations', () => {
  it('addresses the selected device, else the first connected one', async () => {
    const h = await started();
    h.msg('A', HELLO);
    h.msg('B', { ...HELLO, device: 'Q' });
    const [a, b] = h.store.devices;
    h.bridge.emit('vx-close', 'A');
    h.bridge.calls = [];
    h.store.run('vantrix.reload');
    h.store.selectDevice(a.id);
    expect(h.store.openDeepLink('app://x')).toBe(false);
    h.store.selectDevice(b.id);
    h.store.navigate('Home');
    expect(h.bridge.sent()).toEqual([['B', '{"t":"run","name":"vantrix.reload","arg":""}'], ['B', '{"t":"nav.navigate","name":"Home"}']]);
    expect(h.store.matches(b.id) && !h.store.matches(a.id)).toBe(true);
  });

  it('answers the errors of dispatch, push and query', async () => {
    const h = await started();
    expect(h.store.dispatch('main', '{"type":"x"}')).toBe('The app is not connected');
    const q = h.store.query('main', 'select 1');
    expect(h.store.dbResults.get(q)).toEqual({ id: q, name: 'main', columns: [], rows: [], total: 0, truncated: false, error: 'The app is not connected', ms: 0 });
    h.msg('A', HELLO);
    h.bridge.calls = [];
    expect(h.store.dispatch('main', '{')).toBe('Not valid JSON');
    expect(h.store.sendPush('{')).toBe('Not valid JSON');
    expect(h.store.dispatch('main', '{"n": 1e400}')).toBe('The number 1e400 is too large to send as JSON');
    expect(h.store.sendPush('[1e400]')).toBe('The number 1e400 is too large to send as JSON');
    expect(h.store.sendPush(' {"a": 1}')).toBeUndefined();
    expect(h.store.dispatch('main', '{"id": 12345678901234567890}')).toBeUndefined();
    const id = h.store.query('main', 'select 1');
    expect(h.store.dbResults.get(id)!.ms).toBe(-1);
    expect(h.bridge.sent().map(([, t]) => t)).toEqual([
      '{"t":"push","payload":" {\\"a\\": 1}"}',
      '{"t":"dispatch","name":"main","action":{"id":12345678901234567890}}',
      `{"t":"db.query","name":"main","sql":"select 1","id":"${id}"}`,
    ]);
  });

  it('deletes cache previews of the focus device only', async () => {
    const h = await started();
    h.msg('A', HELLO);
    h.msg('B', { ...HELLO, device: 'Q' });
    for (const c of ['A', 'B']) for (const path of ['a.png', 'b.png']) h.msg(c, { t: 'cache.file', root: 'r', path });
    h.msg('A', { t: 'cache.file', root: 'rr', path: 'x' });
    const [a, b] = h.store.devices;
    h.store.selectDevice(a.id);
    h.store.deleteCache('r', 'a.png');
    expect([...h.store.cachePreviews.get(a.id)!.keys()]).toEqual(['r/b.png', 'rr/x']);
    h.store.deleteCache('r', '');
    expect([...h.store.cachePreviews.get(a.id)!.keys()]).toEqual(['rr/x']);
    expect([...h.store.cachePreviews.get(b.id)!.keys()]).toEqual(['r/a.png', 'r/b.png']);
    expect(h.bridge.sent().slice(-2).map(([c, t]) => [c, t])).toEqual([['A', '{"t":"cache.delete","root":"r","path":"a.png"}'], ['A', '{"t":"cache.delete","root":"r","path":""}']]);
  });

  it('counts errors and lists plugins over the matching devices', async () => {
    const h = await started();
    h.msg('A', HELLO);
    h.msg('B', { ...HELLO, device: 'Q' });
    h.msg('A', { t: 'plugin', id: 'p', title: 'first' });
    h.msg('B', { t: 'plugin', id: 'p', title: 'second' });
    h.msg('B', { t: 'plugin', id: 'q' });
    for (const [c, s] of [['A', 500], ['A', 200], ['B', 0]] as const) {
      h.msg(c, { t: 'net.start', id: String(s) });
      h.msg(c, { t: 'net.end', id: String(s), status: s });
    }
    h.msg('B', { t: 'net.start', id: 'e' });
    h.msg('B', { t: 'net.end', id: 'e', error: 'timeout' });
    h.msg('A', { t: 'log', level: 'error' });
    expect(h.store.countErrors()).toEqual({ logs: 1, network: 3, errors: 0 });
    expect(h.store.visiblePlugins().map((p) => p.title)).toEqual(['first', 'q']);
    h.store.selectDevice(h.store.devices[1].id);
    expect(h.store.countErrors()).toEqual({ logs: 0, network: 2, errors: 0 });
  });

  it('broadcasts the rules to live connections and sends them to the proxy when it runs', async () => {
    const h = await started();
    h.msg('A', HELLO);
    h.msg('proxy:127.0.0.1', { t: 'hello', app: 'HTTP(S) proxy', platform: 'proxy', sdk: 'proxy', device: 'host' });
    h.bridge.calls = [];
    h.store.broadcastRules();
    expect(h.bridge.sent().map(([c]) => c)).toEqual(['A', 'proxy:127.0.0.1']);

    const bridge = new FakeBridge();
    bridge.answers.set('proxy_configure', () => ({ running: true, port: 8888 }));
    let config = { enabled: true, port: 8888 };
    let onChange = () => {};
    const statuses: unknown[] = [];
    const running = vi.fn();
    await connectProxyBridge(bridge, { get: () => config, subscribe: (l) => ((onChange = l), () => {}), setStatus: (s) => statuses.push(s) }, running);
    await Promise.resolve();
    expect(running).toHaveBeenCalledTimes(1);
    onChange();
    config = { enabled: false, port: 8888 };
    onChange();
    bridge.emit('proxy-status', { running: false });
    await Promise.resolve();
    expect(bridge.calls.map((c) => c.args.config)).toEqual([{ enabled: true, port: 8888 }, { enabled: false, port: 8888 }]);
    expect(bridge.subscribed).toEqual(['proxy-status']);
    expect(statuses).toContainEqual({ running: false });

    h.bridge.calls = [];
    h.store.proxyRunning();
    expect(h.bridge.sent()).toEqual([['proxy:', '{"t":"rules","list":[]}']]);
  });
});

describe('bridge functions', () => {
  it('saves through the dialog, and answers false when cancelled', async () => {
    const b = new FakeBridge();
    expect(await saveTextFile(b, 'capture.har', 'text', 'har')).toBe(true);
    expect(b.dialogs).toEqual([{ defaultPath: 'capture.har', filters: [{ name: 'HAR', extensions: ['har'] }] }]);
    expect(b.calls).toEqual([{ cmd: 'write_text_file', args: { path: 'chosen/out.txt', text: 'text' } }]);
    b.savePath = null;
    expect(await saveTextFile(b, 'x.har', 't', 'har')).toBe(false);
    expect(b.calls).toHaveLength(1);
    b.savePath = '/p';
    b.answers.set('write_text_file', () => {
      throw new Error('disk full');
    });
    await expect(saveTextFile(b, 'x', 't', 'har')).rejects.toThrow('disk full');
  });

  it('refuses proxy commands and the executable path outside the shell', async () => {
    const b = new FakeBridge();
    b.answers.set('executable_path', () => '/opt/vantrix');
    expect(await executablePath(b)).toBe('/opt/vantrix');
    await proxyCommand(b, 'proxy_regenerate', { port: 1 });
    expect(b.calls.at(-1)).toEqual({ cmd: 'proxy_regenerate', args: { config: { port: 1 } } });
    b.shell = false;
    expect(await executablePath(b)).toBe('');
    await expect(proxyCommand(b, 'proxy_trust', null)).rejects.toThrow('unavailable');
  });

  it('copies through a hidden text area when the clipboard refuses', async () => {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('denied')) } });
    const exec = vi.fn(() => true);
    Object.defineProperty(document, 'execCommand', { configurable: true, value: exec });
    await copyText('hello');
    expect(exec).toHaveBeenCalledWith('copy');
    expect(document.querySelector('textarea')).toBeNull();
  });
});

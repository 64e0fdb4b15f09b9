import { describe, expect, it } from 'vitest';
import { loadRules, newRule, RULES_KEY } from './rules';
import { harness } from './testSupport';
import { BREAK_CAP } from './traffic';

const HELLO = { t: 'hello', app: 'X', platform: 'android', device: 'P' };

async function connected() {
  const h = harness();
  await h.store.start();
  h.msg('A', HELLO);
  h.bridge.calls = [];
  return h;
}

const rulesSent = (h: ReturnType<typeof harness>) => h.bridge.sent().filter(([, t]) => t.startsWith('{"t":"rules"'));

describe('rule operations', () => {
  it('writes the list, sends it to every live connection and to the running proxy', async () => {
    const h = await connected();
    h.store.setRules([newRule('r1')]);
    expect(rulesSent(h).map(([c]) => c)).toEqual(['A']);
    h.store.proxyRunning();
    h.bridge.calls = [];
    h.store.saveRule({ ...newRule('r2', 'delay'), url: '/slow' });
    h.store.saveRule({ ...h.store.rules[0], enabled: false });
    expect(h.store.rules.map((r) => [r.id, r.enabled])).toEqual([['r1', false], ['r2', true]]);
    // A rule deleted before the proxy's first client said hello still leaves the proxy's list.
    h.store.deleteRule('r1');
    expect(rulesSent(h).map(([c]) => c)).toEqual(['A', 'proxy:', 'A', 'proxy:', 'A', 'proxy:']);
    expect(JSON.parse(rulesSent(h).at(-1)![1]).list.map((r: { id: string }) => r.id)).toEqual(['r2']);
    expect(loadRules(h.storage.written.get(RULES_KEY)!, () => 'x').map((r) => r.url)).toEqual(['/slow']);
    h.store.proxyStopped();
    h.bridge.calls = [];
    h.store.setRules([]);
    expect(rulesSent(h).map(([c]) => c)).toEqual(['A']);
    expect(h.store.rulesSaveFailed).toBe(false);
  });

  it('still applies and sends a change that local storage refuses, and says so', async () => {
    const h = await connected();
    h.storage.refuseWrites = true;
    h.store.saveRule(newRule('r1'));
    expect(h.store.rules).toHaveLength(1);
    expect(rulesSent(h)).toHaveLength(1);
    expect(h.store.rulesSaveFailed).toBe(true);
    h.storage.refuseWrites = false;
    h.store.deleteRule('r1');
    expect(h.store.rulesSaveFailed).toBe(false);
  });

  it.each([
    [201.7, 5.9, 201, 5],
    [0, -5, 200, 0],
    [99, 1e300, 200, 0],
    ['404', '10', 200, 0],
    [599, 0, 599, 0],
  ])('sends status %j and delay %j as the proxy reads them: %j, %j', async (status, delayMs, wantStatus, wantDelay) => {
    const h = await connected();
    h.store.setRules([{ ...newRule('r'), status: status as number, delayMs: delayMs as number }]);
    const [wire] = JSON.parse(rulesSent(h)[0][1]).list;
    expect([wire.status, wire.delayMs]).toEqual([wantStatus, wantDelay]);
  });

  it('prefills mock and breakpoint rules from an entry', async () => {
    const h = await connected();
    h.msg('A', { t: 'net.start', id: '1', method: 'PROPFIND', url: 'https://h.test:8443/a/b?q=1#f' });
    h.msg('A', {
      t: 'net.end', id: '1', status: 0,
      headers: { 'Content-Length': '3', 'content-encoding': 'gzip', 'Transfer-Encoding': 'x', 'X-B': '2', 'X-A': '1' },
      body: '{"n":12345678901234567890,"f":1.0}',
    });
    const e = h.store.requests[0];
    const m = h.store.mockRule(e);
    expect(m).toMatchObject({ action: 'mock', method: 'PROPFIND', url: 'https://h.test:8443/a/b', status: 0, headers: 'X-A: 1\nX-B: 2' });
    expect(m.body).toBe('{"n":12345678901234567890,"f":1.0}');
    expect(h.store.breakpointRule(e)).toMatchObject({ action: 'breakpoint', method: 'PROPFIND', onRequest: true, onResponse: true });
    expect(h.store.urlPattern('not a url?x')).toBe('not a url?x');
    expect(h.store.rules).toEqual([]);
  });
});

describe('repeat', () => {
  it('sends net.repeat to the entry own device, nothing when offline or without bodies', async () => {
    const h = await connected();
    h.msg('B', { ...HELLO, device: 'Q' });
    h.store.selectDevice(h.store.devices[1].id);
    h.msg('A', { t: 'net.start', id: '1', method: 'POST', url: 'https://x.test/', headers: { b: '2', a: '1' }, body: '{"x":1.0}' });
    h.bridge.calls = [];
    expect(h.store.repeatRequest(h.store.requests[0])).toBe(true);
    expect(h.bridge.sent()).toEqual([['A', '{"t":"net.repeat","method":"POST","url":"https://x.test/","headers":{"b":"2","a":"1"},"body":"{\\"x\\":1.0}"}']]);
    expect(h.store.repeatRequest({ ...h.store.requests[0], bodyDropped: true })).toBe(false);
    h.bridge.emit('vx-close', 'A');
    expect(h.store.repeatRequest(h.store.requests[0])).toBe(false);
    expect(h.bridge.sent()).toHaveLength(1);
  });
});

describe('breakpoints', () => {
  const hit = (id: string, phase = 'request', extra: object = {}) => ({
    t: 'bp.hit', id, phase,
    request: { method: 'post', url: 'https://x.test/a', headers: { z: '1', a: '2' }, body: '{"big":12345678901234567890}' },
    response: { status: 201, headers: { 'X-Z': 'z', 'X-A': 'a' }, body: '{"b":1,"a":[1.50]}' },
    ...extra,
  });

  it('answers untouched entries with what the app sent, edited ones as typed', async () => {
    const h = await connected();
    h.msg('A', hit('1'));
    h.msg('A', hit('1', 'response'));
    h.msg('A', hit('2'));
    h.msg('A', hit('1'));
    expect(h.store.breaks.map((b) => b.key.split(':').slice(1).join(':'))).toEqual(['1:response', '2:request', '1:request']);
    const [res] = h.store.breaks;
    expect(res.responseBody).toBe(res.sent.responseBody);
    h.bridge.calls = [];
    h.store.resume(res);
    h.store.resume(h.store.breaks[0], false, { method: 'PUT', headers: 'k: v\nk: w', body: 'edited' });
    h.store.resume(h.store.breaks[0], true);
    expect(h.bridge.sent().map(([, t]) => t)).toEqual([
      '{"t":"bp.resume","id":"1","phase":"response","response":{"status":201,"headers":{"X-Z":"z","X-A":"a"},"body":"{\\"b\\":1,\\"a\\":[1.50]}"}}',
      '{"t":"bp.resume","id":"2","phase":"request","request":{"method":"PUT","url":"https://x.test/a","headers":{"k":"w"},"body":"edited"}}',
      '{"t":"bp.resume","id":"1","phase":"request","abort":true}',
    ]);
    expect(h.store.breaks).toEqual([]);
  });

  it('resumes all oldest first and lets an entry of a gone device leave silently', async () => {
    const h = await connected();
    for (const id of ['a', 'b', 'c']) h.msg('A', hit(id));
    h.bridge.calls = [];
    h.store.resumeAll();
    expect(h.bridge.sent().map(([, t]) => JSON.parse(t).id)).toEqual(['a', 'b', 'c']);
    h.msg('A', hit('d'));
    const d = h.store.breaks[0];
    h.bridge.emit('vx-close', 'A');
    expect(h.store.breaks).toEqual([]);
    h.bridge.calls = [];
    h.store.resume(d);
    expect(h.bridge.sent()).toEqual([]);
  });

  it('continues a hit at once when the device already has its cap waiting, and logs it', async () => {
    const h = await connected();
    for (let i = 0; i < BREAK_CAP.entries; i++) h.msg('A', hit(String(i)));
    h.msg('B', { ...HELLO, device: 'Q' });
    h.msg('B', hit('other'));
    h.msg('A', hit('0'));
    expect(h.store.breaks).toHaveLength(BREAK_CAP.entries + 1);
    h.bridge.calls = [];
    h.msg('A', hit('late'));
    expect(h.store.breaks).toHaveLength(BREAK_CAP.entries + 1);
    expect(h.bridge.sent()).toEqual([
      ['A', '{"t":"bp.resume","id":"late","phase":"request","request":{"method":"post","url":"https://x.test/a","headers":{"z":"1","a":"2"},"body":"{\\"big\\":12345678901234567890}"}}'],
    ]);
    expect(h.store.logs.at(-1)).toMatchObject({ level: 'warn', message: expect.stringContaining('post https://x.test/a continued without pausing') });
    // The waiting bodies of a device are capped as well: shared bodies fill the cap exactly, one more character passes it.
    h.msg('C', { ...HELLO, device: 'R' });
    const body = (text: string) => ({ request: { body: text }, response: {} });
    const part = 'x'.repeat(BREAK_CAP.bodyChars / 512);
    for (let i = 0; i < 512; i++) h.store.handle('C', hit(`c${i}`, 'request', body(part)));
    expect(h.store.breaks.filter((b) => b.requestId.startsWith('c'))).toHaveLength(512);
    h.bridge.calls = [];
    h.store.handle('C', hit('over', 'request', body('x')));
    expect(h.store.breaks.some((b) => b.requestId === 'over')).toBe(false);
    expect(h.bridge.sent().map(([c, t]) => [c, JSON.parse(t).id])).toEqual([['C', 'over']]);
  });
});

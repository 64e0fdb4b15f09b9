import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadTelemetry, osText, Telemetry, type TelemetryDeps } from './telemetry';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const fresh = () => '11111111-2222-4333-8444-555555555555';

describe('stored state', () => {
  it.each<[string, string | null, Partial<ReturnType<typeof loadTelemetry>>]>([
    ['nothing stored', null, { enabled: true, installId: fresh(), queue: [], version: '' }],
    ['unreadable', '{nope', { enabled: true, installId: fresh() }],
    ['enabled false stays off', '{"enabled":false}', { enabled: false }],
    ['enabled null is on', '{"enabled":null}', { enabled: true }],
    ['id of 7 characters replaced', '{"installId":"abc1234"}', { installId: fresh() }],
    ['id with a space replaced', '{"installId":"abc 12345"}', { installId: fresh() }],
    ['id of 64 allowed characters kept', `{"installId":"${'aZ09_-'.repeat(10)}abcd"}`, { installId: 'aZ09_-'.repeat(10) + 'abcd' }],
    ['id of 65 characters replaced', `{"installId":"${'a'.repeat(65)}"}`, { installId: fresh() }],
  ])('%s', (_, raw, expected) => {
    expect(loadTelemetry(raw, fresh)).toMatchObject(expected);
  });

  it('a stored queue of 650 loads as its newest 500', () => {
    const queue = Array.from({ length: 650 }, (_, i) => ({ name: `E${i}`, props: {}, at: i }));
    const s = loadTelemetry(JSON.stringify({ queue }), fresh);
    expect(s.queue).toHaveLength(500);
    expect(s.queue[0].name).toBe('E150');
  });
});

describe('operating-system text', () => {
  const win = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)';
  const data = (v: unknown, fail = false) => ({
    getHighEntropyValues: () => (fail ? Promise.reject(new Error('no')) : Promise.resolve({ platformVersion: v as string })),
  });
  it.each<[string, string, ReturnType<typeof data> | undefined, string]>([
    ['Windows 11', win, data('15.0.0'), 'Windows 11 (15.0.0)'],
    ['Windows 10', win, data('10.0.0'), 'Windows 10 (10.0.0)'],
    ['zero falls back to the user agent', win, data('0.3.0'), 'Windows NT 10.0'],
    ['a failed question with a version', win, data('', true), 'Windows NT 10.0'],
    ['a failed question without one', 'Mozilla/5.0 (X11; Linux x86_64)', data('', true), ''],
    ['no question at all', 'Mozilla/5.0 (X11; Linux x86_64)', undefined, 'Linux x86_64'],
  ])('%s', async (_, ua, uaData, expected) => {
    expect(await osText(ua, uaData, 'Linux x86_64')).toBe(expected);
  });
});

describe('the store', () => {
  let items: Map<string, string>;
  let posts: { url: string; body: Record<string, unknown>; resolve: (status: number) => void }[];
  let now: number;

  const make = (stored?: object, over: Partial<TelemetryDeps> = {}) => {
    if (stored) items.set('vantrix.telemetry', JSON.stringify(stored));
    return new Telemetry({
      storage: () => ({ getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) }),
      inShell: () => true,
      appVersion: async () => '0.10.1',
      osText: async () => 'Windows 11 (15.0.0)',
      locale: () => 'en',
      post: (url, body) => new Promise((resolve) => posts.push({ url, body: JSON.parse(body), resolve })),
      now: () => now,
      newId: () => globalThis.crypto.randomUUID(),
      ...over,
    });
  };
  const saved = () => JSON.parse(items.get('vantrix.telemetry')!);
  const names = (t: Telemetry) => t.queue.map((e) => e.name);
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };

  beforeEach(() => {
    vi.useFakeTimers();
    now = Date.UTC(2026, 11, 19, 12, 0, 0);
    vi.setSystemTime(now);
    items = new Map();
    posts = [];
  });
  afterEach(() => vi.useRealTimers());

  it('first flush at 5 s with the body keys in order, then one each minute', async () => {
    const t = make();
    t.track('tab.open', { tab: 'network' });
    await t.start();
    expect(saved()).toMatchObject({ enabled: true, version: '0.10.1' });
    expect(saved().installId).toMatch(UUID);
    vi.advanceTimersByTime(4999);
    expect(posts).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(posts).toHaveLength(1);
    expect(posts[0].url).toBe('https://api.vantrix.invalid/v1/telemetry');
    expect(Object.keys(posts[0].body)).toEqual(['installId', 'platform', 'appVersion', 'osVersion', 'locale', 'events']);
    expect(posts[0].body).toMatchObject({ platform: 'linux', appVersion: '0.10.1', osVersion: 'Windows 11 (15.0.0)', locale: 'en' });
    expect(posts[0].body.events).toEqual([{ name: 'tab.open', props: { tab: 'network' }, at: now }]);
    // A flush while one is in flight does nothing.
    await t.flush();
    expect(posts).toHaveLength(1);
    posts[0].resolve(200);
    await settle();
    expect(t.queue).toEqual([]);
    vi.advanceTimersByTime(60000 - 5000);
    expect(posts).toHaveLength(1); // nothing queued, nothing sent
  });

  it('500 keeps the batch, 400 drops it; the oldest 200 go first', async () => {
    const queue = Array.from({ length: 650 }, (_, i) => ({ name: `E${i}`, props: {}, at: i }));
    const t = make({ queue, version: '0.10.1' });
    await t.start();
    vi.advanceTimersByTime(5000);
    const batch = posts[0].body.events as { name: string }[];
    expect([batch.length, batch[0].name, batch[199].name]).toEqual([200, 'E150', 'E349']);
    posts[0].resolve(500);
    await settle();
    expect([t.queue.length, t.queue[0].name]).toEqual([500, 'E150']);
    vi.advanceTimersByTime(55000);
    posts[1].resolve(400);
    await settle();
    expect([t.queue.length, t.queue[0].name]).toEqual([300, 'E350']);
    expect(saved().queue[0]).toEqual({ name: 'E350', props: {}, at: 350 });
  });

  it('a batch in flight while the queue trims: nothing lost, nothing sent twice', async () => {
    const queue = Array.from({ length: 499 }, (_, i) => ({ name: `E${i}`, props: {}, at: i }));
    const t = make({ queue });
    await t.start();
    vi.advanceTimersByTime(5000);
    for (let i = 0; i < 4; i++) t.track('tab.open', { tab: `t${i}` }); // trims E0..E2
    expect([t.queue.length, t.queue[0].name]).toEqual([500, 'E3']);
    posts[0].resolve(200);
    await settle();
    // E200..E498 were never sent; removing 200 from the front would have lost E200..E202.
    expect([t.queue.length, t.queue[0].name]).toEqual([303, 'E200']);
    expect(names(t).slice(-4)).toEqual(['tab.open', 'tab.open', 'tab.open', 'tab.open']);
  });

  it('emptied and tracked anew while a batch is in flight: the new events stay', async () => {
    const t = make({ queue: [{ name: 'old', props: {}, at: 1 }] });
    await t.start();
    vi.advanceTimersByTime(5000);
    t.setEnabled(false);
    expect(saved().queue).toEqual([]);
    t.setEnabled(true);
    t.track('tab.open', { tab: 'logs' });
    posts[0].resolve(200);
    await settle();
    expect(names(t)).toEqual(['tab.open']);
  });

  it('off: empties the queue, records nothing, sends nothing, and stays off', async () => {
    const t = make({ queue: [{ name: 'x', props: {}, at: 1 }] });
    const seen = vi.fn();
    t.subscribe(seen);
    t.setEnabled(false);
    expect([seen.mock.calls.length, t.version]).toEqual([1, 1]);
    t.track('tab.open', { tab: 'logs' });
    await t.start();
    vi.advanceTimersByTime(120000);
    expect(posts).toHaveLength(0);
    expect(saved()).toMatchObject({ enabled: false, queue: [] });
    expect(make().enabled).toBe(false);
  });

  it.each<[string, string, string[]]>([
    ['a new version records update.installed', '0.9.3', ['update.installed']],
    ['the first run records nothing', '', []],
    ['the same version records nothing', '0.10.1', []],
  ])('%s', async (_, version, expected) => {
    const t = make({ version });
    await t.start();
    expect(names(t)).toEqual(expected);
    if (expected.length) expect(t.queue[0].props).toEqual({ from: '0.9.3' });
    expect(saved().version).toBe('0.10.1');
  });

  it('a run across UTC midnight records app.active once', async () => {
    now = Date.UTC(2026, 11, 19, 23, 59, 30);
    vi.setSystemTime(now);
    const t = make({}, { post: () => Promise.resolve(500) });
    await t.start();
    for (let i = 0; i < 5; i++) {
      now += 60000;
      vi.advanceTimersByTime(60000);
      await settle();
    }
    expect(names(t)).toEqual(['app.active']);
  });

  it('outside the shell events queue but nothing starts or sends', async () => {
    const t = make({}, { inShell: () => false });
    t.track('tab.open', { tab: 'network' });
    await t.start();
    vi.advanceTimersByTime(120000);
    await t.flush();
    expect(posts).toHaveLength(0);
    expect(names(t)).toEqual(['tab.open']);
  });
});

import { describe, expect, it } from 'vitest';
import { colors } from '../../format/display';
import { ExactInt } from '../../format/exactJson';
import type { AnalyticsEntry, QueryInfo } from '../../protocol/types';
import {
  analyticsKindColor, checkParams, frameJson, providerColor, providerList, shownAnalytics, socketUrl, statePills, tableQuery,
} from './trackedLogic';

describe('database table query', () => {
  it.each([
    ['sqlite', 'users', 'SELECT * FROM "users" LIMIT 200'],
    ['sqlite', 'we"ird', 'SELECT * FROM "we""ird" LIMIT 200'],
    ['watermelon', '"', 'SELECT * FROM """" LIMIT 200'],
    ['realm', 'Item', 'Item'],
  ])('%s table %j', (kind, table, sql) => {
    expect(tableQuery(kind, table)).toBe(sql);
  });
});

describe('WebSocket', () => {
  it.each([
    ['wss://e.com/sock', 'e.com/sock'],
    ['ws://10.0.0.2:8080/', '10.0.0.2:8080/'],
    ['WSS://A.b', 'A.b'],
    ['https://x/ws', 'https://x/ws'],
  ])('shows %s as %s', (url, shown) => {
    expect(socketUrl(url)).toBe(shown);
  });

  it('shows a JSON tree only for text frames holding an object or array', () => {
    expect(frameJson({ binary: false, data: ' {"a":1}' })).toEqual({ a: 1 });
    expect(frameJson({ binary: true, data: '{"a":1}' })).toBeUndefined();
    expect(frameJson({ binary: false, data: '42' })).toBeUndefined();
    expect(frameJson({ binary: false, data: '{oops' })).toBeUndefined();
  });
});

describe('navigate params', () => {
  it.each<[string, ReturnType<typeof checkParams>]>([
    ['', { ok: true }],
    ['   ', { ok: true }],
    ['42', { ok: false }],
    ['"x"', { ok: false }],
    ['{oops', { ok: false }],
    ['{}', { ok: true, params: {} }],
    [' [1] ', { ok: true, params: [1] }],
    ['{"id": 12345678901234567890}', { ok: true, params: { id: new ExactInt('12345678901234567890') } }],
    ['{"n": 1e400}', { ok: false, tooLarge: '1e400' }],
  ])('%j', (raw, result) => {
    expect(checkParams(raw)).toEqual(result);
  });
});

describe('query state pills', () => {
  const q = (hash: string, over: Partial<QueryInfo>): QueryInfo => ({
    hash, key: [hash], status: 'success', fetchStatus: 'idle', observers: 1, stale: false, updatedAt: 0, error: '', data: null, ...over,
  });
  it('counts each state once, in the order it first occurs', () => {
    const list = [q('a', { observers: 0, stale: true }), q('b', {}), q('c', { fetchStatus: 'fetching' }), q('d', { observers: 0 }), q('e', {})];
    expect(statePills(list)).toEqual([{ state: 'inactive', count: 2 }, { state: 'fresh', count: 2 }, { state: 'fetching', count: 1 }]);
  });
});

describe('analytics', () => {
  const ev = (id: number, provider: string, name: string, params: unknown = null): AnalyticsEntry => ({ id, device: 'd', date: 0, provider, kind: 'event', name, params });

  it('colours nine providers in code-unit order, the ninth like the first; an unknown one grey', () => {
    const providers = providerList(['i', 'h', 'g', 'f', 'e', 'd', 'c', 'b', 'a', 'a'].map((p, i) => ev(i, p, 'x')));
    expect(providers).toEqual(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i']);
    expect(providerColor(providers, 'a')).toBe(colors.accent);
    expect(providerColor(providers, 'i')).toBe(colors.accent);
    expect(providerColor(providers, 'b')).toBe(colors.orange);
    expect(providerColor(providers, 'zz')).toBe(colors.gray);
    expect(providerList([ev(1, 'Amplitude', 'x'), ev(2, '?', 'y')])).toEqual(['?', 'Amplitude']);
  });

  it.each([['event', colors.blue], ['screen', colors.teal], ['identify', colors.purple], ['user', colors.peach], ['other', colors.gray]])(
    'kind %s',
    (kind, color) => expect(analyticsKindColor(kind)).toBe(color),
  );

  it('filters by provider and by name or params text', () => {
    const list = [ev(1, 'A', 'purchase', { sku: 'Blue-Shirt' }), ev(2, 'B', 'open'), ev(3, 'A', 'view', { n: 1 })];
    expect(shownAnalytics(list, null, 'blue-shirt').map((e) => e.id)).toEqual([1]);
    expect(shownAnalytics(list, 'A', '').map((e) => e.id)).toEqual([1, 3]);
    expect(shownAnalytics(list, 'B', 'view')).toEqual([]);
  });
});

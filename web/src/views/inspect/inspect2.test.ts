import { describe, expect, it } from 'vitest';
import { ancestorIds, colors, flattenLayout } from '../../format/display';
import type { AnalyticsEntry, LayoutNode, QueryInfo } from '../../protocol/types';
import { harness } from '../../store/testSupport';
import {
  analyticsKindColor, checkParams, frameJson, Highlighter, initialExpanded, outlineNodes, providerColor, providerList,
  screenSpace, shownAnalytics, socketUrl, statePills, tableQuery,
} from './inspectLogic2';

const node = (id: string, children: LayoutNode[] = [], frame?: [number, number, number, number], host = true): LayoutNode => ({
  id, name: id, host, props: {}, children, ...(frame ? { frame } : {}),
});

describe('layout', () => {
  it('expands the first six levels below the root', () => {
    let chain = node('n8');
    for (let i = 7; i >= 1; i--) chain = node(`n${i}`, [chain]);
    expect([...initialExpanded(node('root', [chain]))]).toEqual(['n1', 'n2', 'n3', 'n4', 'n5', 'n6']);
    expect(initialExpanded(null).size).toBe(0);
  });

  it.each<[string, Parameters<typeof screenSpace>[0], { width: number; height: number }]>([
    ['the screen', { screen: { width: 400, height: 800, scale: 2 }, root: node('r', [], [0, 0, 1, 1]) }, { width: 400, height: 800 }],
    ['the root frame', { screen: null, root: node('r', [], [0, 0, 320, 640]) }, { width: 320, height: 640 }],
    ['neither', { screen: { width: 0, height: 0, scale: 1 }, root: node('r') }, { width: 390, height: 844 }],
  ])('draws in the space of %s', (_, snap, space) => {
    expect(screenSpace(snap)).toEqual(space);
  });

  it('outlines native views with a positive frame, in pre-order', () => {
    const root = node('r', [node('a', [node('b', [], [1, 1, 2, 2])], [0, 0, 10, 10]), node('c', [], [0, 0, 0, 5]), node('d', [], [0, 0, 3, 3], false)]);
    expect(outlineNodes(root).map((n) => n.id)).toEqual(['a', 'b']);
  });

  it('sends the highlight only when it changes, clears the previous device first and on close', () => {
    const sent: [string, string | null][] = [];
    const h = new Highlighter((d, id) => sent.push([d, id]));
    h.show('d1', 'b');
    h.show('d1', 'b');
    h.show('d1', null);
    h.show('d1', 'c');
    h.show('d2', 'x');
    h.close();
    expect(sent).toEqual([['d1', 'b'], ['d1', null], ['d1', 'c'], ['d1', null], ['d2', 'x'], ['d2', null]]);
  });
});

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

describe('a 200-level tree', () => {
  it('is filed whole, opens six levels and reveals its deepest node', async () => {
    const h = harness();
    await h.store.start();
    h.msg('c1', { t: 'hello', app: 'A', platform: 'ios', device: 'X' });
    let deep: object = { id: 'n200', name: 'Leaf', host: true, children: [] };
    for (let i = 199; i >= 1; i--) deep = { id: `n${i}`, name: 'Box', host: true, children: [deep] };
    h.msg('c1', { t: 'layout', root: { id: 'r', name: 'Root', children: [deep] }, nodes: 200 });
    const root = h.store.layouts.get(h.store.devices[0].id)!.root;
    const open = initialExpanded(root);
    expect(flattenLayout(root, false, open, '').length).toBe(7);
    const all = new Set([...open, ...ancestorIds(root, 'n200')]);
    const rows = flattenLayout(root, false, all, '');
    expect(rows.length).toBe(200);
    expect(rows[199]).toMatchObject({ depth: 199, leaf: true });
  });
});

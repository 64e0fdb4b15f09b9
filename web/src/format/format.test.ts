import { afterEach, describe, expect, it } from 'vitest';
import { resetAppearance, setAppearance } from '../appearance/appearance';
import type { CacheFile, LayoutNode, QueryInfo } from '../protocol/types';
import {
  actionColor, ancestorIds, canPreview, cellText, deviceSubtitle, deviceTitle, flattenLayout, formatBytes, formatSize,
  formatTime, isReactNative, kindColor, kindLabel, kindTotals, levelColor, methodColor, nodeAt, platformLabel,
  queryState, statusColor, tint,
} from './display';
import { base64Text, displayValue, prettyJsonText, searchJson, sortKeys, toStringMap, valueSummary } from './json';

describe('sizes', () => {
  it.each([
    [999, '999 B'], [1500, '1.5 KB'], [15_000, '15 KB'], [999_999, '1000 KB'], [1_000_000, '1.0 MB'],
    [2.5e12, '2.5 TB'], [5e15, '5000 TB'],
  ])('formatBytes(%d) = %s', (n, s) => expect(formatBytes(n)).toBe(s));

  it.each([[1023, '1023 B'], [1536, '1.5 KB'], [5 * 1024 ** 3, '5120.0 MB']])('formatSize(%d) = %s', (n, s) =>
    expect(formatSize(n)).toBe(s));
});

describe('formatTime', () => {
  afterEach(() => resetAppearance());
  const t = new Date(2025, 0, 31, 13, 5, 9, 42).getTime();
  const night = new Date(2025, 0, 31, 0, 30, 0, 5).getTime();

  it('follows the clock settings', () => {
    expect(formatTime(t)).toBe('13:05:09.042');
    expect(formatTime(t, false)).toBe('13:05:09');
    setAppearance({ hour12: true });
    expect(formatTime(t)).toBe('1:05:09.042 PM');
    expect(formatTime(night, false)).toBe('12:30:00 AM');
    setAppearance({ hour12: false, showMs: false });
    expect(formatTime(night)).toBe('00:30:00');
    expect(formatTime(night, true)).toBe('00:30:00.005');
  });
});

describe('JSON helpers', () => {
  it('sorts keys deeply, integer-like keys first', () => {
    expect(JSON.stringify(sortKeys({ b: 1, 10: 0, a: [{ d: 1, c: 2 }], 7: 0 }))).toBe('{"7":0,"10":0,"a":[{"c":2,"d":1}],"b":1}');
  });

  it.each([
    [' {"b":1,"a":2}', '{\n  "a": 2,\n  "b": 1\n}'],
    ['{oops', '{oops'],
    ['42', '42'],
    ['[1]', '[\n  1\n]'],
  ])('prettyJsonText(%j)', (input, want) => expect(prettyJsonText(input)).toBe(want));

  it.each([
    [[1, 2, 3], '[3]'], [{ a: 1, b: 2 }, '{2}'], ['x', '"x"'], [null, 'null'], [undefined, 'null'], [true, 'true'],
    [1e21, '1e+21'], [1e-7, '1e-7'], [0.1, '0.1'], ['a"\n', '"a\\"\\n"'],
  ])('valueSummary(%j) = %s', (v, s) => expect(valueSummary(v)).toBe(s));

  it('displayValue and toStringMap', () => {
    expect(displayValue(undefined)).toBe('');
    expect(displayValue('t')).toBe('t');
    expect(displayValue({ b: 1, a: 2 })).toBe('{\n  "a": 2,\n  "b": 1\n}');
    expect({ ...toStringMap({ n: 1.5, x: null, o: { b: 1, a: 1 } }) }).toEqual({ n: '1.5', x: 'null', o: '{\n  "a": 1,\n  "b": 1\n}' });
    expect(toStringMap([1])).toEqual({});
  });

  it('searches JSON by keys and values', () => {
    expect(searchJson({ user: { id: 7 } }, 'id')).toEqual([{ id: 0, path: '$.user.id', value: '7' }]);
    expect(searchJson({ b: [{ x: 'Hello' }], a: { hello: 1 } }, 'HELLO')).toEqual([
      { id: 0, path: '$.a.hello', value: '1' },
      { id: 1, path: '$.b[0].x', value: 'Hello' },
    ]);
    expect(searchJson({ list: [1, 2] }, 'list')).toEqual([{ id: 0, path: '$.list', value: '[2]' }]);
    expect(searchJson(Array.from({ length: 10 }, () => 'x'), 'x', 3)).toHaveLength(3);
    expect(searchJson({ a: 1 }, '').map((m) => m.path)).toEqual(['$', '$.a']);
  });

  it('decodes base64 previews as strict UTF-8 within 20,000 bytes', () => {
    const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));
    expect(base64Text(b64('héllo'))).toBe('héllo');
    expect(base64Text('*not base64*')).toBeUndefined();
    expect(base64Text(btoa('\xff'))).toBeUndefined();
    expect(base64Text(b64('a'.repeat(19_999) + 'é'))).toBeUndefined();
    expect(base64Text(b64('a'.repeat(25_000)))).toHaveLength(20_000);
  });
});

describe('colours and labels', () => {
  it('picks colours', () => {
    expect(['get', 'POST', 'patch', 'DELETE', 'HEAD'].map(methodColor)).toEqual(['#3b82f6', '#22c55e', '#f59e0b', '#ef4444', 'var(--secondary)']);
    expect([statusColor(undefined, true), statusColor(0), statusColor(204), statusColor(304), statusColor(404), statusColor(503)])
      .toEqual(['#ef4444', 'var(--secondary)', '#22c55e', '#14b8a6', '#f59e0b', '#ef4444']);
    expect(['error', 'warn', 'info', 'debug', 'log'].map(levelColor)).toEqual(['#ef4444', '#f59e0b', '#3b82f6', 'var(--secondary)', 'var(--text)']);
    expect(['mock', 'breakpoint', 'fail', 'delay'].map(actionColor)).toEqual(['#a855f7', '#f59e0b', '#ef4444', '#3b82f6']);
  });

  it.each([
    ['#ef4444', 0.14, 'rgba(239, 68, 68, 0.14)'],
    ['var(--accent)', 0.2, 'rgba(var(--accent-rgb), 0.2)'],
    ['var(--secondary)', 0.2, 'color-mix(in srgb, var(--secondary) 20%, transparent)'],
  ])('tint(%s, %d)', (c, a, want) => expect(tint(c, a)).toBe(want));

  it('labels devices', () => {
    const d = { app: 'Shop', model: 'Pixel', platform: 'ANDROID', os: '14', rn: '0.74', sdk: 'rn' };
    expect(deviceTitle(d)).toBe('Shop · Pixel');
    expect(deviceTitle({ ...d, model: '' })).toBe('Shop');
    expect(deviceSubtitle(d)).toBe('Android 14, RN 0.74');
    expect(deviceSubtitle({ ...d, rn: '', sdk: 'kmp', os: '' })).toBe('Android, KMP');
    expect(deviceSubtitle({ ...d, rn: '', sdk: 'swift', platform: '' })).toBe('Native');
    expect(deviceSubtitle({ ...d, sdk: 'proxy' })).toBe('HTTP(S) proxy');
    expect(['ios', 'macOS', 'tvos', 'jvm', 'proxy', 'web'].map(platformLabel)).toEqual(['iOS', 'macOS', 'tvOS', 'JVM', 'Proxy', 'web']);
    expect([isReactNative({ rn: '', sdk: '' }), isReactNative({ rn: '', sdk: 'kmp' }), isReactNative({ rn: '1', sdk: 'kmp' })]).toEqual([true, false, true]);
  });

  it('sums cache kinds in table order', () => {
    const f = (kind: string, size: number) => ({ kind, size }) as CacheFile;
    expect(kindTotals([f('zip', 1), f('data', 2), f('image', 3), f('data', 4)])).toEqual([
      { kind: 'image', size: 3, count: 1 }, { kind: 'data', size: 6, count: 2 }, { kind: 'other', size: 1, count: 1 },
    ]);
    expect([kindLabel('font'), kindColor('font'), kindLabel('__proto__'), kindColor('x')]).toEqual(['Fonts', '#eab308', 'Other', '#6b7280']);
    expect([canPreview({ size: 3_145_728, kind: 'image' }), canPreview({ size: 3_145_729, kind: 'image' }), canPreview({ size: 1, kind: 'code' })]).toEqual([true, false, false]);
  });

  it('writes cells and query states', () => {
    expect([cellText(null), cellText([1, { a: 2 }]), cellText(3), cellText('x')]).toEqual(['NULL', '[1,{"a":2}]', '3', 'x']);
    const q = (o: Partial<QueryInfo>) => queryState({ hash: '', key: null, status: 'success', fetchStatus: 'idle', observers: 1, stale: false, updatedAt: 0, error: '', data: null, ...o });
    expect([
      q({ fetchStatus: 'fetching', status: 'error' }), q({ fetchStatus: 'paused' }), q({ status: 'error' }), q({ status: 'loading' }),
      q({ observers: 0, stale: true }), q({ stale: true }), q({}),
    ]).toEqual(['fetching', 'paused', 'error', 'pending', 'inactive', 'stale', 'fresh']);
  });
});

describe('component tree', () => {
  const node = (id: string, host: boolean, children: LayoutNode[] = [], extra: Partial<LayoutNode> = {}): LayoutNode =>
    ({ id, name: id, host, props: {}, children, ...extra });
  const tree = node('root', false, [
    node('App', false, [node('View', true, [node('Text', true, [], { text: 'Hello', frame: [10, 10, 20, 20] })], { frame: [0, 0, 100, 100] }), node('Btn', false, [], { props: { testID: 'buy' } })]),
  ]);

  it('flattens by expansion, host-only and query', () => {
    const rows = (hostOnly: boolean, expanded: string[], q = '') =>
      flattenLayout(tree, hostOnly, new Set(expanded), q).map((r) => `${r.node.id}@${r.depth}${r.leaf ? '.' : ''}`);
    expect(rows(false, [])).toEqual(['App@0']);
    expect(rows(false, ['App', 'View'])).toEqual(['App@0', 'View@1', 'Text@2.', 'Btn@1.']);
    expect(rows(true, [])).toEqual(['View@0']);
    expect(rows(true, ['View'])).toEqual(['View@0', 'Text@1.']);
    expect(rows(true, [], 'BUY')).toEqual(['Btn@0.']);
    expect(rows(false, [], 'hello')).toEqual(['Text@0.']);
  });

  it('finds ancestors and the smallest host node at a point', () => {
    expect(ancestorIds(tree, 'Text')).toEqual(['root', 'App', 'View']);
    expect(ancestorIds(tree, 'root')).toEqual([]);
    expect(ancestorIds(tree, 'nope')).toEqual([]);
    expect(nodeAt(tree, 30, 30)?.id).toBe('Text');
    expect(nodeAt(tree, 31, 31)?.id).toBe('View');
    expect(nodeAt(tree, 101, 0)).toBeUndefined();
    const twins = node('r', false, [node('a', true, [], { frame: [0, 0, 5, 5] }), node('b', true, [], { frame: [0, 0, 5, 5] })]);
    expect(nodeAt(twins, 5, 5)?.id).toBe('b');
  });
});

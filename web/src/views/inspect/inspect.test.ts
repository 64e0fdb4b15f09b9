import { describe, expect, it } from 'vitest';
import type { CacheFile, PluginRow } from '../../protocol/types';
import {
  cacheRows, DEFAULT_CACHE_SORT, imageDataUrl, kindSegments, nextCacheSort, parseHistory, pluginColumns, pluginRows,
  pushHistory, storageCaption, storageKeys,
} from './inspectLogic';

describe('link histories', () => {
  it.each<[string | null, string[]]>([
    [null, []],
    ['not json', []],
    ['{"a":1}', []],
    ['"x"', []],
    ['["a", 1, null, "b", {"c":2}]', ['a', 'b']],
  ])('reads %j as %j', (raw, list) => {
    expect(parseHistory(raw)).toEqual(list);
  });

  it('puts an entry first, once, within the cap', () => {
    let h: string[] = [];
    for (let i = 0; i < 3; i++) h = pushHistory(h, 'myapp://x', 8);
    expect(h).toEqual(['myapp://x']);
    h = pushHistory(['a', 'b', 'c'], 'c', 8);
    expect(h).toEqual(['c', 'a', 'b']);
    for (let i = 1; i <= 21; i++) h = pushHistory(h, `l${i}`, 20);
    expect(h.length).toBe(20);
    expect(h[0]).toBe('l21');
    expect(h[19]).toBe('l2');
  });
});

describe('storage keys', () => {
  it('captions values up to 40 characters with the value, longer ones with their length', () => {
    expect(storageCaption('x'.repeat(40))).toBe('x'.repeat(40));
    expect(storageCaption('x'.repeat(41))).toBe('41 B');
  });

  it('lists keys in code-unit order, matched on key or value without case', () => {
    const items = { b: 'Alpha', a: 'beta', B: 'gamma', _: 'ALPHABET' };
    expect(storageKeys(items, '')).toEqual(['B', '_', 'a', 'b']);
    expect(storageKeys(items, 'alpha')).toEqual(['_', 'b']);
    expect(storageKeys(items, 'A')).toEqual(['B', '_', 'a', 'b']);
  });
});

const file = (path: string, size: number, kind: string, owner = 'app', modified = 1): CacheFile => ({
  id: `r/${path}`, root: 'r', path, size, modified, kind, owner,
});

describe('cache table', () => {
  const files = [file('b.png', 10, 'image', 'Glide', 3), file('a/z.json', 300, 'data', 'app', 1), file('c.bin', 20, 'weird', 'app', 2)];
  const paths = (list: CacheFile[]) => list.map((f) => f.path);

  it('sorts by size, largest first, by default; the active caption reverses; others start by type', () => {
    expect(paths(cacheRows(files, null, null, '', DEFAULT_CACHE_SORT))).toEqual(['a/z.json', 'c.bin', 'b.png']);
    expect(nextCacheSort(DEFAULT_CACHE_SORT, 'size')).toEqual({ key: 'size', desc: false });
    expect(nextCacheSort(DEFAULT_CACHE_SORT, 'path')).toEqual({ key: 'path', desc: false });
    expect(nextCacheSort({ key: 'path', desc: false }, 'modified')).toEqual({ key: 'modified', desc: true });
    expect(paths(cacheRows(files, null, null, '', { key: 'path', desc: false }))).toEqual(['a/z.json', 'b.png', 'c.bin']);
    expect(paths(cacheRows(files, null, null, '', { key: 'modified', desc: true }))).toEqual(['b.png', 'c.bin', 'a/z.json']);
  });

  it.each<[string | null, string | null, string, string[]]>([
    ['image', null, '', ['b.png']],
    [null, 'app', '', ['a/z.json', 'c.bin']],
    [null, null, 'GLIDE', ['b.png']],
    [null, null, 'z.j', ['a/z.json']],
    ['data', 'Glide', '', []],
  ])('kind %s, source %s, search %j', (kind, owner, search, shown) => {
    expect(paths(cacheRows(files, kind, owner, search, DEFAULT_CACHE_SORT))).toEqual(shown);
  });

  it('leaves unlisted kinds out of the bar and the All total, and keeps every segment at least 0.4 %', () => {
    const { segments, all } = kindSegments([file('big.json', 100_000, 'data'), file('tiny.png', 1, 'image'), file('x', 5000, 'weird')]);
    expect(segments.map((s) => s.kind)).toEqual(['image', 'data']);
    expect(segments[0].width).toBe(0.4);
    expect(all).toBe(100_001);
    expect(kindSegments([file('empty', 0, 'image')]).all).toBe(1);
  });

  it.each<[string, string | undefined, string | null]>([
    ['image/png', 'iVBO', 'data:image/png;base64,iVBO'],
    ['image/svg+xml', 'PHN2', 'data:image/svg+xml;base64,PHN2'],
    ['image/png;x=1', 'iVBO', null],
    ['image/png" onerror="x', 'iVBO', null],
    ['text/html', 'PGI+', null],
    ['image/', 'iVBO', null],
    ['image/png', undefined, null],
  ])('an image preview of %j', (mime, data, url) => {
    expect(imageDataUrl(mime, data)).toBe(url);
  });
});

describe('plugin rows', () => {
  const row = (id: number, device: string, date: number, value: unknown): PluginRow => ({ id, device, date, row: value });

  it('merges the devices by time and matches the compact JSON without case', () => {
    const merged = pluginRows([[row(1, 'a', 10, { k: 'One' }), row(2, 'a', 30, 7)], [row(3, 'b', 20, { k: 'two' })]], '');
    expect(merged.map((r) => r.id)).toEqual([1, 3, 2]);
    expect(pluginRows([[row(1, 'a', 10, { k: 'One' })], [row(3, 'b', 20, { k: 'two' })]], '"K":"ONE"').map((r) => r.id)).toEqual([1]);
  });

  it('takes declared columns, else the first six member names of the object rows', () => {
    const eight = Object.fromEntries('abcdefgh'.split('').map((k, i) => [k, i]));
    expect(pluginColumns([], [row(1, 'a', 1, 'text'), row(2, 'a', 2, eight)])).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
    expect(pluginColumns([], [row(1, 'a', 1, { x: 1 }), row(2, 'a', 2, [1]), row(3, 'a', 3, { y: 1, x: 2 })])).toEqual(['x', 'y']);
    expect(pluginColumns(['name'], [row(2, 'a', 2, eight)])).toEqual(['name']);
  });
});

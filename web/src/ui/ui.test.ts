import { describe, expect, it } from 'vitest';
import { displayValue } from '../format/json';
import { placeMenu } from './ContextMenu';
import { jsonRows } from './jsonRows';
import { insertTab } from './pieces';

const labels = (rows: ReturnType<typeof jsonRows>) => rows.map((r) => (r.kind === 'more' ? `… ${r.left}` : r.label));

describe('JSON tree rows', () => {
  it('starts with only the root open', () => {
    const rows = jsonRows('state', { b: { deep: 1 }, a: [1] }, new Set(['']));
    expect(labels(rows)).toEqual(['state', 'a', 'b']);
    expect(rows.map((r) => r.depth)).toEqual([0, 1, 1]);
  });

  it('shows the first 500 elements of an open array and a row for the rest', () => {
    const rows = jsonRows('list', Array.from({ length: 1200 }, (_, i) => i), new Set(['']));
    expect(rows.length).toBe(502);
    expect(labels(rows).slice(1, 3)).toEqual(['0', '1']);
    expect(labels(rows)[500]).toBe('499');
    expect(rows[501]).toEqual({ kind: 'more', path: '/…', depth: 1, left: 700 });
  });

  it('orders keys by code unit, not by integer-likeness or locale', () => {
    const rows = jsonRows('o', { b: 1, B: 2, '10': 3, '9': 4, é: 5, a: 6 }, new Set(['']));
    expect(labels(rows).slice(1)).toEqual(['10', '9', 'B', 'a', 'b', 'é']);
  });

  it('walks only open containers, by path', () => {
    const value = { a: { b: { c: 1 } } };
    expect(labels(jsonRows('v', value, new Set(['', '/a'])))).toEqual(['v', 'a', 'b']);
    expect(labels(jsonRows('v', value, new Set(['', '/a', '/a/b'])))).toEqual(['v', 'a', 'b', 'c']);
    expect(labels(jsonRows('v', value, new Set(['/a'])))).toEqual(['v']);
  });

  it('copies values as the display text: strings bare, objects as indented JSON', () => {
    expect(displayValue('hi "there"')).toBe('hi "there"');
    expect(displayValue({ b: 1, a: [true] })).toBe('{\n  "a": [\n    true\n  ],\n  "b": 1\n}');
  });
});

describe('context menu placement', () => {
  it.each([
    [[100, 100], [100, 100]],
    [[990, 100], [1000 - 150 - 6, 100]],
    [[100, 790], [100, 800 - 200 - 6]],
    [[-20, -20], [6, 6]],
  ])('opened at %j sits at %j', ([x, y], [left, top]) => {
    expect(placeMenu(x, y, 150, 200, 1000, 800)).toEqual({ left, top });
  });
});

describe('code editor', () => {
  it('inserts two spaces at the cursor, replacing a selection', () => {
    expect(insertTab('ab', 1, 1)).toEqual({ value: 'a  b', cursor: 3 });
    expect(insertTab('abcd', 1, 3)).toEqual({ value: 'a  d', cursor: 3 });
  });
});

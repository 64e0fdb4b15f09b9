import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { PrettyJson, prettyJsonText } from '../format/json';
import { editPieces, LONG_EDIT } from './LongEditor';
import { CodeEditor } from './pieces';
import { lineIndex, rowRange, rowsBefore } from './TextView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('the rows of a text view', () => {
  it.each<[string, string, number]>([
    ['short lines', 'ab\ncd\n\nef', 4],
    ['a line longer than a row, cut into pieces', 'abcdefghij\nk', 4],
    ['a line of exactly a row, then an empty last line', 'abcd\n', 4],
    ['an empty text', '', 4],
    ['no line break at all', 'x'.repeat(23), 5],
  ])('%s: every row at most as wide as the view, lines made of their pieces', (_, text, cols) => {
    const lines = lineIndex(text);
    const before = rowsBefore(lines, cols);
    const rows = Array.from({ length: before[before.length - 1] }, (_, r) => rowRange(lines, before, cols, r));
    expect(rows.every(([s, e]) => e - s <= cols)).toBe(true);
    // Rows of one line follow each other; a line break lies between lines.
    let back = '';
    rows.forEach(([s, e], r) => {
      if (r > 0 && s !== rows[r - 1][1]) back += '\n';
      back += text.slice(s, e);
    });
    expect(back).toBe(text);
  });
});

describe('formatting in slices', () => {
  it('gives the same text however often it stops', () => {
    const text = JSON.stringify(Array.from({ length: 3000 }, (_, i) => ({ z: i, a: [`s\\"${i}`, 1.0], big: 12345678901234567890 })));
    const work = PrettyJson.of(text)!;
    let stops = 0;
    let out: string | undefined;
    while ((out = work.run(() => false)) === undefined) stops++;
    expect(stops).toBeGreaterThan(10);
    expect(out).toBe(prettyJsonText(text));
    expect(PrettyJson.of('plain')).toBeNull();
  });
});

describe('a long text in the code editor', () => {
  it.each<[string, string, number]>([
    ['lines', 'line\n'.repeat(10), 8],
    ['one long line', 'x'.repeat(50), 8],
    ['breaks early in each window', 'ab\n' + 'c'.repeat(30), 8],
  ])('is cut into pieces that give it back: %s', (_, text, size) => {
    const pieces = editPieces(text, size);
    expect(pieces.join('')).toBe(text);
    expect(Math.max(...pieces.map((p) => p.length))).toBeLessThanOrEqual(size);
  });

  let unmount: (() => void) | null = null;
  afterEach(() => {
    act(() => unmount?.());
    document.body.innerHTML = '';
  });

  it('is edited a piece at a time, the rest of the text kept as it was', () => {
    const long = Array.from({ length: 20_000 }, (_, i) => `{"line": ${i}}`).join('\n');
    expect(long.length).toBeGreaterThan(LONG_EDIT);
    const changes: string[] = [];
    const host = document.body.appendChild(document.createElement('div'));
    const root = createRoot(host);
    act(() => root.render(createElement(CodeEditor, { value: long, onChange: (v: string) => changes.push(v) })));
    unmount = () => root.unmount();
    const fields = document.querySelectorAll('textarea');
    expect(fields.length).toBeGreaterThan(0);
    const first = fields[0];
    // No field holds the whole text.
    expect(first.value.length).toBeLessThan(long.length);
    expect(long.startsWith(first.value)).toBe(true);
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(first, `X${first.value}`);
      first.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(changes).toEqual([`X${long}`]);
  });
});

import { describe, expect, it } from 'vitest';
import { PIECE, ROW_TEXT_MAX, rowText, textPieces } from './LongText';

describe('long texts', () => {
  it('a row draws a bounded prefix', () => {
    expect(rowText('short')).toBe('short');
    const huge = 'x'.repeat(1_000_000);
    expect(rowText(huge)).toBe(huge.slice(0, ROW_TEXT_MAX));
  });

  it.each<[string, string, number, string[]]>([
    ['a short text is one piece', 'abc', 8, ['abc']],
    ['an empty text is one empty piece', '', 8, ['']],
    ['a line break late in the window ends the piece, the break between blocks', 'abcdefg\nhij', 8, ['abcdefg', 'hij']],
    ['a line break early in the window is passed over', 'ab\ncdefghij', 8, ['ab\ncdefg', 'hij']],
    ['a text without breaks is cut at the size', 'abcdefghijklmnopq', 8, ['abcdefgh', 'ijklmnop', 'q']],
  ])('%s', (_, text, size, pieces) => {
    expect(textPieces(text, size)).toEqual(pieces);
  });

  it('a 40,000-line stack is cut at line breaks into bounded pieces that give the text back', () => {
    const stack = Array.from({ length: 40_000 }, (_, i) => `at frame${i} (app.js:${i}:7)`).join('\n');
    const pieces = textPieces(stack);
    expect(Math.max(...pieces.map((p) => p.length))).toBeLessThanOrEqual(PIECE);
    expect(pieces.join('\n')).toBe(stack);
  });
});

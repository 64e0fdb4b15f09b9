import { describe, expect, it } from 'vitest';
import type { ErrorEntry, LogEntry } from '../protocol/types';
import { errorCopyText, followToken, shownErrors, shownLogs, type LevelFilter, type SourceFilter } from './logFilter';

const line = (id: number, level: string, message: string, device = 'd1', source?: 'native'): LogEntry => ({
  id, device, date: 0, level, message, ...(source ? { source } : {}),
});

const LINES = [
  line(1, 'log', 'plain'),
  line(2, 'warn', 'Slow'),
  line(3, 'error', 'broken'),
  line(4, 'error', '[Net] reset', 'd1', 'native'),
  line(5, 'info', 'other device', 'd2'),
];
const all = () => true;

describe('Logs filtering', () => {
  it.each<[LevelFilter, SourceFilter, string, number[]]>([
    ['all', 'all', '', [1, 2, 3, 4, 5]],
    ['warnings', 'all', '', [2, 3, 4]],
    ['errors', 'all', '', [3, 4]],
    ['all', 'js', '', [1, 2, 3, 5]],
    ['all', 'native', '', [4]],
    ['errors', 'js', '', [3]],
    ['all', 'all', 'SLOW', [2]],
    ['all', 'all', 'nothing matches', []],
  ])('level %s, source %s, search %j', (level, source, search, ids) => {
    expect(shownLogs(LINES, all, level, source, search).map((l) => l.id)).toEqual(ids);
  });

  it('shows only the lines of the shown devices', () => {
    expect(shownLogs(LINES, (d) => d === 'd2', 'all', 'all', '').map((l) => l.id)).toEqual([5]);
  });

  it('shows only the newest 3000 of 4000 matching lines, oldest first', () => {
    const many = Array.from({ length: 4000 }, (_, i) => line(i + 1, 'log', `m${i + 1}`));
    const shown = shownLogs(many, all, 'all', 'all', '');
    expect(shown.length).toBe(3000);
    expect(shown[0].id).toBe(1001);
    expect(shown[2999].id).toBe(4000);
  });

  it('keeps following while the shown count stays at its cap', () => {
    const before = Array.from({ length: 3000 }, (_, i) => ({ id: i + 1 }));
    const after = [...before.slice(1), { id: 3001 }];
    expect(followToken(after, true)).not.toBe(followToken(before, true));
    expect(followToken(before, true)).toBe(followToken([...before], true));
    expect(followToken(after, false)).toBeNull();
  });
});

describe('Errors list', () => {
  const err = (id: number, name: string, message: string, stack = ''): ErrorEntry => ({ id, device: 'd1', date: 0, kind: 'error', name, message, stack });
  const errors = [err(1, 'TypeError', 'boom'), err(2, 'RangeError', 'too far'), err(3, 'Error', 'typed badly')];

  it('lists newest first and matches the search on name or message', () => {
    expect(shownErrors(errors, all, '').map((e) => e.id)).toEqual([3, 2, 1]);
    expect(shownErrors(errors, all, 'TYPE').map((e) => e.id)).toEqual([3, 1]);
    expect(shownErrors(errors, (d) => d === 'x', '')).toEqual([]);
  });

  it('copies name, message, a line feed and the stack (which may be empty)', () => {
    expect(errorCopyText(err(1, 'TypeError', 'boom'))).toBe('TypeError: boom\n');
    expect(errorCopyText(err(1, 'E', 'm', 'at a\nat b'))).toBe('E: m\nat a\nat b');
  });
});

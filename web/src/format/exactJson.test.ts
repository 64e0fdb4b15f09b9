import { describe, expect, it } from 'vitest';
import { harness } from '../store/testSupport';
import { jsonRows } from '../ui/jsonRows';
import { cellText } from './display';
import { displayValue, valueSummary } from './json';
import { ExactInt, exactJsonText, parseExact, readTyped } from './exactJson';

describe('exact JSON', () => {
  it.each([
    '{"a":[1,-2.5,3e+21,true,false,null,"xA\\n"],"b":{}}',
    '[12345678901234567890,-9007199254740993,9007199254740991]',
    '{"id":12345678901234567890,"n":{"deep":[99999999999999999999999]}}',
    '"plain"',
  ])('parses like JSON.parse and writes back compactly: %s', (t) => {
    const v = parseExact(t);
    expect(exactJsonText(v)).toBe(t);
    if (!/\d{17}/.test(t)) expect(v).toEqual(JSON.parse(t));
  });

  it('keeps only unsafe integers as ExactInt', () => {
    expect(parseExact('[9007199254740991, 9007199254740992, 1.5e300, 12345678901234567890.5, "\\u0041"]')).toEqual([
      9007199254740991, new ExactInt('9007199254740992'), 1.5e300, 12345678901234567890.5, 'A',
    ]);
  });

  it.each(['', '{', '[1,]', '{"a" 1}', '01', 'tru', '"\u0001"', '[1] x', '{"a":1,}', '-'])('refuses %j', (t) => {
    expect(() => parseExact(t)).toThrow(SyntaxError);
  });

  it('refuses nesting past its depth limit and keeps "__proto__" as a plain key', () => {
    expect(() => parseExact('['.repeat(600) + ']'.repeat(600))).toThrow(SyntaxError);
    const o = parseExact('{"__proto__":{"polluted":1}}') as Record<string, unknown>;
    expect(Object.keys(o)).toEqual(['__proto__']);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('indents and sorts keys like the sorted writer', () => {
    expect(exactJsonText(parseExact('{"b":1,"10":2,"a":{"z":12345678901234567890,"2":[]}}'), 2, true)).toBe(
      '{\n  "10": 2,\n  "a": {\n    "2": [],\n    "z": 12345678901234567890\n  },\n  "b": 1\n}',
    );
  });
});

describe('JSON typed by the user', () => {
  it.each([
    ['{"type": "add", "id": 12345678901234567890}', '{"type":"add","id":12345678901234567890}'],
    [' [1.0, 1E5, -0, 0.1, 1e-400, 12345678901234567890.5] ', '[1.0,1E5,-0,0.1,1e-400,12345678901234567890.5]'],
    ['5', '5'],
    ['{"a": {"b": [-9007199254740993]}}', '{"a":{"b":[-9007199254740993]}}'],
  ])('goes out with its number tokens as written: %s', (typed, sent) => {
    const r = readTyped(typed);
    expect(r.ok && exactJsonText({ t: 'dispatch', action: r.value, none: undefined })).toBe(`{"t":"dispatch","action":${sent}}`);
  });

  const huge = '1' + '0'.repeat(400);
  it.each<[string, string, string | undefined]>([
    ['a number beyond a double', '{"n": 1e400}', '1e400'],
    ['a negative one', '[-1e400]', '-1e400'],
    ['a 401-digit integer', huge, huge],
    ['bad JSON', '{', undefined],
    ['NaN', '{"n": NaN}', undefined],
  ])('is refused: %s', (_, typed, tooLarge) => {
    expect(readTyped(typed)).toEqual(tooLarge === undefined ? { ok: false } : { ok: false, tooLarge });
  });
});

describe('the store keeps big integers of query cells and storage values', () => {
  it('files them exactly and the cell text shows the digits', async () => {
    const h = harness();
    await h.store.start();
    h.msg('c1', { t: 'hello', app: 'A', platform: 'ios', device: 'X' });
    h.msg('c1', '{"t":"db.result","id":"q1","columns":["id","doc"],"rows":[[12345678901234567890,{"n":12345678901234567891}]],"ms":3}');
    h.msg('c1', '{"t":"storage","name":"S","items":{"n":12345678901234567890,"o":{"b":12345678901234567890,"a":1},"s":"{\\"id\\":12345678901234567890}"}}');
    const row = h.store.dbResults.get('q1')!.rows[0];
    expect(row.map(cellText)).toEqual(['12345678901234567890', '{"n":12345678901234567891}']);
    const dev = h.store.devices[0].id;
    const items = h.store.storages.get(dev)!.get('S')!;
    expect({ ...items }).toEqual({ n: '12345678901234567890', o: '{\n  "a": 1,\n  "b": 12345678901234567890\n}', s: '{"id":12345678901234567890}' });
  });

  it('files query-cache data exactly: its copy and its tree show the digits', async () => {
    const h = harness();
    await h.store.start();
    h.msg('c1', { t: 'hello', app: 'A', platform: 'ios', device: 'X' });
    h.msg('c1', '{"t":"query.list","queries":[{"hash":"h","data":{"b":12345678901234567890,"a":[1]}}]}');
    const data = h.store.queries.get(h.store.devices[0].id)!.queries[0].data;
    expect(exactJsonText(data, 2)).toBe('{\n  "b": 12345678901234567890,\n  "a": [\n    1\n  ]\n}');
    expect(displayValue(data)).toBe('{\n  "a": [\n    1\n  ],\n  "b": 12345678901234567890\n}');
    const rows = jsonRows('data', data, new Set(['']));
    expect(rows.map((r) => r.kind === 'value' && [r.label, r.container, valueSummary(r.value), displayValue(r.value)])).toEqual([
      ['data', true, '{2}', displayValue(data)],
      ['a', true, '[1]', '[\n  1\n]'],
      ['b', false, '12345678901234567890', '12345678901234567890'],
    ]);
  });
});

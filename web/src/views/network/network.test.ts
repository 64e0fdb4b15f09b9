import { describe, expect, it } from 'vitest';
import { prettyJsonText } from '../../format/json';
import type { RequestEntry } from '../../protocol/types';
import { readDelay, readStatus, moveRule, ruleSummary } from '../rules/ruleText';
import { activeRules, loadRules, newRule } from '../../store/rules';
import {
  bar, curlCommand, durationText, filterRequests, isFailed, methodList, nextSort, shortUrl, sizeText, sortRequests,
  statusText, timeline, type ListFilter,
} from './derive';
import { harFileName, harText } from './har';
import { methodOptions } from './RepeatDialog';

let n = 0;
function entry(c: Partial<RequestEntry> = {}): RequestEntry {
  n += 1;
  return {
    id: `d:${n}`, device: 'd', method: 'GET', url: 'https://a.test/x', started: 1000 + n, requestHeaders: {}, requestBody: '',
    responseHeaders: {}, responseBody: '', done: false, ...c,
  };
}

describe('derived texts', () => {
  it.each([
    [{}, '…', false],
    [{ done: true, status: 0 }, '0', true],
    [{ done: true, status: 204, error: 'reset' }, '204', true],
    [{ done: true, error: 'timeout' }, 'ERR', true],
    [{ done: true, status: 404 }, '404', true],
    [{ done: true }, '0', false],
  ])('%j shows %j, failed %j', (c, text, failed) => {
    expect([statusText(entry(c)), isFailed(entry(c))]).toEqual([text, failed]);
  });

  it.each([
    [undefined, ''], [999.4, '999 ms'], [1000, '1.00 s'], [12345, '12.35 s'],
  ])('duration %j', (ms, want) => expect(durationText(ms)).toBe(want));

  it('sizes, short URLs', () => {
    expect([sizeText(undefined), sizeText(-1), sizeText(1536)]).toEqual(['', '', '1.5 KB']);
    expect(shortUrl('https://h.test:8443/p?q=1#f')).toBe('h.test:8443/p?q=1');
    expect(shortUrl('https://h.test:443/p')).toBe('h.test/p');
    expect(shortUrl('no url')).toBe('no url');
  });
});

describe('filter and sort', () => {
  const all: ListFilter = { shown: () => true, method: null, kind: 'all', search: '' };
  const list = [
    entry({ device: 'a', method: 'POST', url: 'https://a.test/login', status: 500, done: true, size: 10, durationMs: 5 }),
    entry({ device: 'b', method: 'GET', url: 'https://b.test/gql', operation: 'GetUser', status: 200, done: true, size: 30 }),
    entry({ device: 'a', method: 'delete', rule: 'mock', status: 204, done: true }),
    entry({ device: 'b', method: 'GET', url: 'https://b.test/x', size: 10 }),
  ];
  const ids = (l: RequestEntry[]) => l.map((r) => list.indexOf(r));

  it.each([
    [{}, [0, 1, 2, 3]],
    [{ shown: (d: string) => d === 'a' }, [0, 2]],
    [{ method: 'GET' }, [1, 3]],
    [{ kind: 'errors' }, [0]],
    [{ kind: 'rules' }, [2]],
    [{ kind: 'graphql' }, [1]],
    [{ search: 'getuser' }, [1]],
    [{ search: '50' }, [0]],
    [{ search: 'B.TEST' }, [1, 3]],
  ] as const)('filter %j', (f, want) => expect(ids(filterRequests(list, { ...all, ...f }))).toEqual(want));

  it('lists methods of every device by code unit', () => {
    expect(methodList(list)).toEqual(['GET', 'POST', 'delete']);
  });

  it.each([
    ['size', false, [1, 0, 3, 2]],
    ['size', true, [2, 0, 3, 1]],
    ['status', false, [0, 2, 1, 3]],
    ['duration', false, [0, 1, 2, 3]],
    ['time', false, [3, 2, 1, 0]],
  ] as const)('sorts by %s asc=%j stably', (key, asc, want) => expect(ids(sortRequests(list.slice(), { key, asc }))).toEqual(want));

  it('clicks: Time starts ascending, others descending, the active one reverses', () => {
    expect(nextSort({ key: 'time', asc: true }, 'size')).toEqual({ key: 'size', asc: false });
    expect(nextSort({ key: 'size', asc: false }, 'size')).toEqual({ key: 'size', asc: true });
    expect(nextSort({ key: 'size', asc: false }, 'time')).toEqual({ key: 'time', asc: true });
  });

  it('places timeline bars, with a minimum width', () => {
    const l = [entry({ started: 0, durationMs: 100 }), entry({ started: 50, durationMs: 150 }), entry({ started: 100 })];
    const t = timeline(l);
    expect(t).toEqual({ origin: 0, span: 200 });
    expect(l.map((r) => bar(r, t))).toEqual([{ left: 0, width: 0.5 }, { left: 0.25, width: 0.75 }, { left: 0.5, width: 0.02 }]);
    expect(timeline([entry({ started: 7 })]).span).toBe(1);
  });
});

describe('cURL', () => {
  it('is one line for a bare GET, quotes every word and orders headers by code unit', () => {
    expect(curlCommand(entry())).toBe("curl -X GET 'https://a.test/x'");
    expect(
      curlCommand(entry({ method: 'M-SEARCH', url: "-https://a.test/?q='$(id)'", requestHeaders: { b: "it's", A: 'x' }, requestBody: 'a\nb' })),
    ).toBe(
      "curl -X 'M-SEARCH' --url '-https://a.test/?q='\\''$(id)'\\''' \\\n  -H 'A: x' \\\n  -H 'b: it'\\''s' \\\n  --data-raw 'a\nb'",
    );
  });
});

describe('HAR', () => {
  it('writes the fields in order with byte counts, query lists and the dropped-body comment', () => {
    const har = JSON.parse(
      harText([
        entry({
          started: Date.UTC(2025, 0, 2, 3, 4, 5, 6), method: 'POST', url: 'https://a.test/p?a=1&a=x+y&b=%C3%A9', durationMs: 12,
          requestHeaders: { 'content-type': 'text/plain' }, requestBody: 'éé', responseHeaders: { 'Content-Type': 'application/json' },
          responseBody: 'ok', status: 200, done: true,
        }),
        entry({ url: 'bad url', responseBody: 'ж', error: 'boom', bodyDropped: true, size: 9 }),
      ]),
    );
    const [a, b] = har.log.entries;
    expect(Object.keys(har.log)).toEqual(['version', 'creator', 'entries']);
    expect(Object.keys(a)).toEqual(['startedDateTime', 'time', 'request', 'response', 'cache', 'timings']);
    expect(Object.keys(a.request)).toEqual(['method', 'url', 'httpVersion', 'headers', 'queryString', 'cookies', 'headersSize', 'bodySize', 'postData']);
    expect(a.startedDateTime).toBe('2025-01-02T03:04:05.006Z');
    expect(a.request.queryString).toEqual([{ name: 'a', value: '1' }, { name: 'a', value: 'x y' }, { name: 'b', value: 'é' }]);
    expect([a.request.bodySize, a.request.postData]).toEqual([4, { mimeType: 'text/plain', text: 'éé' }]);
    expect([a.response.bodySize, a.response.content]).toEqual([-1, { size: 2, mimeType: 'application/json', text: 'ok' }]);
    expect(a.timings).toEqual({ send: 0, wait: 12, receive: 0 });
    expect(b.request.queryString).toEqual([]);
    expect('postData' in b.request).toBe(false);
    expect([b.response.status, b.response.statusText, b.response.bodySize, b.response.content.size]).toEqual([0, 'boom', 9, 9]);
    expect(b.response.content.comment).toMatch(/released/);
    expect(harText([])).toBe('{\n  "log": {\n    "version": "1.2",\n    "creator": {\n      "name": "Vantrix",\n      "version": "0.5.0"\n    },\n    "entries": []\n  }\n}');
    expect(harFileName(Date.UTC(2025, 0, 2, 3, 4, 5))).toBe('vantrix-2025-01-02-03-04-05.har');
  });
});

type Check = (v: unknown) => boolean;
const str: Check = (v) => typeof v === 'string';
const time: Check = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;
/** A byte count: a whole number, or -1 where HAR allows "unknown". */
const bytes = (unknown: boolean): Check => (v) => Number.isInteger(v) && ((v as number) >= 0 || (unknown && v === -1));
const list = (item: Record<string, Check>): Check => (v) => Array.isArray(v) && v.every((x) => harProblems(x, item, '').length === 0);
const pairList = list({ name: str, value: str });

/** HAR 1.2's required fields and their types and ranges, as a validator checks them. */
function harProblems(v: unknown, shape: Record<string, Check | Record<string, unknown>>, at: string): string[] {
  if (v === null || typeof v !== 'object') return [`${at} is not an object`];
  const o = v as Record<string, unknown>;
  return Object.entries(shape).flatMap(([k, check]) =>
    typeof check === 'function' ? (check(o[k]) ? [] : [`${at}.${k} = ${JSON.stringify(o[k])}`]) : harProblems(o[k], check as never, `${at}.${k}`),
  );
}

const HAR_ENTRY = {
  startedDateTime: (v: unknown) => str(v) && !Number.isNaN(Date.parse(v as string)),
  time,
  request: {
    method: str, url: str, httpVersion: str, cookies: list({}), headers: pairList, queryString: pairList,
    headersSize: bytes(true), bodySize: bytes(true),
  },
  response: {
    status: Number.isInteger, statusText: str, httpVersion: str, cookies: list({}), headers: pairList,
    content: { size: bytes(false), mimeType: str }, redirectURL: str, headersSize: bytes(true), bodySize: bytes(true),
  },
  cache: {},
  timings: { send: time, wait: time, receive: time },
};

describe('HAR 1.2 validity', () => {
  it.each<[string, Partial<RequestEntry>, { time: number; size: number; bodySize: number }]>([
    ['a fractional size is rounded, a fractional time kept', { size: 12.5, durationMs: 3.25 }, { time: 3.25, size: 13, bodySize: 13 }],
    ['a negative time is 0', { size: 4, durationMs: -4 }, { time: 0, size: 4, bodySize: 4 }],
    ['a negative size is no size', { size: -7, durationMs: 5 }, { time: 5, size: 2, bodySize: -1 }],
    ['right numbers stay', { size: 1536, durationMs: 120 }, { time: 120, size: 1536, bodySize: 1536 }],
    ['absent numbers', {}, { time: 0, size: 2, bodySize: -1 }],
  ])('%s', (_, c, want) => {
    const doc = JSON.parse(harText([entry({ ...c, method: 'POST', requestBody: 'x', responseBody: 'ok', status: 200, done: true })]));
    expect(harProblems(doc.log, { version: (v) => v === '1.2', creator: { name: str, version: str }, entries: Array.isArray }, 'log')).toEqual([]);
    const [e] = doc.log.entries;
    expect(harProblems(e, HAR_ENTRY, 'entry')).toEqual([]);
    expect(e.time).toBe(e.timings.send + e.timings.wait + e.timings.receive);
    expect({ time: e.time, size: e.response.content.size, bodySize: e.response.bodySize }).toEqual(want);
  });
});

describe('editor helpers', () => {
  it.each([
    ['201.7', 201], ['0', 200], ['', 200], ['abc', 200], ['-5', 200], ['600', 200], ['404', 404],
  ])('status field %j reads %j', (s, want) => expect(readStatus(s)).toBe(want));

  it.each([['-5', 0], ['1.5', 1], ['x', 0], ['', 0], ['2000', 2000]])('delay field %j reads %j', (s, want) => expect(readDelay(s)).toBe(want));

  it.each([
    [{ action: 'mock', status: 200.5 }, '→ 200', { status: 200 }],
    [{ action: 'mock', status: '404', body: null }, '→ 200', { status: 200, body: '' }],
    [{ action: 'mock', body: { a: 1 } }, '→ 200', { body: '' }],
    [{ action: 'delay', delayMs: -5 }, '+0 ms', { delayMs: 0 }],
    [{ action: 'delay', delayMs: 'abc' }, '+0 ms', { delayMs: 0 }],
    [{ action: 'delay', delayMs: 1.5 }, '+1 ms', { delayMs: 1 }],
    [{ action: 'mock', status: 201, body: 'as typed' }, '→ 201', { status: 201, body: 'as typed' }],
  ])('a stored rule %j reads %j on its card, as it is sent', (stored, summary, wire) => {
    const [rule] = loadRules(JSON.stringify([stored]), () => 'id');
    expect(ruleSummary(rule)).toBe(summary);
    expect(activeRules([rule])[0]).toMatchObject(wire);
  });

  it('moves a dragged rule to the index of its target', () => {
    const l = ['a', 'b', 'c'].map((id) => newRule(id));
    expect(moveRule(l, 'a', 'c').map((r) => r.id)).toEqual(['b', 'c', 'a']);
    expect(moveRule(l, 'c', 'a').map((r) => r.id)).toEqual(['c', 'a', 'b']);
    expect(moveRule(l, 'b', 'b')).toBe(l);
  });

  it('offers the entry own method beside the fixed ones', () => {
    expect(methodOptions(['GET', 'POST'], 'PROPFIND')).toEqual(['GET', 'POST', 'PROPFIND']);
    expect(methodOptions(['*', 'GET'], 'GET')).toEqual(['*', 'GET']);
  });

  it('keeps number tokens as written in pretty JSON', () => {
    expect(prettyJsonText(' {"b":12345678901234567890,"a":[1.0,-0,1e5],"a":{"z":"\\u00e9","y":{}}}')).toBe(
      '{\n  "a": {\n    "y": {},\n    "z": "é"\n  },\n  "b": 12345678901234567890\n}',
    );
  });
});

import { describe, expect, it, vi } from 'vitest';
import type { DeviceEntry, RequestEntry } from '../protocol/types';
import { urlPath } from '../views/overview/OverviewView';
import { overviewEnd, overviewStats, urlHost } from './overview';

const T = 1_699_999_200_000; // a multiple of every bucket width up to one hour
const DEV: DeviceEntry = { id: 'd1', key: 'Shop||', app: 'Shop', platform: 'android', os: '', model: '', rn: '', sdk: '', connected: true, secure: true };

let n = 0;
function req(p: Partial<RequestEntry>): RequestEntry {
  n++;
  return {
    id: `d1:${n}`, device: 'd1', method: 'GET', url: 'https://api.example.com/a', started: T,
    requestHeaders: {}, requestBody: '', responseHeaders: {}, responseBody: '', done: true, ...p,
  };
}

describe('overviewStats buckets', () => {
  it.each([
    ['90 seconds', 90_000, 5000, 19, 0],
    ['3 hours', 3 * 3600_000, 300_000, 37, 0],
    ['20 days', 20 * 24 * 3600_000, 3600_000, 400, 81],
    ['one instant', 0, 2000, 1, 0],
  ])('a span of %s', (_, span, width, count, skipped) => {
    const s = overviewStats([req({ started: T }), req({ started: T + span })], [DEV], T + span);
    expect([s.bucketMs, s.buckets.length]).toEqual([width, count]);
    // The newest buckets remain, each labelled with its own start.
    expect(s.buckets[0].start).toBe(T + skipped * width);
    expect(s.buckets[count - 1].start).toBe(Math.floor((T + span) / width) * width);
    expect(s.buckets.reduce((a, b) => a + b.success, 0)).toBe(skipped ? 1 : 2);
    expect(s.requests).toBe(2);
  });

  it('has one bucket at the end time and no start without requests', () => {
    const s = overviewStats([], [DEV], T);
    expect([s.requests, s.started, s.avgMs, s.buckets]).toEqual([0, undefined, undefined, [{ start: T, success: 0, errors: 0, pending: 0, down: 0, up: 0 }]]);
  });

  it('ends an opened session at its own last request, live data now', () => {
    const list = [req({ started: T, durationMs: 500 }), req({ started: T + 1000 }), req({ started: T - 86_400_000, durationMs: 2000 })];
    expect(overviewEnd(list, true, T + 9e9)).toBe(T + 1000);
    expect(overviewEnd(list, false, T + 9e9)).toBe(T + 9e9);
    expect(overviewEnd([], true, 7)).toBe(7);
  });
});

describe('overviewStats counts', () => {
  it('adds up the worked example', () => {
    const list = [
      req({ status: 200, durationMs: 120, size: 1000 }),
      req({ method: 'POST', url: 'https://api.example.com/b', requestBody: 'héllo', status: 404, durationMs: 50, responseBody: 'nf' }),
      req({ url: 'example/path', done: false }),
    ];
    const s = overviewStats(list, [DEV], T + 1000);
    expect([s.requests, s.pending, s.errors, s.avgMs, s.up, s.down, s.apps, s.domains]).toEqual([3, 1, 1, 85, 6, 1002, 1, 2]);
    expect(s.statuses.map((c) => [c.key, c.count])).toEqual([['2xx', 1], ['4xx', 1], ['pending', 1]]);
    expect(s.topDomains).toEqual([{ name: 'api.example.com', bytes: 1008, count: 2 }, { name: 'example', bytes: 0, count: 1 }]);
    expect(s.slowest.map((r) => r.id)).toEqual([list[0].id, list[1].id]);
    expect(s.buckets[0]).toMatchObject({ success: 1, errors: 1, pending: 1 });
  });

  it.each<[string, Partial<RequestEntry>, boolean, string, 'success' | 'errors' | 'pending']>([
    ['404', { status: 404 }, true, '4xx', 'errors'],
    ['200 with an error', { status: 200, error: 'reset' }, true, 'failed', 'errors'],
    ['status 0', { status: 0 }, true, 'failed', 'errors'],
    ['done without status', {}, false, 'failed', 'success'],
    ['301', { status: 301 }, false, '3xx', 'success'],
    ['503 not yet done', { status: 503, done: false }, true, 'pending', 'pending'],
  ])('classifies %s', (_, p, failed, cls, bucket) => {
    const s = overviewStats([req(p)], [DEV], T);
    expect([s.errors, s.statuses.map((c) => c.key), s.buckets[0][bucket]]).toEqual([failed ? 1 : 0, [cls], 1]);
  });

  it('ranks apps and hosts by bytes, then count, ties first seen; six at most', () => {
    const list = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((h, i) => req({ url: `http://${h}.test:8080/x`, size: i === 6 ? 50 : 10 }));
    list.push(req({ url: 'http://b.test:8080/y', size: 0 }), req({ device: 'gone', url: 'localhost:3000/x', size: 1 }));
    const s = overviewStats(list, [DEV], T);
    expect(s.topDomains.map((d) => d.name)).toEqual(['g.test:8080', 'b.test:8080', 'a.test:8080', 'c.test:8080', 'd.test:8080', 'e.test:8080']);
    expect(s.topApps).toEqual([{ name: 'Shop', bytes: 110, count: 8 }, { name: '?', bytes: 1, count: 1 }]);
    expect(s.domains).toBe(8);
  });
});

describe('overviewStats while traffic flows', () => {
  it('parses each entry once however often the statistics are recomputed, with the same figures', () => {
    const list = Array.from({ length: 50 }, (_, i) => req({ url: `https://h${i % 5}.test/x`, requestBody: 'é'.repeat(i), size: 1 }));
    const parses = vi.spyOn(globalThis, 'URL');
    const next = [...list.slice(0, 49), { ...list[49], status: 500 }];
    let first, again, counts;
    try {
      first = overviewStats(list, [DEV], T);
      const once = parses.mock.calls.length;
      // A finished request replaces its entry: only the new entry is looked at.
      overviewStats(list, [DEV], T);
      again = overviewStats(next, [DEV], T);
      counts = [once, parses.mock.calls.length];
    } finally {
      parses.mockRestore();
    }
    expect(counts).toEqual([50, 51]);
    expect([again.up, again.domains, again.topDomains]).toEqual([first.up, first.domains, first.topDomains]);
    expect(again.errors).toBe(first.errors + 1);
  });
});

describe('hosts and paths of request URLs', () => {
  it.each([
    ['https://api.example.com:8443/v1?q=1', 'api.example.com:8443', '/v1?q=1'],
    ['example/path', 'example', '/path'],
    ['localhost:3000/x', 'localhost:3000/x', '/'],
    ['ftp://files.test', 'files.test', '/'],
    ['', '', '/'],
  ])('%s', (url, host, path) => {
    expect([urlHost(url), urlPath(url)]).toEqual([host, path]);
  });
});

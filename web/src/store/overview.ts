// Overview statistics of captured HTTP traffic: totals, time buckets, status
// classes, busiest apps and hosts, slowest requests. Pure; the Overview view
// and the assistant's overview answer both use it.

import { utf8Length } from '../format/utf8';
import type { DeviceEntry, RequestEntry } from '../protocol/types';

export interface OverviewBucket {
  start: number;
  success: number;
  errors: number;
  pending: number;
  down: number;
  up: number;
}

export interface TopEntry {
  name: string;
  bytes: number;
  count: number;
}

export type StatusKey = '2xx' | '3xx' | '4xx' | '5xx' | 'failed' | 'pending';

export interface OverviewStats {
  requests: number;
  pending: number;
  errors: number;
  up: number;
  down: number;
  avgMs: number | undefined;
  apps: number;
  domains: number;
  bucketMs: number;
  buckets: OverviewBucket[];
  statuses: { key: StatusKey; label: StatusKey; count: number }[];
  topApps: TopEntry[];
  topDomains: TopEntry[];
  slowest: RequestEntry[];
  started: number | undefined;
}

const WIDTHS = [2000, 5000, 10_000, 15_000, 30_000, 60_000, 120_000, 300_000, 600_000, 900_000, 1_800_000, 3_600_000];
const MAX_PER_SPAN = 40;
const MAX_BUCKETS = 400;
const TOP = 6;
const STATUS_ORDER: StatusKey[] = ['2xx', '3xx', '4xx', '5xx', 'failed', 'pending'];

/** Failed: an error text, or a known status that is 0 or at least 400. */
export function requestFailed(r: Pick<RequestEntry, 'error' | 'status'>): boolean {
  return !!r.error || (r.status !== undefined && (r.status === 0 || r.status >= 400));
}

/** Done without an error text and with a known duration. */
export function finishedOk(r: RequestEntry): boolean {
  return r.done && !r.error && r.durationMs !== undefined;
}

/** The host a request counts under: the URL's host, else what looks like one. */
export function urlHost(url: string): string {
  try {
    const u = new URL(url);
    return u.host || url;
  } catch {
    const rest = url.replace(/^[A-Za-z]+:\/\//, '');
    return rest.split('/')[0] || url;
  }
}

export function statusClass(r: RequestEntry): StatusKey {
  if (!r.done) return 'pending';
  if (r.error || r.status === undefined || r.status <= 0) return 'failed';
  if (r.status >= 500) return '5xx';
  if (r.status >= 400) return '4xx';
  if (r.status >= 300) return '3xx';
  return '2xx';
}

/** The end of the statistics: now for live data, the latest end of a session's requests. */
export function overviewEnd(requests: readonly RequestEntry[], session: boolean, now: number): number {
  if (!session || requests.length === 0) return now;
  let end = -Infinity;
  for (const r of requests) end = Math.max(end, r.started + (r.durationMs ?? 0));
  return end;
}

// What the statistics take of an entry that is costly to find: the host (a URL parse) and the
// UTF-8 length of the request body. An entry never changes (a change is a new entry), so each
// is found once, not on every recomputation while the traffic flows.
const facts = new WeakMap<RequestEntry, { host: string; sent: number }>();

function factsOf(r: RequestEntry): { host: string; sent: number } {
  let f = facts.get(r);
  if (!f) {
    f = { host: urlHost(r.url), sent: utf8Length(r.requestBody) };
    facts.set(r, f);
  }
  return f;
}

function bucketWidth(span: number): number {
  return WIDTHS.find((w) => span / w <= MAX_PER_SPAN) ?? WIDTHS[WIDTHS.length - 1];
}

function addTop(map: Map<string, TopEntry>, name: string, bytes: number): void {
  const e = map.get(name);
  if (e) {
    e.bytes += bytes;
    e.count += 1;
  } else map.set(name, { name, bytes, count: 1 });
}

function topOf(map: Map<string, TopEntry>): TopEntry[] {
  return [...map.values()].sort((a, b) => b.bytes - a.bytes || b.count - a.count).slice(0, TOP);
}

export function overviewStats(requests: readonly RequestEntry[], devices: readonly DeviceEntry[], end: number): OverviewStats {
  let first: number | undefined;
  for (const r of requests) if (first === undefined || r.started < first) first = r.started;
  const span = first === undefined ? 0 : Math.max(1, end - first);
  const width = bucketWidth(span);
  const origin = first === undefined ? end : Math.floor(first / width) * width;
  const needed = Math.max(1, Math.floor((end - origin) / width) + 1);
  const kept = Math.min(needed, MAX_BUCKETS);
  const skipped = needed - kept;
  const buckets: OverviewBucket[] = [];
  for (let i = 0; i < kept; i++) buckets.push({ start: origin + (i + skipped) * width, success: 0, errors: 0, pending: 0, down: 0, up: 0 });

  const appOf = new Map(devices.map((d) => [d.id, d.app]));
  const apps = new Map<string, TopEntry>();
  const hosts = new Map<string, TopEntry>();
  const classes = new Map<StatusKey, number>();
  let pending = 0;
  let errors = 0;
  let up = 0;
  let down = 0;
  let okMs = 0;
  const ok: RequestEntry[] = [];
  for (const r of requests) {
    const { host, sent } = factsOf(r);
    const received = r.size ?? r.responseBody.length;
    const failed = requestFailed(r);
    up += sent;
    down += received;
    if (failed) errors++;
    if (!r.done) pending++;
    const i = Math.floor((r.started - origin) / width) - skipped;
    if (i >= 0 && i < kept) {
      const b = buckets[i];
      if (!r.done) b.pending++;
      else if (failed) b.errors++;
      else b.success++;
      b.up += sent;
      b.down += received;
    }
    addTop(apps, appOf.get(r.device) ?? '?', sent + received);
    addTop(hosts, host, sent + received);
    const cls = statusClass(r);
    classes.set(cls, (classes.get(cls) ?? 0) + 1);
    if (finishedOk(r)) {
      ok.push(r);
      okMs += r.durationMs!;
    }
  }
  return {
    requests: requests.length,
    pending,
    errors,
    up,
    down,
    avgMs: ok.length ? okMs / ok.length : undefined,
    apps: apps.size,
    domains: hosts.size,
    bucketMs: width,
    buckets,
    statuses: STATUS_ORDER.filter((k) => classes.has(k)).map((k) => ({ key: k, label: k, count: classes.get(k)! })),
    topApps: topOf(apps),
    topDomains: topOf(hosts),
    slowest: ok.sort((a, b) => b.durationMs! - a.durationMs!).slice(0, TOP),
    started: first,
  };
}

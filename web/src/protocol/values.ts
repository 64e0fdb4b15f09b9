// Value rules of the device protocol: how a field of a record is read when it
// is missing or of the wrong type. Records come from apps and are untrusted.

import { isObj, memberText, type JsonObject } from '../format/json';

export { isObj, toStringMap } from '../format/json';
export type { JsonObject };

export function asText(v: unknown, dflt = ''): string {
  return typeof v === 'string' ? v : dflt;
}

export function asNum(v: unknown): number | undefined;
export function asNum(v: unknown, dflt: number): number;
export function asNum(v: unknown, dflt?: number): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? v : dflt;
}

export function asFlag(v: unknown): boolean {
  if (typeof v === 'boolean') return v;
  if (typeof v === 'number') return v !== 0 && !Number.isNaN(v);
  if (typeof v === 'string') return v !== '';
  return v !== null && typeof v === 'object';
}

export function asValue(v: unknown): unknown {
  return v === undefined ? null : v;
}

export function objList(v: unknown): JsonObject[] {
  return Array.isArray(v) ? v.filter(isObj) : [];
}

export function textList(v: unknown): string[] {
  return Array.isArray(v) ? v.map(memberText) : [];
}

export function has(rec: JsonObject, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(rec, key);
}

// A sender clock further than this from ours is treated as no clock at all.
const YEAR_MS = 366 * 24 * 3600 * 1000;

function plausible(ts: number, receivedAt: number): boolean {
  return Math.abs(ts - receivedAt) <= YEAR_MS;
}

/** `ts` when finite, positive and plausible, else the time of receipt. */
export function eventTime(ts: unknown, receivedAt: number): number {
  return typeof ts === 'number' && Number.isFinite(ts) && ts > 0 && plausible(ts, receivedAt) ? ts : receivedAt;
}

/** `ts` when finite and plausible (0 and negatives allowed by the rule), else the time of receipt. */
export function snapshotTime(ts: unknown, receivedAt: number): number {
  return typeof ts === 'number' && Number.isFinite(ts) && plausible(ts, receivedAt) ? ts : receivedAt;
}

/** Snapshot `ts` of a cache record: finite, non-zero and plausible, else the time of receipt. */
export function cacheTime(ts: unknown, receivedAt: number): number {
  return typeof ts === 'number' && Number.isFinite(ts) && ts !== 0 && plausible(ts, receivedAt) ? ts : receivedAt;
}

/** A file's modification time: any finite non-zero value (files may be years old). */
export function fileTime(mtime: unknown, receivedAt: number): number {
  return typeof mtime === 'number' && Number.isFinite(mtime) && mtime !== 0 ? mtime : receivedAt;
}

/** Header map to "Name: value" lines, names in code-unit order. */
export function headersToText(map: Record<string, string>): string {
  return Object.keys(map)
    .sort()
    .map((k) => `${k}: ${map[k]}`)
    .join('\n');
}

/** "Name: value" lines to a header map; lines without a colon or name are skipped. */
export function headerTextToObject(text: string): Record<string, string> {
  const out: Record<string, string> = Object.create(null);
  for (const raw of text.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const name = line.slice(0, colon).trim();
    if (name) out[name] = line.slice(colon + 1).trim();
  }
  return out;
}

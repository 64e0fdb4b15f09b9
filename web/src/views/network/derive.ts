// What the Network view computes from request entries: derived texts, the
// list filter and sort, the timeline and the shell command.

import { formatSize } from '../../format/display';
import { utf8Length } from '../../format/utf8';
import { text } from '../../i18n/text';
import type { RequestEntry } from '../../protocol/types';
import { FRAMING_HEADERS } from '../../store/rules';

export function isFailed(r: RequestEntry): boolean {
  if (r.error !== undefined) return true;
  if (r.status === undefined) return false;
  return r.status === 0 || r.status >= 400;
}

export function statusText(r: RequestEntry): string {
  if (r.status !== undefined && r.status > 0) return String(r.status);
  if (r.error !== undefined) return 'ERR';
  return r.done ? '0' : '…';
}

export function durationText(ms: number | undefined): string {
  if (ms === undefined) return '';
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(2)} s`;
}

export function sizeText(size: number | undefined): string {
  return size === undefined || size < 0 ? '' : formatSize(size);
}

export function shortUrl(url: string): string {
  try {
    const u = new URL(url);
    return u.host + u.pathname + u.search;
  } catch {
    return url;
  }
}

export type Kind = 'all' | 'errors' | 'rules' | 'graphql';
export type SortKey = 'time' | 'status' | 'duration' | 'size';
export interface Sort {
  key: SortKey;
  asc: boolean;
}
export const DEFAULT_SORT: Sort = { key: 'time', asc: true };

/** The distinct methods of all entries, of every device, in code-unit order. */
export function methodList(requests: readonly RequestEntry[]): string[] {
  const set = new Set<string>();
  for (const r of requests) set.add(r.method);
  return [...set].sort(codeUnits);
}

export interface ListFilter {
  shown: (device: string) => boolean;
  method: string | null;
  kind: Kind;
  search: string;
}

export function filterRequests(requests: readonly RequestEntry[], f: ListFilter): RequestEntry[] {
  const q = f.search.toLowerCase();
  return requests.filter((r) => {
    if (!f.shown(r.device)) return false;
    if (f.method !== null && r.method !== f.method) return false;
    if (f.kind === 'errors' && !isFailed(r)) return false;
    if (f.kind === 'rules' && r.rule === undefined) return false;
    if (f.kind === 'graphql' && r.operation === undefined) return false;
    if (!q) return true;
    return (
      r.url.toLowerCase().includes(q) ||
      (r.operation ?? '').toLowerCase().includes(q) ||
      (r.status !== undefined && String(r.status).includes(q))
    );
  });
}

const SORT_VALUE: Record<SortKey, (r: RequestEntry) => number> = {
  time: (r) => r.started,
  status: (r) => r.status ?? 0,
  duration: (r) => r.durationMs ?? -1,
  size: (r) => r.size ?? -1,
};

/** Stable: the default keeps arrival order, equal keys keep it too. */
export function sortRequests(list: RequestEntry[], sort: Sort): RequestEntry[] {
  if (sort.key === 'time' && sort.asc) return list;
  const value = SORT_VALUE[sort.key];
  const sign = sort.asc ? 1 : -1;
  return list
    .map((r, i) => ({ r, i, v: value(r) }))
    .sort((a, b) => (a.v - b.v) * sign || a.i - b.i)
    .map((x) => x.r);
}

/** A click on a column title: the active one reverses, Time starts ascending, the others descending. */
export function nextSort(current: Sort, key: SortKey): Sort {
  if (current.key === key) return { key, asc: !current.asc };
  return { key, asc: key === 'time' };
}

export interface Timeline {
  origin: number;
  span: number;
}

export function timeline(list: readonly RequestEntry[]): Timeline {
  let origin = Infinity;
  let end = -Infinity;
  for (const r of list) {
    origin = Math.min(origin, r.started);
    end = Math.max(end, r.started + (r.durationMs ?? 0));
  }
  if (list.length === 0) return { origin: 0, span: 1 };
  return { origin, span: Math.max(1, end - origin) };
}

/** Left edge and width of a row's bar, as fractions of the column. */
export function bar(r: RequestEntry, t: Timeline): { left: number; width: number } {
  return { left: (r.started - t.origin) / t.span, width: Math.max(0.02, (r.durationMs ?? 0) / t.span) };
}

export function codeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** One shell word whatever the text holds. */
export function shellQuote(s: string): string {
  return `'${s.replaceAll("'", "'\\''")}'`;
}

/** A word of a command that runs: Linux takes at most 128 KiB a word, its final NUL included. */
const WORD_MAX = 128 * 1024 - 1;

// What the capture shows in place of bytes it does not keep as text.
const BINARY_PLACEHOLDER = /^\[binary [^\n]* · \d+ bytes\]$/;
const CLIPPED_MARK = /\n… \[\d+ bytes total\]$/;

/** Whether the body is the bytes that were sent, as far as the entry tells. */
export function bodyIsCaptured(headers: Record<string, string>, body: string): boolean {
  if (BINARY_PLACEHOLDER.test(body) || CLIPPED_MARK.test(body)) return false;
  for (const [name, value] of Object.entries(headers)) {
    const n = name.toLowerCase();
    if (n === 'content-length' && value.trim() !== String(utf8Length(body))) return false;
    // The capture shows an encoded body decoded.
    if (n === 'content-encoding' && !/^\s*(identity\s*)?$/i.test(value)) return false;
  }
  return true;
}

export function curlCommand(r: Pick<RequestEntry, 'method' | 'url' | 'requestHeaders' | 'requestBody'>): string {
  const body = r.requestBody;
  const captured = bodyIsCaptured(r.requestHeaders, body);
  // Too long for one word of the command line: the body comes through standard input.
  const piped = utf8Length(body) > WORD_MAX;
  const method = /^[A-Za-z]+$/.test(r.method) ? r.method : shellQuote(r.method);
  // A URL that begins with "-" would be read as an option.
  const url = r.url.startsWith('-') ? `--url ${shellQuote(r.url)}` : shellQuote(r.url);
  const lines = [`${piped ? `printf '%s' ${shellQuote(body)} | ` : ''}curl -X ${method} ${url}`];
  for (const name of Object.keys(r.requestHeaders).sort(codeUnits)) {
    // Framing that does not fit the body sent: curl writes its own.
    if (!captured && FRAMING_HEADERS.has(name.toLowerCase())) continue;
    const value = r.requestHeaders[name];
    // curl reads "Name:" as "leave the header out"; "Name;" sends it empty.
    lines.push(`-H ${shellQuote(value === '' ? `${name};` : `${name}: ${value}`)}`);
  }
  if (piped) lines.push('--data-binary @-');
  else if (body) lines.push(`--data-raw ${shellQuote(body)}`);
  const command = lines.join(' \\\n  ');
  if (captured) return command;
  const note = text(
    '# The body below is not the captured one, so Content-Length, Content-Encoding and Transfer-Encoding are left out.',
    '# Тело ниже — не захваченное, поэтому Content-Length, Content-Encoding и Transfer-Encoding опущены.',
  );
  return `${note}\n${command}`;
}

// The HAR 1.2 document of a list of request entries.

import type { RequestEntry, StringMap } from '../../protocol/types';

const utf8 = new TextEncoder();
const byteLength = (s: string): number => utf8.encode(s).length;

const pairs = (headers: StringMap) => Object.entries(headers).map(([name, value]) => ({ name, value }));

function mimeType(headers: StringMap, dflt: string): string {
  return headers['Content-Type'] ?? headers['content-type'] ?? dflt;
}

function queryString(url: string): { name: string; value: string }[] {
  try {
    return [...new URL(url).searchParams].map(([name, value]) => ({ name, value }));
  } catch {
    return [];
  }
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

/** HAR sizes are whole byte counts; a negative one is no size at all. */
function knownSize(size: number | undefined): number | undefined {
  return size === undefined || !(size >= 0) ? undefined : Math.round(size);
}

function harEntry(r: RequestEntry) {
  // HAR times are never below 0; an app's clock may make them so.
  const duration = Math.max(0, r.durationMs ?? 0);
  const size = knownSize(r.size);
  const request = {
    method: r.method,
    url: r.url,
    httpVersion: 'HTTP/1.1',
    headers: pairs(r.requestHeaders),
    queryString: queryString(r.url),
    cookies: [],
    headersSize: -1,
    bodySize: byteLength(r.requestBody),
    ...(r.requestBody ? { postData: { mimeType: mimeType(r.requestHeaders, 'application/json'), text: r.requestBody } } : {}),
  };
  const content = {
    size: size ?? byteLength(r.responseBody),
    mimeType: mimeType(r.responseHeaders, ''),
    text: r.responseBody,
    ...(r.bodyDropped ? { comment: 'The body was released to keep Vantrix within its memory budget.' } : {}),
  };
  return {
    startedDateTime: new Date(r.started).toISOString(),
    time: duration,
    request,
    response: {
      status: r.status ?? 0,
      statusText: r.error ?? '',
      httpVersion: 'HTTP/1.1',
      headers: pairs(r.responseHeaders),
      cookies: [],
      content,
      redirectURL: '',
      headersSize: -1,
      bodySize: size ?? -1,
    },
    cache: {},
    timings: { send: 0, wait: duration, receive: 0 },
  };
}

export function harText(list: readonly RequestEntry[]): string {
  return JSON.stringify({ log: { version: '1.2', creator: { name: 'Vantrix', version: '0.5.0' }, entries: list.map(harEntry) } }, null, 2);
}

export function harFileName(now: number): string {
  const d = new Date(now);
  const parts = [d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(), d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds()];
  return `vantrix-${parts.map((n, i) => pad(n, i === 0 ? 4 : 2)).join('-')}.har`;
}

// The traffic rules as the page keeps them (local storage `vantrix.rules`) and
// their wire form for the `rules` record.

import type { WireRule } from '../protocol/outbound';
import type { RequestEntry } from '../protocol/types';
import { headersToText, headerTextToObject, isObj } from '../protocol/values';

export interface PageRule {
  id: string;
  enabled: boolean;
  name: string;
  method: string;
  url: string;
  action: string;
  status: number;
  headers: string;
  body: string;
  delayMs: number;
  onRequest: boolean;
  onResponse: boolean;
  error: string;
}

export const RULES_KEY = 'vantrix.rules';

export function newRule(id: string, action = 'mock'): PageRule {
  return {
    id,
    enabled: true,
    name: '',
    method: '*',
    url: '',
    action,
    status: 200,
    headers: 'Content-Type: application/json',
    body: '',
    delayMs: action === 'delay' ? 2000 : 0,
    onRequest: true,
    onResponse: false,
    error: 'Network request failed',
  };
}

/** Reads the stored list: each element laid over a fresh default rule. */
export function loadRules(text: string | null, makeId: () => string): PageRule[] {
  if (text === null) return [];
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v.map((el) => {
    const rule = newRule(makeId());
    return isObj(el) ? ({ ...rule, ...el } as PageRule) : rule;
  });
}

/** Mock statuses the proxy accepts: a whole number 100–599; anything else mocks 200. */
export function ruleStatus(v: unknown): number {
  const n = typeof v === 'number' ? Math.trunc(v) : NaN;
  return n >= 100 && n <= 599 ? n : 200;
}

/** Delays the proxy accepts: a whole number of milliseconds, at least 0. */
export function ruleDelay(v: unknown): number {
  const n = typeof v === 'number' ? Math.trunc(v) : NaN;
  return n >= 0 && Number.isSafeInteger(n) ? n : 0;
}

/** A mock body that is not text (hand-edited storage) is sent as no body. */
export function ruleBody(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/**
 * The wire form. Numbers are reduced to what the proxy reads, so that a
 * stored value from elsewhere (hand-edited storage, an assistant) never
 * leaves the proxy without rules.
 */
export function activeRules(rules: PageRule[]): WireRule[] {
  return rules.map((r) => ({
    id: r.id,
    enabled: r.enabled,
    method: r.method,
    url: r.url,
    action: r.action,
    status: ruleStatus(r.status),
    headers: headerTextToObject(typeof r.headers === 'string' ? r.headers : ''),
    body: ruleBody(r.body),
    delayMs: ruleDelay(r.delayMs),
    onRequest: r.onRequest,
    onResponse: r.onResponse,
    error: r.error,
  }));
}

/** The URL without its query and fragment, in the parser's form; unchanged when it does not parse. */
export function urlPattern(url: string): string {
  try {
    const u = new URL(url);
    u.search = '';
    u.hash = '';
    return u.href;
  } catch {
    return url;
  }
}

/** Headers that describe a body's bytes on the wire, not the body a rule or a command holds. */
export const FRAMING_HEADERS: ReadonlySet<string> = new Set(['content-length', 'content-encoding', 'transfer-encoding']);

export function mockRule(id: string, e: RequestEntry): PageRule {
  const headers: Record<string, string> = Object.create(null);
  for (const [k, v] of Object.entries(e.responseHeaders)) if (!FRAMING_HEADERS.has(k.toLowerCase())) headers[k] = v;
  return {
    ...newRule(id, 'mock'),
    method: e.method,
    url: urlPattern(e.url),
    status: e.status ?? 200,
    headers: headersToText(headers),
    // As captured: the editor shows it formatted, and saved untouched it stays byte for byte.
    body: e.responseBody,
  };
}

export function breakpointRule(id: string, e: RequestEntry): PageRule {
  return { ...newRule(id, 'breakpoint'), method: e.method, url: urlPattern(e.url), onRequest: true, onResponse: true };
}

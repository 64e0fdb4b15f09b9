// The traffic rules as the page keeps them (local storage `vantrix.rules`) and
// their wire form for the `rules` record.

import type { WireRule } from '../protocol/outbound';
import { headerTextToObject, isObj } from '../protocol/values';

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

export function activeRules(rules: PageRule[]): WireRule[] {
  return rules.map((r) => ({
    id: r.id,
    enabled: r.enabled,
    method: r.method,
    url: r.url,
    action: r.action,
    status: r.status,
    headers: headerTextToObject(typeof r.headers === 'string' ? r.headers : ''),
    body: r.body,
    delayMs: r.delayMs,
    onRequest: r.onRequest,
    onResponse: r.onResponse,
    error: r.error,
  }));
}

// Builders of the outbound records: compact JSON, `t` first, the other keys in
// their fixed order; a key whose value is undefined is left out. Values typed
// by the user (`readTyped`) go out with their number tokens as written.

import { exactJsonText } from '../format/exactJson';

export interface WireRule {
  id: string;
  enabled: boolean;
  method: string;
  url: string;
  action: string;
  status: number;
  headers: Record<string, string>;
  body: string;
  delayMs: number;
  onRequest: boolean;
  onResponse: boolean;
  error: string;
}

type Fields = Record<string, unknown>;

export function encode(t: string, fields: Fields = {}): string {
  return exactJsonText({ t, ...fields });
}

export interface ResumeRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string;
}

export interface ResumeResponse {
  status: number;
  headers: Record<string, string>;
  body: string;
}

export type ResumeChoice = { abort: true } | { request: ResumeRequest } | { response: ResumeResponse };

export const out = {
  rules: (list: WireRule[]) =>
    encode('rules', {
      list: list.map((r) => ({
        id: r.id, enabled: r.enabled, method: r.method, url: r.url, action: r.action, status: r.status,
        headers: r.headers, body: r.body, delayMs: r.delayMs, onRequest: r.onRequest, onResponse: r.onResponse,
        error: r.error,
      })),
    }),
  netRepeat: (method: string, url: string, headers: Record<string, string>, body: string) =>
    encode('net.repeat', { method, url, headers, body }),
  bpResume: (id: string, phase: string, choice: ResumeChoice) => {
    if ('abort' in choice) return encode('bp.resume', { id, phase, abort: true });
    if ('request' in choice) {
      const { method, url, headers, body } = choice.request;
      return encode('bp.resume', { id, phase, request: { method, url, headers, body } });
    }
    const { status, headers, body } = choice.response;
    return encode('bp.resume', { id, phase, response: { status, headers, body } });
  },
  run: (name: string, arg = '') => encode('run', { name, arg }),
  stateRefresh: () => encode('state.refresh'),
  dispatch: (name: string, action: unknown) => encode('dispatch', { name, action }),
  storageRefresh: () => encode('storage.refresh'),
  storageSet: (name: string, key: string, value: string) => encode('storage.set', { name, key, value }),
  storageRemove: (name: string, key: string) => encode('storage.remove', { name, key }),
  cacheRefresh: () => encode('cache.refresh'),
  cacheRead: (root: string, path: string) => encode('cache.read', { root, path }),
  cacheDelete: (root: string, path: string) => encode('cache.delete', { root, path }),
  layoutRefresh: () => encode('layout.refresh'),
  layoutHighlight: (id: string | null) => encode('layout.highlight', { id }),
  dbRefresh: () => encode('db.refresh'),
  dbQuery: (name: string, sql: string, id: string) => encode('db.query', { name, sql, id }),
  navRefresh: () => encode('nav.refresh'),
  navNavigate: (name: string, params?: unknown) => encode('nav.navigate', { name, params }),
  navBack: () => encode('nav.back'),
  queryRefresh: () => encode('query.refresh'),
  queryAction: (action: string, hash = '') => encode('query.action', { action, hash }),
  nlogStart: () => encode('nlog.start'),
  nlogStop: () => encode('nlog.stop'),
  push: (payload: string) => encode('push', { payload }),
  deeplink: (url: string) => encode('deeplink', { url }),
  perfStart: () => encode('perf.start'),
  perfStop: () => encode('perf.stop'),
  pluginRun: (id: string, name: string, arg = '') => encode('plugin.run', { id, name, arg }),
};

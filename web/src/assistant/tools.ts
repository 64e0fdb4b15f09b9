// The assistant's tools: each reads the device store at call time, and only
// the rule and command tools change anything, through the store.

import { newRule, type PageRule } from '../store/rules';
import type { DeviceStore } from '../store/deviceStore';
import type { RequestEntry } from '../protocol/types';
import { overviewStats } from '../store/overview';
import { deviceTitle } from '../format/display';
import { clipText, isSecretKey, MARKER, redactHeaders, redactText, redactUrl, redactValue } from './redact';

type Args = Record<string, unknown>;

/** What the tools need of the device store. */
export type ToolStore = Pick<
  DeviceStore,
  'devices' | 'logs' | 'requests' | 'errors' | 'states' | 'actions' | 'storages' | 'navs' | 'navEvents' | 'rules' | 'focusDevice' | 'deviceToConn' | 'run'
> & {
  saveRule(rule: PageRule): void;
  deleteRule(id: string): void;
};

export interface ToolContext {
  store: ToolStore;
  redact: boolean;
  now: () => number;
  uuid: () => string;
}

interface Schema {
  type: 'object';
  properties: Record<string, Record<string, unknown>>;
  required?: string[];
}

export interface ToolDef {
  name: string;
  description: string;
  inputSchema: Schema;
  run: (args: Args, ctx: ToolContext) => unknown;
}

export const iso = (ms: number): string => new Date(ms).toISOString();

/** Which devices' records pass the `device` argument. */
export function deviceFilter(store: Pick<ToolStore, 'devices'>, arg: unknown): (device: string) => boolean {
  if (typeof arg !== 'string' || arg === '') return () => true;
  const q = arg.toLowerCase();
  const ids = new Set(
    store.devices.filter((d) => d.id === q || d.app.toLowerCase().includes(q) || d.model.toLowerCase().includes(q)).map((d) => d.id),
  );
  return (device) => ids.has(device);
}

export function readLimit(arg: unknown, dflt: number, max: number): number {
  const n = typeof arg === 'number' || typeof arg === 'string' ? Number(arg) : NaN;
  return Number.isFinite(n) && n > 0 ? Math.min(Math.trunc(n), max) : dflt;
}

/** The last `n` entries in store order; none for n of 0 (slice(-0) would give them all). */
export function lastOf<T>(list: T[], n: number): T[] {
  return n > 0 ? list.slice(-n) : [];
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function requestSummary(r: RequestEntry, redact: boolean) {
  return {
    id: r.id,
    method: r.method,
    url: redact ? redactUrl(r.url) : r.url,
    status: r.status ?? null,
    durationMs: r.durationMs ?? null,
    size: r.size ?? null,
    error: r.error ?? null,
    pending: !r.done,
    rule: r.rule ?? null,
    graphql: r.operation ?? null,
    started: iso(r.started),
  };
}

const bodyText = (text: string, redact: boolean): string => clipText(redact ? redactText(text) : text);

const DEVICE = { type: 'string', description: 'Device id or part of the app or model name. Omit for all devices.' };
const schema = (properties: Schema['properties'], required?: string[]): Schema =>
  required ? { type: 'object', properties, required } : { type: 'object', properties };

function listDevices(_: Args, { store }: ToolContext) {
  return store.devices.map((d) => ({
    id: d.id,
    app: d.app,
    platform: d.platform,
    os: d.os,
    model: d.model,
    reactNative: d.rn === '' ? null : d.rn,
    sdk: d.sdk,
    connected: d.connected,
  }));
}

function getLogs(a: Args, { store, redact }: ToolContext) {
  const pass = deviceFilter(store, a.device);
  const level = nonEmpty(a.level) ? a.level.toLowerCase() : null;
  const search = nonEmpty(a.search) ? a.search.toLowerCase() : null;
  const list = store.logs.filter(
    (l) => pass(l.device) && (level === null || l.level === level) && (search === null || l.message.toLowerCase().includes(search)),
  );
  return lastOf(list, readLimit(a.limit, 100, 1000)).map((l) => ({
    time: iso(l.date),
    level: l.level,
    source: l.source ?? 'js',
    message: bodyText(l.message, redact),
  }));
}

const failed = (r: RequestEntry): boolean => Boolean(r.error) || (r.status ?? 0) >= 400;

function listRequests(a: Args, { store, redact }: ToolContext) {
  const pass = deviceFilter(store, a.device);
  const search = nonEmpty(a.search) ? a.search.toLowerCase() : null;
  const method = nonEmpty(a.method) ? a.method.toUpperCase() : null;
  const list = store.requests.filter(
    (r) =>
      pass(r.device) &&
      (search === null || r.url.toLowerCase().includes(search) || (r.operation ?? '').toLowerCase().includes(search)) &&
      (method === null || r.method === method) &&
      (!a.failed || failed(r)),
  );
  return lastOf(list, readLimit(a.limit, 50, 500)).map((r) => requestSummary(r, redact));
}

function getRequest(a: Args, { store, redact }: ToolContext) {
  const r = store.requests.find((x) => x.id === a.id);
  if (!r) throw new Error(`No request with id ${String(a.id)}`);
  const headers = (h: Record<string, string>) => (redact ? redactHeaders(h) : h);
  return {
    ...requestSummary(r, redact),
    requestHeaders: headers(r.requestHeaders),
    requestBody: bodyText(r.requestBody, redact),
    responseHeaders: headers(r.responseHeaders),
    responseBody: bodyText(r.responseBody, redact),
  };
}

function getErrors(a: Args, { store, redact }: ToolContext) {
  const pass = deviceFilter(store, a.device);
  return lastOf(store.errors.filter((e) => pass(e.device)), readLimit(a.limit, 20, 200)).map((e) => ({
    time: iso(e.date),
    kind: e.kind,
    name: e.name,
    message: redact ? redactText(e.message) : e.message,
    stack: clipText(e.stack),
  }));
}

/** How many actions `get_state` includes; 0 or below asks for none. */
function actionCount(arg: unknown): number {
  const n = arg === undefined || arg === null ? 10 : Number(arg);
  if (!Number.isFinite(n)) return 10;
  return n > 0 ? Math.min(Math.trunc(n), 100) : 0;
}

function getState(a: Args, { store, redact }: ToolContext) {
  const pass = deviceFilter(store, a.device);
  const only = nonEmpty(a.store) ? a.store : null;
  const stores: Record<string, unknown> = {};
  for (const d of store.devices) {
    if (!pass(d.id)) continue;
    for (const [name, state] of store.states.get(d.id) ?? []) {
      if (only === null || name === only) stores[name] = redact ? redactValue(state) : state;
    }
  }
  const list = store.actions.filter((x) => pass(x.device) && (only === null || x.store === only));
  const actions = lastOf(list, actionCount(a.actions)).map((x) => ({
    time: iso(x.date),
    store: x.store,
    type: x.type,
    action: redact ? redactValue(x.action) : x.action,
    ms: x.ms,
  }));
  return { stores, actions };
}

function getStorage(a: Args, { store, redact }: ToolContext) {
  const pass = deviceFilter(store, a.device);
  const search = nonEmpty(a.search) ? a.search.toLowerCase() : null;
  const out: Record<string, Record<string, string>> = {};
  for (const d of store.devices) {
    if (!pass(d.id)) continue;
    for (const [name, entries] of store.storages.get(d.id) ?? []) {
      const kept: Record<string, string> = {};
      for (const [key, value] of Object.entries(entries)) {
        if (search !== null && !key.toLowerCase().includes(search)) continue;
        kept[key] = redact && isSecretKey(key) ? MARKER : bodyText(value, redact);
      }
      out[name] = kept;
    }
  }
  return out;
}

function getOverview(a: Args, { store, redact, now }: ToolContext) {
  const pass = deviceFilter(store, a.device);
  const s = overviewStats(store.requests.filter((r) => pass(r.device)), store.devices, now());
  return {
    requests: s.requests,
    pending: s.pending,
    errors: s.errors,
    avgMs: s.avgMs ?? null,
    uploadBytes: s.up,
    downloadBytes: s.down,
    statuses: s.statuses.map((c) => ({ status: c.key, count: c.count })),
    topDomains: s.topDomains.map((t) => ({ domain: t.name, requests: t.count, bytes: t.bytes })),
    slowest: s.slowest.map((r) => requestSummary(r, redact)),
  };
}

function getNavigation(a: Args, { store }: ToolContext) {
  const pass = deviceFilter(store, a.device);
  const navigators = store.devices.filter((d) => pass(d.id) && store.navs.has(d.id)).map((d) => store.navs.get(d.id));
  return { navigators, recent: lastOf(store.navEvents.filter((e) => pass(e.device)), 20) };
}

function listRules(_: Args, { store }: ToolContext) {
  return store.rules.map((r) => ({
    id: r.id,
    enabled: r.enabled,
    name: r.name,
    action: r.action,
    method: r.method,
    url: r.url,
    status: r.status,
    delayMs: r.delayMs,
  }));
}

const ACTIONS = ['mock', 'delay', 'fail'];

function createRule(a: Args, { store, uuid }: ToolContext) {
  const action = String(a.action);
  if (!ACTIONS.includes(action)) throw new Error('action must be mock, delay or fail');
  if (!nonEmpty(a.url)) throw new Error('url is required');
  // The proxy reads only these numbers; anything else would never take effect as asked.
  if (a.status !== undefined && !(Number.isInteger(a.status) && (a.status as number) >= 100 && (a.status as number) <= 599)) {
    throw new Error('status must be a whole number from 100 to 599');
  }
  if (a.delayMs !== undefined && !(Number.isInteger(a.delayMs) && (a.delayMs as number) >= 0)) {
    throw new Error('delayMs must be a whole number of 0 or more');
  }
  const rule: PageRule = newRule(uuid(), action);
  rule.url = a.url;
  rule.method = nonEmpty(a.method) ? a.method.toUpperCase() : '*';
  rule.name = nonEmpty(a.name) ? a.name : `AI · ${action} ${a.url}`;
  if (typeof a.status === 'number') rule.status = a.status;
  if (typeof a.headers === 'string') rule.headers = a.headers;
  if (typeof a.body === 'string') rule.body = a.body;
  if (typeof a.delayMs === 'number') rule.delayMs = a.delayMs;
  if (typeof a.error === 'string') rule.error = a.error;
  store.saveRule(rule);
  return { created: rule.id, rules: store.rules.length };
}

function deleteRule(a: Args, { store }: ToolContext) {
  if (!store.rules.some((r) => r.id === a.id)) throw new Error(`No rule with id ${String(a.id)}`);
  store.deleteRule(a.id as string);
  return { deleted: a.id };
}

function runCommand(a: Args, { store }: ToolContext) {
  if (!store.devices.some((d) => d.connected)) throw new Error('No connected app');
  const focus = store.focusDevice();
  // Reporting "sent" for a record that goes nowhere would mislead the assistant.
  if (!focus?.connected) throw new Error('The app is not connected');
  // Device ids are made by the page; the connection and the hello tell a proxy client.
  if (focus.sdk === 'proxy' || store.deviceToConn.get(focus.id)?.startsWith('proxy:')) {
    throw new Error(`The focus device ${deviceTitle(focus)} is a proxy client, which runs no commands`);
  }
  const name = String(a.name);
  store.run(name, typeof a.arg === 'string' ? a.arg : '');
  return { sent: name };
}

export const TOOLS: readonly ToolDef[] = [
  {
    name: 'list_devices',
    description: 'List apps connected to Vantrix (React Native, iOS, Android, KMP) with platform, OS and connection state.',
    inputSchema: schema({}),
    run: listDevices,
  },
  {
    name: 'get_logs',
    description: 'Recent console and native logs, newest last. Filter by level (log, info, warn, error, debug) and text.',
    inputSchema: schema({
      device: DEVICE,
      level: { type: 'string' },
      search: { type: 'string' },
      limit: { type: 'number', description: 'Default 100, max 1000' },
    }),
    run: getLogs,
  },
  {
    name: 'list_requests',
    description: 'HTTP requests captured from the app, newest last. Use get_request with an id for headers and bodies.',
    inputSchema: schema({
      device: DEVICE,
      search: { type: 'string', description: 'Substring of the URL or GraphQL operation' },
      method: { type: 'string' },
      failed: { type: 'boolean', description: 'Only requests with status 400+ or a network error' },
      limit: { type: 'number', description: 'Default 50, max 500' },
    }),
    run: listRequests,
  },
  {
    name: 'get_request',
    description: 'Full details of one request: headers, request body and response body (bodies are clipped to 20000 characters).',
    inputSchema: schema({ id: { type: 'string' } }, ['id']),
    run: getRequest,
  },
  {
    name: 'get_errors',
    description: 'Uncaught JavaScript errors and unhandled promise rejections with stack traces.',
    inputSchema: schema({ device: DEVICE, limit: { type: 'number', description: 'Default 20' } }),
    run: getErrors,
  },
  {
    name: 'get_state',
    description: 'Current Redux or Zustand state of the app and the latest dispatched actions.',
    inputSchema: schema({
      device: DEVICE,
      store: { type: 'string', description: 'Store name. Omit for all stores.' },
      actions: { type: 'number', description: 'How many recent actions to include. Default 10' },
    }),
    run: getState,
  },
  {
    name: 'get_storage',
    description: 'AsyncStorage, MMKV, UserDefaults or SharedPreferences contents.',
    inputSchema: schema({ device: DEVICE, search: { type: 'string', description: 'Substring of the key' } }),
    run: getStorage,
  },
  {
    name: 'get_overview',
    description: 'Traffic summary: request count, errors, average duration, data transferred, status codes, top domains and slowest requests.',
    inputSchema: schema({ device: DEVICE }),
    run: getOverview,
  },
  {
    name: 'get_navigation',
    description: 'React Navigation tree, the focused route and recent screen changes.',
    inputSchema: schema({ device: DEVICE }),
    run: getNavigation,
  },
  {
    name: 'list_rules',
    description: 'Network rules: mocks, delays, failures and breakpoints, in match order.',
    inputSchema: schema({}),
    run: listRules,
  },
  {
    name: 'create_rule',
    description:
      'Create a network rule. mock returns the given status and body without hitting the server, delay adds latency, fail simulates a network error. url matches as a substring, a glob with *, or /regex/flags.',
    inputSchema: schema(
      {
        action: { type: 'string', enum: ['mock', 'delay', 'fail'] },
        url: { type: 'string' },
        method: { type: 'string', description: 'HTTP method or * (default)' },
        status: { type: 'number', description: 'mock only, default 200' },
        headers: { type: 'string', description: 'mock only, one "Name: value" per line' },
        body: { type: 'string', description: 'mock only' },
        delayMs: { type: 'number', description: 'delay only, default 2000' },
        error: { type: 'string', description: 'fail only, error message' },
        name: { type: 'string' },
      },
      ['action', 'url'],
    ),
    run: createRule,
  },
  {
    name: 'delete_rule',
    description: 'Delete a network rule by id.',
    inputSchema: schema({ id: { type: 'string' } }, ['id']),
    run: deleteRule,
  },
  {
    name: 'run_command',
    description:
      'Run a command in the app: vantrix.reload reloads the JS bundle, vantrix.openURL opens a deep link (arg is the URL), or any custom command the app registered.',
    inputSchema: schema({ name: { type: 'string' }, arg: { type: 'string' } }, ['name']),
    run: runCommand,
  },
];

export const toolNames: readonly string[] = TOOLS.map((t) => t.name);

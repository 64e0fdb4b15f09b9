// Readers of the inbound records: each turns one untrusted record into the
// store's shape, or null when a required key is missing.

import { exactStringMap, parseExact } from '../format/exactJson';
import type {
  ActionChange, CacheFile, CachePreview, CacheRoot, CacheSnapshot, CommandInfo, DatabaseInfo, DbResult,
  JsPerfSample, LayoutNode, LayoutSnapshot, NativePerfSample, NavRoute, NavSnapshot, PluginInfo,
  QueryInfo, QuerySnapshot, RenderStat,
} from './types';
import {
  asFlag, asNum, asText, asValue, cacheTime, eventTime, fileTime, has, headersToText, isObj, objList,
  snapshotTime, textList, toStringMap, type JsonObject,
} from './values';

/** Parses one `vx-message` text; anything but a JSON object is dropped. */
export function parseRecord(text: unknown): JsonObject | null {
  if (typeof text !== 'string') return null;
  try {
    const v: unknown = JSON.parse(text);
    if (!isObj(v)) return null;
    // Query cells, storage values and query-cache data may hold integers a double would round;
    // those have 16 digits or more, and only then is the slower exact parse worth running.
    return EXACT_TYPES.has(asText(v.t)) && LONG_DIGITS.test(text) ? (parseExact(text) as JsonObject) : v;
  } catch {
    return null;
  }
}

const EXACT_TYPES = new Set(['db.result', 'storage', 'query.list']);
const LONG_DIGITS = /\d{16}/;

export function recordType(rec: JsonObject): string {
  return asText(rec.t);
}

export interface Hello {
  key: string;
  app: string;
  platform: string;
  model: string;
  os?: string;
  rn?: string;
  sdk?: string;
}

export function readHello(r: JsonObject): Hello {
  const app = asText(r.app, 'App');
  const platform = asText(r.platform);
  const model = asText(r.device);
  const opt = (v: unknown) => (typeof v === 'string' ? v : undefined);
  return { key: `${app}|${platform}|${model}`, app, platform, model, os: opt(r.os), rn: opt(r.rn), sdk: opt(r.sdk) };
}

export interface LogLine {
  date: number;
  level: string;
  message: string;
  source?: 'native';
}

export function readLog(r: JsonObject, now: number): LogLine {
  return { date: eventTime(r.ts, now), level: asText(r.level, 'log'), message: asText(r.msg) };
}

export function readError(r: JsonObject, now: number) {
  return {
    date: eventTime(r.ts, now),
    kind: asText(r.kind, 'error'),
    name: asText(r.name, 'Error'),
    message: asText(r.msg),
    stack: asText(r.stack),
  };
}

export function readResult(r: JsonObject, now: number): LogLine {
  const ok = has(r, 'ok') ? asFlag(r.ok) : true;
  const msg = asText(r.msg);
  return { date: now, level: ok ? 'info' : 'error', message: `▸ ${asText(r.name)}${msg ? `: ${msg}` : ''}` };
}

export function readNlogStatus(r: JsonObject) {
  return { running: asFlag(r.running), error: asText(r.error) };
}

const NATIVE_LEVELS: Record<string, string> = {
  fault: 'error', error: 'error', warn: 'warn', debug: 'debug', verbose: 'debug',
};

export function readNlog(r: JsonObject, now: number): LogLine[] {
  return objList(r.entries).map((e) => {
    const level = asText(e.level, 'log');
    const tag = asText(e.tag);
    const msg = asText(e.msg);
    return {
      date: snapshotTime(e.ts, now),
      level: Object.prototype.hasOwnProperty.call(NATIVE_LEVELS, level) ? NATIVE_LEVELS[level] : 'info',
      message: tag ? `[${tag}] ${msg}` : msg,
      source: 'native' as const,
    };
  });
}

/** The sender's id of a request, socket or hit; empty means the record is ignored. */
function requiredId(r: JsonObject): string | null {
  return typeof r.id === 'string' ? r.id : null;
}

const OPERATION_RE = /(query|mutation|subscription)\s+([A-Za-z_][A-Za-z0-9_]*)/;

/** GraphQL operation name of a request body, if it names one. */
export function graphqlOperation(body: string): string | undefined {
  if (!body.includes('query') && !body.includes('mutation') && !body.includes('operationName')) return undefined;
  let v: unknown;
  try {
    v = JSON.parse(body);
  } catch {
    return undefined;
  }
  if (Array.isArray(v)) v = v[0];
  if (!isObj(v)) return undefined;
  if (typeof v.operationName === 'string' && v.operationName) return v.operationName;
  if (typeof v.query === 'string') {
    const m = OPERATION_RE.exec(v.query);
    if (m) return m[2];
  }
  return undefined;
}

export function readNetStart(r: JsonObject, now: number) {
  const id = requiredId(r);
  if (id === null) return null;
  const body = asText(r.body);
  const action = asText(r.action);
  return {
    id,
    method: asText(r.method, 'GET').toUpperCase(),
    url: asText(r.url),
    headers: toStringMap(r.headers),
    body,
    rule: action || undefined,
    operation: graphqlOperation(body),
    started: eventTime(r.ts, now),
  };
}

export function readNetUpdate(r: JsonObject) {
  const id = requiredId(r);
  if (id === null) return null;
  return {
    id,
    method: typeof r.method === 'string' ? r.method.toUpperCase() : undefined,
    url: typeof r.url === 'string' ? r.url : undefined,
    headers: has(r, 'headers') ? toStringMap(r.headers) : undefined,
    body: typeof r.body === 'string' ? r.body : undefined,
  };
}

export function readNetEnd(r: JsonObject) {
  const id = requiredId(r);
  if (id === null) return null;
  return {
    id,
    status: asNum(r.status),
    headers: toStringMap(r.headers),
    body: asText(r.body),
    durationMs: asNum(r.ms),
    size: asNum(r.size),
    error: asText(r.error) || undefined,
  };
}

export function readBpHit(r: JsonObject) {
  const id = requiredId(r);
  if (id === null) return null;
  const req = isObj(r.request) ? r.request : {};
  const res = isObj(r.response) ? r.response : {};
  const sent = {
    requestHeaders: toStringMap(req.headers),
    requestBody: asText(req.body),
    responseHeaders: toStringMap(res.headers),
    responseBody: asText(res.body),
  };
  return {
    requestId: id,
    phase: asText(r.phase, 'request'),
    method: asText(req.method, 'GET'),
    url: asText(req.url),
    requestHeaders: headersToText(sent.requestHeaders),
    requestBody: sent.requestBody,
    status: asNum(res.status, 200),
    responseHeaders: headersToText(sent.responseHeaders),
    // Formatted by the dialog, between frames: a body may be megabytes.
    responseBody: sent.responseBody,
    sent,
  };
}

export function readWsOpen(r: JsonObject, now: number) {
  const id = requiredId(r);
  return id === null ? null : { id, url: asText(r.url), opened: eventTime(r.ts, now) };
}

export function readWsState(r: JsonObject) {
  const id = requiredId(r);
  return id === null ? null : { id, state: asText(r.state), code: asNum(r.code), reason: asText(r.reason) || undefined };
}

export function readWsFrame(r: JsonObject, now: number) {
  const id = requiredId(r);
  if (id === null) return null;
  const data = asText(r.data);
  return {
    id,
    dir: r.dir === 'out' ? ('out' as const) : ('in' as const),
    data,
    binary: asFlag(r.binary),
    // Characters are counted as UTF-16 code units, the way the page measures text.
    size: asNum(r.size, data.length),
    date: eventTime(r.ts, now),
  };
}

export function readState(r: JsonObject) {
  return typeof r.name === 'string' ? { name: r.name, value: asValue(r.value) } : null;
}

export interface PatchOp {
  path: string[];
  value: unknown;
  remove: boolean;
}

export function readStatePatch(r: JsonObject): { name: string; ops: PatchOp[] } | null {
  if (typeof r.name !== 'string' || !Array.isArray(r.ops)) return null;
  const ops = r.ops.filter(isObj).map((op) => ({
    path: textList(op.p),
    value: asValue(op.v),
    remove: has(op, 'd'),
  }));
  return { name: r.name, ops };
}

export function readReduxAction(r: JsonObject, now: number) {
  const action = asValue(r.action);
  const changes: ActionChange[] = (Array.isArray(r.diff) ? r.diff.filter(isObj) : []).map((c, i) => {
    const change: ActionChange = { id: i, path: textList(c.p).join('.') };
    if (has(c, 'o')) change.old = c.o;
    if (has(c, 'd')) change.removed = true;
    else change.value = asValue(c.v);
    return change;
  });
  return {
    store: asText(r.name, 'redux'),
    action,
    type: isObj(action) && typeof action.type === 'string' ? action.type : '?',
    ms: asNum(r.ms, 0),
    changes,
    truncated: asFlag(r.more),
    date: eventTime(r.ts, now),
  };
}

export function readPerf(r: JsonObject, now: number) {
  const date = eventTime(r.ts, now);
  let js: JsPerfSample | undefined;
  if (has(r, 'jsFps')) {
    js = { date, jsFps: asNum(r.jsFps, 0), jsLag: asNum(r.jsLag, 0), commits: asNum(r.commits, 0), renderMs: asNum(r.renderMs, 0) };
    const heap = asNum(r.heapUsed);
    if (heap !== undefined) js.heapMB = heap / 1_048_576;
  }
  let native: NativePerfSample | undefined;
  if (isObj(r.native)) {
    const n = r.native;
    native = { date, fromApp: true };
    for (const k of ['cpu', 'ramMB', 'uiFps', 'janky', 'views', 'layers', 'threads', 'maxFps'] as const) {
      const v = asNum(n[k]);
      if (v !== undefined) native[k] = v;
    }
  }
  const renders: RenderStat[] = Array.isArray(r.renders)
    ? r.renders.filter((e) => isObj(e) && typeof e.name === 'string').map((e) => {
        const o = e as JsonObject;
        return { name: o.name as string, count: asNum(o.count, 0), ms: asNum(o.ms, 0) };
      })
    : [];
  return { js, native, renders };
}

function commandList(v: unknown): CommandInfo[] {
  return objList(v)
    .filter((e) => typeof e.name === 'string')
    .map((e) => ({ name: e.name as string, title: asText(e.title, e.name as string), needsArg: asFlag(e.arg) }));
}

export function readPlugin(r: JsonObject): PluginInfo | null {
  const id = requiredId(r);
  if (id === null) return null;
  return {
    id,
    title: asText(r.title, id),
    icon: asText(r.icon),
    columns: Array.isArray(r.columns) ? r.columns.filter((c): c is string => typeof c === 'string') : [],
    actions: commandList(r.actions),
  };
}

export function readPluginEvent(r: JsonObject, now: number) {
  const id = requiredId(r);
  return id === null ? null : { plugin: id, row: asValue(r.row), date: eventTime(r.ts, now) };
}

export function readPluginData(r: JsonObject) {
  const id = requiredId(r);
  return id === null ? null : { plugin: id, value: asValue(r.value) };
}

export function readPluginClear(r: JsonObject) {
  const id = requiredId(r);
  return id === null ? null : { plugin: id };
}

export function readStorage(r: JsonObject) {
  return typeof r.name === 'string' ? { name: r.name, items: exactStringMap(r.items) } : null;
}

export function readCache(r: JsonObject, now: number): CacheSnapshot {
  const roots: CacheRoot[] = objList(r.roots)
    .filter((e) => typeof e.id === 'string')
    .map((e) => ({
      id: e.id as string,
      name: asText(e.name, e.id as string),
      path: asText(e.path),
      size: asNum(e.size, 0),
      count: asNum(e.count, 0),
    }));
  const files: CacheFile[] = objList(r.files)
    .filter((e) => typeof e.root === 'string' && typeof e.path === 'string')
    .map((e) => ({
      id: `${e.root}/${e.path}`,
      root: e.root as string,
      path: e.path as string,
      size: asNum(e.size, 0),
      modified: fileTime(e.mtime, now),
      kind: asText(e.kind, 'other'),
      owner: asText(e.owner),
    }));
  return { roots, files, total: asNum(r.total, 0), error: asText(r.error), date: cacheTime(r.ts, now) };
}

export function readCacheFile(r: JsonObject): CachePreview {
  const root = asText(r.root);
  const path = asText(r.path);
  const preview: CachePreview = { id: `${root}/${path}`, root, path, mime: asText(r.mime), size: asNum(r.size, 0), error: asText(r.error) };
  if (typeof r.data === 'string') preview.data = r.data;
  return preview;
}

export function readDbList(r: JsonObject): DatabaseInfo[] {
  return objList(r.databases).map((d) => ({
    name: asText(d.name),
    kind: asText(d.kind),
    tables: textList(d.tables),
    error: asText(d.error),
  }));
}

export function readDbResult(r: JsonObject): DbResult | null {
  const id = asText(r.id);
  if (!id) return null;
  const rows = Array.isArray(r.rows) ? r.rows.filter((x): x is unknown[] => Array.isArray(x)) : [];
  return {
    id,
    name: asText(r.name),
    columns: textList(r.columns),
    rows,
    total: asNum(r.total, rows.length),
    truncated: asFlag(r.truncated),
    error: asText(r.error),
    ms: asNum(r.ms, 0),
  };
}

const MAX_TREE_DEPTH = 256;

function layoutNode(o: JsonObject, depth: number): LayoutNode {
  const node: LayoutNode = {
    id: asText(o.id),
    name: asText(o.name, '?'),
    host: asFlag(o.host),
    props: isObj(o.props) ? o.props : {},
    children: depth < MAX_TREE_DEPTH ? objList(o.children).map((c) => layoutNode(c, depth + 1)) : [],
  };
  if (o.style !== undefined && o.style !== null) node.style = o.style;
  if (typeof o.text === 'string' && o.text) node.text = o.text;
  const f = o.frame;
  if (Array.isArray(f) && f.length === 4 && f.every((x) => typeof x === 'number' && Number.isFinite(x))) {
    node.frame = [f[0], f[1], f[2], f[3]];
  }
  return node;
}

export function readLayout(r: JsonObject, now: number): LayoutSnapshot {
  const s = r.screen;
  return {
    screen: isObj(s) ? { width: asNum(s.width, 0), height: asNum(s.height, 0), scale: asNum(s.scale, 1) } : null,
    root: isObj(r.root) ? layoutNode(r.root, 0) : null,
    nodes: asNum(r.nodes, 0),
    error: asText(r.error),
    date: snapshotTime(r.ts, now),
  };
}

function navRoute(o: JsonObject, depth: number): NavRoute {
  return {
    key: asText(o.key),
    name: asText(o.name),
    params: asValue(o.params),
    focused: asFlag(o.focused),
    navigator: asText(o.navigator, 'stack'),
    children: depth < MAX_TREE_DEPTH ? objList(o.children).map((c) => navRoute(c, depth + 1)) : [],
  };
}

export function readNav(r: JsonObject, now: number): NavSnapshot {
  return {
    routes: objList(r.routes).map((o) => navRoute(o, 0)),
    path: textList(r.path),
    error: asText(r.error),
    date: snapshotTime(r.ts, now),
  };
}

export function readNavEvent(r: JsonObject, now: number) {
  return { from: asText(r.from), to: asText(r.to), date: eventTime(r.ts, now) };
}

export function readQueryList(r: JsonObject, now: number): QuerySnapshot {
  const queries: QueryInfo[] = objList(r.queries).map((q) => ({
    hash: asText(q.hash),
    key: asValue(q.key),
    status: asText(q.status),
    fetchStatus: asText(q.fetchStatus),
    observers: asNum(q.observers, 0),
    stale: asFlag(q.stale),
    updatedAt: asNum(q.updatedAt, 0),
    error: asText(q.error),
    data: asValue(q.data),
  }));
  return { queries, total: asNum(r.total, queries.length), error: asText(r.error), date: snapshotTime(r.ts, now) };
}

export function readAnalytics(r: JsonObject, now: number) {
  return {
    provider: asText(r.provider, '?'),
    kind: asText(r.kind, 'event'),
    name: asText(r.name),
    params: asValue(r.params),
    date: eventTime(r.ts, now),
  };
}

export function readCommands(r: JsonObject): CommandInfo[] {
  return commandList(r.list);
}

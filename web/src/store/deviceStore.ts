// The page's one store of devices, connections and captured data. Views read
// its fields and subscribe; they change it only through its operations.
//
// Identity rule: a collection that changed is a new object at the next
// notification, one that did not keeps its identity. Within one animation
// frame a collection is copied once and then changed in place, so filing a
// record does not copy a 5000-entry list every time.

import * as R from '../protocol/inbound';
import { out } from '../protocol/outbound';
import type {
  ActionEntry, AnalyticsEntry, BreakEntry, CachePreview, CacheSnapshot, CommandInfo, DatabaseInfo, DbResult,
  DeviceEntry, ErrorEntry, FrameEntry, JsPerfSample, LayoutSnapshot, LogEntry, NativeLogState, NativePerfSample,
  NavEventEntry, NavSnapshot, PluginInfo, PluginRow, QuerySnapshot, RenderStat, RequestEntry, ServerStatus,
  SocketEntry, StringMap,
} from '../protocol/types';
import type { JsonObject } from '../protocol/values';
import { bridge, type BridgePort } from './bridgePort';
import { connectDeviceServer, refreshCertificate, sendText } from './bridges';
import { applyPatch } from './patch';
import { activeRules, loadRules, RULES_KEY, type PageRule } from './rules';
import { T } from './texts';

export const CAPS = {
  logs: 5000,
  requests: 1500,
  actions: 2000,
  errors: 500,
  perf: 300,
  pluginEvents: 3000,
  wsFrames: 5000,
  analytics: 3000,
  navEvents: 500,
  journal: 100000,
} as const;

/** Request and response bodies kept in memory at most, in UTF-16 code units. */
export const BODY_BUDGET = 512 * 1024 * 1024;

export const DEVICE_PORT = 9797;

const PAUSABLE = new Set(['log', 'nlog', 'net.start', 'ws.frame', 'redux.action', 'plugin.event', 'nav.event', 'analytics']);

export interface SessionInfo {
  name: string;
  date: number;
}

export interface StoreDeps {
  port?: BridgePort;
  now?: () => number;
  uuid?: () => string;
  raf?: (cb: () => void) => void;
  storage?: Pick<Storage, 'getItem'> | null;
  /** Usage statistics hook (`device.connected`). */
  usage?: (event: string, props: Record<string, string>) => void;
}

function randomUuid(): string {
  const c = globalThis.crypto;
  if (typeof c.randomUUID === 'function') return c.randomUUID();
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function defaultRaf(cb: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => cb());
  else setTimeout(cb, 16);
}

function localStore(): Pick<Storage, 'getItem'> | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function bodyChars(r: RequestEntry): number {
  return r.requestBody.length + r.responseBody.length;
}

type Nested<V> = Map<string, Map<string, V>>;

export class DeviceStore {
  port = DEVICE_PORT;
  version = 0;
  devices: DeviceEntry[] = [];
  selectedDevice: string | null = null;
  logs: LogEntry[] = [];
  requests: RequestEntry[] = [];
  states: Nested<unknown> = new Map();
  errors: ErrorEntry[] = [];
  actions: ActionEntry[] = [];
  perfJS = new Map<string, JsPerfSample[]>();
  perfNative = new Map<string, NativePerfSample[]>();
  renderStats: Nested<RenderStat> = new Map();
  perfNote = '';
  plugins = new Map<string, PluginInfo[]>();
  pluginEvents: Nested<PluginRow[]> = new Map();
  pluginData: Nested<unknown> = new Map();
  storages: Nested<StringMap> = new Map();
  commands = new Map<string, CommandInfo[]>();
  caches = new Map<string, CacheSnapshot>();
  /** Device id → preview id → preview: one device never sees another's files. */
  cachePreviews: Nested<CachePreview> = new Map();
  layouts = new Map<string, LayoutSnapshot>();
  databases = new Map<string, DatabaseInfo[]>();
  dbResults = new Map<string, DbResult>();
  sockets: SocketEntry[] = [];
  wsFrames: FrameEntry[] = [];
  navs = new Map<string, NavSnapshot>();
  navEvents: NavEventEntry[] = [];
  queries = new Map<string, QuerySnapshot>();
  analytics: AnalyticsEntry[] = [];
  nativeLogs = new Map<string, NativeLogState>();
  session: SessionInfo | null = null;
  sessionError = '';
  replaying = false;
  serverOK = false;
  serverError = '';
  connectNotice = '';
  paused = false;
  rules: PageRule[];
  breaks: BreakEntry[] = [];
  connToDevice = new Map<string, string>();
  deviceToConn = new Map<string, string>();
  perfDevice: string | null = null;
  nativeInApp = new Set<string>();
  seq = 0;
  started = false;

  private listeners = new Set<() => void>();
  private scheduled = false;
  private fresh = new Set<unknown>();
  private bodies = 0;
  readonly bridge: BridgePort;
  private readonly now: () => number;
  private readonly uuid: () => string;
  private readonly raf: (cb: () => void) => void;
  private readonly usage?: (event: string, props: Record<string, string>) => void;

  constructor(deps: StoreDeps = {}) {
    this.bridge = deps.port ?? bridge;
    this.now = deps.now ?? Date.now;
    this.uuid = deps.uuid ?? randomUuid;
    this.raf = deps.raf ?? defaultRaf;
    this.usage = deps.usage;
    let stored: string | null = null;
    try {
      stored = (deps.storage === undefined ? localStore() : deps.storage)?.getItem(RULES_KEY) ?? null;
    } catch {
      stored = null;
    }
    this.rules = loadRules(stored, this.uuid);
  }

  // ---- subscription -------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getVersion = (): number => this.version;

  /** Schedules one notification for the next animation frame. */
  changed(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    this.raf(() => {
      this.scheduled = false;
      this.fresh.clear();
      this.version += 1;
      for (const l of [...this.listeners]) l();
    });
  }

  // ---- copy-on-write helpers ----------------------------------------------

  private own<T>(list: T[]): T[] {
    if (this.fresh.has(list)) return list;
    const copy = list.slice();
    this.fresh.add(copy);
    return copy;
  }

  private ownMap<K, V>(map: Map<K, V>): Map<K, V> {
    if (this.fresh.has(map)) return map;
    const copy = new Map(map);
    this.fresh.add(copy);
    return copy;
  }

  private push<T>(list: T[], items: T[], cap: number): T[] {
    const l = this.own(list);
    for (const it of items) l.push(it);
    if (l.length > cap) l.splice(0, l.length - cap);
    return l;
  }

  /** Sets `outer[dev][key]`, replacing both maps. */
  private setNested<V>(outer: Nested<V>, dev: string, key: string, value: V): Nested<V> {
    const o = this.ownMap(outer);
    const inner = this.ownMap(o.get(dev) ?? new Map<string, V>());
    inner.set(key, value);
    o.set(dev, inner);
    return o;
  }

  private setPer<V>(map: Map<string, V>, dev: string, value: V): Map<string, V> {
    const m = this.ownMap(map);
    m.set(dev, value);
    return m;
  }

  private nextId(): number {
    this.seq += 1;
    return this.seq;
  }

  // ---- reading ------------------------------------------------------------

  device(id: string): DeviceEntry | undefined {
    return this.devices.find((d) => d.id === id);
  }

  focusDevice(): DeviceEntry | undefined {
    if (this.selectedDevice !== null) {
      const sel = this.device(this.selectedDevice);
      if (sel) return sel;
    }
    return this.devices.find((d) => d.connected) ?? this.devices[0];
  }

  matches = (id: string): boolean => this.selectedDevice === null || this.selectedDevice === id;

  countErrors(): { logs: number; network: number; errors: number } {
    let logs = 0;
    let network = 0;
    let errors = 0;
    for (const l of this.logs) if (l.level === 'error' && this.matches(l.device)) logs++;
    for (const r of this.requests) {
      if (!this.matches(r.device)) continue;
      if (r.error || (r.status !== undefined && (r.status === 0 || r.status >= 400))) network++;
    }
    for (const e of this.errors) if (this.matches(e.device)) errors++;
    return { logs, network, errors };
  }

  visiblePlugins(): PluginInfo[] {
    const seen = new Set<string>();
    const list: PluginInfo[] = [];
    for (const d of this.devices) {
      if (!this.matches(d.id)) continue;
      for (const p of this.plugins.get(d.id) ?? []) {
        if (seen.has(p.id)) continue;
        seen.add(p.id);
        list.push(p);
      }
    }
    return list;
  }

  // ---- start --------------------------------------------------------------

  /** Subscribes to the device events and starts the device server; runs once. */
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    try {
      const status = await connectDeviceServer(
        this.bridge,
        {
          message: (conn, text, secure) => {
            const rec = R.parseRecord(text);
            if (rec) this.handle(conn, rec, secure);
          },
          handshake: (invalid) => this.handshakeFailed(invalid),
          close: (conn) => this.closed(conn),
          status: (s) => this.setServerStatus(s),
        },
        this.port,
      );
      this.serverOK = status.ok;
      this.serverError = status.text;
    } catch (e) {
      this.serverOK = false;
      this.serverError = e instanceof Error ? e.message : String(e);
    }
    this.changed();
  }

  private setServerStatus(s: ServerStatus): void {
    this.serverOK = s.ok;
    this.serverError = s.text;
    this.changed();
  }

  // ---- inbound ------------------------------------------------------------

  /** Files one record; answers whether it changed the store. */
  handle(conn: string, rec: JsonObject, secure = true, receivedAt = this.now()): boolean {
    const type = R.recordType(rec);
    if (type === 'hello') {
      this.hello(conn, rec, secure);
      this.changed();
      return true;
    }
    const dev = this.connToDevice.get(conn);
    if (dev === undefined) return false;
    if (this.paused && PAUSABLE.has(type)) return false;
    const filed = this.file(type, dev, rec, receivedAt);
    if (filed) this.changed();
    return filed;
  }

  hello(conn: string, rec: JsonObject, secure: boolean): void {
    if (this.session && !this.replaying) this.closeSession();
    const h = R.readHello(rec);
    const previous = this.connToDevice.get(conn);
    const existing = this.devices.find((d) => d.key === h.key);
    // A connection that announces a different device no longer serves its first one.
    if (previous !== undefined && previous !== existing?.id && this.deviceToConn.get(previous) === conn) {
      this.goOffline(previous);
    }
    let id: string;
    this.devices = this.devices.slice();
    if (existing) {
      id = existing.id;
      const oldConn = this.deviceToConn.get(id);
      if (oldConn !== undefined) this.connToDevice.delete(oldConn);
      const copy: DeviceEntry = {
        ...existing,
        connected: true,
        os: h.os ?? existing.os,
        rn: h.rn ?? existing.rn,
        sdk: h.sdk ?? existing.sdk,
        secure,
      };
      this.devices[this.devices.indexOf(existing)] = copy;
    } else {
      id = this.uuid();
      this.devices.push({
        id, key: h.key, app: h.app, platform: h.platform, os: h.os ?? '', model: h.model, rn: h.rn ?? '',
        sdk: h.sdk ?? '', connected: true, secure,
      });
    }
    this.connToDevice.set(conn, id);
    this.deviceToConn.set(id, conn);
    if (secure) this.connectNotice = '';
    if (!this.replaying) {
      const d = this.device(id)!;
      this.usage?.('device.connected', { sdk: d.sdk, platform: d.platform });
      sendText(this.bridge, conn, out.rules(activeRules(this.rules)));
      if (this.perfDevice === id) sendText(this.bridge, conn, out.perfStart());
    }
    this.dropBreaks(id);
    const now = this.now();
    const lines: LogEntry[] = [{ id: this.nextId(), device: id, date: now, level: 'info', message: T.connected() }];
    if (!secure && !this.replaying) {
      lines.push({ id: this.nextId(), device: id, date: now, level: 'warn', message: T.oldSdk() });
    }
    this.logs = this.push(this.logs, lines, CAPS.logs);
  }

  /** A `vx-close`: the device goes offline when this was its current connection. */
  closed(conn: string): void {
    const dev = this.connToDevice.get(conn);
    if (dev === undefined) return;
    this.connToDevice.delete(conn);
    if (this.deviceToConn.get(dev) !== conn) return;
    this.goOffline(dev);
    this.changed();
  }

  private goOffline(dev: string): void {
    this.deviceToConn.delete(dev);
    this.devices = this.devices.map((d) => (d.id === dev ? { ...d, connected: false } : d));
    if (this.sockets.some((s) => s.device === dev && (s.state === 'open' || s.state === 'connecting'))) {
      this.sockets = this.sockets.map((s) =>
        s.device === dev && (s.state === 'open' || s.state === 'connecting') ? { ...s, state: 'closed' } : s,
      );
    }
    this.nativeLogs = this.setPer(this.nativeLogs, dev, { running: false, error: '' });
    this.dropBreaks(dev);
  }

  private dropBreaks(dev: string): void {
    if (this.breaks.some((b) => b.device === dev)) this.breaks = this.breaks.filter((b) => b.device !== dev);
  }

  handshakeFailed(invalid: boolean): void {
    if (!invalid) refreshCertificate(this.bridge);
    this.connectNotice = invalid ? T.brokenHandshake() : T.noCertificate();
    this.changed();
  }

  private file(type: string, dev: string, r: JsonObject, now: number): boolean {
    switch (type) {
      case 'log':
        return this.addLogs(dev, [R.readLog(r, now)]);
      case 'result':
        return this.addLogs(dev, [R.readResult(r, now)]);
      case 'nlog':
        return this.addLogs(dev, R.readNlog(r, now));
      case 'nlog.status':
        this.nativeLogs = this.setPer(this.nativeLogs, dev, R.readNlogStatus(r));
        return true;
      case 'error':
        this.errors = this.push(this.errors, [{ id: this.nextId(), device: dev, ...R.readError(r, now) }], CAPS.errors);
        return true;
      case 'net.start':
        return this.netStart(dev, r, now);
      case 'net.update':
        return this.netUpdate(dev, r);
      case 'net.end':
        return this.netEnd(dev, r);
      case 'bp.hit':
        return this.bpHit(dev, r);
      case 'ws.open':
        return this.wsOpen(dev, r, now);
      case 'ws.state':
        return this.wsState(dev, r);
      case 'ws.frame':
        return this.wsFrame(dev, r, now);
      case 'state': {
        const s = R.readState(r);
        if (!s) return false;
        this.states = this.setNested(this.states, dev, s.name, s.value);
        return true;
      }
      case 'state.patch':
        return this.statePatch(dev, r);
      case 'redux.action':
        this.actions = this.push(this.actions, [{ id: this.nextId(), device: dev, ...R.readReduxAction(r, now) }], CAPS.actions);
        return true;
      case 'perf':
        return this.perf(dev, r, now);
      default:
        return this.fileSnapshot(type, dev, r, now);
    }
  }

  private fileSnapshot(type: string, dev: string, r: JsonObject, now: number): boolean {
    switch (type) {
      case 'plugin': {
        const p = R.readPlugin(r);
        if (!p) return false;
        const list = (this.plugins.get(dev) ?? []).slice();
        const i = list.findIndex((x) => x.id === p.id);
        if (i >= 0) list[i] = p;
        else list.push(p);
        this.plugins = this.setPer(this.plugins, dev, list);
        return true;
      }
      case 'plugin.event': {
        const e = R.readPluginEvent(r, now);
        if (!e) return false;
        const rows = this.pluginEvents.get(dev)?.get(e.plugin) ?? [];
        const row: PluginRow = { id: this.nextId(), device: dev, date: e.date, row: e.row };
        this.pluginEvents = this.setNested(this.pluginEvents, dev, e.plugin, this.push(rows, [row], CAPS.pluginEvents));
        return true;
      }
      case 'plugin.data': {
        const d = R.readPluginData(r);
        if (!d) return false;
        this.pluginData = this.setNested(this.pluginData, dev, d.plugin, d.value);
        return true;
      }
      case 'plugin.clear': {
        const c = R.readPluginClear(r);
        if (!c) return false;
        this.pluginEvents = this.setNested(this.pluginEvents, dev, c.plugin, []);
        return true;
      }
      case 'storage': {
        const s = R.readStorage(r);
        if (!s) return false;
        this.storages = this.setNested(this.storages, dev, s.name, s.items);
        return true;
      }
      case 'cache':
        this.caches = this.setPer(this.caches, dev, R.readCache(r, now));
        return true;
      case 'cache.file': {
        const p = R.readCacheFile(r);
        this.cachePreviews = this.setNested(this.cachePreviews, dev, p.id, p);
        return true;
      }
      case 'db.list':
        this.databases = this.setPer(this.databases, dev, R.readDbList(r));
        return true;
      case 'db.result': {
        const res = R.readDbResult(r);
        if (!res) return false;
        this.dbResults = this.setPer(this.dbResults, res.id, res);
        return true;
      }
      case 'layout':
        this.layouts = this.setPer(this.layouts, dev, R.readLayout(r, now));
        return true;
      case 'nav':
        this.navs = this.setPer(this.navs, dev, R.readNav(r, now));
        return true;
      case 'nav.event':
        this.navEvents = this.push(this.navEvents, [{ id: this.nextId(), device: dev, ...R.readNavEvent(r, now) }], CAPS.navEvents);
        return true;
      case 'query.list':
        this.queries = this.setPer(this.queries, dev, R.readQueryList(r, now));
        return true;
      case 'analytics':
        this.analytics = this.push(this.analytics, [{ id: this.nextId(), device: dev, ...R.readAnalytics(r, now) }], CAPS.analytics);
        return true;
      case 'commands':
        this.commands = this.setPer(this.commands, dev, R.readCommands(r));
        return true;
      default:
        return false;
    }
  }

  private addLogs(dev: string, lines: R.LogLine[]): boolean {
    const entries: LogEntry[] = lines.map((l) => ({ id: this.nextId(), device: dev, ...l }));
    this.logs = this.push(this.logs, entries, CAPS.logs);
    return true;
  }

  // ---- requests -----------------------------------------------------------

  private netStart(dev: string, r: JsonObject, now: number): boolean {
    const s = R.readNetStart(r, now);
    if (!s) return false;
    const entry: RequestEntry = {
      id: `${dev}:${s.id}`,
      device: dev,
      method: s.method,
      url: s.url,
      started: s.started,
      requestHeaders: s.headers,
      requestBody: s.body,
      responseHeaders: Object.create(null),
      responseBody: '',
      done: false,
    };
    if (s.rule !== undefined) entry.rule = s.rule;
    if (s.operation !== undefined) entry.operation = s.operation;
    const l = this.own(this.requests);
    l.push(entry);
    this.bodies += bodyChars(entry);
    if (l.length > CAPS.requests) {
      for (const gone of l.splice(0, l.length - CAPS.requests)) this.bodies -= bodyChars(gone);
    }
    this.requests = l;
    this.keepBodyBudget();
    return true;
  }

  /** Replaces the newest request with the key by `change(old)`; false when there is none. */
  private updateRequest(key: string, change: (old: RequestEntry) => RequestEntry): boolean {
    for (let i = this.requests.length - 1; i >= 0; i--) {
      const old = this.requests[i];
      if (old.id !== key) continue;
      const next = change(old);
      const l = this.own(this.requests);
      l[i] = next;
      this.requests = l;
      this.bodies += bodyChars(next) - bodyChars(old);
      this.keepBodyBudget();
      return true;
    }
    return false;
  }

  private netUpdate(dev: string, r: JsonObject): boolean {
    const u = R.readNetUpdate(r);
    if (!u) return false;
    return this.updateRequest(`${dev}:${u.id}`, (old) => ({
      ...old,
      method: u.method ?? old.method,
      url: u.url ?? old.url,
      requestHeaders: u.headers ?? old.requestHeaders,
      requestBody: u.body ?? old.requestBody,
    }));
  }

  private netEnd(dev: string, r: JsonObject): boolean {
    const e = R.readNetEnd(r);
    if (!e) return false;
    return this.updateRequest(`${dev}:${e.id}`, (old) => {
      const next: RequestEntry = { ...old, responseHeaders: e.headers, responseBody: e.body, done: true };
      if (e.status !== undefined) next.status = e.status;
      if (e.durationMs !== undefined) next.durationMs = e.durationMs;
      if (e.size !== undefined) next.size = e.size;
      if (e.error !== undefined) next.error = e.error;
      return next;
    });
  }

  /** Releases the oldest bodies while the kept ones pass the budget; the entries stay. */
  private keepBodyBudget(): void {
    if (this.bodies <= BODY_BUDGET) return;
    const l = this.own(this.requests);
    for (let i = 0; i < l.length && this.bodies > BODY_BUDGET; i++) {
      const e = l[i];
      const n = bodyChars(e);
      if (n === 0) continue;
      l[i] = { ...e, requestBody: '', responseBody: '', bodyDropped: true };
      this.bodies -= n;
    }
    this.requests = l;
  }

  private bpHit(dev: string, r: JsonObject): boolean {
    const h = R.readBpHit(r);
    if (!h) return false;
    const key = `${dev}:${h.requestId}:${h.phase}`;
    this.breaks = [...this.breaks.filter((b) => b.key !== key), { key, device: dev, ...h }];
    return true;
  }

  // ---- sockets ------------------------------------------------------------

  private wsOpen(dev: string, r: JsonObject, now: number): boolean {
    const o = R.readWsOpen(r, now);
    if (!o) return false;
    const key = `${dev}:${o.id}`;
    const s: SocketEntry = { id: key, device: dev, url: o.url, opened: o.opened, state: 'connecting', frames: 0, bytes: 0 };
    const i = this.sockets.findIndex((x) => x.id === key);
    const l = this.own(this.sockets);
    if (i >= 0) l.splice(i, 1);
    l.push(s);
    this.sockets = l;
    return true;
  }

  private updateSocket(key: string, change: (s: SocketEntry) => SocketEntry): boolean {
    const i = this.sockets.findIndex((x) => x.id === key);
    if (i < 0) return false;
    const l = this.own(this.sockets);
    l[i] = change(l[i]);
    this.sockets = l;
    return true;
  }

  private wsState(dev: string, r: JsonObject): boolean {
    const st = R.readWsState(r);
    if (!st) return false;
    return this.updateSocket(`${dev}:${st.id}`, (s) => {
      const next: SocketEntry = { ...s, state: st.state };
      if (st.code !== undefined) next.code = st.code;
      if (st.reason !== undefined) next.reason = st.reason;
      return next;
    });
  }

  private wsFrame(dev: string, r: JsonObject, now: number): boolean {
    const f = R.readWsFrame(r, now);
    if (!f) return false;
    const key = `${dev}:${f.id}`;
    const frame: FrameEntry = { id: this.nextId(), socket: key, device: dev, date: f.date, dir: f.dir, data: f.data, binary: f.binary, size: f.size };
    this.wsFrames = this.push(this.wsFrames, [frame], CAPS.wsFrames);
    this.updateSocket(key, (s) => ({
      ...s,
      frames: s.frames + 1,
      bytes: s.bytes + f.size,
      state: s.state === 'connecting' ? 'open' : s.state,
    }));
    return true;
  }

  // ---- state and performance ---------------------------------------------

  private statePatch(dev: string, r: JsonObject): boolean {
    const p = R.readStatePatch(r);
    if (!p) return false;
    const inner = this.states.get(dev);
    if (!inner || !inner.has(p.name)) {
      this.sendTo(dev, out.stateRefresh());
      return false;
    }
    this.states = this.setNested(this.states, dev, p.name, applyPatch(inner.get(p.name), p.ops));
    return true;
  }

  private perf(dev: string, r: JsonObject, now: number): boolean {
    const p = R.readPerf(r, now);
    if (p.js) this.perfJS = this.setPer(this.perfJS, dev, this.push(this.perfJS.get(dev) ?? [], [p.js], CAPS.perf));
    if (p.native) {
      this.nativeInApp.add(dev);
      this.perfNote = T.measuredInApp();
      this.perfNative = this.setPer(this.perfNative, dev, this.push(this.perfNative.get(dev) ?? [], [p.native], CAPS.perf));
    }
    if (p.renders.length) {
      let stats = this.renderStats;
      for (const x of p.renders) {
        const old = stats.get(dev)?.get(x.name) ?? { name: x.name, count: 0, ms: 0 };
        stats = this.setNested(stats, dev, x.name, { name: x.name, count: old.count + x.count, ms: old.ms + x.ms });
      }
      this.renderStats = stats;
    }
    return p.js !== undefined || p.native !== undefined || p.renders.length > 0;
  }

  // ---- changing -----------------------------------------------------------

  selectDevice(id: string | null): void {
    this.selectedDevice = id;
    this.changed();
  }

  setPaused(paused: boolean): void {
    this.paused = paused;
    this.changed();
  }

  clear(): void {
    this.logs = [];
    this.requests = [];
    this.bodies = 0;
    this.errors = [];
    this.actions = [];
    this.wsFrames = [];
    this.navEvents = [];
    this.analytics = [];
    this.pluginEvents = new Map();
    this.perfJS = new Map();
    this.perfNative = new Map();
    this.renderStats = new Map();
    this.dbResults = new Map();
    this.sockets = this.sockets
      .filter((s) => s.state === 'open' || s.state === 'connecting')
      .map((s) => ({ ...s, frames: 0, bytes: 0 }));
    this.changed();
  }

  clearAll(): void {
    this.clear();
    this.states = new Map();
    this.storages = new Map();
    this.layouts = new Map();
    this.databases = new Map();
    this.navs = new Map();
    this.queries = new Map();
    this.sockets = [];
    this.caches = new Map();
    this.cachePreviews = new Map();
    this.commands = new Map();
    this.plugins = new Map();
    this.pluginData = new Map();
    this.nativeLogs = new Map();
  }

  /** Leaves an opened session: the window goes back to live data. */
  closeSession(): void {
    this.session = null;
    this.devices = [];
    this.selectedDevice = null;
    this.clearAll();
  }

  // ---- outbound -----------------------------------------------------------

  /** Sends to the focus device when it is connected. */
  send(text: string): boolean {
    const d = this.focusDevice();
    return d !== undefined && d.connected && this.sendTo(d.id, text);
  }

  /** Sends to a device's current live connection. */
  sendTo(deviceId: string, text: string): boolean {
    const conn = this.deviceToConn.get(deviceId);
    if (conn === undefined || conn.startsWith('replay:')) return false;
    sendText(this.bridge, conn, text);
    return true;
  }

  broadcastRules(): void {
    const text = out.rules(activeRules(this.rules));
    for (const conn of this.deviceToConn.values()) if (!conn.startsWith('replay:')) sendText(this.bridge, conn, text);
  }

  /** The proxy reported running: its rule list is set before its first request. */
  proxyRunning(): void {
    sendText(this.bridge, 'proxy:', out.rules(activeRules(this.rules)));
  }

  run(name: string, arg = ''): void {
    this.send(out.run(name, arg));
  }

  refreshState(): void {
    this.send(out.stateRefresh());
  }

  /** Answers an error text, or nothing when the action went out. */
  dispatch(storeName: string, json: string): string | undefined {
    const parsed = parseJson(json);
    if (!parsed.ok) return T.notJson();
    return this.send(out.dispatch(storeName, parsed.value)) ? undefined : T.notConnected();
  }

  refreshStorage(): void {
    this.send(out.storageRefresh());
  }

  setStorage(name: string, key: string, value: string): void {
    this.send(out.storageSet(name, key, value));
  }

  removeStorage(name: string, key: string): void {
    this.send(out.storageRemove(name, key));
  }

  refreshCache(): void {
    this.send(out.cacheRefresh());
  }

  readCache(root: string, path: string): void {
    this.send(out.cacheRead(root, path));
  }

  deleteCache(root: string, path: string): void {
    const dev = this.focusDevice();
    const previews = dev ? this.cachePreviews.get(dev.id) : undefined;
    if (dev && previews) {
      const covered = (id: string) => (path ? id === `${root}/${path}` : id.startsWith(`${root}/`));
      const kept = new Map([...previews].filter(([id]) => !covered(id)));
      if (kept.size !== previews.size) this.cachePreviews = this.setPer(this.cachePreviews, dev.id, kept);
    }
    this.send(out.cacheDelete(root, path));
    this.changed();
  }

  refreshLayout(): void {
    this.send(out.layoutRefresh());
  }

  highlight(nodeId: string | null): void {
    this.send(out.layoutHighlight(nodeId));
  }

  refreshDatabases(): void {
    this.send(out.dbRefresh());
  }

  /** Runs a query; answers its id, under which the result appears in `dbResults`. */
  query(database: string, sql: string): string {
    const id = `q${this.nextId()}`;
    const pending: DbResult = { id, name: database, columns: [], rows: [], total: 0, truncated: false, error: '', ms: -1 };
    const sent = this.send(out.dbQuery(database, sql, id));
    this.dbResults = this.setPer(this.dbResults, id, sent ? pending : { ...pending, error: T.notConnected(), ms: 0 });
    this.changed();
    return id;
  }

  refreshNav(): void {
    this.send(out.navRefresh());
  }

  navigate(name: string, params?: unknown): void {
    this.send(out.navNavigate(name, params));
  }

  goBack(): void {
    this.send(out.navBack());
  }

  refreshQueries(): void {
    this.send(out.queryRefresh());
  }

  queryAction(action: string, hash = ''): void {
    this.send(out.queryAction(action, hash));
  }

  toggleNativeLogs(on: boolean): void {
    this.send(on ? out.nlogStart() : out.nlogStop());
  }

  sendPush(json: string): string | undefined {
    if (!parseJson(json).ok) return T.notJson();
    return this.send(out.push(json)) ? undefined : T.notConnected();
  }

  openDeepLink(url: string): boolean {
    return this.send(out.deeplink(url));
  }

  runPlugin(pluginId: string, action: string, arg = ''): void {
    this.send(out.pluginRun(pluginId, action, arg));
  }

  clearPlugin(pluginId: string): void {
    let events = this.pluginEvents;
    for (const [dev, inner] of this.pluginEvents) {
      if (this.matches(dev) && inner.has(pluginId)) events = this.setNested(events, dev, pluginId, []);
    }
    this.pluginEvents = events;
    this.changed();
  }
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

// Filing of inbound records: hello, close and handshake reports, and one
// branch per record type, each within the caps of its collection.

import * as R from '../protocol/inbound';
import { out } from '../protocol/outbound';
import type { DeviceEntry, FrameEntry, LogEntry, PluginRow, RequestEntry, SocketEntry, StringMap } from '../protocol/types';
import type { JsonObject } from '../protocol/values';
import { refreshCertificate, sendText } from './bridges';
import { applyPatch } from './patch';
import { activeRules } from './rules';
import { BODY_BUDGET, CAPS, StoreBase } from './storeBase';
import { T } from './texts';

const PAUSABLE = new Set(['log', 'nlog', 'net.start', 'ws.frame', 'redux.action', 'plugin.event', 'nav.event', 'analytics']);

const CERT_REFRESH_MS = 60_000;

const NO_HEADERS: StringMap = Object.freeze(Object.create(null));

type RequestStart = Pick<RequestEntry, 'id' | 'device' | 'method' | 'url' | 'started' | 'requestHeaders' | 'requestBody' | 'rule' | 'operation'>;

/**
 * Every request entry has all keys in one order (unknown ones undefined), so
 * the hot path sees one object shape; undefined keys are left out of JSON.
 */
function requestEntry(base: RequestStart | RequestEntry, c: Partial<RequestEntry> = {}): RequestEntry {
  const b = base as Partial<RequestEntry>;
  const pick = <K extends keyof RequestEntry>(k: K): RequestEntry[K] | undefined => (k in c ? c[k] : b[k]);
  return {
    id: base.id,
    device: base.device,
    method: pick('method')!,
    url: pick('url')!,
    started: base.started,
    requestHeaders: pick('requestHeaders')!,
    requestBody: pick('requestBody')!,
    responseHeaders: pick('responseHeaders') ?? NO_HEADERS,
    responseBody: pick('responseBody') ?? '',
    done: pick('done') ?? false,
    rule: pick('rule'),
    operation: pick('operation'),
    status: pick('status'),
    durationMs: pick('durationMs'),
    size: pick('size'),
    error: pick('error'),
    bodyDropped: pick('bodyDropped'),
  };
}

function bodyChars(r: RequestEntry): number {
  return r.requestBody.length + r.responseBody.length;
}

export abstract class FilingStore extends StoreBase {
  /** Leaves an opened session (a live hello brings the window back to live data). */
  abstract closeSession(): void;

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
      this.usage?.('device.connected', { sdk: d.sdk.slice(0, 64), platform: d.platform.slice(0, 64) });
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

  protected goOffline(dev: string): void {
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

  protected dropBreaks(dev: string): void {
    if (this.breaks.some((b) => b.device === dev)) this.breaks = this.breaks.filter((b) => b.device !== dev);
  }

  handshakeFailed(invalid: boolean): void {
    if (!invalid) this.refreshCertificateLimited();
    this.connectNotice = invalid ? T.brokenHandshake() : T.noCertificate();
    this.changed();
  }

  private lastRefresh: number | null = null;

  /** An app retrying its handshake asks for a certificate at most once a minute, as the core does itself. */
  private refreshCertificateLimited(): void {
    const now = this.now();
    const last = this.lastRefresh;
    // A clock set back counts as a minute gone.
    if (last !== null && now >= last && now - last < CERT_REFRESH_MS) return;
    this.lastRefresh = now;
    refreshCertificate(this.bridge);
  }

  protected file(type: string, dev: string, r: JsonObject, now: number): boolean {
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

  protected fileSnapshot(type: string, dev: string, r: JsonObject, now: number): boolean {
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

  protected addLogs(dev: string, lines: R.LogLine[]): boolean {
    const entries: LogEntry[] = lines.map((l) => ({ id: this.nextId(), device: dev, ...l }));
    this.logs = this.push(this.logs, entries, CAPS.logs);
    return true;
  }

  // ---- requests -----------------------------------------------------------

  protected netStart(dev: string, r: JsonObject, now: number): boolean {
    const s = R.readNetStart(r, now);
    if (!s) return false;
    const entry = requestEntry({
      id: `${dev}:${s.id}`,
      device: dev,
      method: s.method,
      url: s.url,
      started: s.started,
      requestHeaders: s.headers,
      requestBody: s.body,
      rule: s.rule,
      operation: s.operation,
    });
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
  protected updateRequest(key: string, change: (old: RequestEntry) => RequestEntry): boolean {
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

  protected netUpdate(dev: string, r: JsonObject): boolean {
    const u = R.readNetUpdate(r);
    if (!u) return false;
    return this.updateRequest(`${dev}:${u.id}`, (old) =>
      requestEntry(old, {
        method: u.method ?? old.method,
        url: u.url ?? old.url,
        requestHeaders: u.headers ?? old.requestHeaders,
        requestBody: u.body ?? old.requestBody,
      }),
    );
  }

  protected netEnd(dev: string, r: JsonObject): boolean {
    const e = R.readNetEnd(r);
    if (!e) return false;
    return this.updateRequest(`${dev}:${e.id}`, (old) =>
      requestEntry(old, {
        responseHeaders: e.headers,
        responseBody: e.body,
        done: true,
        status: e.status ?? old.status,
        durationMs: e.durationMs ?? old.durationMs,
        size: e.size ?? old.size,
        error: e.error ?? old.error,
      }),
    );
  }

  /** Releases the oldest bodies while the kept ones pass the budget; the entries stay. */
  protected keepBodyBudget(): void {
    if (this.bodies <= BODY_BUDGET) return;
    const l = this.own(this.requests);
    for (let i = 0; i < l.length && this.bodies > BODY_BUDGET; i++) {
      const e = l[i];
      const n = bodyChars(e);
      if (n === 0) continue;
      l[i] = requestEntry(e, { requestBody: '', responseBody: '', bodyDropped: true });
      this.bodies -= n;
    }
    this.requests = l;
  }

  protected bpHit(dev: string, r: JsonObject): boolean {
    const h = R.readBpHit(r);
    if (!h) return false;
    const key = `${dev}:${h.requestId}:${h.phase}`;
    this.breaks = [...this.breaks.filter((b) => b.key !== key), { key, device: dev, ...h }];
    return true;
  }

  // ---- sockets ------------------------------------------------------------

  protected wsOpen(dev: string, r: JsonObject, now: number): boolean {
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

  protected updateSocket(key: string, change: (s: SocketEntry) => SocketEntry): boolean {
    const i = this.sockets.findIndex((x) => x.id === key);
    if (i < 0) return false;
    const l = this.own(this.sockets);
    l[i] = change(l[i]);
    this.sockets = l;
    return true;
  }

  protected wsState(dev: string, r: JsonObject): boolean {
    const st = R.readWsState(r);
    if (!st) return false;
    return this.updateSocket(`${dev}:${st.id}`, (s) => {
      const next: SocketEntry = { ...s, state: st.state };
      if (st.code !== undefined) next.code = st.code;
      if (st.reason !== undefined) next.reason = st.reason;
      return next;
    });
  }

  protected wsFrame(dev: string, r: JsonObject, now: number): boolean {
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

  protected statePatch(dev: string, r: JsonObject): boolean {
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

  protected perf(dev: string, r: JsonObject, now: number): boolean {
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

}

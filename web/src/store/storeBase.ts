// The device store's fields, change notification and reading operations.
//
// Identity rule: a collection that changed is a new object at the next
// notification, one that did not keeps its identity, and a collection that a
// reader may have seen is never changed again. Within one task (one batch of
// core events) a collection is copied once and then changed in place, so
// filing a record does not copy a 5000-entry list every time; readers (renders,
// clicks, timers) run in tasks of their own, so the copies are handed out when
// the task that made them ends.

import type {
  ActionEntry, AnalyticsEntry, BreakEntry, CachePreview, CacheSnapshot, CommandInfo, DatabaseInfo, DbResult,
  DeviceEntry, ErrorEntry, FrameEntry, JsPerfSample, LayoutSnapshot, LogEntry, NativeLogState, NativePerfSample,
  NavEventEntry, NavSnapshot, PluginInfo, PluginRow, QuerySnapshot, RenderStat, RequestEntry, SocketEntry, StringMap,
} from '../protocol/types';
import { bridge, type BridgePort } from './bridgePort';
import { sendText } from './bridges';
import { requestFailed } from './overview';
import { loadRules, RULES_KEY, type PageRule } from './rules';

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

export interface SessionInfo {
  name: string;
  date: number;
}

export interface StoreDeps {
  port?: BridgePort;
  now?: () => number;
  uuid?: () => string;
  raf?: (cb: () => void) => void;
  storage?: (Pick<Storage, 'getItem'> & Partial<Pick<Storage, 'setItem'>>) | null;
  /** Usage statistics hook (`device.connected`). */
  usage?: (event: string, props: Record<string, string>) => void;
}

export function randomUuid(): string {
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

function localStore(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export type Nested<V> = Map<string, Map<string, V>>;

/** The store's fields, its notification and the operations that only read. */
export class StoreBase {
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

  protected listeners = new Set<() => void>();
  protected scheduled = false;
  /** Collections copied in the current task and seen by no reader yet. */
  protected fresh = new Set<unknown>();
  private handOutQueued = false;
  protected bodies = 0;
  readonly bridge: BridgePort;
  protected readonly now: () => number;
  protected readonly uuid: () => string;
  protected readonly raf: (cb: () => void) => void;
  protected readonly usage?: (event: string, props: Record<string, string>) => void;
  protected readonly storage: StoreDeps['storage'];

  constructor(deps: StoreDeps = {}) {
    this.bridge = deps.port ?? bridge;
    this.now = deps.now ?? Date.now;
    this.uuid = deps.uuid ?? randomUuid;
    this.raf = deps.raf ?? defaultRaf;
    this.usage = deps.usage;
    this.storage = deps.storage === undefined ? localStore() : deps.storage;
    let stored: string | null = null;
    try {
      stored = this.storage?.getItem(RULES_KEY) ?? null;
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

  private markFresh<C>(copy: C): C {
    this.fresh.add(copy);
    if (!this.handOutQueued) {
      this.handOutQueued = true;
      queueMicrotask(() => {
        this.handOutQueued = false;
        this.fresh.clear();
      });
    }
    return copy;
  }

  protected own<T>(list: T[]): T[] {
    return this.fresh.has(list) ? list : this.markFresh(list.slice());
  }

  protected ownMap<K, V>(map: Map<K, V>): Map<K, V> {
    return this.fresh.has(map) ? map : this.markFresh(new Map(map));
  }

  protected push<T>(list: T[], items: T[], cap: number): T[] {
    const l = this.own(list);
    for (const it of items) l.push(it);
    if (l.length > cap) l.splice(0, l.length - cap);
    return l;
  }

  /** Sets `outer[dev][key]`, replacing both maps. */
  protected setNested<V>(outer: Nested<V>, dev: string, key: string, value: V): Nested<V> {
    const o = this.ownMap(outer);
    const inner = this.ownMap(o.get(dev) ?? new Map<string, V>());
    inner.set(key, value);
    o.set(dev, inner);
    return o;
  }

  protected setPer<V>(map: Map<string, V>, dev: string, value: V): Map<string, V> {
    const m = this.ownMap(map);
    m.set(dev, value);
    return m;
  }

  protected nextId(): number {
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
      if (this.matches(r.device) && requestFailed(r)) network++;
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
}

// Anonymous usage statistics: events wait in `vantrix.telemetry` and go to the
// service in batches once a minute, only from inside the desktop shell.

import { appVersion, inShell } from '../core/bridge';
import { BUILD_PLATFORM, SERVICE_API } from '../core/service';
import { isObj } from '../format/json';
import { isRussian } from '../i18n/text';
import { STORAGE_KEYS } from '../shell/storageKeys';
import { randomUuid } from '../store/storeBase';

export interface UsageEvent {
  name: string;
  props: Record<string, string>;
  at: number;
}

export interface TelemetryState {
  enabled: boolean;
  installId: string;
  queue: UsageEvent[];
  version: string;
}

export const MAX_QUEUE = 500;
export const MAX_BATCH = 200;
export const FIRST_FLUSH_MS = 5000;
export const TICK_MS = 60000;

const INSTALL_ID = /^[A-Za-z0-9_-]{8,64}$/;

export function loadTelemetry(raw: string | null, newId: () => string): TelemetryState {
  let v: Record<string, unknown> = {};
  try {
    const parsed: unknown = raw === null ? null : JSON.parse(raw);
    if (isObj(parsed)) v = parsed;
  } catch {
    // An unreadable state gives a fresh one.
  }
  const queue = Array.isArray(v.queue) ? (v.queue.filter((e) => isObj(e) && typeof e.name === 'string') as UsageEvent[]) : [];
  return {
    enabled: v.enabled === undefined || v.enabled === null ? true : Boolean(v.enabled),
    installId: typeof v.installId === 'string' && INSTALL_ID.test(v.installId) ? v.installId : newId(),
    queue: queue.slice(-MAX_QUEUE),
    version: typeof v.version === 'string' ? v.version : '',
  };
}

interface HighEntropy {
  getHighEntropyValues?(hints: string[]): Promise<{ platformVersion?: string }>;
}

/** The operating-system text: the Windows release from the browser's platform version, else what the user agent names. */
export async function osText(ua: string, uaData: HighEntropy | undefined, platform: string): Promise<string> {
  const nt = /Windows NT ([\d.]+)/.exec(ua)?.[1];
  let pv: string | undefined;
  if (uaData && typeof uaData.getHighEntropyValues === 'function') {
    try {
      pv = (await uaData.getHighEntropyValues(['platformVersion'])).platformVersion;
    } catch {
      return nt ? `Windows NT ${nt}` : '';
    }
  }
  const n = typeof pv === 'string' ? parseInt(pv, 10) : NaN;
  if (n >= 13) return `Windows 11 (${pv})`;
  if (n > 0) return `Windows 10 (${pv})`;
  return nt ? `Windows NT ${nt}` : platform;
}

export const utcDay = (ms: number): string => new Date(ms).toISOString().slice(0, 10);

export interface TelemetryDeps {
  storage: () => Pick<Storage, 'getItem' | 'setItem'> | null | undefined;
  inShell: () => boolean;
  appVersion: () => Promise<string>;
  osText: () => Promise<string>;
  locale: () => string;
  /** Posts the body and answers the status. */
  post: (url: string, body: string) => Promise<number>;
  now: () => number;
  newId: () => string;
}

const browserDeps: TelemetryDeps = {
  storage: () => globalThis.localStorage,
  inShell,
  appVersion,
  osText: () => {
    const nav = globalThis.navigator as Navigator & { userAgentData?: HighEntropy };
    return osText(nav.userAgent, nav.userAgentData, nav.platform);
  },
  locale: () => (isRussian ? 'ru' : (globalThis.navigator?.language ?? '').slice(0, 2) || 'en'),
  post: async (url, body) => (await fetch(url, { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body })).status,
  now: () => Date.now(),
  newId: randomUuid,
};

export class Telemetry {
  private state: TelemetryState;
  version = 0;
  private readonly listeners = new Set<() => void>();
  private started = false;
  private sending = false;
  private appVersion = '';
  private os = '';
  private day = '';

  constructor(private readonly deps: TelemetryDeps = browserDeps) {
    let raw: string | null = null;
    try {
      raw = deps.storage()?.getItem(STORAGE_KEYS.telemetry) ?? null;
    } catch {
      // Unreadable storage counts as none.
    }
    this.state = loadTelemetry(raw, deps.newId);
  }

  get enabled(): boolean {
    return this.state.enabled;
  }

  get installId(): string {
    return this.state.installId;
  }

  /** The queued events, oldest first. */
  get queue(): readonly UsageEvent[] {
    return this.state.queue;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getVersion = (): number => this.version;

  track(name: string, props: Record<string, string> = {}): void {
    if (!this.state.enabled) return;
    const queue = [...this.state.queue, { name, props, at: this.deps.now() }];
    this.state.queue = queue.length > MAX_QUEUE ? queue.slice(queue.length - MAX_QUEUE) : queue;
    this.save();
  }

  setEnabled(on: boolean): void {
    this.state.enabled = on;
    if (!on) this.state.queue = [];
    this.save();
    this.version++;
    for (const l of [...this.listeners]) l();
  }

  async start(): Promise<void> {
    if (this.started || !this.deps.inShell()) return;
    this.started = true;
    this.appVersion = await this.deps.appVersion().then((v) => (typeof v === 'string' ? v : ''), () => '');
    this.os = await this.deps.osText().catch(() => '');
    this.day = utcDay(this.deps.now());
    const last = this.state.version;
    if (last && this.appVersion && last !== this.appVersion) this.track('update.installed', { from: last });
    if (this.appVersion) this.state.version = this.appVersion;
    this.save();
    setTimeout(() => void this.flush(), FIRST_FLUSH_MS);
    setInterval(() => {
      const today = utcDay(this.deps.now());
      if (today !== this.day) {
        this.day = today;
        this.track('app.active');
      }
      void this.flush();
    }, TICK_MS);
  }

  async flush(): Promise<void> {
    if (!this.deps.inShell() || !this.state.enabled || this.sending || this.state.queue.length === 0) return;
    const batch = this.state.queue.slice(0, MAX_BATCH);
    this.sending = true;
    const body = JSON.stringify({
      installId: this.state.installId,
      platform: BUILD_PLATFORM,
      appVersion: this.appVersion,
      osVersion: this.os,
      locale: this.deps.locale(),
      events: batch,
    });
    try {
      const status = await this.deps.post(`${SERVICE_API}/v1/telemetry`, body);
      if (status === 200 || status === 400) {
        // Only the events of this batch that are still queued go: the queue may have
        // been trimmed or emptied and refilled while the batch was in flight.
        const sent = new Set(batch);
        this.state.queue = this.state.queue.filter((e) => !sent.has(e));
        this.save();
      }
    } catch {
      // Unreachable service: the events stay queued for the next minute.
    } finally {
      this.sending = false;
    }
  }

  private save(): void {
    try {
      this.deps.storage()?.setItem(STORAGE_KEYS.telemetry, JSON.stringify(this.state));
    } catch {
      // A failed write is ignored; the state stays in memory.
    }
  }
}

export const telemetry = new Telemetry();

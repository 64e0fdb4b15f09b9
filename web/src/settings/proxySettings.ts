// The proxy settings as the page keeps them under `vantrix.proxy`, and the
// proxy's last status as the core reported it (memory only).

import { isObj } from '../format/json';
import { readStoredObject, STORAGE_KEYS } from '../shell/storageKeys';

export interface ProxySettings {
  enabled: boolean;
  port: number;
  lan: boolean;
  ssl: string;
  hosts: string[];
  system: boolean;
}

export interface ProxyStatus {
  running: boolean;
  port: number;
  error: string;
  addresses: string[];
  caPath: string;
  caName: string;
  caExpires: string;
  system: boolean;
}

export const MIN_PORT = 1024;
export const MAX_PORT = 65535;

export function validPort(v: unknown): v is number {
  return typeof v === 'number' && Number.isInteger(v) && v >= MIN_PORT && v <= MAX_PORT;
}

function uniqueHosts(pieces: Iterable<string>): string[] {
  const out: string[] = [];
  for (const p of pieces) if (p && !out.includes(p)) out.push(p);
  return out;
}

/** Settings laid over the defaults, every key reduced to its rule, always the six keys in this order. */
export function normalizeProxySettings(stored: Record<string, unknown> | null): ProxySettings {
  const s = stored ?? {};
  return {
    enabled: s.enabled === true,
    port: validPort(s.port) ? s.port : 9090,
    lan: s.lan === true,
    ssl: s.ssl === 'list' || s.ssl === 'off' ? s.ssl : 'all',
    hosts: Array.isArray(s.hosts) ? uniqueHosts(s.hosts.map((h) => String(h).trim().toLowerCase())) : [],
    system: s.system === true,
  };
}

/** The host list as typed: split at white space, commas and semicolons; scheme and path removed. */
export function parseHosts(text: string): string[] {
  return uniqueHosts(
    text.split(/[\s,;]+/).map((piece) => {
      let h = piece.trim().toLowerCase();
      if (h.startsWith('http://')) h = h.slice(7);
      else if (h.startsWith('https://')) h = h.slice(8);
      const slash = h.indexOf('/');
      return slash >= 0 ? h.slice(0, slash) : h;
    }),
  );
}

export const INITIAL_STATUS: Readonly<ProxyStatus> = Object.freeze({
  running: false, port: 0, error: '', addresses: [], caPath: '', caName: '', caExpires: '', system: false,
});

/** A status from the core laid over the initial values; a value of the wrong type reads as initial. */
export function toProxyStatus(v: unknown): ProxyStatus {
  const o = isObj(v) ? v : {};
  const str = (k: string) => (typeof o[k] === 'string' ? (o[k] as string) : '');
  return {
    running: o.running === true,
    port: typeof o.port === 'number' ? o.port : 0,
    error: str('error'),
    addresses: Array.isArray(o.addresses) ? o.addresses.filter((a): a is string => typeof a === 'string') : [],
    caPath: str('caPath'),
    caName: str('caName'),
    caExpires: str('caExpires'),
    system: o.system === true,
  };
}

export class ProxySettingsStore {
  settings: ProxySettings;
  status: ProxyStatus = { ...INITIAL_STATUS };
  version = 0;
  private readonly listeners = new Set<() => void>();

  constructor(stored: Record<string, unknown> | null, private readonly storage: () => Storage | null | undefined = () => globalThis.localStorage) {
    this.settings = normalizeProxySettings(stored);
  }

  update(changes: Partial<ProxySettings>): void {
    this.settings = normalizeProxySettings({ ...this.settings, ...changes });
    try {
      this.storage()?.setItem(STORAGE_KEYS.proxy, JSON.stringify(this.settings));
    } catch {
      // A failed write keeps the change in memory only.
    }
    this.notify();
  }

  setStatus(status: unknown): void {
    this.status = toProxyStatus(status);
    this.notify();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getVersion = (): number => this.version;

  private notify(): void {
    this.version++;
    for (const l of [...this.listeners]) l();
  }
}

export const proxySettings = new ProxySettingsStore(readStoredObject(STORAGE_KEYS.proxy));

// The assistant settings, the endpoint's last status and the call history,
// kept in local storage and pushed to the core when they change.

import { STORAGE_KEYS } from '../shell/storageKeys';

export interface McpSettings {
  enabled: boolean;
  port: number;
  token: string;
  redact: boolean;
}

export interface McpStatus {
  running: boolean;
  error: string;
}

export interface McpCallRecord {
  id: number;
  date: number;
  tool: string;
  args: string;
  ok: boolean;
  ms: number;
}

export const HISTORY_CAP = 200;

export function newToken(): string {
  const b = globalThis.crypto.getRandomValues(new Uint8Array(24));
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

export function endpointUrl(s: Pick<McpSettings, 'port'>): string {
  return `http://127.0.0.1:${s.port}/mcp`;
}

/** The stored object over the defaults; members are taken as stored. */
export function loadMcpSettings(stored: string | null): McpSettings {
  const defaults: McpSettings = { enabled: false, port: 9798, token: newToken(), redact: true };
  try {
    const v: unknown = stored ? JSON.parse(stored) : null;
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) return { ...defaults, ...(v as object) };
  } catch {
    // Unreadable settings give the defaults.
  }
  return defaults;
}

export function loadHistory(stored: string | null): McpCallRecord[] {
  try {
    const v: unknown = stored ? JSON.parse(stored) : null;
    return Array.isArray(v) ? (v as McpCallRecord[]) : [];
  } catch {
    return [];
  }
}

type Storage_ = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function localStore(): Storage_ | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export class McpStore {
  version = 0;
  settings: McpSettings;
  history: McpCallRecord[];
  status: McpStatus = { running: false, error: '' };
  private listeners = new Set<() => void>();

  constructor(private readonly storage: Storage_ | null = localStore()) {
    this.settings = loadMcpSettings(this.read(STORAGE_KEYS.mcp));
    this.history = loadHistory(this.read(STORAGE_KEYS.mcpHistory));
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getVersion = (): number => this.version;

  update(partial: Partial<McpSettings>): void {
    this.settings = { ...this.settings, ...partial };
    this.write(STORAGE_KEYS.mcp, JSON.stringify(this.settings));
    this.notify();
  }

  setStatus(status: McpStatus): void {
    this.status = status;
    this.notify();
  }

  clearHistory(): void {
    this.history = [];
    try {
      this.storage?.removeItem(STORAGE_KEYS.mcpHistory);
    } catch {
      // The list stays empty in memory.
    }
    this.notify();
  }

  addCallRecord(record: McpCallRecord): void {
    this.history = [record, ...this.history].slice(0, HISTORY_CAP);
    this.write(STORAGE_KEYS.mcpHistory, JSON.stringify(this.history));
    this.notify();
  }

  private read(key: string): string | null {
    try {
      return this.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private write(key: string, value: string): void {
    try {
      this.storage?.setItem(key, value);
    } catch {
      // A full or refused storage keeps the change in memory only.
    }
  }

  private notify(): void {
    this.version += 1;
    for (const l of [...this.listeners]) l();
  }
}

export const mcp = new McpStore();

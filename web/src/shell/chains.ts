// The assistant and proxy chains of the start-up: each subscribes first and
// then pushes the stored settings, so no status answered to the push is missed.
// The settings dialog and the assistant tools take these settings over later.

import type { BridgePort } from '../store/bridgePort';
import { connectProxyBridge, type ProxySettingsSource } from '../store/bridges';
import { readStoredObject, STORAGE_KEYS } from './storageKeys';

export interface ProxySettings {
  enabled: boolean;
  port: number;
  lan: boolean;
  ssl: string;
  hosts: string[];
  system: boolean;
}

/** The stored proxy settings laid over the defaults, every key reduced to its rule, in key order. */
export function loadProxySettings(stored: Record<string, unknown> | null): ProxySettings {
  const s = stored ?? {};
  const port = s.port;
  const hosts: string[] = [];
  if (Array.isArray(s.hosts)) {
    for (const h of s.hosts) {
      const v = String(h).trim().toLowerCase();
      if (v && !hosts.includes(v)) hosts.push(v);
    }
  }
  return {
    enabled: s.enabled === true,
    port: typeof port === 'number' && Number.isInteger(port) && port >= 1024 && port <= 65535 ? port : 9090,
    lan: s.lan === true,
    ssl: s.ssl === 'list' || s.ssl === 'off' ? s.ssl : 'all',
    hosts,
    system: s.system === true,
  };
}

export interface McpSettings {
  enabled: boolean;
  port: number;
  token: string;
  redact: boolean;
}

export function newToken(): string {
  const b = globalThis.crypto.getRandomValues(new Uint8Array(24));
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

export function loadMcpSettings(stored: Record<string, unknown> | null): McpSettings {
  return { enabled: false, port: 9798, token: newToken(), redact: true, ...(stored ?? {}) } as McpSettings;
}

/** The last statuses the core reported, for the views that come to show them. */
export const chainStatus = { proxy: null as unknown, mcp: null as unknown };

export async function startAssistantChain(port: BridgePort, onRequest: (payload: unknown) => void): Promise<void> {
  const s = loadMcpSettings(readStoredObject(STORAGE_KEYS.mcp));
  await port.listen('mcp-request', onRequest);
  await port.listen('mcp-status', (status) => (chainStatus.mcp = status));
  chainStatus.mcp = await port.invoke('mcp_configure', { enabled: s.enabled, port: s.port, token: s.token }).catch(() => chainStatus.mcp);
}

export function startProxyChain(port: BridgePort, onRunning: () => void): Promise<() => void> {
  const settings = loadProxySettings(readStoredObject(STORAGE_KEYS.proxy));
  const source: ProxySettingsSource = {
    get: () => settings,
    subscribe: () => () => {},
    setStatus: (status) => (chainStatus.proxy = status),
  };
  return connectProxyBridge(port, source, onRunning);
}

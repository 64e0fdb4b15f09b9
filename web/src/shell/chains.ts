// The assistant and proxy chains of the start-up: each subscribes first and
// then pushes the stored settings, so no status answered to the push is missed.
// The proxy settings come from their store, which the settings dialog edits;
// every change pushes them again.

import type { BridgePort } from '../store/bridgePort';
import { connectProxyBridge, type ProxySettingsSource } from '../store/bridges';
import { proxySettings, type ProxySettingsStore } from '../settings/proxySettings';
import { readStoredObject, STORAGE_KEYS } from './storageKeys';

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
export const chainStatus = { mcp: null as unknown };

export async function startAssistantChain(port: BridgePort, onRequest: (payload: unknown) => void): Promise<void> {
  const s = loadMcpSettings(readStoredObject(STORAGE_KEYS.mcp));
  await port.listen('mcp-request', onRequest);
  await port.listen('mcp-status', (status) => (chainStatus.mcp = status));
  chainStatus.mcp = await port.invoke('mcp_configure', { enabled: s.enabled, port: s.port, token: s.token }).catch(() => chainStatus.mcp);
}

export function startProxyChain(
  port: BridgePort,
  onRunning: () => void,
  store: ProxySettingsStore = proxySettings,
  onStopped?: () => void,
): Promise<() => void> {
  const source: ProxySettingsSource = {
    get: () => store.settings,
    subscribe: store.subscribe,
    setStatus: (status) => store.setStatus(status),
  };
  return connectProxyBridge(port, source, onRunning, onStopped);
}

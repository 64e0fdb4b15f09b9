// The proxy chain of the start-up: it subscribes first and then pushes the
// stored settings, so no status answered to the push is missed. The settings
// come from their store, which the settings dialog edits; every change pushes
// them again.

import type { BridgePort } from '../store/bridgePort';
import { connectProxyBridge, type ProxySettingsSource } from '../store/bridges';
import { proxySettings, type ProxySettingsStore } from '../settings/proxySettings';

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

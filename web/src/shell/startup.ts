// The page's start-up, in its fixed order. The chains are started and not
// awaited, so none waits for another; the device chain starts last, once the
// shell has rendered.

import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { startAppearance } from '../appearance/appearance';
import { bridge } from '../store/bridgePort';
import { proxySettings } from '../settings/proxySettings';
import { deviceStore } from '../store/instance';
import { startAssistantChain } from '../assistant/chain';
import { telemetry } from '../telemetry/telemetry';
import { updater } from '../updates/updater';
import { startProxyChain } from './chains';
import { registerSessionActions } from './sessionActions';
import { Shell } from './Shell';
import { setUsageSink } from './usage';

/** The web view's own menu stays only where text is edited or may be selected. */
export function suppressContextMenu(doc: Document): void {
  doc.addEventListener('contextmenu', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (t?.closest('input, textarea, .selectable')) return;
    e.preventDefault();
  });
}

export function startPage(): void {
  // Applies the stored appearance, follows the system preference, syncs the window's theme and icon.
  startAppearance(bridge);
  void startAssistantChain(bridge).catch(() => {});
  void startProxyChain(bridge, () => deviceStore.proxyRunning(), proxySettings, () => deviceStore.proxyStopped()).catch(() => {});
  void updater.start().catch(() => {});
  setUsageSink((event, props) => telemetry.track(event, props));
  void telemetry.start();
  suppressContextMenu(document);
  registerSessionActions(deviceStore);
  const root = createRoot(document.getElementById('root')!);
  flushSync(() => root.render(createElement(Shell)));
  void deviceStore.start();
}

// The application shell: sidebar, toolbar, the active view and the overlays.

import { useEffect, useState, type ReactNode } from 'react';
import { appVersion, inShell } from '../core/bridge';
import { text } from '../i18n/text';
import { deviceStore } from '../store/instance';
import { SettingsHost } from '../settings/SettingsDialog';
import { ContextMenuHost } from '../ui/ContextMenu';
import { EmptyState } from '../ui/pieces';
import { useDeviceStore } from '../ui/useStore';
import { UpdateDialogs } from '../updates/UpdateDialogs';
import { useUpdater } from '../updates/useUpdater';
import { ErrorsView } from '../views/ErrorsView';
import { LogsView } from '../views/LogsView';
import { exportAllHar } from '../views/network/exportHar';
import { NetworkView } from '../views/network/NetworkView';
import { OverviewView } from '../views/overview/OverviewView';
import { PerformanceView } from '../views/performance/PerformanceView';
import { BreakpointDialog } from '../views/rules/BreakpointDialog';
import { RulesView } from '../views/rules/RulesView';
import { AnalyticsView } from '../views/inspect/AnalyticsView';
import { CacheView } from '../views/inspect/CacheView';
import { DatabaseView } from '../views/inspect/DatabaseView';
import { LayoutView } from '../views/inspect/LayoutView';
import { NavigationView } from '../views/inspect/NavigationView';
import { QueriesView } from '../views/inspect/QueriesView';
import { WebSocketView } from '../views/inspect/WebSocketView';
import { CommandsView } from '../views/inspect/CommandsView';
import { PluginView } from '../views/inspect/PluginView';
import { PushView } from '../views/inspect/PushView';
import { StateView } from '../views/inspect/StateView';
import { StorageView } from '../views/inspect/StorageView';
import { shellActions } from './actions';
import { shortcutFor } from './shortcuts';
import { Sidebar } from './Sidebar';
import { PLUGIN_PREFIX, shownTab, TABS } from './tabs';
import { Toolbar } from './Toolbar';
import { track } from './usage';
import { WaitingPage } from './WaitingPage';

const WAITING_TABS = new Set(['logs', 'network', 'overview']);

const VIEWS: Record<string, () => ReactNode> = {
  logs: () => <LogsView />,
  errors: () => <ErrorsView />,
  network: () => <NetworkView />,
  rules: () => <RulesView />,
  overview: () => <OverviewView />,
  performance: () => <PerformanceView />,
  state: () => <StateView />,
  storage: () => <StorageView />,
  cache: () => <CacheView />,
  commands: () => <CommandsView />,
  push: () => <PushView />,
  layout: () => <LayoutView />,
  database: () => <DatabaseView />,
  websocket: () => <WebSocketView />,
  navigation: () => <NavigationView />,
  queries: () => <QueriesView />,
  analytics: () => <AnalyticsView />,
};

shellActions.exportHar = () => void exportAllHar(deviceStore);

function useShortcuts(setActive: (id: string) => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = shortcutFor(e);
      if (!action) return;
      e.preventDefault();
      switch (action.kind) {
        case 'pause': return deviceStore.setPaused(!deviceStore.paused);
        case 'clear': return deviceStore.clear();
        case 'reload': return deviceStore.run('vantrix.reload');
        case 'save': return shellActions.saveSession?.();
        case 'open': return shellActions.openSession?.();
        case 'settings': return shellActions.openSettings?.('appearance');
        case 'har': return shellActions.exportHar?.();
        case 'tab': return setActive(TABS[action.index].id);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [setActive]);
}

export function Shell() {
  const store = useDeviceStore();
  useUpdater(); // the sidebar's update chip follows the updater
  const [active, setActive] = useState('network');
  const [version, setVersion] = useState<string | null>(null);
  const plugins = store.visiblePlugins();
  const tab = shownTab(active, plugins.map((p) => p.id));

  useEffect(() => {
    track('tab.open', { tab: active.startsWith(PLUGIN_PREFIX) ? 'plugin' : active });
  }, [active]);
  useEffect(() => {
    if (inShell()) appVersion().then(setVersion, () => {});
  }, []);
  useShortcuts(setActive);

  const plugin = tab.startsWith(PLUGIN_PREFIX) ? plugins.find((p) => PLUGIN_PREFIX + p.id === tab) : undefined;
  const info = TABS.find((t) => t.id === tab);
  const title = plugin ? plugin.title : (info?.label() ?? '');
  const waiting = store.devices.length === 0 && !store.session && WAITING_TABS.has(tab);

  let content: ReactNode;
  if (waiting) content = <WaitingPage store={store} />;
  else if (plugin) content = <PluginView plugin={plugin} />;
  else {
    const view = VIEWS[tab];
    content = view ? view() : <EmptyState picture="plugin" title={title} hint={text('This view comes in a later version.', 'Этот вид появится в следующей версии.')} />;
  }

  return (
    <div className="shell">
      <Sidebar store={store} active={tab} setActive={setActive} version={version} />
      <main className="main">
        <Toolbar store={store} title={title} />
        <div className="content" key={tab}>
          {content}
        </div>
      </main>
      <SettingsHost />
      <BreakpointDialog />
      <UpdateDialogs />
      <ContextMenuHost />
    </div>
  );
}

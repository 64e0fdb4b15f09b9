import { LockOpen } from 'lucide-react';
import { logoFilter } from '../appearance/appearance';
import { deviceSubtitle, deviceTitle } from '../format/display';
import { text } from '../i18n/text';
import type { DeviceStore } from '../store/deviceStore';
import { CountBadge } from '../ui/pieces';
import { useAppearance } from '../ui/useStore';
import { updateSlot } from './actions';
import { PLUGIN_PREFIX, pluginIcon, TABS } from './tabs';

function badgeFor(id: string, store: DeviceStore, counts: ReturnType<DeviceStore['countErrors']>) {
  switch (id) {
    case 'logs':
      return counts.logs > 0 ? <CountBadge alert count={counts.logs} /> : null;
    case 'network': {
      if (counts.network > 0) return <CountBadge alert count={counts.network} />;
      const n = store.requests.reduce((k, r) => k + (store.matches(r.device) ? 1 : 0), 0);
      return n > 0 ? <CountBadge count={n} /> : null;
    }
    case 'errors':
      return counts.errors > 0 ? <CountBadge alert count={counts.errors} /> : null;
    case 'rules': {
      const n = store.rules.filter((r) => r.enabled).length;
      return n > 0 ? <CountBadge count={n} /> : null;
    }
    default:
      return null;
  }
}

export function Sidebar({ store, active, setActive, version }: {
  store: DeviceStore; active: string; setActive: (id: string) => void; version: string | null;
}) {
  const counts = store.countErrors();
  const plugins = store.visiblePlugins();
  const update = updateSlot.current?.available() ?? null;
  const { devices, selectedDevice } = store;
  const look = useAppearance();
  return (
    <aside className="sidebar">
      <div className="brand">
        <img className="brand-logo" src="/logo.png" alt="" width={22} height={22} style={{ filter: logoFilter(look) }} />
        <span className="brand-name">Vantrix</span>
        {version && <span className="version-chip">v{version}</span>}
      </div>
      <nav className="side-scroll">
        <div className="side-section">{text('Tools', 'Инструменты')}</div>
        {TABS.map((t) => (
          <button key={t.id} data-tab={t.id} className={active === t.id ? 'side-item on' : 'side-item'} onClick={() => setActive(t.id)}>
            <t.icon size={15} strokeWidth={1.8} />
            <span className="side-label">{t.label()}</span>
            {badgeFor(t.id, store, counts)}
          </button>
        ))}
        {plugins.length > 0 && (
          <>
            <div className="side-section">{text('Plugins', 'Плагины')}</div>
            {plugins.map((p) => {
              const Icon = pluginIcon(p.icon);
              const id = PLUGIN_PREFIX + p.id;
              return (
                <button key={id} data-tab={id} className={active === id ? 'side-item on' : 'side-item'} onClick={() => setActive(id)}>
                  <Icon size={15} strokeWidth={1.8} />
                  <span className="side-label">{p.title}</span>
                </button>
              );
            })}
          </>
        )}
      </nav>
      {/* The devices keep their own scrolling, so a short window still shows them beside the tools. */}
      <div className="side-devices">
        <div className="side-section">{text('Devices', 'Устройства')}</div>
        {devices.length === 0 && <div className="side-caption">{text('Waiting for an app…', 'Жду приложение…')}</div>}
        {devices.length > 1 && (
          <button className={selectedDevice === null ? 'device-card on' : 'device-card'} onClick={() => store.selectDevice(null)}>
            <span className="device-title">{text('All devices', 'Все устройства')}</span>
          </button>
        )}
        {devices.map((d) => (
          <button
            key={d.id}
            data-device={d.id}
            className={['device-card', selectedDevice === d.id ? 'on' : '', d.connected ? '' : 'offline'].join(' ').trim()}
            onClick={() => store.selectDevice(selectedDevice === d.id ? null : d.id)}
          >
            <span className="device-line">
              <span className={d.connected ? 'dot lit' : 'dot'} />
              <span className="device-title" title={deviceTitle(d)}>{deviceTitle(d)}</span>
              {d.connected && !d.secure && (
                <span className="insecure" title={text('Old SDK without encryption. Update the Vantrix SDK in this app.', 'Старый SDK без шифрования. Обновите Vantrix SDK в этом приложении.')}>
                  <LockOpen size={12} />
                </span>
              )}
            </span>
            <span className="device-sub" title={deviceSubtitle(d)}>{deviceSubtitle(d)}</span>
          </button>
        ))}
      </div>
      {update && (
        <button className="update-chip" onClick={() => updateSlot.current?.open()}>
          {text(`Update to ${update}`, `Обновить до ${update}`)}
        </button>
      )}
      <div className="side-foot" title={store.serverError}>
        <span className={store.serverOK ? 'dot lit' : 'dot red'} />
        {store.serverOK
          ? text(`Listening on port ${store.port}`, `Слушаем порт ${store.port}`)
          : text(`Port ${store.port} unavailable`, `Порт ${store.port} недоступен`)}
      </div>
    </aside>
  );
}

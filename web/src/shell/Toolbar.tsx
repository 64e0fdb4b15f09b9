import { Folder, FolderOpen, Pause, Play, Save, Settings, Trash2, X } from 'lucide-react';
import { deviceTitle } from '../format/display';
import { text } from '../i18n/text';
import type { DeviceStore } from '../store/deviceStore';
import { shellActions } from './actions';

function tip(action: string, keys: string): string {
  return `${action} (${keys})`;
}

export function Toolbar({ store, title }: { store: DeviceStore; title: string }) {
  const { session, sessionError, devices, selectedDevice, paused } = store;
  return (
    <header className="toolbar">
      <h1 className="toolbar-title">{title}</h1>
      {session && (
        <span className="session-chip" title={new Date(session.date).toLocaleString()}>
          <Folder size={13} />
          {session.name}
          <button className="chip-close" title={text('Close session', 'Закрыть сессию')} onClick={() => store.closeSession()}>
            <X size={12} />
          </button>
        </span>
      )}
      {sessionError && (
        <span className="session-error">
          {sessionError}
          <button
            className="chip-close"
            title={text('Dismiss', 'Скрыть')}
            onClick={() => store.clearSessionError()}
          >
            <X size={12} />
          </button>
        </span>
      )}
      <span className="spacer" />
      {devices.length > 0 && (
        <select className="device-select" value={selectedDevice ?? ''} onChange={(e) => store.selectDevice(e.target.value || null)}>
          <option value="">{text('All devices', 'Все устройства')}</option>
          {devices.map((d) => (
            <option key={d.id} value={d.id}>
              {deviceTitle(d) + (d.connected ? '' : text(' (offline)', ' (не в сети)'))}
            </option>
          ))}
        </select>
      )}
      <button className="icon-btn" disabled={!shellActions.openSession} title={tip(text('Open session', 'Открыть сессию'), 'Ctrl+O')} onClick={() => shellActions.openSession?.()}>
        <FolderOpen size={15} />
      </button>
      <button className="icon-btn" disabled={!shellActions.saveSession} title={tip(text('Save session', 'Сохранить сессию'), 'Ctrl+S')} onClick={() => shellActions.saveSession?.()}>
        <Save size={15} />
      </button>
      <button
        className={paused ? 'icon-btn on' : 'icon-btn'}
        data-action="pause"
        title={tip(paused ? text('Resume', 'Продолжить') : text('Pause', 'Пауза'), 'Ctrl+Shift+P')}
        onClick={() => store.setPaused(!paused)}
      >
        {paused ? <Play size={15} /> : <Pause size={15} />}
      </button>
      <button className="icon-btn" data-action="clear" title={tip(text('Clear', 'Очистить'), 'Ctrl+K')} onClick={() => store.clear()}>
        <Trash2 size={15} />
      </button>
      <button
        className="icon-btn"
        disabled={!shellActions.openSettings}
        title={tip(text('Settings', 'Настройки'), 'Ctrl+,')}
        onClick={() => shellActions.openSettings?.('appearance')}
      >
        <Settings size={15} />
      </button>
    </header>
  );
}

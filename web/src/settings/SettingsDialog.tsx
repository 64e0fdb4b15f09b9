// The settings dialog: a navigation column and one section, looked up by its id.

import { Bot, CloudDownload, Network, Palette, X, type LucideIcon } from 'lucide-react';
import { useState, useSyncExternalStore, type ComponentType } from 'react';
import { text } from '../i18n/text';
import { useEscape } from '../ui/Modal';
import { McpSection } from '../assistant/McpSection';
import { AppearanceSection } from './AppearanceSection';
import { settingsDialog } from './dialogState';
import { ProxySection } from './ProxySection';
import { UpdatesSection } from './UpdatesSection';
import './settings.css';

interface SectionInfo {
  id: string;
  icon: LucideIcon;
  label: () => string;
}

/** The navigation entries, in order. */
export const SECTIONS: SectionInfo[] = [
  { id: 'appearance', icon: Palette, label: () => text('Appearance', 'Оформление') },
  { id: 'proxy', icon: Network, label: () => text('HTTPS proxy', 'HTTPS-прокси') },
  { id: 'mcp', icon: Bot, label: () => text('AI agents (MCP)', 'ИИ-агенты (MCP)') },
  { id: 'updates', icon: CloudDownload, label: () => text('Updates', 'Обновления') },
];

/** Each section's body by its id; a section plugs in here. */
export const SECTION_BODIES: Record<string, ComponentType> = {
  appearance: AppearanceSection,
  proxy: ProxySection,
  mcp: McpSection,
  updates: UpdatesSection,
};

export function SettingsDialog({ initial, onClose }: { initial: string; onClose: () => void }) {
  const [section, setSection] = useState(Object.prototype.hasOwnProperty.call(SECTION_BODIES, initial) ? initial : 'appearance');
  useEscape(onClose);
  const Body = SECTION_BODIES[section];
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="settings" role="dialog" aria-modal="true" aria-label={text('Settings', 'Настройки')}>
        <nav className="settings-nav">
          <div className="settings-title">{text('Settings', 'Настройки')}</div>
          {SECTIONS.map(({ id, icon: Icon, label }) => (
            <button key={id} data-section={id} className={id === section ? 'settings-entry on' : 'settings-entry'} onClick={() => setSection(id)}>
              <Icon size={15} />
              {label()}
            </button>
          ))}
        </nav>
        <div className="settings-body" data-section={section} key={section}>
          <Body />
        </div>
        <button className="settings-close icon-btn" title="Esc" aria-label={text('Close', 'Закрыть')} onClick={onClose}>
          <X size={16} />
        </button>
      </div>
    </div>
  );
}

/** The overlay the shell mounts: the dialog while it is open, made afresh for each opening. */
export function SettingsHost() {
  const state = useSyncExternalStore(settingsDialog.subscribe, settingsDialog.get);
  if (!state) return null;
  return <SettingsDialog key={state.opening} initial={state.section} onClose={settingsDialog.close} />;
}

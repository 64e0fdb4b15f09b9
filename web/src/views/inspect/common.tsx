// Pieces the inspector views share: the focus device, refreshing when it
// changes or connects, a refresh button and labelled detail lines.

import { RefreshCw } from 'lucide-react';
import { useEffect, type ReactNode } from 'react';
import { text } from '../../i18n/text';
import type { DeviceStore } from '../../store/deviceStore';
import './inspect.css';

export function useFocus(store: DeviceStore) {
  const device = store.focusDevice();
  return { device, connected: device?.connected === true };
}

/** Calls `refresh` when the view opens, its focus device changes or that device connects. */
export function useRefreshOnFocus(store: DeviceStore, refresh: () => void) {
  const { device, connected } = useFocus(store);
  useEffect(() => {
    if (connected) refresh();
    // The refresh follows the device and its connection only.
  }, [device?.id, connected]);
}

export function RefreshButton({ onClick, disabled, label }: { onClick: () => void; disabled: boolean; label?: boolean }) {
  const title = text('Refresh', 'Обновить');
  return label ? (
    <button className="btn" disabled={disabled} onClick={onClick}>
      <RefreshCw size={13} />
      {title}
    </button>
  ) : (
    <button className="icon-btn" title={title} disabled={disabled} onClick={onClick}>
      <RefreshCw size={14} />
    </button>
  );
}

export function DetailLine({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="detail-line">
      <span className="detail-label">{label}</span>
      <span className="detail-value selectable">{children}</span>
    </div>
  );
}

export function Section({ title, children }: { title: ReactNode; children: ReactNode }) {
  return (
    <div className="ins-section">
      <div className="ins-section-title">{title}</div>
      {children}
    </div>
  );
}

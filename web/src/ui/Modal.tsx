import { useEffect, type ReactNode } from 'react';

/** Runs `onClose` on Escape while the caller is mounted. */
export function useEscape(onClose?: () => void): void {
  useEffect(() => {
    if (!onClose) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
}

/** Head, body and foot over a darkened backdrop; Escape or a press on the backdrop closes it when `onClose` is given. */
export function Modal({ title, children, foot, onClose, width = 560 }: {
  title: ReactNode; children: ReactNode; foot?: ReactNode; onClose?: () => void; width?: number;
}) {
  useEscape(onClose);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose?.()}>
      <div className="modal" role="dialog" aria-modal="true" style={{ width }}>
        <div className="modal-head">{title}</div>
        <div className="modal-body">{children}</div>
        {foot && <div className="modal-foot">{foot}</div>}
      </div>
    </div>
  );
}

// One context menu for the whole page: views open it at a point with their
// entries; any press, key or loss of focus closes it.

import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';

export type MenuEntry = { label: string; run: () => void; danger?: boolean; disabled?: boolean } | 'separator';

interface MenuState {
  x: number;
  y: number;
  entries: MenuEntry[];
}

let current: MenuState | null = null;
const listeners = new Set<() => void>();

function set(next: MenuState | null): void {
  current = next;
  for (const l of [...listeners]) l();
}

export function openContextMenu(x: number, y: number, entries: MenuEntry[]): void {
  set({ x, y, entries });
}

/** For an onContextMenu handler: suppresses the web view's menu and opens ours. */
export function contextMenuAt(e: { clientX: number; clientY: number; preventDefault(): void; stopPropagation(): void }, entries: MenuEntry[]): void {
  e.preventDefault();
  e.stopPropagation();
  openContextMenu(e.clientX, e.clientY, entries);
}

export function closeContextMenu(): void {
  if (current) set(null);
}

const MARGIN = 6;

/** Keeps a box of this size at least 6 px inside the window. */
export function placeMenu(x: number, y: number, w: number, h: number, vw: number, vh: number): { left: number; top: number } {
  return {
    left: Math.max(MARGIN, Math.min(x, vw - w - MARGIN)),
    top: Math.max(MARGIN, Math.min(y, vh - h - MARGIN)),
  };
}

export function ContextMenuHost() {
  const menu = useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => current,
  );
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    if (!menu || !ref.current) return setPos(null);
    const r = ref.current.getBoundingClientRect();
    setPos(placeMenu(menu.x, menu.y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [menu]);

  useEffect(() => {
    if (!menu) return;
    const close = (e: Event) => {
      if (e.type === 'mousedown' && ref.current?.contains(e.target as Node)) return;
      closeContextMenu();
    };
    window.addEventListener('mousedown', close, true);
    window.addEventListener('keydown', close, true);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('mousedown', close, true);
      window.removeEventListener('keydown', close, true);
      window.removeEventListener('blur', close);
    };
  }, [menu]);

  if (!menu) return null;
  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      style={{ left: pos?.left ?? menu.x, top: pos?.top ?? menu.y, visibility: pos ? 'visible' : 'hidden' }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {menu.entries.map((en, i) =>
        en === 'separator' ? (
          <div key={i} className="menu-sep" />
        ) : (
          <button
            key={i}
            role="menuitem"
            className={en.danger ? 'menu-item danger' : 'menu-item'}
            disabled={en.disabled}
            onClick={() => {
              closeContextMenu();
              en.run();
            }}
          >
            {en.label}
          </button>
        ),
      )}
    </div>
  );
}

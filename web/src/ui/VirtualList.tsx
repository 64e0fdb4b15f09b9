// A list that renders only the rows in view (plus a margin), so thousands of
// rows scroll smoothly. Rows may differ in height: each rendered row is
// measured and remembered by its key; unmeasured rows count as `estimate`.
// A list of rows of one fixed height (`rowHeight`) is never measured, and its
// rows are keyed by their place in the window: when the items under it turn
// over, the row elements stay and only their content changes. Such a row's
// handlers must find their item from what the row shows (an attribute read at
// event time), since the element at a place shows whatever item is there now.
// Unless it follows the end, the list keeps the first row in view where it is
// on the screen while rows come, go (a capped list drops its oldest) or are
// measured anew.

import { Fragment, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

const OVERSCAN_PX = 400;
// Rows of a known height need no margin for measuring, only for the next scroll step.
const FIXED_OVERSCAN_ROWS = 4;

/**
 * `endToken`: while set, each new value scrolls the list to its end, and it stays
 * there while fresh rows are measured until the user scrolls himself.
 */
export function VirtualList<T>({ items, keyOf, estimate, rowHeight, render, className, endToken, onClick, onContextMenu }: {
  items: readonly T[];
  keyOf: (item: T) => string | number;
  estimate?: number;
  /** Every row is this tall, so none is measured. */
  rowHeight?: number;
  render: (item: T, index: number) => ReactNode;
  className?: string;
  endToken?: string | null;
  /** On the list as a whole: a handler finds its row from the event's target. */
  onClick?: (e: React.MouseEvent) => void;
  onContextMenu?: (e: React.MouseEvent) => void;
}) {
  const outer = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string | number, number>());
  const typical = useRef<number | null>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  const [, bump] = useState(0);

  // Offsets of every row from the remembered heights: one pass over at most a few thousand rows.
  // Unmeasured rows count as the first height measured, so that a list of
  // equal rows needs no second render once its fresh rows are measured.
  const guess = rowHeight ?? typical.current ?? estimate ?? 24;
  const offsets = new Float64Array(items.length + 1);
  if (rowHeight !== undefined) for (let i = 0; i < items.length; i++) offsets[i + 1] = offsets[i] + rowHeight;
  else for (let i = 0; i < items.length; i++) offsets[i + 1] = offsets[i] + (heights.current.get(keyOf(items[i])) ?? guess);
  const total = offsets[items.length];

  const pinned = useRef(false);
  // The first row in view and how far the window's top lies below its top; `top` is the
  // window's top it was taken at, so a scroll of the user's own makes a new anchor.
  const anchor = useRef<{ key: string | number; index: number; delta: number; top: number } | null>(null);
  let top = view.top;
  // Pinned to the end, the window is the list's end: no second render after the scroll.
  if (pinned.current) top = Math.max(0, total - view.height);
  // At the very top nothing is held, as browsers do: rows that come in above are shown.
  else if (anchor.current && anchor.current.top === view.top && view.top > 0) {
    const a = anchor.current;
    const at = a.index < items.length && keyOf(items[a.index]) === a.key ? a.index : items.findIndex((it) => keyOf(it) === a.key);
    if (at >= 0) top = Math.max(0, offsets[at] + a.delta);
  }
  let first = 0;
  let lo = 0;
  let hi = items.length;
  // Pinned, nothing lies below the window and the rows above are drawn once the user scrolls.
  const margin = pinned.current ? 0 : rowHeight !== undefined ? rowHeight * FIXED_OVERSCAN_ROWS : OVERSCAN_PX;
  const from = Math.max(0, top - margin);
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= from) lo = mid + 1;
    else hi = mid;
  }
  first = lo;
  let inView = first;
  while (inView < items.length - 1 && offsets[inView + 1] <= top) inView++;
  let last = first;
  const to = top + view.height + margin;
  while (last < items.length && offsets[last] < to) last++;

  // The user takes over the scrolling: the window follows the scroll position again.
  const unpin = () => {
    if (!pinned.current) return;
    pinned.current = false;
    const el = outer.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight });
  };
  const toEnd = () => {
    const el = outer.current;
    if (el) el.scrollTop = el.scrollHeight;
  };

  useLayoutEffect(() => {
    if (endToken === null || endToken === undefined) {
      if (pinned.current) unpin();
      return;
    }
    if (!pinned.current) {
      pinned.current = true;
      bump((n) => n + 1);
    }
    toEnd();
  }, [endToken]);

  // Holds the anchored window: the scroll position follows it, and the anchor moves with it.
  useLayoutEffect(() => {
    const el = outer.current;
    if (!el || pinned.current) return;
    anchor.current = inView < items.length ? { key: keyOf(items[inView]), index: inView, delta: top - offsets[inView], top } : null;
    if (top !== view.top) {
      el.scrollTop = top;
      setView({ top, height: el.clientHeight });
    }
  });

  useLayoutEffect(() => {
    const el = outer.current;
    if (!el) return;
    if (rowHeight !== undefined) {
      if (pinned.current) toEnd();
      return;
    }
    let changed = false;
    for (const row of el.querySelectorAll<HTMLElement>('[data-vkey]')) {
      const key = row.dataset.vkey!;
      const k = typeof keyOf(items[Number(row.dataset.vindex)]) === 'number' ? Number(key) : key;
      const h = row.offsetHeight;
      if (h <= 0) continue;
      typical.current ??= h;
      if ((heights.current.get(k) ?? guess) !== h) changed = true;
      heights.current.set(k, h);
    }
    if (heights.current.size > items.length * 2 + 1000) {
      const live = new Set(items.map(keyOf));
      for (const k of heights.current.keys()) if (!live.has(k)) heights.current.delete(k);
    }
    if (changed) bump((n) => n + 1);
    else if (pinned.current) toEnd();
  });

  useLayoutEffect(() => {
    const el = outer.current;
    if (!el) return;
    const measure = () => setView((v) => (v.height === el.clientHeight && v.top === el.scrollTop ? v : { top: el.scrollTop, height: el.clientHeight }));
    measure();
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    const it = items[i];
    // Rows of a fixed height follow each other below a margin: no box of their own to place.
    if (rowHeight !== undefined) {
      rows.push(<Fragment key={i - first}>{render(it, i)}</Fragment>);
      continue;
    }
    const key = keyOf(it);
    rows.push(
      // Shaded by the row's place in the list, not among the rows drawn.
      <div key={key} data-vkey={key} data-vindex={i} className={i % 2 ? 'vrow odd' : 'vrow'} style={{ top: offsets[i] }}>
        {render(it, i)}
      </div>,
    );
  }
  return (
    <div
      ref={outer}
      className={['vlist', rowHeight === undefined ? '' : 'fixed-rows', className ?? ''].filter(Boolean).join(' ')}
      onScroll={(e) => {
        if (pinned.current) return;
        const el = e.currentTarget;
        setView({ top: el.scrollTop, height: el.clientHeight });
      }}
      onWheel={unpin}
      onPointerDown={unpin}
      onKeyDown={unpin}
      onClick={onClick}
      onContextMenu={onContextMenu}
    >
      <div className="vspace" style={{ height: total, paddingTop: rowHeight === undefined ? undefined : offsets[first] }}>
        {rows}
      </div>
    </div>
  );
}

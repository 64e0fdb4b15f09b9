// A read-only text of any size: only the rows in view are drawn. A row is a
// piece of a line as wide as the view, so every row has one height and a
// scroll position maps to a row without measuring anything. Select-all and
// copy give the whole text, and a selection copies the text it covers, not
// the rows' breaks.

import { useLayoutEffect, useMemo, useRef, useState } from 'react';

const ROW_PX = 18;
const OVERSCAN_ROWS = 6;
/** Browsers stop growing a box somewhere past 30 million pixels; a taller text scrolls by proportion. */
const MAX_SPACE_PX = 15_000_000;

/** Where each line starts, and its end (its line break excluded). */
export function lineIndex(text: string): { starts: Float64Array; ends: Float64Array } {
  let count = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) count++;
  const starts = new Float64Array(count);
  const ends = new Float64Array(count);
  let at = 0;
  for (let l = 0; l < count; l++) {
    const nl = text.indexOf('\n', at);
    const end = nl < 0 ? text.length : nl;
    starts[l] = at;
    ends[l] = end;
    at = end + 1;
  }
  return { starts, ends };
}

/** Rows before each line when a row holds at most `cols` characters; the last is the total. */
export function rowsBefore(lines: { starts: Float64Array; ends: Float64Array }, cols: number): Float64Array {
  const n = lines.starts.length;
  const before = new Float64Array(n + 1);
  for (let l = 0; l < n; l++) before[l + 1] = before[l] + Math.max(1, Math.ceil((lines.ends[l] - lines.starts[l]) / cols));
  return before;
}

/** The text offsets a row covers. */
export function rowRange(lines: { starts: Float64Array; ends: Float64Array }, before: Float64Array, cols: number, row: number): [number, number] {
  let lo = 0;
  let hi = lines.starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (before[mid] <= row) lo = mid;
    else hi = mid - 1;
  }
  const start = lines.starts[lo] + (row - before[lo]) * cols;
  return [start, Math.min(lines.ends[lo], start + cols)];
}

/** The text offset of a selection's end inside the view, or null when it lies outside the rows. */
function offsetOf(node: Node | null, offset: number): number | null {
  if (!node) return null;
  const el = node.nodeType === Node.TEXT_NODE ? node.parentElement : (node as Element);
  const row = el?.closest<HTMLElement>('[data-at]');
  if (!row) return null;
  const at = Number(row.dataset.at);
  if (node.nodeType === Node.TEXT_NODE) return at + offset;
  return offset === 0 ? at : at + (row.textContent ?? '').length;
}

export function TextView({ text, className }: { text: string; className?: string }) {
  const outer = useRef<HTMLDivElement>(null);
  const block = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLSpanElement>(null);
  const [view, setView] = useState({ top: 0, height: 400, cols: 80 });
  const [all, setAll] = useState(false);
  const lines = useMemo(() => lineIndex(text), [text]);
  const before = useMemo(() => rowsBefore(lines, view.cols), [lines, view.cols]);

  useLayoutEffect(() => {
    const el = outer.current;
    const p = probe.current;
    if (!el || !p) return;
    const measure = () => {
      const charPx = p.getBoundingClientRect().width / 10 || 7.2;
      const cols = Math.max(20, Math.floor((el.clientWidth - 12) / charPx));
      setView((v) => (v.cols === cols && v.height === el.clientHeight && v.top === el.scrollTop ? v : { top: el.scrollTop, height: el.clientHeight, cols }));
    };
    measure();
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  const rows = before[before.length - 1];
  const full = rows * ROW_PX;
  const space = Math.min(full, MAX_SPACE_PX);
  // Past the cap the scroll range stands for the whole text in proportion.
  const reach = space - view.height;
  const virtualTop = reach > 0 && space < full ? (view.top * (full - view.height)) / reach : view.top;
  const first = Math.max(0, Math.floor(virtualTop / ROW_PX) - OVERSCAN_ROWS);
  const last = Math.min(rows, Math.ceil((virtualTop + view.height) / ROW_PX) + OVERSCAN_ROWS);
  const drawn = [];
  for (let r = first; r < last; r++) {
    const [start, end] = rowRange(lines, before, view.cols, r);
    drawn.push(
      <div key={r} className="tv-row" data-at={start}>
        {text.slice(start, end)}
      </div>,
    );
  }

  const onCopy = (e: React.ClipboardEvent) => {
    const sel = window.getSelection();
    let copied: string | null = all ? text : null;
    if (copied === null && sel && !sel.isCollapsed) {
      const a = offsetOf(sel.anchorNode, sel.anchorOffset);
      const b = offsetOf(sel.focusNode, sel.focusOffset);
      if (a !== null && b !== null) copied = text.slice(Math.min(a, b), Math.max(a, b));
    }
    if (copied === null) return;
    e.preventDefault();
    e.clipboardData.setData('text/plain', copied);
  };

  return (
    <div
      ref={outer}
      className={['text-view', all ? 'all' : '', className ?? ''].filter(Boolean).join(' ')}
      tabIndex={0}
      onScroll={(e) => {
        const el = e.currentTarget;
        setView((v) => ({ ...v, top: el.scrollTop, height: el.clientHeight }));
      }}
      onMouseDown={() => setAll(false)}
      onBlur={() => setAll(false)}
      onKeyDown={(e) => {
        if (e.key.toLowerCase() !== 'a' || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
        e.preventDefault();
        setAll(true);
        if (block.current) window.getSelection()?.selectAllChildren(block.current);
      }}
      onCopy={onCopy}
    >
      <span ref={probe} className="tv-probe" aria-hidden>
        0000000000
      </span>
      <div className="tv-space" style={{ height: space }}>
        <div ref={block} className="tv-block" style={{ top: view.top + (first * ROW_PX - virtualTop) }}>
          {drawn}
        </div>
      </div>
    </div>
  );
}

// Pure rules of the Layout, Databases, WebSocket, Navigation, Queries and
// Analytics views.

import { colors, queryState } from '../../format/display';
import { parseJsonText } from '../../format/json';
import type { AnalyticsEntry, FrameEntry, LayoutNode, LayoutSnapshot, QueryInfo } from '../../protocol/types';
import { codeUnitCompare } from './inspectLogic';

// ---- layout -----------------------------------------------------------------

const EXPANDED_LEVELS = 6;

/** The ids of every node in the first six levels below the root (its children are level one). */
export function initialExpanded(root: LayoutNode | null): Set<string> {
  const ids = new Set<string>();
  const walk = (nodes: LayoutNode[], level: number) => {
    if (level > EXPANDED_LEVELS) return;
    for (const n of nodes) {
      ids.add(n.id);
      walk(n.children, level + 1);
    }
  };
  if (root) walk(root.children, 1);
  return ids;
}

/** The screen's coordinate space: the screen, else the root's frame, else 390 × 844. */
export function screenSpace(snap: Pick<LayoutSnapshot, 'screen' | 'root'>): { width: number; height: number } {
  const s = snap.screen;
  if (s && s.width > 0 && s.height > 0) return { width: s.width, height: s.height };
  const f = snap.root?.frame;
  if (f && f[2] > 0 && f[3] > 0) return { width: f[2], height: f[3] };
  return { width: 390, height: 844 };
}

/** Every native view with a frame of positive size, in depth-first order. */
export function outlineNodes(root: LayoutNode | null): LayoutNode[] {
  const out: LayoutNode[] = [];
  const stack: LayoutNode[] = root ? [root] : [];
  while (stack.length) {
    const n = stack.pop()!;
    if (n.host && n.frame && n.frame[2] > 0 && n.frame[3] > 0) out.push(n);
    for (let i = n.children.length - 1; i >= 0; i--) stack.push(n.children[i]);
  }
  return out;
}

/**
 * What the device is told to highlight: the hovered node, else the selected
 * one. Sends only changes; a change of device first clears the previous one.
 */
export class Highlighter {
  private device: string | null = null;
  private id: string | null = null;

  constructor(private readonly send: (device: string, id: string | null) => void) {}

  show(device: string | null, id: string | null): void {
    if (device !== this.device) {
      if (this.device !== null && this.id !== null) this.send(this.device, null);
      this.device = device;
      this.id = null;
    }
    if (device === null || id === this.id) return;
    this.id = id;
    this.send(device, id);
  }

  /** The tab closes: the device drops its highlight. */
  close(): void {
    if (this.device !== null) this.send(this.device, null);
    this.device = null;
    this.id = null;
  }
}

// ---- databases --------------------------------------------------------------

export const QUERY_HISTORY = 30;

export function tableQuery(kind: string, table: string): string {
  if (kind === 'realm') return table;
  return `SELECT * FROM "${table.replaceAll('"', '""')}" LIMIT 200`;
}

// ---- WebSocket --------------------------------------------------------------

export type Direction = 'all' | 'out' | 'in';

export function socketUrl(url: string): string {
  return url.replace(/^wss?:\/\//i, '');
}

export function socketColor(state: string): string {
  switch (state) {
    case 'open': return colors.green;
    case 'error': return colors.red;
    case 'connecting': return colors.orange;
    default: return colors.gray;
  }
}

export function shownFrames(
  frames: readonly FrameEntry[], shown: (device: string) => boolean, socket: string | null, dir: Direction, search: string,
): FrameEntry[] {
  const q = search.toLowerCase();
  return frames.filter(
    (f) =>
      shown(f.device) && (socket === null || f.socket === socket) && (dir === 'all' || f.dir === dir) &&
      (!q || f.data.toLowerCase().includes(q)),
  );
}

/** A frame's JSON object or array, when it is text that holds one. */
export function frameJson(f: Pick<FrameEntry, 'binary' | 'data'>): unknown | undefined {
  return f.binary ? undefined : parseJsonText(f.data);
}

// ---- navigation -------------------------------------------------------------

export type ParamsCheck = { ok: true; params?: unknown } | { ok: false };

/** Blank params send none; others must, trimmed, begin with { or [ and parse. */
export function checkParams(raw: string): ParamsCheck {
  if (!raw.trim()) return { ok: true };
  const params = parseJsonText(raw);
  return params === undefined ? { ok: false } : { ok: true, params };
}

// ---- queries ----------------------------------------------------------------

export const QUERY_STATE_COLORS: Record<string, string> = {
  fresh: colors.green,
  fetching: colors.blue,
  stale: colors.orange,
  inactive: colors.gray,
  error: colors.red,
  pending: colors.purple,
  paused: colors.peach,
};

/** The state pills: each state once, in the order it first occurs, with its count. */
export function statePills(queries: readonly QueryInfo[]): { state: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const q of queries) {
    const s = queryState(q);
    counts.set(s, (counts.get(s) ?? 0) + 1);
  }
  return [...counts].map(([state, count]) => ({ state, count }));
}

// ---- analytics --------------------------------------------------------------

const PROVIDER_PALETTE = [colors.accent, colors.orange, colors.purple, colors.green, colors.pink, colors.blue, colors.peach, colors.teal];

export function providerList(events: readonly AnalyticsEntry[]): string[] {
  return [...new Set(events.map((e) => e.provider))].sort(codeUnitCompare);
}

export function providerColor(providers: readonly string[], provider: string): string {
  const i = providers.indexOf(provider);
  return i < 0 ? colors.gray : PROVIDER_PALETTE[i % PROVIDER_PALETTE.length];
}

export function analyticsKindColor(kind: string): string {
  switch (kind) {
    case 'event': return colors.blue;
    case 'screen': return colors.teal;
    case 'identify': return colors.purple;
    case 'user': return colors.peach;
    default: return colors.gray;
  }
}

export function shownAnalytics(events: readonly AnalyticsEntry[], provider: string | null, search: string): AnalyticsEntry[] {
  const q = search.toLowerCase();
  return events.filter(
    (e) =>
      (provider === null || e.provider === provider) &&
      (!q || e.name.toLowerCase().includes(q) || (JSON.stringify(e.params) ?? 'null').toLowerCase().includes(q)),
  );
}

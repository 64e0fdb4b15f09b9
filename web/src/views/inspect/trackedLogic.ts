// Pure rules of the views of what the app tracks: databases, WebSocket
// connections, navigation, the query cache and analytics.

import { colors, queryState } from '../../format/display';
import { readTyped } from '../../format/exactJson';
import { parseJsonText } from '../../format/json';
import type { AnalyticsEntry, FrameEntry, QueryInfo } from '../../protocol/types';
import { codeUnitCompare } from './inspectLogic';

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

export type ParamsCheck = { ok: true; params?: unknown } | { ok: false; tooLarge?: string };

/** Blank params send none; others must, trimmed, begin with { or [ and parse; their numbers go out as typed. */
export function checkParams(raw: string): ParamsCheck {
  const t = raw.trim();
  if (!t) return { ok: true };
  if (!t.startsWith('{') && !t.startsWith('[')) return { ok: false };
  const typed = readTyped(t);
  return typed.ok ? { ok: true, params: typed.value } : typed;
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

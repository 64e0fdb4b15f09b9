// Pure rules of the inspector views: link histories, storage captions, the
// cache table and kind bar, plugin rows and columns.

import { kindTotals } from '../../format/display';
import type { CacheFile, PluginRow } from '../../protocol/types';
import { readStored } from '../../shell/storageKeys';

// ---- link histories ---------------------------------------------------------

/** A stored history: unreadable text or a non-array gives none; non-strings are dropped. */
export function parseHistory(raw: string | null): string[] {
  if (raw === null) return [];
  try {
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((e): e is string => typeof e === 'string') : [];
  } catch {
    return [];
  }
}

/** The entry first, each entry once, at most `cap` entries. */
export function pushHistory(list: readonly string[], entry: string, cap: number): string[] {
  return [entry, ...list.filter((e) => e !== entry)].slice(0, cap);
}

export function loadHistory(key: string): string[] {
  return parseHistory(readStored(key));
}

/** Writes through; a failing write (full or refused storage) leaves the key as it was. */
export function storeText(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Nothing to do: the history simply stays unsaved.
  }
}

// ---- storage ----------------------------------------------------------------

export const codeUnitCompare = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

export function storageCaption(value: string): string {
  return value.length <= 40 ? value : `${value.length} B`;
}

export function storageKeys(items: Record<string, string>, search: string): string[] {
  const q = search.toLowerCase();
  return Object.keys(items)
    .sort(codeUnitCompare)
    .filter((k) => !q || k.toLowerCase().includes(q) || items[k].toLowerCase().includes(q));
}

// ---- cache ------------------------------------------------------------------

export type CacheSortKey = 'path' | 'owner' | 'kind' | 'size' | 'modified';
export interface CacheSort {
  key: CacheSortKey;
  desc: boolean;
}

export const DEFAULT_CACHE_SORT: CacheSort = { key: 'size', desc: true };

/** Clicking a caption: the active one reverses, another starts descending for numbers. */
export function nextCacheSort(sort: CacheSort, key: CacheSortKey): CacheSort {
  if (sort.key === key) return { key, desc: !sort.desc };
  return { key, desc: key === 'size' || key === 'modified' };
}

const collator = new Intl.Collator();

export function cacheRows(files: readonly CacheFile[], kind: string | null, owner: string | null, search: string, sort: CacheSort): CacheFile[] {
  const q = search.toLowerCase();
  const rows = files.filter(
    (f) =>
      (kind === null || f.kind === kind) &&
      (owner === null || f.owner === owner) &&
      (!q || f.path.toLowerCase().includes(q) || f.owner.toLowerCase().includes(q)),
  );
  const { key, desc } = sort;
  const cmp = (a: CacheFile, b: CacheFile) => {
    const x = a[key];
    const y = b[key];
    return typeof x === 'number' && typeof y === 'number' ? x - y : collator.compare(String(x), String(y));
  };
  return rows.sort((a, b) => (desc ? -cmp(a, b) : cmp(a, b)));
}

export function cacheOwners(files: readonly CacheFile[]): string[] {
  return [...new Set(files.map((f) => f.owner))].sort(codeUnitCompare);
}

export interface KindSegment {
  kind: string;
  size: number;
  count: number;
  /** Width in percent of the bar. */
  width: number;
}

/** The kind bar: one segment per kind present, its share of the bytes but at least 0.4 %. */
export function kindSegments(files: readonly CacheFile[]): { segments: KindSegment[]; all: number } {
  const totals = kindTotals([...files]).filter((t) => t.kind !== 'other');
  const sum = totals.reduce((s, t) => s + t.size, 0);
  const segments = totals.map((t) => ({ ...t, width: Math.max(0.4, sum > 0 ? (t.size / sum) * 100 : 100 / totals.length) }));
  return { segments, all: Math.max(1, sum) };
}

export function fileName(path: string): { name: string; folder: string } {
  const i = path.lastIndexOf('/');
  return i < 0 ? { name: path, folder: '' } : { name: path.slice(i + 1), folder: path.slice(0, i) };
}

const IMAGE_MIME = /^image\/[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;

/** A data URL for an image preview, only for an "image/" type of token characters. */
export function imageDataUrl(mime: string, data: string | undefined): string | null {
  if (data === undefined || !IMAGE_MIME.test(mime)) return null;
  return `data:${mime};base64,${data}`;
}

// ---- plugins ----------------------------------------------------------------

export const PLUGIN_ROWS_SHOWN = 2000;

/** The plugin's rows of the shown devices, oldest first, matched on their compact JSON. */
export function pluginRows(byDevice: readonly (readonly PluginRow[])[], search: string): PluginRow[] {
  const q = search.toLowerCase();
  const rows = byDevice.flat().sort((a, b) => a.date - b.date);
  return q ? rows.filter((r) => (JSON.stringify(r.row) ?? 'null').toLowerCase().includes(q)) : rows;
}

/** Declared columns, else the first six member names of the object rows. */
export function pluginColumns(declared: readonly string[], rows: readonly PluginRow[]): string[] {
  if (declared.length) return [...declared];
  const names: string[] = [];
  for (const r of rows) {
    if (r.row === null || typeof r.row !== 'object' || Array.isArray(r.row)) continue;
    for (const k of Object.keys(r.row)) {
      if (!names.includes(k)) names.push(k);
      if (names.length === 6) return names;
    }
  }
  return names;
}

// Small pure functions that turn captured data into what the window shows.

import { appearance } from '../appearance/appearance';
import { text } from '../i18n/text';
import type { CacheFile, CacheSnapshot, DeviceEntry, LayoutNode, QueryInfo } from '../protocol/types';
import { ExactInt, exactJsonText } from './exactJson';
import { isObj } from './json';

export const colors = {
  accent: 'var(--accent)',
  blue: '#3b82f6',
  green: '#22c55e',
  teal: '#14b8a6',
  orange: '#f59e0b',
  red: '#ef4444',
  purple: '#a855f7',
  gray: 'var(--secondary)',
  peach: '#fdba74',
  pink: '#ec4899',
} as const;

// ---- sizes and times --------------------------------------------------------

const DECIMAL_UNITS = ['KB', 'MB', 'GB', 'TB'];

export function formatBytes(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  let v = bytes / 1000;
  let u = 0;
  while (v >= 1000 && u < DECIMAL_UNITS.length - 1) {
    v /= 1000;
    u++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${DECIMAL_UNITS[u]}`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatTime(ms: number, withMs?: boolean): string {
  const d = new Date(ms);
  const { hour12, showMs } = appearance();
  const h = d.getHours();
  const hour = hour12 ? String(h % 12 || 12) : two(h);
  let s = `${hour}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  if (withMs ?? showMs) s += `.${String(d.getMilliseconds()).padStart(3, '0')}`;
  if (hour12) s += h < 12 ? ' AM' : ' PM';
  return s;
}

// ---- colours ----------------------------------------------------------------

export function methodColor(method: string): string {
  switch (method.toUpperCase()) {
    case 'GET': return colors.blue;
    case 'POST': return colors.green;
    case 'PUT':
    case 'PATCH': return colors.orange;
    case 'DELETE': return colors.red;
    default: return colors.gray;
  }
}

export function statusColor(status: number | undefined, failed = false): string {
  if (status === undefined || status <= 0) return failed ? colors.red : colors.gray;
  if (status < 300) return colors.green;
  if (status < 400) return colors.teal;
  if (status < 500) return colors.orange;
  return colors.red;
}

export function levelColor(level: string): string {
  switch (level) {
    case 'error': return colors.red;
    case 'warn': return colors.orange;
    case 'info': return colors.blue;
    case 'debug': return colors.gray;
    default: return 'var(--text)';
  }
}

export type Tone = keyof typeof colors;

const TONES = new Map(Object.entries(colors).map(([name, colour]) => [colour as string, name as Tone]));

/** The palette name of a colour of `colors`: styles.css gives each a `tone-<name>` class. */
export function toneOf(colour: string): Tone {
  return TONES.get(colour) ?? 'gray';
}

export function actionColor(action: string): string {
  switch (action) {
    case 'mock': return colors.purple;
    case 'breakpoint': return colors.orange;
    case 'fail': return colors.red;
    default: return colors.blue;
  }
}

/** A hex colour's components; three digits are doubled, other lengths padded or cut to six. */
export function hexRgb(hex: string): [number, number, number] {
  let h = hex.replace(/^#/, '');
  if (h.length === 3) h = h.split('').map((c) => c + c).join('');
  h = h.padEnd(6, '0').slice(0, 6);
  const n = (i: number) => parseInt(h.slice(i, i + 2), 16) || 0;
  return [n(0), n(2), n(4)];
}

export function tint(colour: string, alpha: number): string {
  if (colour === colors.accent) return `rgba(var(--accent-rgb), ${alpha})`;
  if (!/^#[0-9a-f]+$/i.test(colour)) return `color-mix(in srgb, ${colour} ${Math.round(alpha * 100)}%, transparent)`;
  const [r, g, b] = hexRgb(colour);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

// ---- caches -----------------------------------------------------------------

export const CACHE_KINDS = ['image', 'video', 'audio', 'data', 'code', 'database', 'font', 'archive', 'document'] as const;

const KIND_INFO: Record<string, { label: () => string; color: string }> = {
  image: { label: () => text('Images', 'Изображения'), color: colors.blue },
  video: { label: () => text('Video', 'Видео'), color: colors.purple },
  audio: { label: () => text('Audio', 'Аудио'), color: colors.pink },
  data: { label: () => text('Data', 'Данные'), color: colors.teal },
  code: { label: () => text('Code', 'Код'), color: colors.orange },
  database: { label: () => text('Databases', 'Базы данных'), color: colors.green },
  font: { label: () => text('Fonts', 'Шрифты'), color: '#eab308' },
  archive: { label: () => text('Archives', 'Архивы'), color: '#8b5cf6' },
  document: { label: () => text('Documents', 'Документы'), color: colors.red },
};

const OTHER_KIND = { label: () => text('Other', 'Другое'), color: '#6b7280' };

function kindInfo(kind: string) {
  return Object.prototype.hasOwnProperty.call(KIND_INFO, kind) ? KIND_INFO[kind] : OTHER_KIND;
}

export const kindLabel = (kind: string): string => kindInfo(kind).label();
export const kindColor = (kind: string): string => kindInfo(kind).color;

export function kindTotals(files: CacheFile[]): { kind: string; size: number; count: number }[] {
  const order = [...CACHE_KINDS, 'other'];
  const sums = new Map(order.map((k) => [k, { kind: k, size: 0, count: 0 }]));
  for (const f of files) {
    const s = sums.get(Object.prototype.hasOwnProperty.call(KIND_INFO, f.kind) ? f.kind : 'other')!;
    s.size += f.size;
    s.count += 1;
  }
  return order.map((k) => sums.get(k)!).filter((s) => s.count > 0);
}

export function rootsSize(snapshot: CacheSnapshot): number {
  return snapshot.roots.reduce((sum, r) => sum + r.size, 0);
}

export function canPreview(file: Pick<CacheFile, 'size' | 'kind'>): boolean {
  return file.size <= 3_145_728 && (file.kind === 'image' || file.kind === 'data');
}

// ---- component tree ---------------------------------------------------------

export interface LayoutRow {
  node: LayoutNode;
  depth: number;
  leaf: boolean;
}

function nodeMatches(n: LayoutNode, q: string): boolean {
  const testId = isObj(n.props) && typeof n.props.testID === 'string' ? n.props.testID : '';
  return [n.name, n.text ?? '', testId].some((s) => s.toLowerCase().includes(q));
}

export function flattenLayout(root: LayoutNode | null, hostOnly: boolean, expanded: ReadonlySet<string>, query: string): LayoutRow[] {
  const rows: LayoutRow[] = [];
  if (!root) return rows;
  const q = query.toLowerCase();
  const search = (nodes: LayoutNode[]) => {
    for (const n of nodes) {
      if (nodeMatches(n, q)) rows.push({ node: n, depth: 0, leaf: true });
      search(n.children);
    }
  };
  const walk = (nodes: LayoutNode[], depth: number) => {
    for (const n of nodes) {
      if (!hostOnly || n.host) {
        rows.push({ node: n, depth, leaf: n.children.length === 0 });
        if (expanded.has(n.id)) walk(n.children, depth + 1);
      } else {
        walk(n.children, depth);
      }
    }
  };
  if (q) search(root.children);
  else walk(root.children, 0);
  return rows;
}

export function ancestorIds(root: LayoutNode | null, id: string): string[] {
  const path: string[] = [];
  const find = (n: LayoutNode): boolean => {
    if (n.id === id) return true;
    path.push(n.id);
    for (const c of n.children) if (find(c)) return true;
    path.pop();
    return false;
  };
  return root && find(root) ? path : [];
}

export function nodeAt(root: LayoutNode | null, x: number, y: number): LayoutNode | undefined {
  let best: LayoutNode | undefined;
  let bestArea = Infinity;
  const visit = (n: LayoutNode) => {
    if (n.host && n.frame) {
      const [fx, fy, w, h] = n.frame;
      if (x >= fx && x <= fx + w && y >= fy && y <= fy + h && w * h <= bestArea) {
        best = n;
        bestArea = w * h;
      }
    }
    n.children.forEach(visit);
  };
  if (root) visit(root);
  return best;
}

// ---- databases and queries --------------------------------------------------

export function cellText(cell: unknown): string {
  if (cell === null || cell === undefined) return 'NULL';
  if (typeof cell === 'object') return cell instanceof ExactInt ? cell.digits : exactJsonText(cell);
  return String(cell);
}

export function queryState(q: QueryInfo): string {
  if (q.fetchStatus === 'fetching') return 'fetching';
  if (q.fetchStatus === 'paused') return 'paused';
  if (q.status === 'error') return 'error';
  if (q.status === 'pending' || q.status === 'loading') return 'pending';
  if (q.observers === 0) return 'inactive';
  if (q.stale) return 'stale';
  return 'fresh';
}

// ---- devices ----------------------------------------------------------------

const PLATFORM_LABELS: Record<string, string> = {
  ios: 'iOS', android: 'Android', macos: 'macOS', tvos: 'tvOS', jvm: 'JVM', proxy: 'Proxy',
};

export function platformLabel(platform: string): string {
  const p = platform.toLowerCase();
  return Object.prototype.hasOwnProperty.call(PLATFORM_LABELS, p) ? PLATFORM_LABELS[p] : platform;
}

export function deviceTitle(d: Pick<DeviceEntry, 'app' | 'model'>): string {
  return d.model ? `${d.app} · ${d.model}` : d.app;
}

export function deviceSubtitle(d: Pick<DeviceEntry, 'platform' | 'os' | 'rn' | 'sdk'>): string {
  if (d.sdk === 'proxy') return text('HTTP(S) proxy', 'HTTP(S)-прокси');
  const parts: string[] = [];
  const label = platformLabel(d.platform);
  if (label) parts.push(d.os ? `${label} ${d.os}` : label);
  if (d.rn) parts.push(`RN ${d.rn}`);
  else if (d.sdk && d.sdk !== 'rn') parts.push(d.sdk === 'kmp' ? 'KMP' : text('Native', 'Нативный SDK'));
  return parts.join(', ');
}

export function isReactNative(d: Pick<DeviceEntry, 'rn' | 'sdk'>): boolean {
  return d.rn !== '' || d.sdk === 'rn' || d.sdk === '';
}

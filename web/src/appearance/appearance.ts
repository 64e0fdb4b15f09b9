// Appearance settings: stored under `vantrix.appearance`, applied as style
// variables on the document root, mirrored to the window's theme and icon.

import { APPEARANCE_KEY } from '../i18n/text';
import { DENSITY, THEMES, type Theme } from './themes';

export interface Appearance {
  theme: string;
  accent: string;
  density: string;
  scale: number;
  monoFont: string;
  hour12: boolean;
  showMs: boolean;
  altRows: boolean;
  reduceMotion: boolean;
  glow: boolean;
  radius: number;
  icon: string;
  language: string;
  [other: string]: unknown;
}

export const DEFAULT_APPEARANCE: Readonly<Appearance> = Object.freeze({
  theme: 'midnight',
  accent: '',
  density: 'regular',
  scale: 1,
  monoFont: 'Cascadia Mono',
  hour12: false,
  showMs: true,
  altRows: false,
  reduceMotion: false,
  glow: true,
  radius: 8,
  icon: 'original',
  language: 'system',
});

const DEFAULT_ACCENT = '#29b8cc';

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored object laid over the defaults; unknown keys are kept. */
export function loadAppearance(stored: string | null): Appearance {
  try {
    const v: unknown = stored === null ? null : JSON.parse(stored);
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) return { ...DEFAULT_APPEARANCE, ...(v as object) };
  } catch {
    // Unreadable settings give the defaults.
  }
  return { ...DEFAULT_APPEARANCE };
}

let current: Appearance = loadAppearance(storage()?.getItem(APPEARANCE_KEY) ?? null);
const listeners = new Set<() => void>();

export function appearance(): Appearance {
  return current;
}

// ---- pure parts -------------------------------------------------------------

/** True or false by the system's colour preference, undefined where it cannot be asked. */
export type DarkPreference = () => boolean | undefined;

export const systemPrefersDark: DarkPreference = () => {
  if (typeof globalThis.matchMedia !== 'function') return undefined;
  return globalThis.matchMedia('(prefers-color-scheme: dark)').matches;
};

export function resolvedTheme(s: Pick<Appearance, 'theme'>, prefersDark: DarkPreference = systemPrefersDark): Theme {
  const byId = (id: string) => THEMES.find((t) => t.id === id);
  if (s.theme === 'system') return prefersDark() === false ? byId('daylight')! : THEMES[0];
  return byId(s.theme) ?? THEMES[0];
}

export function accentOf(s: Pick<Appearance, 'theme' | 'accent'>, prefersDark?: DarkPreference): string {
  return typeof s.accent === 'string' && /^#[0-9a-f]{6}$/i.test(s.accent) ? s.accent : resolvedTheme(s, prefersDark).accent;
}

function rgb(hex: string): [number, number, number] {
  let h = hex.replace(/^#/, '');
  if (h.length === 3) h = h.split('').map((c) => c + c).join('');
  h = h.padEnd(6, '0').slice(0, 6);
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16) || 0) as [number, number, number];
}

const hex2 = (c: number) => Math.min(255, Math.max(0, Math.round(c))).toString(16).padStart(2, '0');

function luminance([r, g, b]: [number, number, number]): number {
  const lin = (c: number) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** Hue in degrees, 0 for a grey. */
export function hueOf(hex: string): number {
  const [r, g, b] = rgb(hex).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  if (d === 0) return 0;
  let h: number;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return (h * 60 + 360) % 360;
}

export function iconFilter(style: string, accent: string): string {
  switch (style) {
    case 'accent': return `hue-rotate(${Math.round(hueOf(accent) - hueOf(DEFAULT_ACCENT))}deg)`;
    case 'mono': return 'grayscale(1) contrast(1.15)';
    case 'night': return 'invert(1) hue-rotate(180deg) brightness(0.9)';
    default: return 'none';
  }
}

/** The style variables of the root element for these settings. */
export function styleVars(s: Appearance, prefersDark?: DarkPreference): Record<string, string> {
  const theme = resolvedTheme(s, prefersDark);
  const accent = accentOf(s, prefersDark);
  const a = rgb(accent);
  const dark = theme.dark;
  const hover = a.map((c) => (dark ? c + (255 - c) * 0.12 : c * 0.9));
  const [rowY, logY, navY, treeH] = Object.prototype.hasOwnProperty.call(DENSITY, s.density) ? DENSITY[s.density] : DENSITY.regular;
  const radius = typeof s.radius === 'number' && Number.isFinite(s.radius) ? s.radius : DEFAULT_APPEARANCE.radius;
  const font = String(s.monoFont).replace(/["\\]/g, '');
  return {
    '--accent': accent,
    '--accent-rgb': a.join(', '),
    '--accent-hover': `#${hover.map(hex2).join('')}`,
    '--on-accent': luminance(a) > 0.36 ? '#0d0f12' : '#ffffff',
    '--well': theme.well,
    '--surface': theme.surface,
    '--elevated': theme.elevated,
    '--text': theme.text,
    '--secondary': theme.secondary,
    '--fg': theme.fg,
    '--json-key': theme.jsonKey,
    '--json-string': theme.jsonString,
    '--json-number': theme.jsonNumber,
    '--json-bool': theme.jsonBool,
    '--hairline': `rgba(${theme.fg}, ${dark ? 0.08 : 0.1})`,
    '--border': `rgba(${theme.fg}, ${dark ? 0.1 : 0.14})`,
    '--selection': `rgba(${a.join(', ')}, ${dark ? 0.12 : 0.14})`,
    '--shadow': dark ? '0, 0, 0' : '60, 70, 90',
    '--radius': `${radius}px`,
    '--radius-sm': `${Math.max(0, Math.round(radius * 0.75))}px`,
    '--row-y': `${rowY}px`,
    '--log-y': `${logY}px`,
    '--nav-y': `${navY}px`,
    '--tree-h': `${treeH}px`,
    '--glow': s.glow ? '1' : '0',
    '--mono': `"${font}", "Cascadia Mono", Consolas, "SF Mono", Menlo, "DejaVu Sans Mono", monospace`,
  };
}

// ---- the document -----------------------------------------------------------

/** Sets the variables, the colour scheme and the root's marks (`light`, `alt-rows`, `reduce-motion`). */
export function applyAppearance(s: Appearance = current, doc: Document = document): void {
  const root = doc.documentElement;
  for (const [k, v] of Object.entries(styleVars(s))) root.style.setProperty(k, v);
  const dark = resolvedTheme(s).dark;
  root.style.colorScheme = dark ? 'dark' : 'light';
  root.classList.toggle('light', !dark);
  root.classList.toggle('alt-rows', s.altRows === true);
  root.classList.toggle('reduce-motion', s.reduceMotion === true);
  if (doc.body) doc.body.style.setProperty('zoom', String(s.scale));
}

let changes = 0;

/** Rises with every announced change, a system theme change included. */
export function appearanceChanges(): number {
  return changes;
}

function announce(): void {
  changes += 1;
  for (const l of [...listeners]) l();
}

/** The logo's filter for the current settings (sidebar, window icon, icon choices). */
export function logoFilter(s: Appearance = current): string {
  return iconFilter(s.icon, accentOf(s));
}

/** Lays the changes over the settings, stores, applies and announces them. */
export function setAppearance(changes: Partial<Appearance>): void {
  current = { ...current, ...changes };
  try {
    storage()?.setItem(APPEARANCE_KEY, JSON.stringify(current));
  } catch {
    return;
  }
  applyAppearance(current);
  announce();
}

export function resetAppearance(): void {
  setAppearance({ ...DEFAULT_APPEARANCE, language: current.language });
}

export function subscribeAppearance(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// ---- window theme and icon, and the system preference -----------------------

export interface WindowShell {
  inShell(): boolean;
  setWindowTheme(theme: 'dark' | 'light'): Promise<void>;
  setWindowIcon(png: Uint8Array): Promise<void>;
}

/** Draws the logo with a filter into 256 × 256 PNG bytes; null without a drawing surface. */
export type IconPainter = (filter: string) => Promise<Uint8Array | null>;

export const paintLogo: IconPainter = async (filter) => {
  const canvas = document.createElement('canvas');
  canvas.width = 256;
  canvas.height = 256;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  const img = new Image();
  img.src = '/logo.png';
  await img.decode();
  ctx.filter = filter;
  ctx.drawImage(img, 0, 0, 256, 256);
  const blob = await new Promise<Blob | null>((res) => canvas.toBlob(res, 'image/png'));
  return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
};

/** Keeps the window's theme and icon in step with the settings; sends only changes. */
export function windowSync(shell: WindowShell, paint: IconPainter = paintLogo): () => Promise<void> {
  let lastTheme: string | null = null;
  let lastFilter: string | null = null;
  return async () => {
    if (!shell.inShell()) return;
    const theme = resolvedTheme(current).dark ? 'dark' : 'light';
    if (theme !== lastTheme) {
      lastTheme = theme;
      await shell.setWindowTheme(theme).catch(() => {});
    }
    const filter = logoFilter(current);
    if (filter !== lastFilter) {
      lastFilter = filter;
      try {
        const png = await paint(filter);
        if (png) await shell.setWindowIcon(png);
      } catch {
        // A failed icon is retried only on the next change of the filter.
      }
    }
  };
}

/** Applies the settings once and follows changes of them and of the system preference. */
export function startAppearance(shell: WindowShell, paint?: IconPainter): () => void {
  const sync = windowSync(shell, paint);
  applyAppearance(current);
  void sync();
  const unsubscribe = subscribeAppearance(() => void sync());
  const mq = typeof globalThis.matchMedia === 'function' ? globalThis.matchMedia('(prefers-color-scheme: dark)') : null;
  const onSystem = () => {
    if (current.theme !== 'system') return;
    applyAppearance(current);
    announce();
  };
  mq?.addEventListener?.('change', onSystem);
  return () => {
    unsubscribe();
    mq?.removeEventListener?.('change', onSystem);
  };
}

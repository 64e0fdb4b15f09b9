// The built-in colour themes and the fixed choices the settings offer.

import { text } from '../i18n/text';

export interface Theme {
  id: string;
  name: () => string;
  dark: boolean;
  well: string;
  surface: string;
  elevated: string;
  text: string;
  secondary: string;
  fg: string;
  accent: string;
  jsonKey: string;
  jsonString: string;
  jsonNumber: string;
  jsonBool: string;
}

type Row = [string, () => string, boolean, ...string[]];

const ROWS: Row[] = [
  ['midnight', () => text('Midnight', 'Полночь'), true, '#0d0f12', '#14171c', '#1c2026', '#e6e8eb', '#8b929c', '255, 255, 255', '#29b8cc', '#9ca3af', '#4ade80', '#38bdf8', '#a855f7'],
  ['abyss', () => text('Abyss', 'Бездна'), true, '#000000', '#07080a', '#121418', '#f1f3f5', '#7c838d', '255, 255, 255', '#3ddc97', '#8b929c', '#3ddc97', '#60a5fa', '#f472b6'],
  ['graphite', () => text('Graphite', 'Графит'), true, '#1a1a1a', '#222222', '#2c2c2c', '#ececec', '#9a9a9a', '255, 255, 255', '#f59e0b', '#a3a3a3', '#a3e635', '#fbbf24', '#f472b6'],
  ['fjord', () => text('Fjord', 'Фьорд'), true, '#242933', '#2e3440', '#3b4252', '#eceff4', '#9aa5b8', '236, 239, 244', '#88c0d0', '#81a1c1', '#a3be8c', '#b48ead', '#d08770'],
  ['dune', () => text('Dune', 'Дюна'), true, '#17120e', '#1f1914', '#2a221b', '#f2e8dc', '#a8998a', '255, 244, 230', '#e8935a', '#b8a48e', '#c3d47a', '#f0b866', '#e07a8f'],
  ['nebula', () => text('Nebula', 'Туманность'), true, '#0e0a1a', '#151024', '#1f1833', '#ece6ff', '#9a90b8', '236, 230, 255', '#c084fc', '#a5a0c4', '#5eead4', '#f9a8d4', '#fcd34d'],
  ['daylight', () => text('Daylight', 'Дневной свет'), false, '#eef0f3', '#f8f9fb', '#ffffff', '#1c2026', '#5f6670', '15, 23, 42', '#0e9fb5', '#64748b', '#15803d', '#0369a1', '#7e22ce'],
  ['paper', () => text('Paper', 'Бумага'), false, '#efe9dd', '#f8f4ea', '#fffdf7', '#2b2620', '#73695c', '60, 45, 20', '#c2562a', '#7c6f5e', '#4d7c0f', '#9a3412', '#86198f'],
];

export const THEMES: Theme[] = ROWS.map(([id, name, dark, well, surface, elevated, txt, secondary, fg, accent, jsonKey, jsonString, jsonNumber, jsonBool]) => ({
  id, name, dark, well, surface, elevated, text: txt, secondary, fg, accent, jsonKey, jsonString, jsonNumber, jsonBool,
}));

export const ACCENT_SWATCHES = ['#29b8cc', '#3b82f6', '#6366f1', '#a855f7', '#ec4899', '#ef4444', '#f97316', '#f59e0b', '#22c55e', '#14b8a6'];

export const MONO_FONTS = ['Cascadia Mono', 'JetBrains Mono', 'Fira Code', 'Consolas', 'SF Mono', 'Menlo', 'Source Code Pro', 'IBM Plex Mono'];

/** Pixels: row padding, log row padding, navigation item padding, tree row height. */
export const DENSITY: Record<string, [number, number, number, number]> = {
  compact: [3, 1, 4, 17],
  regular: [5, 3, 6, 19],
  comfortable: [8, 6, 8, 22],
};

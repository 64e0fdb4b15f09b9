// The tab table in sidebar order (the position gives Ctrl+digit) and the
// mapping of plugin icon names to the icon set.

import {
  Activity, ArrowUpDown, Bell, BellRing, Box, Braces, Bug, Cable, ChartColumn, ChartLine, ChartNoAxesCombined,
  Compass, Database, DatabaseZap, Flag, Gauge, HardDrive, Image, Images, Key, Layers, LayoutTemplate, List, MapPin,
  Puzzle, Radio, Settings, ShoppingCart, SlidersHorizontal, TextAlignStart, TriangleAlert, User, Zap, type LucideIcon,
} from 'lucide-react';
import { text } from '../i18n/text';

export interface TabInfo {
  id: string;
  label: () => string;
  icon: LucideIcon;
}

export const TABS: readonly TabInfo[] = [
  { id: 'overview', label: () => text('Overview', 'Обзор'), icon: ChartColumn },
  { id: 'logs', label: () => text('Logs', 'Логи'), icon: TextAlignStart },
  { id: 'network', label: () => text('Network', 'Сеть'), icon: ArrowUpDown },
  { id: 'websocket', label: () => 'WebSocket', icon: Cable },
  { id: 'rules', label: () => text('Rules', 'Правила'), icon: SlidersHorizontal },
  { id: 'errors', label: () => text('Errors', 'Ошибки'), icon: TriangleAlert },
  { id: 'performance', label: () => text('Performance', 'Производительность'), icon: Gauge },
  { id: 'layout', label: () => 'Layout', icon: LayoutTemplate },
  { id: 'state', label: () => text('State', 'Состояние'), icon: Braces },
  { id: 'navigation', label: () => text('Navigation', 'Навигация'), icon: Compass },
  { id: 'queries', label: () => text('Queries', 'Запросы'), icon: DatabaseZap },
  { id: 'storage', label: () => text('Storage', 'Хранилище'), icon: HardDrive },
  { id: 'database', label: () => text('Databases', 'Базы данных'), icon: Database },
  { id: 'cache', label: () => text('Cache', 'Кэш'), icon: Images },
  { id: 'analytics', label: () => text('Analytics', 'Аналитика'), icon: ChartNoAxesCombined },
  { id: 'push', label: () => text('Push & links', 'Пуши и ссылки'), icon: BellRing },
  { id: 'commands', label: () => text('Commands', 'Команды'), icon: Zap },
];

export const PLUGIN_PREFIX = 'plugin:';

const PLUGIN_ICONS: Record<string, LucideIcon> = Object.assign(Object.create(null) as Record<string, LucideIcon>, {
  puzzlepiece: Puzzle,
  'puzzlepiece.extension': Puzzle,
  flag: Flag,
  bell: Bell,
  cart: ShoppingCart,
  person: User,
  key: Key,
  photo: Image,
  map: MapPin,
  location: MapPin,
  cylinder: Database,
  externaldrive: Database,
  'list.bullet': List,
  'square.stack.3d.up': Layers,
  shippingbox: Box,
  gearshape: Settings,
  'waveform.path.ecg': Activity,
  'chart.bar': ChartColumn,
  'chart.xyaxis.line': ChartLine,
  'antenna.radiowaves.left.and.right': Radio,
  ant: Bug,
});

export function pluginIcon(name: string): LucideIcon {
  return PLUGIN_ICONS[name] ?? PLUGIN_ICONS[name.replace(/\.fill$/, '')] ?? Puzzle;
}

/** The tab actually shown: an unknown id or a plugin that is not visible shows Network. */
export function shownTab(active: string, visiblePluginIds: readonly string[]): string {
  if (active.startsWith(PLUGIN_PREFIX)) return visiblePluginIds.includes(active.slice(PLUGIN_PREFIX.length)) ? active : 'network';
  return TABS.some((t) => t.id === active) ? active : 'network';
}

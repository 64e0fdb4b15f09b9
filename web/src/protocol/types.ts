// Entry and snapshot records as the store keeps them and the views read them.

export type StringMap = Record<string, string>;

export interface DeviceEntry {
  id: string;
  key: string;
  app: string;
  platform: string;
  os: string;
  model: string;
  rn: string;
  sdk: string;
  connected: boolean;
  secure: boolean;
}

export interface LogEntry {
  id: number;
  device: string;
  date: number;
  level: string;
  message: string;
  source?: 'native';
}

export interface ErrorEntry {
  id: number;
  device: string;
  date: number;
  kind: string;
  name: string;
  message: string;
  stack: string;
}

export interface RequestEntry {
  id: string;
  device: string;
  method: string;
  url: string;
  started: number;
  requestHeaders: StringMap;
  requestBody: string;
  responseHeaders: StringMap;
  responseBody: string;
  done: boolean;
  rule?: string;
  operation?: string;
  status?: number;
  durationMs?: number;
  size?: number;
  error?: string;
  /** The bodies were released to keep the page's memory within its budget. */
  bodyDropped?: true;
}

export interface ActionChange {
  id: number;
  path: string;
  old?: unknown;
  value?: unknown;
  removed?: true;
}

export interface ActionEntry {
  id: number;
  device: string;
  store: string;
  date: number;
  type: string;
  action: unknown;
  ms: number;
  changes: ActionChange[];
  truncated: boolean;
}

export interface CommandInfo {
  name: string;
  title: string;
  needsArg: boolean;
}

export interface PluginInfo {
  id: string;
  title: string;
  icon: string;
  columns: string[];
  actions: CommandInfo[];
}

export interface PluginRow {
  id: number;
  device: string;
  date: number;
  row: unknown;
}

export interface SocketEntry {
  id: string;
  device: string;
  url: string;
  opened: number;
  state: string;
  frames: number;
  bytes: number;
  code?: number;
  reason?: string;
}

export interface FrameEntry {
  id: number;
  socket: string;
  device: string;
  date: number;
  dir: 'in' | 'out';
  data: string;
  binary: boolean;
  size: number;
}

export interface NavEventEntry {
  id: number;
  device: string;
  date: number;
  from: string;
  to: string;
}

export interface AnalyticsEntry {
  id: number;
  device: string;
  date: number;
  provider: string;
  kind: string;
  name: string;
  params: unknown;
}

export interface NativeLogState {
  running: boolean;
  error: string;
}

export interface BreakEntry {
  key: string;
  device: string;
  requestId: string;
  phase: string;
  method: string;
  url: string;
  requestHeaders: string;
  requestBody: string;
  status: number;
  responseHeaders: string;
  responseBody: string;
  /** The headers and bodies as the app sent them: what goes back where the user edits nothing. */
  sent: { requestHeaders: StringMap; requestBody: string; responseHeaders: StringMap; responseBody: string };
}

export interface CacheRoot {
  id: string;
  name: string;
  path: string;
  size: number;
  count: number;
}

export interface CacheFile {
  id: string;
  root: string;
  path: string;
  size: number;
  modified: number;
  kind: string;
  owner: string;
}

export interface CacheSnapshot {
  roots: CacheRoot[];
  files: CacheFile[];
  total: number;
  error: string;
  date: number;
}

export interface CachePreview {
  id: string;
  root: string;
  path: string;
  mime: string;
  size: number;
  data?: string;
  error: string;
}

export interface DatabaseInfo {
  name: string;
  kind: string;
  tables: string[];
  error: string;
}

export interface DbResult {
  id: string;
  name: string;
  columns: string[];
  rows: unknown[][];
  total: number;
  truncated: boolean;
  error: string;
  ms: number;
}

export interface LayoutNode {
  id: string;
  name: string;
  host: boolean;
  props: Record<string, unknown>;
  style?: unknown;
  text?: string;
  frame?: [number, number, number, number];
  children: LayoutNode[];
}

export interface LayoutSnapshot {
  screen: { width: number; height: number; scale: number } | null;
  root: LayoutNode | null;
  nodes: number;
  error: string;
  date: number;
}

export interface NavRoute {
  key: string;
  name: string;
  params: unknown;
  focused: boolean;
  navigator: string;
  children: NavRoute[];
}

export interface NavSnapshot {
  routes: NavRoute[];
  path: string[];
  error: string;
  date: number;
}

export interface QueryInfo {
  hash: string;
  key: unknown;
  status: string;
  fetchStatus: string;
  observers: number;
  stale: boolean;
  updatedAt: number;
  error: string;
  data: unknown;
}

export interface QuerySnapshot {
  queries: QueryInfo[];
  total: number;
  error: string;
  date: number;
}

export interface JsPerfSample {
  date: number;
  jsFps: number;
  jsLag: number;
  commits: number;
  renderMs: number;
  heapMB?: number;
}

export interface NativePerfSample {
  date: number;
  cpu?: number;
  ramMB?: number;
  uiFps?: number;
  janky?: number;
  views?: number;
  layers?: number;
  threads?: number;
  maxFps?: number;
  fromApp: boolean;
}

export interface RenderStat {
  name: string;
  count: number;
  ms: number;
}

export interface ServerStatus {
  ok: boolean;
  text: string;
  port: number;
}

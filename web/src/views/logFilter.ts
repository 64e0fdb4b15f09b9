import type { ErrorEntry, LogEntry } from '../protocol/types';

export type LevelFilter = 'all' | 'warnings' | 'errors';
export type SourceFilter = 'all' | 'js' | 'native';

export const LOGS_SHOWN = 3000;

function levelPasses(level: string, f: LevelFilter): boolean {
  if (f === 'all') return true;
  if (f === 'errors') return level === 'error';
  return level === 'warn' || level === 'error';
}

function sourcePasses(l: LogEntry, f: SourceFilter): boolean {
  if (f === 'all') return true;
  return f === 'native' ? l.source === 'native' : l.source !== 'native';
}

/** The lines the Logs view shows: of the passing ones only the last 3000, oldest first. */
export function shownLogs(
  logs: readonly LogEntry[], shown: (device: string) => boolean, level: LevelFilter, source: SourceFilter, search: string,
): LogEntry[] {
  const q = search.toLowerCase();
  const out: LogEntry[] = [];
  for (let i = logs.length - 1; i >= 0 && out.length < LOGS_SHOWN; i--) {
    const l = logs[i];
    if (!shown(l.device) || !levelPasses(l.level, level) || !sourcePasses(l, source)) continue;
    if (q && !l.message.toLowerCase().includes(q)) continue;
    out.push(l);
  }
  return out.reverse();
}

/** The Errors list: newest first, matched on message or name. */
export function shownErrors(errors: readonly ErrorEntry[], shown: (device: string) => boolean, search: string): ErrorEntry[] {
  const q = search.toLowerCase();
  const out: ErrorEntry[] = [];
  for (let i = errors.length - 1; i >= 0; i--) {
    const e = errors[i];
    if (!shown(e.device)) continue;
    if (q && !e.message.toLowerCase().includes(q) && !e.name.toLowerCase().includes(q)) continue;
    out.push(e);
  }
  return out;
}

export function errorCopyText(e: Pick<ErrorEntry, 'name' | 'message' | 'stack'>): string {
  return `${e.name}: ${e.message}\n${e.stack}`;
}

/**
 * What Follow reacts to: the count and the last line's id, so it keeps
 * following while the count stays at its cap. Null while Follow is off.
 */
export function followToken(lines: readonly Pick<LogEntry, 'id'>[], follow: boolean): string | null {
  if (!follow) return null;
  return `${lines.length}:${lines.length ? lines[lines.length - 1].id : ''}`;
}

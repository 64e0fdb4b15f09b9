// Every local-storage key the page uses, with its owner. Each holds one JSON
// text (`lastURL` a plain string); a missing or unreadable key gives its
// owner's defaults.

export const STORAGE_KEYS = {
  appearance: 'vantrix.appearance',
  telemetry: 'vantrix.telemetry',
  proxy: 'vantrix.proxy',
  updates: 'vantrix.updates',
  updateNotes: 'vantrix.updates.notes',
  rules: 'vantrix.rules',
  mcp: 'vantrix.mcp',
  mcpHistory: 'vantrix.mcp.history',
  urlHistory: 'vantrix.urlHistory',
  lastURL: 'vantrix.lastURL',
  deeplinks: 'vantrix.deeplinks',
} as const;

export function readStored(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** The stored JSON object of a key, or null when it is missing or not an object. */
export function readStoredObject(key: string): Record<string, unknown> | null {
  const raw = readStored(key);
  if (raw === null) return null;
  try {
    const v: unknown = JSON.parse(raw);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

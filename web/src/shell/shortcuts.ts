// Keyboard shortcuts. A key counts only with Ctrl (or Command) held and never
// with Alt or AltGr: web views on Windows report AltGr as Ctrl+Alt, and it types
// characters such as { [ ] or ś. A key is matched by its character in lower
// case or by its physical key, so the shortcuts also work on a layout whose
// letters are not Latin.

export type ShortcutAction =
  | { kind: 'pause' }
  | { kind: 'clear' }
  | { kind: 'reload' }
  | { kind: 'save' }
  | { kind: 'settings' }
  | { kind: 'open' }
  | { kind: 'har' }
  | { kind: 'tab'; index: number };

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  getModifierState?(key: string): boolean;
}

const PLAIN: Record<string, ShortcutAction['kind']> = { k: 'clear', r: 'reload', s: 'save', ',': 'settings', o: 'open' };
const CODES: Record<string, string> = { KeyK: 'k', KeyR: 'r', KeyS: 's', Comma: ',', KeyO: 'o', KeyP: 'p', KeyE: 'e' };

const hasPlain = (k: string) => Object.prototype.hasOwnProperty.call(PLAIN, k);

/** The shortcut character: the typed one when it is a shortcut's, else the physical key's. */
function keyOf(e: KeyLike): string {
  const typed = e.key.toLowerCase();
  return hasPlain(typed) || typed === 'p' || typed === 'e' ? typed : (CODES[e.code] ?? typed);
}

export function shortcutFor(e: KeyLike): ShortcutAction | null {
  if (!e.ctrlKey && !e.metaKey) return null;
  if (e.altKey || e.getModifierState?.('AltGraph')) return null;
  const key = keyOf(e);
  if (e.shiftKey) {
    if (key === 'p') return { kind: 'pause' };
    if (key === 'e') return { kind: 'har' };
    return null;
  }
  if (hasPlain(key)) return { kind: PLAIN[key] } as ShortcutAction;
  const digit = /^Digit([1-9])$/.exec(e.code)?.[1] ?? (/^[1-9]$/.test(e.key) ? e.key : null);
  return digit ? { kind: 'tab', index: Number(digit) - 1 } : null;
}

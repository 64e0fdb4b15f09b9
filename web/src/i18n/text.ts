// The page's two languages: chosen once at load, never switched in place.

export const APPEARANCE_KEY = 'vantrix.appearance';

/** The language rule: a stored "ru" or "en" wins, then the browser's preferences, then English. */
export function prefersRussian(storedAppearance: string | null, languages: readonly string[]): boolean {
  let stored = '';
  try {
    const v: unknown = storedAppearance === null ? null : JSON.parse(storedAppearance);
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) {
      const lang = (v as Record<string, unknown>).language;
      if (typeof lang === 'string') stored = lang;
    }
  } catch {
    // An unreadable setting counts as no setting.
  }
  if (stored === 'ru') return true;
  if (stored === 'en') return false;
  for (const raw of languages) {
    const l = raw.toLowerCase();
    if (l.startsWith('ru') || l.startsWith('uz') || l.startsWith('kk')) return true;
    if (l.startsWith('en')) return false;
  }
  return false;
}

function readStored(): string | null {
  try {
    return globalThis.localStorage?.getItem(APPEARANCE_KEY) ?? null;
  } catch {
    return null;
  }
}

function browserLanguages(): readonly string[] {
  const nav = globalThis.navigator;
  if (!nav) return [];
  if (nav.languages && nav.languages.length) return nav.languages;
  return nav.language ? [nav.language] : [];
}

export const isRussian: boolean = prefersRussian(readStored(), browserLanguages());

/** One visible text in the page's language. */
export function text(en: string, ru: string): string {
  return isRussian ? ru : en;
}

/**
 * The Russian form of a noun after the whole number `n`: `one` after 1, 21, 101…,
 * `few` after 2–4, 22–24…, `many` after 0, 5–20, 25–30… (11–14 take `many`).
 */
export function ruPlural(n: number, one: string, few: string, many: string): string {
  const tens = Math.abs(n) % 100;
  const units = tens % 10;
  if (tens >= 11 && tens <= 14) return many;
  if (units === 1) return one;
  if (units >= 2 && units <= 4) return few;
  return many;
}

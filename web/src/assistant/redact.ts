// What leaves the page for an assistant: secrets masked, long texts clipped.

export const MARKER = '[redacted]';
export const CLIP_LIMIT = 20000;

const SECRET_HEADER = /^(authorization|proxy-authorization|cookie|set-cookie|x-api-key|x-auth-token|x-access-token|x-csrf-token|x-xsrf-token)$/i;
const SECRET_KEY = /(pass(word)?|secret|token|api[_-]?key|auth|session|cookie|card|cvv|cvc|pin|ssn|otp)/i;
const SECRET_PARAM = /((?:pass(?:word)?|secret|token|api[_-]?key|session)=)[^&\s]+/gi;
const BEARER = /(Bearer\s+)[A-Za-z0-9._~+/=-]+/g;

export function isSecretKey(key: string): boolean {
  return SECRET_KEY.test(key);
}

export function redactHeaders(headers: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) out[name] = SECRET_HEADER.test(name) ? MARKER : value;
  return out;
}

export function redactValue(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(redactValue);
  if (value === null || typeof value !== 'object') return value;
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(value as Record<string, unknown>)) {
    out[key] = isSecretKey(key) && (typeof v === 'string' || typeof v === 'number') ? MARKER : redactValue(v);
  }
  return out;
}

export function redactText(text: string): string {
  if (text === '') return text;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text.replace(SECRET_PARAM, `$1${MARKER}`).replace(BEARER, `$1${MARKER}`);
  }
  return JSON.stringify(redactValue(parsed));
}

/** Secret query parameters masked; a text that is no absolute URL is masked as text. */
export function redactUrl(text: string): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return redactText(text);
  }
  for (const name of new Set(url.searchParams.keys())) if (isSecretKey(name)) url.searchParams.set(name, MARKER);
  return url.href;
}

/** Cuts before a surrogate pair rather than through it: a lone half makes the whole reply undecodable. */
export function clipText(text: string): string {
  if (text.length <= CLIP_LIMIT) return text;
  let keep = CLIP_LIMIT;
  const last = text.charCodeAt(keep - 1);
  if (last >= 0xd800 && last <= 0xdbff) keep -= 1;
  return `${text.slice(0, keep)}… [${text.length - keep} more characters]`;
}

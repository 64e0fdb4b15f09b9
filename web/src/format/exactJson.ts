// JSON that keeps integers beyond ±2^53 exact: the parser turns such a token
// into an `ExactInt` holding its digits, the writer puts the digits back.
// Text the user types keeps every number token as written (`readTyped`).

/** A number as its sender wrote it: an integer too large for a double or, in typed text, any token a double would not write back the same. */
export class ExactInt {
  constructor(readonly digits: string) {}
  toString(): string {
    return this.digits;
  }
  /** Elsewhere (journal, assistant answers) it travels as its digits in a string rather than rounded. */
  toJSON(): string {
    return this.digits;
  }
}

const MAX_DEPTH = 512;
const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const STRING = /"(?:[^"\\\u0000-\u001f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*"/y;
const SPACE = /[ \t\n\r]*/y;

/** A number token beyond a double's range (1e400): JSON has no way to carry it. */
export class NumberRangeError extends RangeError {
  constructor(readonly token: string) {
    super(`Number out of range: ${token}`);
  }
}

/**
 * Parses JSON text like JSON.parse (objects without prototype); throws a
 * SyntaxError on bad input. `asWritten` keeps every number token a double
 * would not write back the same and throws a NumberRangeError for one beyond
 * its range.
 */
export function parseExact(text: string, asWritten = false): unknown {
  let i = 0;
  const fail = (): never => {
    throw new SyntaxError(`Bad JSON at position ${i}`);
  };
  const skip = () => {
    SPACE.lastIndex = i;
    SPACE.exec(text);
    i = SPACE.lastIndex;
  };
  const token = (re: RegExp): string => {
    re.lastIndex = i;
    const m = re.exec(text);
    if (!m) fail();
    i = re.lastIndex;
    return m![0];
  };
  const value = (depth: number): unknown => {
    if (depth > MAX_DEPTH) fail();
    skip();
    const c = text[i];
    if (c === '{') {
      i++;
      const o: Record<string, unknown> = Object.create(null);
      skip();
      if (text[i] === '}') return i++, o;
      for (;;) {
        skip();
        const key = JSON.parse(token(STRING)) as string;
        skip();
        if (text[i++] !== ':') fail();
        o[key] = value(depth + 1);
        skip();
        const sep = text[i++];
        if (sep === '}') return o;
        if (sep !== ',') fail();
      }
    }
    if (c === '[') {
      i++;
      const a: unknown[] = [];
      skip();
      if (text[i] === ']') return i++, a;
      for (;;) {
        a.push(value(depth + 1));
        skip();
        const sep = text[i++];
        if (sep === ']') return a;
        if (sep !== ',') fail();
      }
    }
    if (c === '"') return JSON.parse(token(STRING));
    for (const [word, v] of [['true', true], ['false', false], ['null', null]] as const) {
      if (text.startsWith(word, i)) return (i += word.length), v;
    }
    const num = token(NUMBER);
    const n = Number(num);
    if (asWritten) {
      if (!Number.isFinite(n)) throw new NumberRangeError(num);
      return String(n) === num ? n : new ExactInt(num);
    }
    return /^-?\d+$/.test(num) && !Number.isSafeInteger(n) ? new ExactInt(num) : n;
  };
  const v = value(0);
  skip();
  if (i !== text.length) fail();
  return v;
}

const INDEX_KEY = /^(?:0|[1-9]\d{0,9})$/;

/** The order in which a JS object lists its sorted keys: array indices by number, then the rest by code unit. */
function keyOrder(a: string, b: string): number {
  const ai = INDEX_KEY.test(a) && Number(a) < 4294967295;
  const bi = INDEX_KEY.test(b) && Number(b) < 4294967295;
  if (ai !== bi) return ai ? -1 : 1;
  if (ai) return Number(a) - Number(b);
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * JSON.stringify for parsed values that may hold `ExactInt`s: their digits go
 * out as numbers. `sorted` orders every object's keys the way `sortKeys` does.
 */
export function exactJsonText(value: unknown, indent = 0, sorted = false): string {
  const pad = (depth: number) => (indent ? '\n' + ' '.repeat(indent * depth) : '');
  const colon = indent ? ': ' : ':';
  const write = (v: unknown, depth: number): string => {
    if (v instanceof ExactInt) return v.digits;
    if (Array.isArray(v)) {
      if (v.length === 0) return '[]';
      return `[${v.map((e) => pad(depth + 1) + write(e, depth + 1)).join(',')}${pad(depth)}]`;
    }
    if (v !== null && typeof v === 'object') {
      const obj = v as Record<string, unknown>;
      // Absent members are left out, as JSON.stringify does.
      const keys = (sorted ? Object.keys(v).sort(keyOrder) : Object.keys(v)).filter((k) => obj[k] !== undefined);
      if (keys.length === 0) return '{}';
      return `{${keys.map((k) => pad(depth + 1) + JSON.stringify(k) + colon + write(obj[k], depth + 1)).join(',')}${pad(depth)}}`;
    }
    return JSON.stringify(v) ?? 'null';
  };
  return write(value, 0);
}

/** The string-map rule for values parsed exactly (storage items): texts as they are, the rest as JSON. */
export function exactStringMap(value: unknown): Record<string, string> {
  const out: Record<string, string> = Object.create(null);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [k, v] of Object.entries(value)) {
    out[k] = typeof v === 'string' ? v : v !== null && typeof v === 'object' && !(v instanceof ExactInt) ? exactJsonText(v, 2, true) : exactJsonText(v);
  }
  return out;
}

export type Typed = { ok: true; value: unknown } | { ok: false; tooLarge?: string };

/** JSON text typed by the user: its value with every number token as written, or why it is refused. */
export function readTyped(text: string): Typed {
  try {
    return { ok: true, value: parseExact(text, true) };
  } catch (e) {
    return e instanceof NumberRangeError ? { ok: false, tooLarge: e.token } : { ok: false };
  }
}

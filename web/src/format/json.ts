// JSON helpers shared by the store and the views. Objects built here have no
// prototype: keys come from apps and must never reach Object.prototype.

import { ExactInt, exactJsonText } from './exactJson';

export type JsonObject = { [key: string]: unknown };

/** A JSON object; an exactly kept number is a number, not an object. */
export function isObj(v: unknown): v is JsonObject {
  return v !== null && typeof v === 'object' && !Array.isArray(v) && !(v instanceof ExactInt);
}

/** Deep copy with every object's keys sorted (integer-like keys first, as JS orders them). */
export function sortKeys(value: unknown, depth = 0): unknown {
  if (depth > 512) return null;
  if (Array.isArray(value)) return value.map((v) => sortKeys(v, depth + 1));
  if (!isObj(value)) return value;
  const out: JsonObject = Object.create(null);
  for (const k of Object.keys(value).sort()) out[k] = sortKeys(value[k], depth + 1);
  return out;
}

/** Two-space indented JSON with sorted keys at every depth. */
export function stableIndentJson(value: unknown): string {
  return exactJsonText(sortKeys(value), 2);
}

export function parseJsonText(text: string): unknown | undefined {
  const t = text.trim();
  if (!t.startsWith('{') && !t.startsWith('[')) return undefined;
  try {
    return JSON.parse(t);
  } catch {
    return undefined;
  }
}

/**
 * Sorted keys, two-space indent, as `stableIndentJson`, but every number
 * token stays as written: no rounding past 2^53, 1.0 stays 1.0.
 */
export function prettyJsonText(text: string): string {
  const f = PrettyJson.of(text);
  return f === null ? text : (f.run(() => true) as string);
}

const MAX_DEPTH = 512;

interface Frame {
  obj: boolean;
  pad: string;
  /** Members by their decoded key; a later duplicate wins, as in JSON.parse. */
  members: Map<string, string>;
  items: string[];
  key: string | null;
}

/**
 * `prettyJsonText` as work that can stop between tokens and go on later, so a
 * body of megabytes is formatted in pieces between frames.
 */
export class PrettyJson {
  private p = 0;
  private readonly stack: Frame[] = [];
  private done: string | undefined;

  private constructor(private readonly t: string, private readonly value: unknown) {}

  /**
   * The work for a text that is a JSON object or array; null for any other
   * text. `parsed`: the text's value, when the caller has it already.
   */
  static of(text: string, parsed?: unknown): PrettyJson | null {
    const v = parsed ?? parseJsonText(text);
    return v === undefined || v === null || typeof v !== 'object' ? null : new PrettyJson(text.trim(), v);
  }

  /** Formats while `more()` allows (asked every thousand tokens); the text once done, else undefined. */
  run(more: () => boolean): string | undefined {
    const t = this.t;
    const stack = this.stack;
    let n = 0;
    while (this.done === undefined) {
      if ((++n & 1023) === 0 && !more()) return undefined;
      this.skipSpace();
      const c = t[this.p];
      const top = stack[stack.length - 1];
      if (c === '}' || c === ']') {
        this.p++;
        this.deliver(close(stack.pop()!));
      } else if (c === ',') {
        this.p++;
      } else if (top?.obj && top.key === null) {
        const token = this.stringToken();
        top.key = token.includes('\\') ? (JSON.parse(token) as string) : token.slice(1, -1);
        this.skipSpace();
        this.p++; // the colon
      } else if (stack.length > MAX_DEPTH) {
        this.done = stableIndentJson(this.value);
      } else if (c === '{' || c === '[') {
        this.p++;
        stack.push({ obj: c === '{', pad: '  '.repeat(stack.length), members: new Map(), items: [], key: null });
      } else if (c === '"') {
        this.deliver(JSON.stringify(JSON.parse(this.stringToken()) as string));
      } else {
        const start = this.p;
        while (this.p < t.length && !',]} \n\r\t'.includes(t[this.p])) this.p++;
        this.deliver(t.slice(start, this.p));
      }
    }
    return this.done;
  }

  private deliver(value: string): void {
    const top = this.stack[this.stack.length - 1];
    if (!top) this.done = value;
    else if (top.obj) {
      top.members.delete(top.key!);
      top.members.set(top.key!, value);
      top.key = null;
    } else top.items.push(value);
  }

  private skipSpace(): void {
    const t = this.t;
    while (this.p < t.length && (t[this.p] === ' ' || t[this.p] === '\n' || t[this.p] === '\r' || t[this.p] === '\t')) this.p++;
  }

  /** The string token at the position, quotes included. */
  private stringToken(): string {
    const t = this.t;
    const start = this.p;
    let end = t.indexOf('"', start + 1);
    for (;;) {
      let slashes = 0;
      while (t[end - 1 - slashes] === '\\') slashes++;
      if (slashes % 2 === 0) break;
      end = t.indexOf('"', end + 1);
    }
    this.p = end + 1;
    return t.slice(start, end + 1);
  }
}

function close(f: Frame): string {
  const inner = f.pad + '  ';
  if (f.obj) {
    if (f.members.size === 0) return '{}';
    const keys = [...f.members.keys()].sort(codeUnitOrder);
    return `{\n${keys.map((k) => `${inner}${JSON.stringify(k)}: ${f.members.get(k)}`).join(',\n')}\n${f.pad}}`;
  }
  return f.items.length === 0 ? '[]' : `[\n${f.items.map((v) => inner + v).join(',\n')}\n${f.pad}]`;
}

function codeUnitOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function valueSummary(value: unknown): string {
  if (value === null || value === undefined) return 'null';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'number' || value instanceof ExactInt) return String(value);
  if (typeof value === 'string') return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.length}]`;
  if (isObj(value)) return `{${Object.keys(value).length}}`;
  return String(value);
}

export function displayValue(value: unknown): string {
  if (value === undefined) return '';
  if (typeof value === 'string') return value;
  if (Array.isArray(value) || isObj(value)) return stableIndentJson(value);
  return valueSummary(value);
}

/** The string-map rule: members as text, nested values as sorted indented JSON. */
export function toStringMap(value: unknown): Record<string, string> {
  const out: Record<string, string> = Object.create(null);
  if (!isObj(value)) return out;
  for (const [k, v] of Object.entries(value)) out[k] = memberText(v);
  return out;
}

export function memberText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return 'null';
  if (typeof v === 'boolean' || typeof v === 'number') return String(v);
  return stableIndentJson(v);
}

export interface JsonMatch {
  id: number;
  path: string;
  value: string;
}

export function searchJson(root: unknown, query: string, limit = 300): JsonMatch[] {
  const q = query.toLowerCase();
  const out: JsonMatch[] = [];
  const add = (path: string, value: string) => out.push({ id: out.length, path, value });
  const walk = (v: unknown, key: string, path: string, depth: number): void => {
    if (out.length >= limit || depth > 512) return;
    const keyHit = key.toLowerCase().includes(q);
    if (Array.isArray(v)) {
      if (keyHit) add(path, valueSummary(v));
      v.forEach((el, i) => walk(el, '', `${path}[${i}]`, depth + 1));
    } else if (isObj(v)) {
      if (keyHit) add(path, valueSummary(v));
      for (const k of Object.keys(v).sort()) walk(v[k], k, `${path}.${k}`, depth + 1);
    } else {
      const shown = displayValue(v);
      if (keyHit || shown.toLowerCase().includes(q)) add(path, shown);
    }
  };
  walk(root, '', '$', 0);
  return out;
}

const PREVIEW_BYTES = 20_000;

/** Standard base64 to text: the first 20,000 bytes as strict UTF-8, or undefined. */
export function base64Text(b64: string): string | undefined {
  let bin: string;
  try {
    bin = atob(b64);
  } catch {
    return undefined;
  }
  const n = Math.min(bin.length, PREVIEW_BYTES);
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i++) bytes[i] = bin.charCodeAt(i);
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return undefined;
  }
}

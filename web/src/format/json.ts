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
  const v = parseJsonText(text);
  if (v === undefined) return text;
  const t = text.trim();
  const p = { i: 0 };
  return indentRaw(t, p, '', 0) ?? stableIndentJson(v);
}

const MAX_DEPTH = 512;

function skipSpace(t: string, p: { i: number }): void {
  while (p.i < t.length && (t[p.i] === ' ' || t[p.i] === '\n' || t[p.i] === '\r' || t[p.i] === '\t')) p.i++;
}

function stringToken(t: string, p: { i: number }): string {
  const start = p.i++;
  while (t[p.i] !== '"') p.i += t[p.i] === '\\' ? 2 : 1;
  p.i++;
  return t.slice(start, p.i);
}

/** One value of a text already known to be valid JSON; undefined past the depth limit. */
function indentRaw(t: string, p: { i: number }, pad: string, depth: number): string | undefined {
  if (depth > MAX_DEPTH) return undefined;
  skipSpace(t, p);
  const c = t[p.i];
  const inner = pad + '  ';
  if (c === '{') {
    p.i++;
    // Later duplicates win, as in JSON.parse.
    const members = new Map<string, string>();
    skipSpace(t, p);
    while (t[p.i] !== '}') {
      const key = JSON.stringify(JSON.parse(stringToken(t, p)) as string);
      skipSpace(t, p);
      p.i++; // the colon
      const value = indentRaw(t, p, inner, depth + 1);
      if (value === undefined) return undefined;
      members.delete(key);
      members.set(key, value);
      skipSpace(t, p);
      if (t[p.i] === ',') p.i++;
      skipSpace(t, p);
    }
    p.i++;
    if (members.size === 0) return '{}';
    const keys = [...members.keys()].sort((a, b) => codeUnitOrder(JSON.parse(a) as string, JSON.parse(b) as string));
    return `{\n${keys.map((k) => `${inner}${k}: ${members.get(k)}`).join(',\n')}\n${pad}}`;
  }
  if (c === '[') {
    p.i++;
    const items: string[] = [];
    skipSpace(t, p);
    while (t[p.i] !== ']') {
      const value = indentRaw(t, p, inner, depth + 1);
      if (value === undefined) return undefined;
      items.push(inner + value);
      skipSpace(t, p);
      if (t[p.i] === ',') p.i++;
      skipSpace(t, p);
    }
    p.i++;
    return items.length === 0 ? '[]' : `[\n${items.join(',\n')}\n${pad}]`;
  }
  if (c === '"') return JSON.stringify(JSON.parse(stringToken(t, p)) as string);
  const start = p.i;
  while (p.i < t.length && !',]} \n\r\t'.includes(t[p.i])) p.i++;
  return t.slice(start, p.i);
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

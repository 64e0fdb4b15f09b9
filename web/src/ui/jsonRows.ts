// The rows of a JSON tree: only open containers are walked, at most 500
// children each, object keys in code-unit order.

import { isObj } from '../format/json';

export const TREE_CHILDREN = 500;

export type JsonRow =
  | { kind: 'value'; path: string; depth: number; label: string; value: unknown; container: boolean; open: boolean }
  | { kind: 'more'; path: string; depth: number; left: number };

function codeUnitOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function jsonRows(label: string, value: unknown, open: ReadonlySet<string>): JsonRow[] {
  const rows: JsonRow[] = [];
  const walk = (lab: string, v: unknown, path: string, depth: number) => {
    const container = Array.isArray(v) || isObj(v);
    const isOpen = container && open.has(path);
    rows.push({ kind: 'value', path, depth, label: lab, value: v, container, open: isOpen });
    if (!isOpen) return;
    if (Array.isArray(v)) {
      const n = Math.min(v.length, TREE_CHILDREN);
      for (let i = 0; i < n; i++) walk(String(i), v[i], `${path}/${i}`, depth + 1);
      if (v.length > n) rows.push({ kind: 'more', path: `${path}/…`, depth: depth + 1, left: v.length - n });
    } else {
      const obj = v as Record<string, unknown>;
      const keys = Object.keys(obj).sort(codeUnitOrder);
      for (const k of keys.slice(0, TREE_CHILDREN)) walk(k, obj[k], `${path}/${encodeURIComponent(k)}`, depth + 1);
      if (keys.length > TREE_CHILDREN) rows.push({ kind: 'more', path: `${path}/…`, depth: depth + 1, left: keys.length - TREE_CHILDREN });
    }
  };
  walk(label, value, '', 0);
  return rows;
}

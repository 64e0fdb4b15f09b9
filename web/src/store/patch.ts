// Applies `state.patch` operations to a stored state value without changing it.

import type { PatchOp } from '../protocol/inbound';
import { isObj } from '../protocol/values';

// Segments that could reach an object's prototype if a view ever assigned by path.
const FORBIDDEN = new Set(['__proto__', 'prototype', 'constructor']);

const INDEX_RE = /^(0|[1-9][0-9]*)$/;

function build(path: string[], i: number, value: unknown): unknown {
  if (i === path.length) return value;
  const o: Record<string, unknown> = {};
  o[path[i]] = build(path, i + 1, value);
  return o;
}

function apply(target: unknown, path: string[], i: number, op: PatchOp): unknown {
  const seg = path[i];
  const last = i === path.length - 1;
  if (Array.isArray(target)) {
    if (!INDEX_RE.test(seg)) return target;
    const idx = Number(seg);
    if (last) {
      if (op.remove) {
        if (idx >= target.length) return target;
        const copy = target.slice();
        copy.splice(idx, 1);
        return copy;
      }
      if (idx > target.length) return target;
      const copy = target.slice();
      copy[idx] = op.value;
      return copy;
    }
    if (idx >= target.length) return target;
    const copy = target.slice();
    copy[idx] = apply(target[idx], path, i + 1, op);
    return copy;
  }
  if (isObj(target)) {
    const copy = { ...target };
    if (last) {
      if (op.remove) delete copy[seg];
      else copy[seg] = op.value;
      return copy;
    }
    const member = Object.prototype.hasOwnProperty.call(target, seg) ? target[seg] : undefined;
    copy[seg] = apply(member === undefined || member === null ? {} : member, path, i + 1, op);
    return copy;
  }
  return op.remove ? target : build(path, i, op.value);
}

/** The value after all operations, in order; operations on forbidden paths are skipped. */
export function applyPatch(value: unknown, ops: PatchOp[]): unknown {
  let v = value;
  for (const op of ops) {
    if (op.path.some((s) => FORBIDDEN.has(s))) continue;
    v = op.path.length === 0 ? op.value : apply(v, op.path, 0, op);
  }
  return v;
}

import { describe, expect, it } from 'vitest';

// Every page module's source, by its path from this folder ("./views/x.tsx").
const sources = import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.bench.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

function resolve(from: string, target: string): string | undefined {
  const parts = from.split('/').slice(0, -1);
  for (const p of target.split('/')) {
    if (p === '..') parts.pop();
    else if (p !== '.') parts.push(p);
  }
  const base = parts.join('/');
  return [`${base}.ts`, `${base}.tsx`, `${base}/index.ts`].find((c) => c in sources);
}

/** Each chain of modules that leads back to its first one, found once. */
function importCycles(): string[][] {
  const deps = new Map<string, string[]>();
  for (const [path, src] of Object.entries(sources)) {
    const to = [...src.matchAll(/^(?:import|export)\b[^'"]*?\bfrom\s+['"](\.[^'"]+)['"]/gm)].map((m) => resolve(path, m[1]));
    deps.set(path, to.filter((d): d is string => d !== undefined));
  }
  const state = new Map<string, 'open' | 'done'>();
  const cycles: string[][] = [];
  const visit = (path: string, stack: string[]) => {
    state.set(path, 'open');
    stack.push(path);
    for (const d of deps.get(path) ?? []) {
      if (state.get(d) === 'open') cycles.push(stack.slice(stack.indexOf(d)));
      else if (!state.has(d)) visit(d, stack);
    }
    stack.pop();
    state.set(path, 'done');
  };
  for (const path of deps.keys()) if (!state.has(path)) visit(path, []);
  return cycles;
}

describe('page modules', () => {
  it('are read, type imports included', () => {
    expect(Object.keys(sources)).toContain('./views/network/NetworkView.tsx');
  });

  it('never import one that imports them back', () => {
    expect(importCycles()).toEqual([]);
  });
});

// Version order of release names: numbers compared piece by piece, so 0.10.1 is newer than 0.9.9.

function pieces(v: string): number[] {
  const s = v.startsWith('v') ? v.slice(1) : v;
  return s.split(/[.-]/).map((p) => {
    const m = /^\d+/.exec(p);
    return m ? Number(m[0]) : 0;
  });
}

/** 1 when a is newer than b, -1 when older, 0 when they name the same version. */
export function compareVersions(a: string, b: string): number {
  const pa = pieces(a);
  const pb = pieces(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

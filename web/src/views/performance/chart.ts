// Geometry of the Performance tab's line charts: a 600 × 144 drawing space,
// the value axis from 0 to its top, the time axis over the points' span.

import { formatTime } from '../../format/display';

export interface ChartPoint {
  date: number;
  value: number;
  series: string;
}

export const CHART_W = 600;
export const CHART_H = 144;
const X0 = 34;
const XW = 560;
const Y0 = 4;
const YH = 124;
const MIN_SPAN = 1000;

export interface AxisLabel {
  text: string;
  /** Position in the drawing space. */
  at: number;
  align: 'start' | 'middle' | 'end';
}

export interface ChartGeometry {
  series: string[];
  top: number;
  earliest: number;
  span: number;
  x(date: number): number;
  y(value: number): number;
  grid: AxisLabel[];
  times: AxisLabel[];
  /** Each series' points in date order. */
  lines: Map<string, ChartPoint[]>;
}

export function gridLabel(v: number): string {
  if (v >= 100) return String(Math.round(v));
  return v < 10 ? v.toFixed(1) : v.toFixed(0);
}

/** None when no series has points. */
export function chartGeometry(points: readonly ChartPoint[], lowestTop: number, order?: readonly string[]): ChartGeometry | null {
  const lines = new Map<string, ChartPoint[]>();
  for (const p of points) {
    const l = lines.get(p.series);
    if (l) l.push(p);
    else lines.set(p.series, [p]);
  }
  const series = (order ?? [...lines.keys()].sort()).filter((s) => lines.has(s));
  if (series.length === 0) return null;
  let earliest = Infinity;
  let latest = -Infinity;
  let max = 0;
  for (const s of series) {
    for (const p of lines.get(s)!) {
      earliest = Math.min(earliest, p.date);
      latest = Math.max(latest, p.date);
      max = Math.max(max, p.value);
    }
    lines.get(s)!.sort((a, b) => a.date - b.date);
  }
  const top = Math.max(lowestTop, 1.15 * max);
  const span = Math.max(MIN_SPAN, latest - earliest);
  const x = (date: number) => X0 + ((date - earliest) / span) * XW;
  const y = (value: number) => Y0 + (1 - value / top) * YH;
  const grid = [0, 0.25, 0.5, 0.75, 1].map((f): AxisLabel => ({ text: gridLabel(f * top), at: y(f * top), align: 'start' }));
  const times = [0, 1 / 3, 2 / 3, 1].map((f, i): AxisLabel => ({
    text: formatTime(earliest + f * span, false),
    at: x(earliest + f * span),
    align: i === 0 ? 'start' : i === 3 ? 'end' : 'middle',
  }));
  return { series, top, earliest, span, x, y, grid, times, lines };
}

/** The time under a pointer at `ux` units of the drawing space, limited to the axis. */
export function pointerDate(g: ChartGeometry, ux: number): number {
  const d = g.earliest + ((ux - X0) / XW) * g.span;
  return Math.min(g.earliest + g.span, Math.max(g.earliest, d));
}

function nearest(points: readonly ChartPoint[], date: number): ChartPoint {
  let best = points[0];
  for (const p of points) if (Math.abs(p.date - date) < Math.abs(best.date - date)) best = p;
  return best;
}

/** The heading's readout: each series' last value, or its value nearest the pointer's time. */
export function readout(g: ChartGeometry, decimals: number, pointer: number | null): string {
  const parts = g.series.map((s) => {
    const pts = g.lines.get(s)!;
    const p = pointer === null ? pts[pts.length - 1] : nearest(pts, pointer);
    const v = p.value.toFixed(decimals);
    return g.series.length > 1 ? `${s} ${v}` : v;
  });
  const values = parts.join(' · ');
  return pointer === null ? values : `${formatTime(pointer, false)}  ${values}`;
}

// The Overview's two time charts over the statistics' buckets: requests as
// stacked bars, bandwidth as areas; both show a tip for the bucket under the pointer.

import { useRef, useState, type ReactNode } from 'react';
import { colors, formatBytes, formatTime } from '../../format/display';
import { text } from '../../i18n/text';
import type { OverviewBucket } from '../../store/overview';

const W = 420;
const H = 160;
const X0 = 30;
const XW = 390;
const Y0 = 4;
const YH = 138;
const TIP_MAX = 70;

const total = (b: OverviewBucket) => b.success + b.errors + b.pending;
const yOf = (v: number, top: number) => Y0 + (1 - v / top) * YH;
const pct = (x: number) => (x / W) * 100;
const clock = (ms: number) => formatTime(ms, false);

/** Indices of the first, middle and last bucket, each once. */
function labelIndices(n: number): number[] {
  return [...new Set([0, Math.floor(n / 2), n - 1])];
}

function BucketTip({ b, width, left }: { b: OverviewBucket; width: number; left: number }) {
  const errors = b.errors ? text(` · ${b.errors} errors`, ` · ошибок: ${b.errors}`) : '';
  return (
    <div className="ov-tip" style={{ left: `${Math.min(left, TIP_MAX)}%` }}>
      <div>{`${clock(b.start)} – ${clock(b.start + width)}`}</div>
      <div>{text(`${total(b)} requests`, `запросов: ${total(b)}`) + errors}</div>
      <div>{`↓ ${formatBytes(b.down)} · ↑ ${formatBytes(b.up)}`}</div>
    </div>
  );
}

function Frame({ children, grid, axis, tip, onMove, onLeave }: {
  children: ReactNode; grid: { label: string; y: number }[]; axis: { label: string; x: number; align: string }[];
  tip: ReactNode; onMove: (ux: number) => void; onLeave: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  return (
    <div
      className="ov-chart"
      ref={box}
      onMouseMove={(e) => {
        const r = box.current?.getBoundingClientRect();
        if (r && r.width > 0) onMove(((e.clientX - r.left) / r.width) * W);
      }}
      onMouseLeave={onLeave}
    >
      <svg viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="none" aria-hidden="true">
        {grid.map((g) => <line key={g.y} className="chart-grid" x1={X0} x2={W} y1={g.y} y2={g.y} vectorEffect="non-scaling-stroke" />)}
        {children}
      </svg>
      {grid.map((g) => (
        <span key={g.y} className="chart-label grid" style={{ top: `${(g.y / H) * 100}%` }}>{g.label}</span>
      ))}
      {axis.map((a) => (
        <span key={a.x} className={`chart-label time ${a.align}`} style={{ left: `${pct(a.x)}%` }}>{a.label}</span>
      ))}
      {tip}
    </div>
  );
}

function gridAt(top: number, fmt: (v: number) => string) {
  return [0, top / 2, top].map((v) => ({ label: fmt(v), y: yOf(v, top) }));
}

export function RequestBars({ buckets, width }: { buckets: OverviewBucket[]; width: number }) {
  const [hover, setHover] = useState<number | null>(null);
  const n = buckets.length;
  const slot = XW / n;
  const barW = Math.max(2, Math.min(14, slot - 2));
  const top = Math.max(1, ...buckets.map(total));
  const parts = (b: OverviewBucket, i: number) => {
    const x = X0 + i * slot + (slot - barW) / 2;
    let cursor = yOf(0, top);
    const rects: ReactNode[] = [];
    for (const [v, color] of [[b.success, colors.green], [b.errors, colors.red], [b.pending, colors.gray]] as const) {
      if (v === 0) continue;
      const h = Math.max(1, (v / top) * YH);
      const drawn = rects.length ? Math.max(1, h - 2) : h;
      rects.push(<rect key={color} x={x} y={cursor - h} width={barW} height={drawn} rx={2} fill={color} />);
      cursor -= h;
    }
    return rects;
  };
  const axis = labelIndices(n).map((i) => ({ label: clock(buckets[i].start), x: X0 + (i + 0.5) * slot, align: 'middle' }));
  const h = hover !== null && hover < n ? hover : null;
  return (
    <Frame
      grid={gridAt(top, (v) => String(Math.round(v)))}
      axis={axis}
      tip={h !== null && <BucketTip b={buckets[h]} width={width} left={pct(X0 + h * slot)} />}
      onMove={(ux) => setHover(ux < X0 ? null : Math.min(n - 1, Math.floor((ux - X0) / slot)))}
      onLeave={() => setHover(null)}
    >
      {h !== null && <rect className="ov-shade" x={X0 + h * slot} y={Y0} width={slot} height={YH} />}
      {buckets.map((b, i) => <g key={b.start}>{parts(b, i)}</g>)}
    </Frame>
  );
}

export function BandwidthArea({ buckets, width }: { buckets: OverviewBucket[]; width: number }) {
  const [hover, setHover] = useState<number | null>(null);
  const n = buckets.length;
  const step = XW / Math.max(n - 1, 1);
  const xOf = (i: number) => X0 + i * step;
  const top = Math.max(1, ...buckets.map((b) => Math.max(b.down, b.up)));
  const line = (pick: (b: OverviewBucket) => number) => buckets.map((b, i) => `${xOf(i)},${yOf(pick(b), top)}`).join(' ');
  const area = (pick: (b: OverviewBucket) => number) => `${xOf(0)},${yOf(0, top)} ${line(pick)} ${xOf(n - 1)},${yOf(0, top)}`;
  const series = [
    { pick: (b: OverviewBucket) => b.down, color: colors.blue },
    { pick: (b: OverviewBucket) => b.up, color: colors.purple },
  ];
  const idx = labelIndices(n);
  const axis = idx.map((i, k) => ({ label: clock(buckets[i].start), x: xOf(i), align: k === 0 ? 'start' : i === n - 1 ? 'end' : 'middle' }));
  const h = hover !== null && hover < n ? hover : null;
  return (
    <Frame
      grid={gridAt(top, (v) => formatBytes(Math.round(v)).replace(' ', ''))}
      axis={axis}
      tip={h !== null && <BucketTip b={buckets[h]} width={width} left={pct(xOf(h))} />}
      onMove={(ux) => setHover(Math.min(n - 1, Math.max(0, Math.round((ux - X0) / step))))}
      onLeave={() => setHover(null)}
    >
      {series.map((s) => (
        <g key={s.color}>
          <polygon points={area(s.pick)} fill={s.color} fillOpacity={0.12} />
          <polyline points={line(s.pick)} fill="none" stroke={s.color} strokeWidth={2} vectorEffect="non-scaling-stroke" />
        </g>
      ))}
      {h !== null && (
        <>
          <line className="chart-pointer" x1={xOf(h)} x2={xOf(h)} y1={Y0} y2={Y0 + YH} vectorEffect="non-scaling-stroke" />
          {series.map((s) => <circle key={s.color} cx={xOf(h)} cy={yOf(s.pick(buckets[h]), top)} r={2.5} fill={s.color} />)}
        </>
      )}
    </Frame>
  );
}

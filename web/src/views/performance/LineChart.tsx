import { useMemo, useRef, useState } from 'react';
import { colors } from '../../format/display';
import { text } from '../../i18n/text';
import { CHART_H, CHART_W, chartGeometry, pointerDate, readout, type AxisLabel, type ChartPoint } from './chart';

const seriesColor = (i: number) => (i % 2 === 0 ? colors.accent : colors.peach);
// A lone sample is drawn as a dot: a zero-length line with round caps.
const linePoints = (xy: string[]) => (xy.length === 1 ? `${xy[0]} ${xy[0]}` : xy.join(' '));
const pct = (v: number, of: number) => `${(v / of) * 100}%`;

function Label({ l, vertical }: { l: AxisLabel; vertical: boolean }) {
  const style = vertical ? { top: pct(l.at, CHART_H) } : { left: pct(l.at, CHART_W) };
  return (
    <span className={vertical ? 'chart-label grid' : `chart-label time ${l.align}`} style={style}>
      {l.text}
    </span>
  );
}

export function LineChart({ title, points, lowestTop, decimals, order }: {
  title: string; points: ChartPoint[]; lowestTop: number; decimals: number; order?: readonly string[];
}) {
  const g = useMemo(() => chartGeometry(points, lowestTop, order), [points, lowestTop, order]);
  const [pointer, setPointer] = useState<number | null>(null);
  const plot = useRef<HTMLDivElement>(null);
  const shown = g && pointer !== null ? Math.min(Math.max(pointer, g.earliest), g.earliest + g.span) : null;

  const move = (clientX: number) => {
    const r = plot.current?.getBoundingClientRect();
    if (!g || !r || r.width === 0) return;
    setPointer(pointerDate(g, ((clientX - r.left) / r.width) * CHART_W));
  };

  return (
    <section className="chart-card" data-chart={title}>
      <header className="chart-head">
        <span className="chart-title">{title}</span>
        {g && <span className="chart-readout">{readout(g, decimals, shown)}</span>}
      </header>
      {!g ? (
        <div className="chart-empty">{text('No data', 'Нет данных')}</div>
      ) : (
        <div className="chart-box" onMouseMove={(e) => move(e.clientX)} onMouseLeave={() => setPointer(null)}>
          <div className="chart-plot" ref={plot}>
            <svg viewBox={`0 0 ${CHART_W} ${CHART_H}`} preserveAspectRatio="none" aria-hidden="true">
              {g.grid.map((l) => (
                <line key={l.text + l.at} className="chart-grid" x1={34} x2={594} y1={l.at} y2={l.at} vectorEffect="non-scaling-stroke" />
              ))}
              {g.series.map((s, i) => (
                <polyline
                  key={s}
                  fill="none"
                  stroke={seriesColor(i)}
                  strokeWidth={2}
                  vectorEffect="non-scaling-stroke"
                  strokeLinecap="round"
                  points={linePoints(g.lines.get(s)!.map((p) => `${g.x(p.date)},${g.y(p.value)}`))}
                />
              ))}
              {shown !== null && <line className="chart-pointer" x1={g.x(shown)} x2={g.x(shown)} y1={4} y2={128} vectorEffect="non-scaling-stroke" />}
            </svg>
            {g.grid.map((l) => <Label key={`g${l.at}`} l={l} vertical />)}
            {g.times.map((l, i) => <Label key={`t${i}`} l={l} vertical={false} />)}
          </div>
          {g.series.length > 1 && (
            <div className="chart-legend">
              {g.series.map((s, i) => (
                <span key={s}>
                  <i style={{ background: seriesColor(i) }} />
                  {s}
                </span>
              ))}
            </div>
          )}
        </div>
      )}
    </section>
  );
}

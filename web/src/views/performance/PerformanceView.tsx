// The Performance tab: the focus device's current figures, two-minute charts
// and component render totals. Sampling runs while this view is shown.

import { useEffect, useMemo, useState } from 'react';
import { isReactNative } from '../../format/display';
import { text } from '../../i18n/text';
import type { JsPerfSample, NativePerfSample, RenderStat } from '../../protocol/types';
import { EmptyState, StatTile } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import '../charts.css';
import type { ChartPoint } from './chart';
import { LineChart } from './LineChart';

export const WINDOW_MS = 120_000;
export const CURRENT_MS = 5000;
const MAX_RENDER_ROWS = 200;

/** Redraws every second, so that figures age and the window slides without new data. */
function useSecondTick(): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, []);
}

function latest<T extends { date: number }>(list: readonly T[]): T | undefined {
  return list.length ? list[list.length - 1] : undefined;
}

function series<T extends { date: number }>(list: readonly T[], name: string, pick: (s: T) => number | undefined): ChartPoint[] {
  const out: ChartPoint[] = [];
  for (const s of list) {
    const v = pick(s);
    if (v !== undefined) out.push({ date: s.date, value: v, series: name });
  }
  return out;
}

const fixed = (v: number | undefined, d: number, unit = '') => (v === undefined ? undefined : v.toFixed(d) + unit);

function Tiles({ js, nat, rn }: { js?: JsPerfSample; nat?: NativePerfSample; rn: boolean }) {
  const extra: [string, number | undefined][] = [
    [text('Views', 'Представления'), nat?.views],
    [text('Layers', 'Слои'), nat?.layers],
    [text('Threads', 'Потоки'), nat?.threads],
  ];
  return (
    <div className="tiles">
      {rn && <StatTile title="JS FPS" value={fixed(js?.jsFps, 0)} />}
      <StatTile title="UI FPS" value={fixed(nat?.uiFps, 0)} />
      <StatTile title="CPU" value={fixed(nat?.cpu, 0, '%')} />
      <StatTile title={text('RAM', 'Память')} value={nat?.ramMB === undefined ? undefined : `${Math.round(nat.ramMB)} MB`} />
      {rn && <StatTile title={text('JS heap', 'Куча JS')} value={fixed(js?.heapMB, 0, ' MB')} />}
      <StatTile title={text('Janky frames', 'Рваные кадры')} value={fixed(nat?.janky, 1, '%')} />
      {extra.map(([title, v]) => v !== undefined && <StatTile key={title} title={title} value={String(v)} />)}
      {rn && <StatTile title={text('Commits/s', 'Коммиты/с')} value={js === undefined ? undefined : String(js.commits)} />}
    </div>
  );
}

type RenderSort = 'count' | 'ms';

function Renders({ stats, onReset }: { stats: Map<string, RenderStat> | undefined; onReset: () => void }) {
  const [sort, setSort] = useState<RenderSort>('count');
  const rows = useMemo(
    () => [...(stats?.values() ?? [])].sort((a, b) => b[sort] - a[sort]).slice(0, MAX_RENDER_ROWS),
    [stats, sort],
  );
  const head = (key: RenderSort, label: string) => (
    <th className="num sortable" onClick={() => setSort(key)}>
      {label + (sort === key ? ' ↓' : '')}
    </th>
  );
  return (
    <section className="chart-card renders">
      <header className="chart-head">
        <span className="chart-title">{text('Component renders', 'Рендеры компонентов')}</span>
        <button className="btn" onClick={onReset}>{text('Reset', 'Сбросить')}</button>
      </header>
      {rows.length === 0 ? (
        <div className="muted renders-empty">{text('Renders appear while the app is used.', 'Рендеры появятся, пока приложением пользуются.')}</div>
      ) : (
        <table className="renders-table">
          <thead>
            <tr>
              <th>{text('Component', 'Компонент')}</th>
              {head('count', text('Renders', 'Рендеры'))}
              {head('ms', text('Time, ms', 'Время, мс'))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.name}>
                <td>{r.name}</td>
                <td className="num">{Math.round(r.count)}</td>
                <td className="num">{r.ms.toFixed(1)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

const FPS_ORDER = ['JS', 'UI'];
const seriesNames = () => ({
  ram: text('RAM', 'Память'),
  heap: text('JS heap', 'Куча JS'),
  lag: text('JS lag', 'Задержка JS'),
  commits: text('Commits', 'Коммиты'),
});

export function PerformanceView() {
  const store = useDeviceStore();
  useSecondTick();
  const dev = store.focusDevice();
  const devId = dev?.id;
  useEffect(() => {
    if (devId === undefined) return;
    store.startPerf();
    return () => store.stopPerf();
  }, [store, devId]);

  if (!dev) return <EmptyState picture="charts" title={text('Connect an app to see performance', 'Подключите приложение, чтобы увидеть производительность')} />;

  const allJs = store.perfJS.get(dev.id) ?? [];
  const allNat = store.perfNative.get(dev.id) ?? [];
  const lastJs = latest(allJs);
  const lastNat = latest(allNat);
  // An opened session ends at its own last sample, not at the time of viewing.
  const now = store.session ? Math.max(lastJs?.date ?? -Infinity, lastNat?.date ?? -Infinity) : Date.now();
  const inWindow = <T extends { date: number }>(l: readonly T[]) => l.filter((s) => now - s.date < WINDOW_MS);
  const current = <T extends { date: number }>(s: T | undefined) => (s && now - s.date < CURRENT_MS ? s : undefined);
  const rn = isReactNative(dev);
  const js = rn ? inWindow(allJs) : [];
  const nat = inWindow(allNat);
  const names = seriesNames();

  return (
    <div className="view perf-view">
      <Tiles js={rn ? current(lastJs) : undefined} nat={current(lastNat)} rn={rn} />
      {store.perfNote && <div className="perf-note">{store.perfNote}</div>}
      <div className="charts">
        <LineChart
          title={text('Frames per second', 'Кадры в секунду')}
          points={[...series(js, 'JS', (s) => s.jsFps), ...series(nat, 'UI', (s) => s.uiFps)]}
          lowestTop={60}
          decimals={0}
          order={FPS_ORDER}
        />
        <LineChart title={text('CPU, %', 'CPU, %')} points={series(nat, 'CPU', (s) => s.cpu)} lowestTop={100} decimals={0} />
        <LineChart
          title={text('RAM, MB', 'Память, МБ')}
          points={[...series(nat, names.ram, (s) => s.ramMB), ...series(js, names.heap, (s) => s.heapMB)]}
          lowestTop={100}
          decimals={0}
          order={[names.ram, names.heap]}
        />
        {rn && <LineChart title={text('JS thread lag, ms', 'Задержка JS-потока, мс')} points={series(js, names.lag, (s) => s.jsLag)} lowestTop={50} decimals={0} />}
        {rn && <LineChart title={text('React commits per second', 'Коммиты React в секунду')} points={series(js, names.commits, (s) => s.commits)} lowestTop={10} decimals={0} />}
      </div>
      {rn && <Renders stats={store.renderStats.get(dev.id)} onReset={() => store.resetRenderStats()} />}
    </div>
  );
}

// The Overview tab: what the selected devices' HTTP traffic adds up to.

import { Globe, Smartphone, type LucideIcon } from 'lucide-react';
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { colors, formatBytes, formatTime, methodColor } from '../../format/display';
import { text } from '../../i18n/text';
import type { RequestEntry } from '../../protocol/types';
import { overviewEnd, overviewStats, urlHost, type OverviewStats, type StatusKey, type TopEntry } from '../../store/overview';
import { EmptyState, StatTile } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import '../charts.css';
import { BandwidthArea, RequestBars } from './BucketCharts';

const RECOMPUTE_MS = 2000;

const STATUS_LOOK: Record<StatusKey, { color: string; label: () => string }> = {
  '2xx': { color: colors.green, label: () => text('2xx Success', '2xx Успех') },
  '3xx': { color: colors.teal, label: () => text('3xx Redirect', '3xx Перенаправление') },
  '4xx': { color: colors.orange, label: () => text('4xx Client error', '4xx Ошибка клиента') },
  '5xx': { color: colors.red, label: () => text('5xx Server error', '5xx Ошибка сервера') },
  failed: { color: colors.pink, label: () => text('Failed', 'Сбой') },
  pending: { color: colors.gray, label: () => text('In progress', 'В процессе') },
};

/** The URL without its host, or "/". */
export function urlPath(url: string): string {
  try {
    const u = new URL(url);
    if (u.host) return u.pathname + u.search + u.hash || '/';
  } catch {
    // Not an absolute URL: cut at the host as the statistics found it.
  }
  const host = urlHost(url);
  const at = url.indexOf(host);
  return (at >= 0 ? url.slice(at + host.length) : '') || '/';
}

const ms = (v: number) => `${Math.round(v)} ms`;

function Panel({ title, sub, legend, children, grow }: { title: string; sub: string; legend?: ReactNode; children: ReactNode; grow: number }) {
  return (
    <section className="ov-panel" style={{ flexGrow: grow }}>
      <header className="ov-panel-head">
        <div>
          <div className="ov-panel-title">{title}</div>
          <div className="ov-panel-sub">{sub}</div>
        </div>
        {legend && <div className="ov-legend">{legend}</div>}
      </header>
      {children}
    </section>
  );
}

function Key({ color, label, value }: { color: string; label: string; value: string | number }) {
  return (
    <span className="ov-key">
      <i style={{ background: color }} />
      {label} <b>{value}</b>
    </span>
  );
}

function Tiles({ s }: { s: OverviewStats }) {
  const finished = s.requests - s.pending;
  return (
    <div className="tiles">
      <StatTile title={text('Requests', 'Запросы')} color={colors.accent} value={String(s.requests)}
        sub={s.pending ? text(`${s.pending} in progress`, `в процессе: ${s.pending}`) : text('all finished', 'все завершены')} />
      <StatTile title={text('Data transferred', 'Передано данных')} color={colors.blue} value={formatBytes(s.up + s.down)}
        sub={`↑ ${formatBytes(s.up)}  ↓ ${formatBytes(s.down)}`} />
      <StatTile title={text('Errors', 'Ошибки')} color={colors.red} value={String(s.errors)}
        sub={s.errors ? text(`${Math.round((s.errors / Math.max(finished, 1)) * 100)}% of finished`, `${Math.round((s.errors / Math.max(finished, 1)) * 100)}% завершённых`) : text('No failed requests', 'Нет неудачных запросов')} />
      <StatTile title={text('Average duration', 'Средняя длительность')} color={colors.orange} value={s.avgMs === undefined ? undefined : ms(s.avgMs)}
        sub={finished ? text(`${finished} finished`, `завершено: ${finished}`) : text('No finished requests', 'Нет завершённых запросов')} />
      <StatTile title={text('Apps', 'Приложения')} color={colors.green} value={String(s.apps)} sub={text(`${s.domains} domains`, `доменов: ${s.domains}`)} />
    </div>
  );
}

function Statuses({ s }: { s: OverviewStats }) {
  return (
    <>
      <div className="ov-status-bar">
        {s.statuses.map((c) => (
          <span key={c.key} title={`${STATUS_LOOK[c.key].label()} · ${c.count}`} style={{ flexGrow: c.count, background: STATUS_LOOK[c.key].color }} />
        ))}
      </div>
      <ul className="ov-status-list">
        {s.statuses.map((c) => (
          <li key={c.key}>
            <i style={{ background: STATUS_LOOK[c.key].color }} />
            <span className="ov-status-label" title={STATUS_LOOK[c.key].label()}>{STATUS_LOOK[c.key].label()}</span>
            <span className="ov-status-count">{c.count}</span>
            <span className="muted">{`${Math.round((c.count / Math.max(s.requests, 1)) * 100)}%`}</span>
          </li>
        ))}
      </ul>
    </>
  );
}

function TopList({ list, icon: Icon }: { list: TopEntry[]; icon: LucideIcon }) {
  const largest = Math.max(1, ...list.map((e) => e.bytes));
  const sum = Math.max(1, list.reduce((a, e) => a + e.bytes, 0));
  return (
    <ul className="ov-top">
      {list.map((e) => (
        <li key={e.name}>
          <div className="ov-top-line">
            <Icon size={13} />
            <span className="ov-top-name" title={e.name}>{e.name}</span>
            <span className="ov-top-bytes">{formatBytes(e.bytes)}</span>
          </div>
          <div className="ov-top-bar"><span style={{ width: `${(e.bytes / largest) * 100}%` }} /></div>
          <div className="ov-top-sub">{text(`${e.count} req · ${Math.round((e.bytes / sum) * 100)}%`, `${e.count} запр. · ${Math.round((e.bytes / sum) * 100)}%`)}</div>
        </li>
      ))}
    </ul>
  );
}

function Slowest({ list }: { list: RequestEntry[] }) {
  if (list.length === 0) return <div className="muted ov-none">{text('No finished requests yet', 'Завершённых запросов пока нет')}</div>;
  return (
    <ul className="ov-slowest">
      {list.map((r) => (
        <li key={r.id} title={r.url}>
          <span className="ov-method" style={{ color: methodColor(r.method) }}>{r.method}</span>
          <span className="ov-slow-url">
            <span className="ov-slow-path">{urlPath(r.url)}</span>
            <span className="ov-slow-host">{urlHost(r.url)}</span>
          </span>
          <span className="ov-slow-ms">{ms(r.durationMs!)}</span>
        </li>
      ))}
    </ul>
  );
}

function useTick(ms: number): number {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), ms);
    return () => clearInterval(t);
  }, [ms]);
  return tick;
}

export function OverviewView() {
  const store = useDeviceStore();
  const tick = useTick(RECOMPUTE_MS);
  const { requests, devices, selectedDevice, session } = store;
  const stats = useMemo(() => {
    const mine = requests.filter((r) => selectedDevice === null || r.device === selectedDevice);
    return overviewStats(mine, devices, overviewEnd(mine, session !== null, Date.now()));
    // `tick` moves the live end time on.
  }, [requests, devices, selectedDevice, session, tick]);

  if (stats.requests === 0) {
    return <EmptyState picture="charts" title={text('No requests yet', 'Запросов пока нет')} hint={text('The overview fills in as the app makes requests.', 'Обзор заполнится, когда приложение начнёт делать запросы.')} />;
  }
  const seconds = stats.bucketMs / 1000;
  const sum = (k: 'success' | 'errors' | 'pending' | 'down' | 'up') => stats.buckets.reduce((a, b) => a + b[k], 0);
  const caption = (session ? `${text('Session', 'Сессия')} · ${session.name}` : text('Live', 'В реальном времени'))
    + (stats.started === undefined ? '' : ` · ${text('since', 'с')} ${formatTime(stats.started, false)}`);

  return (
    <div className="view ov-view">
      <div className="ov-caption">{caption}</div>
      <Tiles s={stats} />
      <div className="ov-row">
        <Panel grow={1.2} title={text('Requests', 'Запросы')} sub={text(`Started per ${seconds}s`, `Начато за ${seconds} с`)}
          legend={<>
            <Key color={colors.green} label={text('Success', 'Успех')} value={sum('success')} />
            <Key color={colors.red} label={text('Errors', 'Ошибки')} value={sum('errors')} />
            <Key color={colors.gray} label={text('In progress', 'В процессе')} value={sum('pending')} />
          </>}>
          <RequestBars buckets={stats.buckets} width={stats.bucketMs} />
        </Panel>
        <Panel grow={1.2} title={text('Bandwidth', 'Трафик')} sub={text(`Bytes per ${seconds}s`, `Байт за ${seconds} с`)}
          legend={<>
            <Key color={colors.blue} label={text('Download', 'Загрузка')} value={formatBytes(sum('down'))} />
            <Key color={colors.purple} label={text('Upload', 'Отправка')} value={formatBytes(sum('up'))} />
          </>}>
          <BandwidthArea buckets={stats.buckets} width={stats.bucketMs} />
        </Panel>
        <Panel grow={0.8} title={text('Status codes', 'Коды ответа')} sub={text(`${stats.requests} requests`, `запросов: ${stats.requests}`)}>
          <Statuses s={stats} />
        </Panel>
      </div>
      <div className="ov-row">
        <Panel grow={1} title={text('Top apps', 'Топ приложений')} sub={text('By data transferred', 'По объёму данных')}>
          <TopList list={stats.topApps} icon={Smartphone} />
        </Panel>
        <Panel grow={1} title={text('Top domains', 'Топ доменов')} sub={text('By data transferred', 'По объёму данных')}>
          <TopList list={stats.topDomains} icon={Globe} />
        </Panel>
        <Panel grow={1} title={text('Slowest requests', 'Самые медленные запросы')} sub={text('Finished requests', 'Завершённые запросы')}>
          <Slowest list={stats.slowest} />
        </Panel>
      </div>
    </div>
  );
}

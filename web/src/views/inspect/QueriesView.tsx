import { useState } from 'react';
import { formatTime, queryState } from '../../format/display';
import { exactJsonText } from '../../format/exactJson';
import { ruPlural, text } from '../../i18n/text';
import type { QueryInfo } from '../../protocol/types';
import type { DeviceStore } from '../../store/deviceStore';
import { JsonTree } from '../../ui/JsonTree';
import { PaneDivider, usePaneWidth } from '../../ui/PaneDivider';
import { CopyButton, EmptyState, FilterBar, Pill } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { VirtualList } from '../../ui/VirtualList';
import { RefreshButton, useFocus, useRefreshOnFocus } from './common';
import { fetchStatusWord, queryStateWord, queryStatusWord } from './stateWords';
import { QUERY_STATE_COLORS, statePills } from './trackedLogic';

const stateColor = (s: string) => QUERY_STATE_COLORS[s];

export function QueriesView() {
  const store = useDeviceStore();
  const { device, connected } = useFocus(store);
  useRefreshOnFocus(store, () => store.refreshQueries());
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const pane = usePaneWidth(400, 280);
  const snap = device ? store.queries.get(device.id) : undefined;

  if (!snap || (snap.queries.length === 0 && snap.error)) {
    return (
      <div className="view queries-view">
        <EmptyState
          picture="database"
          title={text('TanStack Query is not tracked', 'TanStack Query не отслеживается')}
          hint={snap?.error || text('Call vantrix.trackQueryClient(queryClient) in the app.', 'Вызовите vantrix.trackQueryClient(queryClient) в приложении.')}
        />
      </div>
    );
  }
  const q = search.toLowerCase();
  const list = snap.queries.filter((x) => x.hash.toLowerCase().includes(q));
  const current = snap.queries.find((x) => x.hash === selected);
  return (
    <div className="view queries-view">
      <FilterBar value={search} onChange={setSearch} placeholder={text('Filter by query key', 'Фильтр по ключу запроса')}>
        {statePills(snap.queries).map((p) => (
          <Pill key={p.state} color={stateColor(p.state)}>{`${queryStateWord(p.state)} ${p.count}`}</Pill>
        ))}
        <span className="spacer" />
        <button className="btn" disabled={!connected} onClick={() => store.queryAction('invalidateAll', '')}>{text('Invalidate all', 'Инвалидировать все')}</button>
        <RefreshButton disabled={!connected} onClick={() => store.refreshQueries()} />
      </FilterBar>
      <div className="split">
        <div className="pane grow">
          {list.length === 0 ? (
            <EmptyState small title={text('No queries in the cache', 'В кэше нет запросов')} />
          ) : (
            <VirtualList
              className="query-list"
              items={list}
              keyOf={(x) => x.hash}
              estimate={30}
              render={(x) => (
                <div className={x.hash === selected ? 'ins-row selected' : 'ins-row'} onClick={() => setSelected(x.hash)}>
                  <span className="q-state"><Pill color={stateColor(queryState(x))} minWidth={64}>{queryStateWord(queryState(x))}</Pill></span>
                  <span className="ins-cut mono">{x.hash}</span>
                  <span className="muted" title={text('Observers', 'Наблюдатели')}>{x.observers}</span>
                  <span className="muted mono">{x.updatedAt ? formatTime(x.updatedAt, false) : '—'}</span>
                </div>
              )}
            />
          )}
        </div>
        <PaneDivider {...pane} side="right" />
        <div className="pane" style={{ width: pane.width }}>
          {current ? <QueryDetail store={store} query={current} connected={connected} /> : <EmptyState small title={text('Select a query', 'Выберите запрос')} />}
        </div>
      </div>
    </div>
  );
}

function QueryDetail({ store, query, connected }: { store: DeviceStore; query: QueryInfo; connected: boolean }) {
  const act = (action: string) => store.queryAction(action, query.hash);
  return (
    <div className="ins-detail">
      <div className="mono bold break-any">{query.hash}</div>
      <div className="muted">{`${queryStatusWord(query.status)} · ${fetchStatusWord(query.fetchStatus)} · ${query.observers} ${text('observers', ruPlural(query.observers, 'наблюдатель', 'наблюдателя', 'наблюдателей'))}`}</div>
      <div className="ins-buttons">
        <button className="btn primary" disabled={!connected} onClick={() => act('invalidate')}>{text('Invalidate', 'Инвалидировать')}</button>
        <button className="btn" disabled={!connected} onClick={() => act('refetch')}>{text('Refetch', 'Перезапросить')}</button>
        <button className="btn" disabled={!connected} onClick={() => act('reset')}>{text('Reset', 'Сбросить')}</button>
        <button className="btn danger" disabled={!connected} onClick={() => act('remove')}>{text('Remove', 'Удалить')}</button>
      </div>
      {query.error && <div className="error-card mono">{query.error}</div>}
      <div className="ins-label">{text('Key', 'Ключ')}</div>
      <JsonTree label="queryKey" value={query.key} />
      <div className="ins-detail-head">
        <span className="ins-label">{text('Data', 'Данные')}</span>
        <CopyButton value={() => exactJsonText(query.data, 2)} />
      </div>
      <JsonTree label="data" value={query.data} />
    </div>
  );
}

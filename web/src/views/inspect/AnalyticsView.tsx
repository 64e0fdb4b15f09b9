import { useMemo, useState } from 'react';
import { formatTime } from '../../format/display';
import { text } from '../../i18n/text';
import type { AnalyticsEntry } from '../../protocol/types';
import { copyText } from '../../store/bridges';
import { contextMenuAt } from '../../ui/ContextMenu';
import { JsonTree } from '../../ui/JsonTree';
import { PaneDivider, usePaneWidth } from '../../ui/PaneDivider';
import { EmptyState, FilterBar, Pill } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { VirtualList } from '../../ui/VirtualList';
import { analyticsKindWord } from './stateWords';
import { analyticsKindColor, providerColor, providerList, shownAnalytics } from './trackedLogic';

const compact = (v: unknown) => JSON.stringify(v) ?? 'null';

export function AnalyticsView() {
  const store = useDeviceStore();
  const [search, setSearch] = useState('');
  const [provider, setProvider] = useState<string | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const pane = usePaneWidth(360, 260);
  const { analytics, selectedDevice } = store;
  const events = useMemo(() => analytics.filter((e) => selectedDevice === null || e.device === selectedDevice), [analytics, selectedDevice]);
  const providers = useMemo(() => providerList(events), [events]);
  const list = useMemo(() => shownAnalytics(events, provider, search), [events, provider, search]);
  const current = list.find((e) => e.id === selected);
  const pills = (e: AnalyticsEntry) => (
    <>
      <span className="an-provider"><Pill color={providerColor(providers, e.provider)} minWidth={90}>{e.provider}</Pill></span>
      <span className="an-kind"><Pill color={analyticsKindColor(e.kind)} minWidth={64}>{analyticsKindWord(e.kind)}</Pill></span>
    </>
  );

  if (events.length === 0) {
    return (
      <div className="view analytics-view">
        <EmptyState
          picture="charts"
          title={text('No analytics events yet', 'Событий аналитики пока нет')}
          hint={text(
            "Wrap your SDK: vantrix.wrapAnalytics('Amplitude', amplitude), or send events with vantrix.analytics(provider, name, params).",
            "Оберните свой SDK: vantrix.wrapAnalytics('Amplitude', amplitude) или отправляйте события через vantrix.analytics(provider, name, params).",
          )}
        />
      </div>
    );
  }
  return (
    <div className="view analytics-view">
      <FilterBar value={search} onChange={setSearch} placeholder={text('Filter events and params', 'Фильтр событий и параметров')}>
        <select className="ins-select" style={{ maxWidth: 180 }} value={provider ?? ''} onChange={(e) => setProvider(e.target.value || null)}>
          <option value="">{text('All providers', 'Все провайдеры')}</option>
          {providers.map((p) => <option key={p} value={p}>{p}</option>)}
        </select>
        <span className="muted an-count">{list.length}</span>
      </FilterBar>
      <div className="split">
        <div className="pane grow">
          <VirtualList
            className="an-list"
            items={list}
            keyOf={(e) => e.id}
            estimate={30}
            render={(e) => (
              <div
                className={e.id === selected ? 'ins-row selected' : 'ins-row'}
                onClick={() => setSelected(e.id)}
                onContextMenu={(ev) =>
                  contextMenuAt(ev, [{ label: text('Copy params', 'Копировать параметры'), run: () => void copyText(JSON.stringify(e.params, null, 2) ?? 'null') }])
                }
              >
                <span className="muted mono">{formatTime(e.date)}</span>
                {pills(e)}
                <span className="bold an-name">{e.name}</span>
                <span className="muted ins-cut mono">{e.params === null ? '' : compact(e.params)}</span>
              </div>
            )}
          />
        </div>
        <PaneDivider {...pane} side="right" />
        <div className="pane" style={{ width: pane.width }}>
          {current ? (
            <div className="ins-detail">
              <div className="bold big">{current.name}</div>
              <div className="ins-buttons">{pills(current)}</div>
              <div className="muted mono">{formatTime(current.date, false)}</div>
              <div className="ins-label">{text('Params', 'Параметры')}</div>
              {current.params === null ? <div className="muted">{text('No params', 'Нет параметров')}</div> : <JsonTree label="params" value={current.params} />}
            </div>
          ) : (
            <EmptyState small picture="select" title={text('Select an event', 'Выберите событие')} />
          )}
        </div>
      </div>
    </div>
  );
}

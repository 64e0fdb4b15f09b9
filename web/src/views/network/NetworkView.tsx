import { Download } from 'lucide-react';
import { memo, useMemo, useState } from 'react';
import { appearance } from '../../appearance/appearance';
import { colors, formatTime, methodColor, statusColor, toneOf } from '../../format/display';
import { text } from '../../i18n/text';
import type { RequestEntry } from '../../protocol/types';
import { copyText } from '../../store/bridges';
import type { PageRule } from '../../store/rules';
import { contextMenuAt, type MenuEntry } from '../../ui/ContextMenu';
import { PaneDivider, usePaneWidth } from '../../ui/PaneDivider';
import { EmptyState, FilterBar, Pill, RuleActionPill, Segmented } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { VirtualList } from '../../ui/VirtualList';
import { RuleEditor } from '../rules/RuleEditor';
import {
  bar, curlCommand, DEFAULT_SORT, durationText, filterRequests, isFailed, methodList, nextSort, shortUrl, sizeText,
  sortRequests, statusText, timeline, type Kind, type Sort, type SortKey, type Timeline,
} from './derive';
import { exportHar } from './exportHar';
import { RepeatDialog } from './RepeatDialog';
import { RequestDetail, type EntryActions } from './RequestDetail';
import './network.css';

type Dialog = { kind: 'repeat'; entry: RequestEntry } | { kind: 'rule'; rule: PageRule; formatBody: boolean } | null;

/** The rows' height in network.css. */
const ROW_HEIGHT = 26;

function timeWidth(): number {
  const { showMs, hour12 } = appearance();
  return 64 + (showMs ? 32 : 0) + (hour12 ? 26 : 0);
}

export function NetworkView() {
  const store = useDeviceStore();
  const [search, setSearch] = useState('');
  const [kind, setKind] = useState<Kind>('all');
  const [method, setMethod] = useState<string | null>(null);
  const [sort, setSort] = useState<Sort>(DEFAULT_SORT);
  const [selected, setSelected] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const pane = usePaneWidth(460, 320);

  const { requests, selectedDevice } = store;
  const methods = useMemo(() => methodList(requests), [requests]);
  const shown = useMemo(
    () =>
      sortRequests(
        filterRequests(requests, { shown: (d) => selectedDevice === null || selectedDevice === d, method, kind, search }),
        sort,
      ),
    [requests, selectedDevice, method, kind, search, sort],
  );
  const line = useMemo(() => timeline(shown), [shown]);
  const entry = selected === null ? undefined : requests.find((r) => r.id === selected);

  const actions: EntryActions = {
    repeat: (r) => void store.repeatRequest(r),
    edit: (r) => setDialog({ kind: 'repeat', entry: r }),
    mock: (r) => setDialog({ kind: 'rule', rule: store.mockRule(r), formatBody: true }),
    breakpoint: (r) => setDialog({ kind: 'rule', rule: store.breakpointRule(r), formatBody: false }),
  };
  const menu = (r: RequestEntry): MenuEntry[] => [
    { label: text('Copy URL', 'Копировать URL'), run: () => void copyText(r.url) },
    { label: text('Copy as cURL', 'Копировать как cURL'), run: () => void copyText(curlCommand(r)), disabled: r.bodyDropped },
    { label: text('Copy response', 'Копировать ответ'), run: () => void copyText(r.responseBody) },
    'separator',
    { label: text('Repeat', 'Повторить'), run: () => actions.repeat(r), disabled: r.bodyDropped },
    { label: text('Edit and repeat…', 'Изменить и повторить…'), run: () => actions.edit(r), disabled: r.bodyDropped },
    'separator',
    { label: text('Mock this response…', 'Подменить этот ответ…'), run: () => actions.mock(r) },
    { label: text('Add breakpoint…', 'Добавить точку останова…'), run: () => actions.breakpoint(r) },
    'separator',
    { label: text('Export HAR…', 'Экспорт HAR…'), run: () => void exportHar(store, shown) },
  ];

  // Rows are reused for whatever entry comes to their place, so the entry is the one the row
  // shows when the event comes, found by the row's data-id.
  const shownEntry = (e: React.MouseEvent): RequestEntry | undefined => {
    const id = (e.target as Element).closest<HTMLElement>('.net-row[data-id]')?.dataset.id;
    return id === undefined ? undefined : shown.find((r) => r.id === id);
  };
  const onRowClick = (e: React.MouseEvent) => {
    const r = shownEntry(e);
    if (r) setSelected(r.id);
  };
  const onRowMenu = (e: React.MouseEvent) => {
    const r = shownEntry(e);
    if (!r) return;
    setSelected(r.id);
    contextMenuAt(e, menu(r));
  };

  const head = (key: SortKey | null, label: string, align?: 'right') => {
    const mark = key && sort.key === key ? (sort.asc ? ' ↑' : ' ↓') : '';
    return (
      <button
        className={key ? 'net-head sortable' : 'net-head'}
        style={align ? { justifyContent: 'flex-end' } : undefined}
        disabled={!key}
        onClick={key ? () => setSort((s) => nextSort(s, key)) : undefined}
        title={label}
      >
        <span className="net-head-label">{label + mark}</span>
      </button>
    );
  };

  return (
    <div className="view network-view">
      <FilterBar value={search} onChange={setSearch} placeholder={text('Filter by URL, status, operation', 'Фильтр по URL, статусу, операции')}>
        <Segmented
          value={kind}
          onChange={setKind}
          options={[
            { value: 'all', label: text('All', 'Все') },
            { value: 'errors', label: text('Errors', 'Ошибки') },
            { value: 'rules', label: text('Rules', 'Правила') },
            { value: 'graphql', label: 'GraphQL' },
          ]}
        />
        <select className="net-method" value={method ?? ''} onChange={(e) => setMethod(e.target.value || null)}>
          <option value="">{text('Method', 'Метод')}</option>
          {methods.map((m) => (
            <option key={m} value={m}>{m}</option>
          ))}
        </select>
        <span className="spacer" />
        <button className="btn" title="Ctrl+Shift+E" disabled={shown.length === 0} onClick={() => void exportHar(store, shown)}>
          <Download size={13} /> HAR
        </button>
      </FilterBar>
      <div className="split">
        {/* The columns come from network.css, not from each row: an inline grid is parsed for every new row. */}
        <div className={entry ? 'net-table' : 'net-table with-timeline'} style={{ '--net-time': `${timeWidth()}px` } as React.CSSProperties}>
          <div className="net-row net-heads">
            {head('time', text('Time', 'Время'))}
            {head('status', text('Status', 'Статус'))}
            {head(null, text('Method', 'Метод'))}
            {head(null, 'URL')}
            {head('duration', text('Duration', 'Длит.'), 'right')}
            {head('size', text('Size', 'Размер'), 'right')}
            {!entry && head(null, text('Timeline', 'Шкала'))}
          </div>
          {shown.length === 0 ? (
            requests.length > 0 ? (
              <EmptyState picture="search" title={text('Nothing matches the filter', 'Ничего не подходит под фильтр')} />
            ) : (
              <EmptyState picture="network" title={text('No requests yet', 'Запросов пока нет')} />
            )
          ) : (
            <VirtualList
              className="net-list"
              onClick={onRowClick}
              onContextMenu={onRowMenu}
              items={shown}
              keyOf={(r) => r.id}
              rowHeight={ROW_HEIGHT}
              render={(r) => <RequestRow entry={r} selected={r.id === selected} line={entry ? null : line} />}
            />
          )}
        </div>
        {entry && (
          <>
            <PaneDivider width={pane.width} setWidth={pane.setWidth} min={pane.min} side="right" />
            <div className="pane net-detail-pane" style={{ width: pane.width }}>
              <RequestDetail entry={entry} actions={actions} />
            </div>
          </>
        )}
      </div>
      {dialog?.kind === 'repeat' && <RepeatDialog store={store} entry={dialog.entry} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'rule' && <RuleEditor store={store} rule={dialog.rule} formatBody={dialog.formatBody} onClose={() => setDialog(null)} />}
    </div>
  );
}

const RequestRow = memo(function RequestRow({ entry: r, selected, line }: { entry: RequestEntry; selected: boolean; line: Timeline | null }) {
  const failed = isFailed(r);
  // Classes rather than inline colours: a flood of requests redraws dozens of rows a frame.
  const tone = toneOf(r.done ? statusColor(r.status, failed) : colors.gray);
  const b = line ? bar(r, line) : null;
  // Each cell is one element where it can be: a new row costs its elements' style and layout.
  const url = (
    <span className={failed ? 'net-short tone tone-red' : 'net-short'} title={r.rule === undefined && r.operation === undefined ? r.url : undefined}>
      {shortUrl(r.url)}
    </span>
  );
  return (
    <div className={selected ? 'net-row selected' : 'net-row'} data-id={r.id}>
      <span className="net-time">{formatTime(r.started)}</span>
      <Pill tone={tone}>{statusText(r)}</Pill>
      <span className={`net-method-cell tone tone-${toneOf(methodColor(r.method))}`}>{r.method}</span>
      {r.rule === undefined && r.operation === undefined ? (
        url
      ) : (
        <span className="net-url" title={r.url}>
          {r.rule !== undefined && <RuleActionPill action={r.rule} />}
          {r.operation !== undefined && <Pill tone="purple">{r.operation}</Pill>}
          {url}
        </span>
      )}
      <span className="net-num">{durationText(r.durationMs)}</span>
      <span className="net-num">{sizeText(r.size)}</span>
      {b && <span className={`net-bar tone-${tone}`} style={{ marginLeft: `${b.left * 100}%`, width: `${b.width * 100}%` }} />}
    </div>
  );
});


import { useMemo, useState } from 'react';
import { colors, formatTime } from '../../format/display';
import { searchJson, valueSummary } from '../../format/json';
import { text } from '../../i18n/text';
import type { ActionEntry } from '../../protocol/types';
import type { DeviceStore } from '../../store/deviceStore';
import { FindInJsonList, JsonTree } from '../../ui/JsonTree';
import { PaneDivider, usePaneWidth } from '../../ui/PaneDivider';
import { CodeEditor, EmptyState, FilterBar, Pill, Segmented } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { VirtualList } from '../../ui/VirtualList';
import { RefreshButton, useFocus } from './common';
import { codeUnitCompare } from './inspectLogic';

type Page = 'state' | 'actions';

export function StateView() {
  const store = useDeviceStore();
  const [page, setPage] = useState<Page>('state');
  const { connected } = useFocus(store);
  return (
    <div className="view state-view">
      <div className="filter-bar">
        <Segmented
          value={page}
          onChange={setPage}
          options={[
            { value: 'state', label: text('State', 'Состояние') },
            { value: 'actions', label: text('Actions', 'Действия') },
          ]}
        />
        <span className="spacer" />
        <RefreshButton label disabled={!connected} onClick={() => store.refreshState()} />
      </div>
      {page === 'state' ? <StatePage store={store} /> : <ActionsPage store={store} />}
    </div>
  );
}

function StatePage({ store }: { store: DeviceStore }) {
  const [search, setSearch] = useState('');
  const { device } = useFocus(store);
  const states = device ? store.states.get(device.id) : undefined;
  const names = states ? [...states.keys()].sort(codeUnitCompare) : [];
  const all = useMemo(() => {
    const o: Record<string, unknown> = Object.create(null);
    if (states) for (const [k, v] of states) o[k] = v;
    return o;
  }, [states]);
  if (names.length === 0) {
    return (
      <EmptyState
        picture="state"
        title={text('No state yet', 'Состояния пока нет')}
        hint={text(
          'Connect Redux or Zustand: vantrix.redux(store) or vantrix.zustand("name", useStore).',
          'Подключите Redux или Zustand: vantrix.redux(store) или vantrix.zustand("name", useStore).',
        )}
      />
    );
  }
  return (
    <>
      <FilterBar value={search} onChange={setSearch} placeholder={text('Find key or value', 'Найти ключ или значение')}>
        {search && <span className="muted find-count">{searchJson(all, search, 300).length}</span>}
      </FilterBar>
      <div className="ins-scroll">
        {search ? (
          <FindInJsonList value={all} query={search} />
        ) : (
          names.map((n) => <JsonTree key={n} label={n} value={states!.get(n)} plain />)
        )}
      </div>
    </>
  );
}

function ActionsPage({ store }: { store: DeviceStore }) {
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<number | null>(null);
  const pane = usePaneWidth(360, 240);
  const { actions, selectedDevice } = store;
  const list = useMemo(() => {
    const q = search.toLowerCase();
    const out: ActionEntry[] = [];
    for (let i = actions.length - 1; i >= 0; i--) {
      const a = actions[i];
      if ((selectedDevice === null || a.device === selectedDevice) && a.type.toLowerCase().includes(q)) out.push(a);
    }
    return out;
  }, [actions, selectedDevice, search]);
  const current = list.find((a) => a.id === selected);
  return (
    <>
      <FilterBar value={search} onChange={setSearch} placeholder={text('Filter by action type', 'Фильтр по типу действия')} />
      <div className="split">
        <div className="pane" style={{ width: pane.width }}>
          {list.length === 0 ? (
            <EmptyState small title={text('No actions yet', 'Действий пока нет')} />
          ) : (
            <VirtualList
              className="action-list"
              items={list}
              keyOf={(a) => a.id}
              estimate={44}
              render={(a) => (
                <div className={a.id === selected ? 'ins-row selected' : 'ins-row'} onClick={() => setSelected(a.id)}>
                  <span className="muted mono">{formatTime(a.date)}</span>
                  <span className="ins-cut mono">{a.type}</span>
                  <span className="muted ins-caption">{a.changes.length}</span>
                </div>
              )}
            />
          )}
          <DispatchForm store={store} />
        </div>
        <PaneDivider {...pane} />
        <div className="pane grow">
          {current ? <ActionDetail action={current} /> : <EmptyState small picture="select" title={text('Select an action', 'Выберите действие')} />}
        </div>
      </div>
    </>
  );
}

function ActionDetail({ action }: { action: ActionEntry }) {
  return (
    <div className="ins-detail">
      <div className="ins-detail-head">
        <span className="mono bold">{action.type}</span>
        <Pill color={colors.purple}>{action.store}</Pill>
        <span className="muted">{`${action.ms.toFixed(1)} ms`}</span>
      </div>
      <div className="ins-label">{text('Action', 'Действие')}</div>
      <JsonTree label="action" value={action.action} />
      <div className="ins-label">
        {text('Changes', 'Изменения')}
        {action.truncated ? text(' (truncated)', ' (обрезано)') : ''}
      </div>
      {action.changes.length === 0 ? (
        <div className="muted">{text('State did not change', 'Состояние не изменилось')}</div>
      ) : (
        action.changes.map((c) => (
          <div key={c.id} className="change mono">
            <div className="jt-key">{c.path}</div>
            {'old' in c && <div className="change-old">{`− ${valueSummary(c.old)}`}</div>}
            {!c.removed && 'value' in c && <div className="change-new">{`+ ${valueSummary(c.value)}`}</div>}
          </div>
        ))
      )}
    </div>
  );
}

function DispatchForm({ store }: { store: DeviceStore }) {
  const { device } = useFocus(store);
  const states = device ? store.states.get(device.id) : undefined;
  const names = states ? [...states.keys()].sort(codeUnitCompare) : [];
  const [picked, setPicked] = useState<string | null>(null);
  const [body, setBody] = useState('{\n  "type": ""\n}');
  const [error, setError] = useState('');
  const name = picked !== null && names.includes(picked) ? picked : (names[0] ?? '');
  return (
    <div className="dispatch-form">
      <div className="dispatch-head">
        <span className="ins-label">{text('Dispatch', 'Отправить действие')}</span>
        <select className="ins-select" style={{ width: 140 }} value={name} onChange={(e) => setPicked(e.target.value)}>
          {names.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      </div>
      <CodeEditor value={body} onChange={setBody} rows={5} />
      {error && <div className="form-error">{error}</div>}
      <button className="btn primary" disabled={!name} onClick={() => setError(store.dispatch(name, body) ?? '')}>
        {text('Dispatch', 'Отправить')}
      </button>
    </div>
  );
}

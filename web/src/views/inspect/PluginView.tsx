import { Trash2 } from 'lucide-react';
import { useMemo, useState, type CSSProperties } from 'react';
import { formatTime } from '../../format/display';
import { isObj, valueSummary } from '../../format/json';
import { text } from '../../i18n/text';
import type { PluginInfo, PluginRow } from '../../protocol/types';
import { JsonTree } from '../../ui/JsonTree';
import { PaneDivider, usePaneWidth } from '../../ui/PaneDivider';
import { EmptyState, FilterBar } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { VirtualList } from '../../ui/VirtualList';
import { PLUGIN_ROWS_SHOWN, pluginColumns, pluginRows } from './inspectLogic';

function cell(row: unknown, column: string): string {
  if (!isObj(row) || !Object.prototype.hasOwnProperty.call(row, column)) return '';
  const v = row[column];
  return typeof v === 'string' ? v : valueSummary(v);
}

// A table narrower than its columns scrolls sideways, header and rows together.
const TIME_COLUMN = 108;
const COLUMN_MIN = 80;

export function PluginView({ plugin }: { plugin: PluginInfo }) {
  const store = useDeviceStore();
  const [search, setSearch] = useState('');
  const [args, setArgs] = useState<ReadonlyMap<string, string>>(() => new Map());
  const [selected, setSelected] = useState<number | null>(null);
  const pane = usePaneWidth(380, 240);
  const shown = store.devices.filter((d) => store.matches(d.id));
  const { pluginEvents, pluginData } = store;
  const rows = useMemo(
    () => pluginRows(shown.map((d) => pluginEvents.get(d.id)?.get(plugin.id) ?? []), search),
    // `shown` follows the devices and the selection.
    [pluginEvents, store.devices, store.selectedDevice, plugin.id, search],
  );
  const columns = pluginColumns(plugin.columns, rows);
  const data = shown.filter((d) => pluginData.get(d.id)?.has(plugin.id));
  const current = rows.find((r) => r.id === selected);
  const shownColumns = Math.max(columns.length, 1);
  const grid = `${TIME_COLUMN}px repeat(${shownColumns}, minmax(${COLUMN_MIN}px, 1fr))`;

  let body;
  if (rows.length === 0 && data.length === 0) body = <EmptyState picture="plugin" title={text('No data from the plugin yet', 'От плагина пока нет данных')} />;
  else if (rows.length === 0) {
    body = (
      <div className="ins-scroll">
        {data.map((d) => <JsonTree key={d.id} label={plugin.title} value={pluginData.get(d.id)!.get(plugin.id)} plain />)}
      </div>
    );
  } else {
    body = (
      <div className="split">
        <div className="pane grow plugin-table" style={{ '--table-min': `${TIME_COLUMN + shownColumns * COLUMN_MIN}px` } as CSSProperties}>
          <div className="thead grid" style={{ gridTemplateColumns: grid }}>
            <span className="th">{text('Time', 'Время')}</span>
            {columns.map((c) => <span key={c} className="th ins-cut">{c}</span>)}
          </div>
          <VirtualList<PluginRow>
            items={rows.slice(-PLUGIN_ROWS_SHOWN)}
            keyOf={(r) => r.id}
            estimate={28}
            render={(r) => (
              <div className={r.id === selected ? 'trow grid selected' : 'trow grid'} style={{ gridTemplateColumns: grid }} onClick={() => setSelected(r.id)}>
                <span className="td muted mono">{formatTime(r.date)}</span>
                {columns.map((c) => <span key={c} className="td ins-cut">{cell(r.row, c)}</span>)}
              </div>
            )}
          />
        </div>
        {current && (
          <>
            <PaneDivider {...pane} side="right" />
            <div className="pane ins-scroll" style={{ width: pane.width }}>
              <JsonTree label="row" value={current.row} />
            </div>
          </>
        )}
      </div>
    );
  }

  return (
    <div className="view plugin-view">
      <FilterBar value={search} onChange={setSearch} placeholder={text('Filter', 'Фильтр')}>
        {plugin.actions.map((a) => (
          <span key={a.name} className="ins-buttons">
            {a.needsArg && (
              <input
                className="ins-input"
                style={{ width: 140 }}
                placeholder={text('argument', 'аргумент')}
                value={args.get(a.name) ?? ''}
                onChange={(e) => setArgs(new Map(args).set(a.name, e.target.value))}
              />
            )}
            <button className="btn" onClick={() => store.runPlugin(plugin.id, a.name, a.needsArg ? (args.get(a.name) ?? '') : '')}>{a.title}</button>
          </span>
        ))}
        <span className="spacer" />
        <button className="icon-btn" title={text('Clear', 'Очистить')} onClick={() => store.clearPlugin(plugin.id)}>
          <Trash2 size={14} />
        </button>
      </FilterBar>
      {body}
    </div>
  );
}

import { memo, useCallback, useMemo, useState, type CSSProperties } from 'react';
import { colors, formatTime, levelColor } from '../format/display';
import { text } from '../i18n/text';
import type { LogEntry } from '../protocol/types';
import { copyText } from '../store/bridges';
import { contextMenuAt } from '../ui/ContextMenu';
import { LongText, rowText } from '../ui/LongText';
import { EmptyState, FilterBar, Pill, Segmented } from '../ui/pieces';
import { useAppearance, useDeviceStore } from '../ui/useStore';
import { VirtualList } from '../ui/VirtualList';
import { followToken, shownLogs, type LevelFilter, type SourceFilter } from './logFilter';

const ERROR_SHOWN = 60;

/** The time column fits the longest time of the clock format, a two-digit hour's. */
function timeColumn(): CSSProperties {
  return { '--log-time-w': `${formatTime(new Date(2000, 0, 1, 10).getTime()).length}ch` } as CSSProperties;
}

export function LogsView() {
  const store = useDeviceStore();
  const { hour12, showMs } = useAppearance();
  const clock = `${hour12}:${showMs}`;
  const [search, setSearch] = useState('');
  const [level, setLevel] = useState<LevelFilter>('all');
  const [source, setSource] = useState<SourceFilter>('all');
  const [follow, setFollow] = useState(true);
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(() => new Set());

  const { logs, selectedDevice } = store;
  const lines = useMemo(
    () => shownLogs(logs, (d) => selectedDevice === null || selectedDevice === d, level, source, search),
    [logs, selectedDevice, level, source, search],
  );

  const focus = store.focusDevice();
  const native = focus ? store.nativeLogs.get(focus.id) : undefined;
  const nativeError = native?.error ?? '';
  const toggle = useCallback(
    (id: number) =>
      setExpanded((prev) => {
        const next = new Set(prev);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );
  const endToken = followToken(lines, follow);

  return (
    <div className="view logs-view" style={timeColumn()}>
      <FilterBar value={search} onChange={setSearch} placeholder={text('Filter logs', 'Фильтр логов')}>
        <Segmented
          value={level}
          onChange={setLevel}
          options={[
            { value: 'all', label: text('All', 'Все') },
            { value: 'warnings', label: text('Warnings', 'Предупреждения') },
            { value: 'errors', label: text('Errors', 'Ошибки') },
          ]}
        />
        <Segmented
          value={source}
          onChange={setSource}
          options={[
            { value: 'all', label: text('All sources', 'Все источники') },
            { value: 'js', label: 'JS' },
            { value: 'native', label: text('Native', 'Нативные') },
          ]}
        />
        <label
          className="check"
          title={nativeError || text('OSLog on iOS 15+, logcat on Android. Needs the native module.', 'OSLog на iOS 15+, logcat на Android. Нужен нативный модуль.')}
        >
          <input
            type="checkbox"
            checked={native?.running === true}
            disabled={!focus?.connected}
            onChange={(e) => store.toggleNativeLogs(e.target.checked)}
          />
          {text('Native logs', 'Нативные логи')}
        </label>
        {nativeError && (
          <span className="native-error" title={nativeError}>
            {nativeError.slice(0, ERROR_SHOWN)}
          </span>
        )}
        <span className="spacer" />
        <label className="check">
          <input type="checkbox" checked={follow} onChange={(e) => setFollow(e.target.checked)} />
          {text('Follow', 'Автопрокрутка')}
        </label>
      </FilterBar>
      {lines.length === 0 ? (
        <EmptyState picture="logs" title={text('No logs yet', 'Логов пока нет')} />
      ) : (
        <VirtualList
          className="log-list"
          items={lines}
          keyOf={(l) => l.id}
          estimate={22}
          endToken={endToken}
          render={(l) => <LogLine line={l} open={expanded.has(l.id)} toggle={toggle} clock={clock} />}
        />
      )}
    </div>
  );
}

/** `clock` names the time format, so that a change of it draws the lines anew. */
const LogLine = memo(function LogLine({ line, open, toggle }: { line: LogEntry; open: boolean; toggle: (id: number) => void; clock: string }) {
  const level = line.level.toUpperCase();
  return (
    <div
      className={line.level === 'error' ? 'log-line error' : 'log-line'}
      data-level={line.level}
      onDoubleClick={() => toggle(line.id)}
      onContextMenu={(e) =>
        contextMenuAt(e, [
          { label: text('Copy', 'Копировать'), run: () => void copyText(line.message) },
          { label: open ? text('Collapse', 'Свернуть') : text('Expand', 'Развернуть'), run: () => toggle(line.id) },
        ])
      }
    >
      <span className="log-time">{formatTime(line.date)}</span>
      <span className="log-level">
        <Pill color={levelColor(line.level)} minWidth={44} title={level}>{level}</Pill>
      </span>
      <span className="log-native" title={line.source === 'native' ? text('Native log', 'Нативный лог') : undefined} style={{ color: colors.gray }}>
        {line.source === 'native' ? 'N' : ''}
      </span>
      <span className={open ? 'log-message open' : 'log-message'}>{open ? <LongText text={line.message} /> : rowText(line.message)}</span>
    </div>
  );
});

import { useMemo, useState } from 'react';
import { colors, formatTime } from '../format/display';
import { text } from '../i18n/text';
import type { ErrorEntry } from '../protocol/types';
import { LongText, rowText } from '../ui/LongText';
import { PaneDivider, usePaneWidth } from '../ui/PaneDivider';
import { CopyButton, EmptyState, FilterBar, Pill } from '../ui/pieces';
import { useDeviceStore } from '../ui/useStore';
import { VirtualList } from '../ui/VirtualList';
import { errorCopyText, shownErrors } from './logFilter';

const KINDS: Record<string, [string, string]> = {
  fatal: ['FATAL', colors.red],
  promise: ['PROMISE', colors.orange],
  crash: ['CRASH', colors.red],
};

function kindPill(kind: string) {
  const [label, color] = Object.prototype.hasOwnProperty.call(KINDS, kind) ? KINDS[kind] : ['ERROR', colors.pink];
  return <Pill color={color}>{label}</Pill>;
}

export function ErrorsView() {
  const store = useDeviceStore();
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<number | null>(null);
  const pane = usePaneWidth(380, 260);
  const { errors, selectedDevice } = store;
  const list = useMemo(
    () => shownErrors(errors, (d) => selectedDevice === null || selectedDevice === d, search),
    [errors, selectedDevice, search],
  );
  const current = list.find((e) => e.id === selected);

  return (
    <div className="view errors-view">
      <FilterBar value={search} onChange={setSearch} placeholder={text('Filter errors', 'Фильтр ошибок')} />
      {list.length === 0 ? (
        <EmptyState picture="errors" title={text('No uncaught errors', 'Неперехваченных ошибок нет')} />
      ) : (
        <div className="split">
          <div className="pane" style={{ width: pane.width }}>
            <VirtualList
              className="error-list"
              items={list}
              keyOf={(e) => e.id}
              estimate={52}
              render={(e) => (
                <div className={e.id === selected ? 'error-row selected' : 'error-row'} onClick={() => setSelected(e.id)}>
                  <div className="error-row-head">
                    {kindPill(e.kind)}
                    <span className="muted mono">{formatTime(e.date)}</span>
                  </div>
                  <div className="error-row-text">{rowText(`${e.name}: ${rowText(e.message)}`)}</div>
                </div>
              )}
            />
          </div>
          <PaneDivider {...pane} />
          <div className="pane grow">{current ? <ErrorDetail error={current} /> : <EmptyState small picture="select" title={text('Select an error', 'Выберите ошибку')} />}</div>
        </div>
      )}
    </div>
  );
}

function ErrorDetail({ error }: { error: ErrorEntry }) {
  return (
    <div className="error-detail">
      <div className="error-name">{error.name}</div>
      <div className="error-message selectable">
        <LongText text={error.message} />
      </div>
      <div className="divider" />
      {error.stack ? (
        <pre className="error-stack selectable">
          <LongText text={error.stack} />
        </pre>
      ) : (
        <div className="muted">{text('No stack', 'Нет стека вызовов')}</div>
      )}
      <div className="error-actions">
        <CopyButton primary value={() => errorCopyText(error)} />
      </div>
    </div>
  );
}

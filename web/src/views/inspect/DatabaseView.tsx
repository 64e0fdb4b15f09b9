import { Database, Play, Table } from 'lucide-react';
import { useState } from 'react';
import { cellText, colors } from '../../format/display';
import { ExactInt, exactJsonText } from '../../format/exactJson';
import { ruPlural, text } from '../../i18n/text';
import type { DbResult } from '../../protocol/types';
import { copyText } from '../../store/bridges';
import { contextMenuAt } from '../../ui/ContextMenu';
import { PaneDivider, usePaneWidth } from '../../ui/PaneDivider';
import { CodeEditor, EmptyState, Pill } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { RefreshButton, useFocus, useRefreshOnFocus } from './common';
import { pushHistory } from './inspectLogic';
import { QUERY_HISTORY, tableQuery } from './trackedLogic';

export function DatabaseView() {
  const store = useDeviceStore();
  const { device, connected } = useFocus(store);
  useRefreshOnFocus(store, () => store.refreshDatabases());
  const [picked, setPicked] = useState<string | null>(null);
  const [sql, setSql] = useState('');
  const [history, setHistory] = useState<string[]>([]);
  const [shown, setShown] = useState<string | null>(null);
  const pane = usePaneWidth(240, 180);
  const list = device ? store.databases.get(device.id) : undefined;

  if (!list || list.length === 0) {
    return (
      <div className="view db-view">
        <EmptyState
          picture="database"
          title={text('No databases', 'Нет баз данных')}
          hint={text(
            'Call vantrix.trackSQLite(name, db), trackWatermelonDB(database), trackRealm(realm) or trackDatabase(name, adapter) in the app.',
            'Вызовите в приложении vantrix.trackSQLite(name, db), trackWatermelonDB(database), trackRealm(realm) или trackDatabase(name, adapter).',
          )}
        />
      </div>
    );
  }
  const db = list.find((d) => d.name === picked) ?? list[0];
  const run = (query: string) => {
    if (!query.trim()) return;
    setSql(query);
    setShown(store.query(db.name, query));
    setHistory((h) => pushHistory(h, query, QUERY_HISTORY));
  };
  const result = shown !== null ? store.dbResults.get(shown) : undefined;

  return (
    <div className="view db-view">
      <div className="split">
        <div className="pane ins-scroll" style={{ width: pane.width }}>
          <div className="ins-detail-head">
            <span className="ins-label">{text('Databases', 'Базы данных')}</span>
            <span className="spacer" />
            <RefreshButton disabled={!connected} onClick={() => store.refreshDatabases()} />
          </div>
          {list.map((d) => (
            <div key={d.name}>
              <div className={d === db ? 'ins-row selected db-item' : 'ins-row db-item'} onClick={() => setPicked(d.name)}>
                <Database size={13} />
                <span className="ins-cut">{d.name}</span>
                <Pill color={colors.gray}>{d.kind}</Pill>
              </div>
              {d === db && (
                <>
                  {d.error && <div className="form-error db-error">{d.error}</div>}
                  {d.tables.map((t) => (
                    <div key={t} className="ins-row db-table" style={{ paddingLeft: 28 }} onClick={() => run(tableQuery(d.kind, t))}>
                      <Table size={12} />
                      <span className="ins-cut">{t}</span>
                    </div>
                  ))}
                </>
              )}
            </div>
          ))}
          {history.length > 0 && (
            <>
              <div className="ins-label">{text('History', 'История')}</div>
              {history.map((h) => (
                <div key={h} className="ins-row db-history mono" onClick={() => setSql(h)} onDoubleClick={() => run(h)}>
                  {h}
                </div>
              ))}
            </>
          )}
        </div>
        <PaneDivider {...pane} />
        <div className="pane grow db-main">
          <div
            className="db-editor"
            onKeyDown={(e) => {
              if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                run(sql);
              }
            }}
          >
            <CodeEditor value={sql} onChange={setSql} rows={4} />
          </div>
          <div className="ins-buttons db-run">
            <button className="btn primary" disabled={!connected || !sql.trim()} onClick={() => run(sql)}>
              <Play size={13} />
              {text('Run', 'Выполнить')}
            </button>
            <span className="muted small">Ctrl+Enter</span>
            {db.kind === 'realm' && <span className="muted small">{text('Realm: Type where <filter>', 'Realm: Type where <фильтр>')}</span>}
            {result && result.ms >= 0 && !result.error && (
              <span className="muted small db-summary">
                {text(`${result.total} rows · ${result.ms} ms`, `${result.total} ${ruPlural(result.total, 'строка', 'строки', 'строк')} · ${result.ms} мс`)}
                {result.truncated ? text(' · first 1000 shown', ' · показаны первые 1000') : ''}
              </span>
            )}
          </div>
          <ResultArea result={result} />
        </div>
      </div>
    </div>
  );
}

function ResultArea({ result }: { result: DbResult | undefined }) {
  if (!result) return <EmptyState small picture="select" title={text('Pick a table or write a query', 'Выберите таблицу или напишите запрос')} />;
  if (result.ms < 0) return <div className="muted db-note">{text('Running…', 'Выполняется…')}</div>;
  if (result.error) return <div className="error-card mono">{result.error}</div>;
  if (result.columns.length === 0) return <div className="muted db-note">{text('No rows', 'Нет строк')}</div>;
  const rowJson = (row: unknown[]) => {
    const o: Record<string, unknown> = Object.create(null);
    result.columns.forEach((c, i) => (o[c] = row[i] ?? null));
    return exactJsonText(o, 2);
  };
  return (
    <div className="db-result">
      <table className="db-table-grid">
        <thead>
          <tr>{result.columns.map((c, i) => <th key={i}>{c}</th>)}</tr>
        </thead>
        <tbody>
          {result.rows.map((row, r) => (
            <tr key={r}>
              {result.columns.map((_, i) => {
                const v = row[i] ?? null;
                const t = cellText(v);
                const color = v === null ? colors.gray : typeof v === 'number' || v instanceof ExactInt ? colors.peach : undefined;
                return (
                  <td
                    key={i}
                    title={t}
                    style={{ color }}
                    onContextMenu={(e) =>
                      contextMenuAt(e, [
                        { label: text('Copy value', 'Копировать значение'), run: () => void copyText(t) },
                        { label: text('Copy row as JSON', 'Копировать строку как JSON'), run: () => void copyText(rowJson(row)) },
                      ])
                    }
                  >
                    {t}
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

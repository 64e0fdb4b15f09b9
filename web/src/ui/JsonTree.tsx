import { useState } from 'react';
import { ExactInt } from '../format/exactJson';
import { displayValue, searchJson, valueSummary } from '../format/json';
import { text } from '../i18n/text';
import { copyText } from '../store/bridges';
import { contextMenuAt } from './ContextMenu';
import { jsonRows } from './jsonRows';

function scalarClass(v: unknown): string {
  if (typeof v === 'string') return 'jt-string';
  if (typeof v === 'number' || v instanceof ExactInt) return 'jt-number';
  return 'jt-bool';
}

export function JsonTree({ label, value, plain }: { label: string; value: unknown; plain?: boolean }) {
  const [open, setOpen] = useState<ReadonlySet<string>>(() => new Set(['']));
  const rows = jsonRows(label, value, open);
  const toggle = (path: string) =>
    setOpen((prev) => {
      const next = new Set(prev);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  return (
    <div className={plain ? 'json-tree plain' : 'json-tree'}>
      {rows.map((r) =>
        r.kind === 'more' ? (
          <div key={r.path} className="jt-row jt-more" style={{ paddingLeft: r.depth * 14 + 4 + 18 }}>
            {`… ${r.left}`}
          </div>
        ) : (
          <div
            key={r.path}
            className={r.container ? 'jt-row jt-container' : 'jt-row'}
            style={{ paddingLeft: r.depth * 14 + 4 }}
            onClick={r.container ? () => toggle(r.path) : undefined}
            onContextMenu={(e) =>
              contextMenuAt(e, [
                { label: text('Copy value', 'Копировать значение'), run: () => void copyText(displayValue(r.value)) },
                { label: text('Copy key', 'Копировать ключ'), run: () => void copyText(r.label) },
              ])
            }
          >
            <span className="jt-toggle">{r.container ? (r.open ? '▾' : '▸') : ''}</span>
            <span className="jt-key">{r.label}:</span>{' '}
            <span className={r.container ? 'jt-summary' : `jt-value ${scalarClass(r.value)}`}>{valueSummary(r.value)}</span>
          </div>
        ),
      )}
    </div>
  );
}

export function FindInJsonList({ value, query }: { value: unknown; query: string }) {
  const matches = searchJson(value, query, 300);
  return (
    <div className="find-json">
      {matches.map((m) => (
        <div key={m.id} className="fj-row">
          <span className="jt-key">{m.path}</span> <span className="fj-text">{m.value}</span>
        </div>
      ))}
    </div>
  );
}

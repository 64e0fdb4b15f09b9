import { useMemo, useState } from 'react';
import { colors, methodColor, statusColor } from '../../format/display';
import { parseJsonText, searchJson } from '../../format/json';
import { text } from '../../i18n/text';
import type { RequestEntry, StringMap } from '../../protocol/types';
import { copyText } from '../../store/bridges';
import { FindInJsonList, JsonTree } from '../../ui/JsonTree';
import { Pill, RuleActionPill, Segmented } from '../../ui/pieces';
import { TextView } from '../../ui/TextView';
import { usePrettyJson } from '../../ui/usePrettyJson';
import { curlCommand, durationText, isFailed, sizeText, statusText } from './derive';

/** What the row menu and the detail pane open. */
export interface EntryActions {
  repeat: (r: RequestEntry) => void;
  edit: (r: RequestEntry) => void;
  mock: (r: RequestEntry) => void;
  breakpoint: (r: RequestEntry) => void;
}

type Page = 'response' | 'request' | 'headers';

export function RequestDetail({ entry: r, actions }: { entry: RequestEntry; actions: EntryActions }) {
  const [page, setPage] = useState<Page>('response');
  const failed = isFailed(r);
  const dropped = r.bodyDropped === true;
  const tip = dropped ? text('The bodies were released to save memory', 'Тела освобождены ради экономии памяти') : undefined;
  return (
    <div className="net-detail">
      <div className="net-detail-head">
        <span className="net-detail-method" style={{ color: methodColor(r.method) }}>{r.method}</span>
        <Pill color={r.done ? statusColor(r.status, failed) : colors.gray}>{statusText(r)}</Pill>
        {r.rule !== undefined && <RuleActionPill action={r.rule} />}
        <span className="muted">{`${durationText(r.durationMs)} · ${sizeText(r.size)}`}</span>
      </div>
      <div className="net-detail-url selectable">{r.url}</div>
      {r.error !== undefined && <div className="net-detail-error selectable">{r.error}</div>}
      <div className="net-detail-buttons">
        <button className="btn" disabled={dropped} title={tip} onClick={() => actions.repeat(r)}>{text('Repeat', 'Повторить')}</button>
        <button className="btn" disabled={dropped} title={tip} onClick={() => actions.edit(r)}>{text('Edit…', 'Изменить…')}</button>
        <button className="btn" onClick={() => actions.mock(r)}>{text('Mock', 'Подменить')}</button>
        <button className="btn" disabled={dropped} title={tip} onClick={() => void copyText(curlCommand(r))}>cURL</button>
      </div>
      <div className="net-detail-pages">
        <Segmented
          value={page}
          onChange={setPage}
          options={[
            { value: 'response', label: text('Response', 'Ответ') },
            { value: 'request', label: text('Request', 'Запрос') },
            { value: 'headers', label: text('Headers', 'Заголовки') },
          ]}
        />
      </div>
      {page === 'headers' ? (
        <div className="net-headers net-detail-page selectable">
          <HeaderList title={text('Request headers', 'Заголовки запроса')} headers={r.requestHeaders} />
          <HeaderList title={text('Response headers', 'Заголовки ответа')} headers={r.responseHeaders} />
        </div>
      ) : (
        <BodyViewer key={`${r.id}/${page}`} body={page === 'response' ? r.responseBody : r.requestBody} dropped={dropped} />
      )}
    </div>
  );
}

function HeaderList({ title, headers }: { title: string; headers: StringMap }) {
  const names = Object.keys(headers).sort((a, b) => a.localeCompare(b));
  return (
    <div className="net-header-block">
      <div className="net-section">{title}</div>
      {names.length === 0 ? <div className="muted">—</div> : names.map((n) => <div key={n} className="net-header-line">{`${n}: ${headers[n]}`}</div>)}
    </div>
  );
}

export function BodyViewer({ body, dropped }: { body: string; dropped?: boolean }) {
  const [mode, setMode] = useState<'tree' | 'text'>('tree');
  const [find, setFind] = useState('');
  // Parsed once per body: a body may be megabytes.
  const json = useMemo(() => parseJsonText(body), [body]);
  const isJson = json !== undefined && json !== null && typeof json === 'object';
  const pretty = usePrettyJson(body, isJson && mode === 'text', json);
  const count = useMemo(() => (isJson && find ? searchJson(json, find, 300).length : 0), [isJson, json, find]);
  if (!body) {
    return (
      <div className="net-body-empty muted">
        {dropped
          ? text('The body was released to keep memory within its budget', 'Тело освобождено, чтобы не превысить бюджет памяти')
          : text('Empty body', 'Пустое тело')}
      </div>
    );
  }
  if (!isJson) return <TextView className="net-body" text={body} />;
  return (
    <div className="net-body-json">
      <div className="net-body-bar">
        <Segmented value={mode} onChange={setMode} options={[{ value: 'tree', label: text('Tree', 'Дерево') }, { value: 'text', label: text('Text', 'Текст') }]} />
        <input className="field" value={find} placeholder={text('Find in JSON', 'Найти в JSON')} spellCheck={false} onChange={(e) => setFind(e.target.value)} />
        {find && <span className="muted">{text(`${count} matches`, `Совпадений: ${count}`)}</span>}
      </div>
      {find ? (
        <div className="net-detail-page"><FindInJsonList value={json} query={find} /></div>
      ) : mode === 'tree' ? (
        <div className="net-detail-page"><JsonTree label="root" value={json} /></div>
      ) : pretty === null ? (
        <div className="net-body-empty muted">{text('Formatting…', 'Форматирование…')}</div>
      ) : (
        <TextView className="net-body" text={pretty} />
      )}
    </div>
  );
}

import { useState } from 'react';
import { colors } from '../../format/display';
import { text } from '../../i18n/text';
import type { BreakEntry } from '../../protocol/types';
import type { BreakEdits } from '../../store/traffic';
import { Modal } from '../../ui/Modal';
import { BodyEditor, CodeEditor, Pill } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';

/** Over every tab while exchanges wait; always the oldest. Escape and the backdrop do nothing. */
export function BreakpointDialog() {
  const store = useDeviceStore();
  // Edits per waiting entry, dropped when it leaves the queue.
  const [edits, setEdits] = useState<ReadonlyMap<string, BreakEdits>>(() => new Map());
  const b = store.breaks[0];
  if (!b) return null;
  const e = edits.get(b.key) ?? {};
  const edit = (change: BreakEdits) => setEdits((m) => new Map(m).set(b.key, { ...(m.get(b.key) ?? {}), ...change }));
  const finish = (run: () => void) => {
    run();
    setEdits((m) => new Map([...m].filter(([k]) => store.breaks.some((x) => x.key === k))));
  };
  const request = b.phase === 'request';
  const waiting = store.breaks.length - 1;
  return (
    <Modal
      width={720}
      title={
        <div className="bp-title">
          <Pill color={colors.orange}>{request ? text('REQUEST', 'ЗАПРОС') : text('RESPONSE', 'ОТВЕТ')}</Pill>
          {text('Breakpoint', 'Точка останова')}
          {waiting > 0 && <span className="muted">{text(`${waiting} more waiting`, `ещё ждут: ${waiting}`)}</span>}
        </div>
      }
      foot={
        <>
          <button className="btn danger" onClick={() => finish(() => store.resume(b, true))}>{text('Abort', 'Прервать')}</button>
          <span className="spacer" />
          {waiting > 0 && <button className="btn" onClick={() => finish(() => store.resumeAll())}>{text('Resume all', 'Продолжить все')}</button>}
          <button className="btn primary" onClick={() => finish(() => store.resume(b, false, e))}>{text('Continue', 'Продолжить')}</button>
        </>
      }
    >
      <BreakFields key={b.key} entry={b} edits={e} edit={edit} />
    </Modal>
  );
}

function BreakFields({ entry: b, edits: e, edit }: { entry: BreakEntry; edits: BreakEdits; edit: (c: BreakEdits) => void }) {
  const request = b.phase === 'request';
  const [status, setStatus] = useState(e.status === undefined ? String(b.status) : String(e.status));
  return (
    <div className="dialog-form" style={{ height: 620 - 130 }}>
      {request ? (
        <div className="form-row">
          <input className="field mono" style={{ width: 96 }} value={e.method ?? b.method} onChange={(ev) => edit({ method: ev.target.value.toUpperCase() })} />
          <input className="field mono grow" value={e.url ?? b.url} spellCheck={false} onChange={(ev) => edit({ url: ev.target.value })} />
        </div>
      ) : (
        <>
          <div className="mono selectable bp-line">{`${b.method} ${b.url}`}</div>
          <label className="form-label">{text('Status', 'Статус')}</label>
          <input
            className="field"
            style={{ width: 100 }}
            value={status}
            onChange={(ev) => {
              setStatus(ev.target.value);
              const n = Number(ev.target.value);
              edit({ status: ev.target.value.trim() === '' || !Number.isFinite(n) || n === 0 ? 200 : n });
            }}
          />
        </>
      )}
      <label className="form-label">{text('Headers', 'Заголовки')}</label>
      <CodeEditor value={e.headers ?? (request ? b.requestHeaders : b.responseHeaders)} onChange={(headers) => edit({ headers })} rows={4} />
      <label className="form-label">{text('Body', 'Тело')}</label>
      <BodyEditor original={request ? b.requestBody : b.responseBody} format={!request} edited={e.body} onChange={(body) => edit({ body })} rows={10} />
    </div>
  );
}

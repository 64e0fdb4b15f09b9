import { useState } from 'react';
import { prettyJsonText } from '../../format/json';
import { text } from '../../i18n/text';
import type { DeviceStore } from '../../store/deviceStore';
import { ruleBody, type PageRule } from '../../store/rules';
import { Modal } from '../../ui/Modal';
import { BodyEditor, CodeEditor, Segmented } from '../../ui/pieces';
import { methodOptions } from '../network/RepeatDialog';
import { ACTIONS, actionLabel, readDelay, readStatus } from './ruleText';

const RULE_METHODS = ['*', 'GET', 'POST', 'PUT', 'PATCH', 'DELETE'];

/**
 * Edits a copy of the rule; nothing changes until Save. `formatBody`: the body
 * editor shows the body formatted, and an untouched editor keeps the body as it is.
 */
export function RuleEditor({ store, rule, formatBody, onClose }: { store: DeviceStore; rule: PageRule; formatBody?: boolean; onClose: () => void }) {
  const [r, setR] = useState(() => ({ ...rule, body: ruleBody(rule.body) }));
  // Until the body is edited the rule keeps its own.
  const [editedBody, setEditedBody] = useState<string | null>(null);
  const editBody = (body: string) => {
    setEditedBody(body);
    set({ body });
  };
  // The number fields keep what is typed; the rule holds its reading.
  const [status, setStatus] = useState(String(rule.status));
  const [delay, setDelay] = useState(String(rule.delayMs));
  const set = (change: Partial<PageRule>) => setR((old) => ({ ...old, ...change }));
  const stored = store.rules.some((x) => x.id === rule.id);
  const canSave = r.url.trim() !== '' || r.method !== '*';
  const save = () => {
    store.saveRule(r);
    onClose();
  };
  return (
    <Modal
      title={stored ? text('Edit rule', 'Изменить правило') : text('New rule', 'Новое правило')}
      width={640}
      onClose={onClose}
      foot={
        <>
          {stored && (
            <button className="btn danger" onClick={() => { store.deleteRule(rule.id); onClose(); }}>
              {text('Delete', 'Удалить')}
            </button>
          )}
          <span className="spacer" />
          <button className="btn" onClick={onClose}>{text('Cancel', 'Отмена')}</button>
          <button className="btn primary" disabled={!canSave} onClick={save}>{text('Save', 'Сохранить')}</button>
        </>
      }
    >
      <div className="dialog-form rule-editor">
        <div className="stretch">
          <Segmented value={r.action} onChange={(action) => set({ action })} options={ACTIONS.map((a) => ({ value: a, label: actionLabel(a) }))} />
        </div>
        <label className="form-label">{text('Name', 'Название')}</label>
        <input className="field" value={r.name} placeholder={text('optional', 'необязательно')} onChange={(e) => set({ name: e.target.value })} />
        <label className="form-label">{text('Request', 'Запрос')}</label>
        <div className="form-row">
          <select className="field" value={r.method} onChange={(e) => set({ method: e.target.value })}>
            {methodOptions(RULE_METHODS, r.method).map((m) => (
              <option key={m} value={m}>{m === '*' ? text('ANY', 'ЛЮБОЙ') : m}</option>
            ))}
          </select>
          <input
            className="field mono grow"
            value={r.url}
            spellCheck={false}
            placeholder="https://api.example.com/users/*"
            onChange={(e) => set({ url: e.target.value })}
          />
        </div>
        <div className="muted form-caption">
          {text('The URL matches if it contains this text. Use * as a wildcard.', 'URL подходит, если содержит этот текст. * заменяет любые символы.')}
        </div>
        {r.action === 'mock' && (
          <>
            <label className="form-label">{text('Status', 'Статус')}</label>
            <input
              className="field"
              style={{ width: 100 }}
              value={status}
              inputMode="numeric"
              onChange={(e) => {
                setStatus(e.target.value);
                set({ status: readStatus(e.target.value) });
              }}
            />
            <label className="form-label">{text('Headers', 'Заголовки')}</label>
            <CodeEditor value={r.headers} onChange={(headers) => set({ headers })} rows={3} />
            <div className="form-label form-row">
              {text('Body', 'Тело')}
              <span className="spacer" />
              <button className="btn small" onClick={() => editBody(prettyJsonText(editedBody ?? r.body))}>{text('Format JSON', 'Форматировать JSON')}</button>
            </div>
            <BodyEditor original={r.body} format={formatBody} edited={editedBody} onChange={editBody} rows={10} />
          </>
        )}
        {r.action === 'delay' && (
          <>
            <label className="form-label">{text('Delay, ms', 'Задержка, мс')}</label>
            <input
              className="field"
              style={{ width: 120 }}
              value={delay}
              inputMode="numeric"
              onChange={(e) => {
                setDelay(e.target.value);
                set({ delayMs: readDelay(e.target.value) });
              }}
            />
          </>
        )}
        {r.action === 'fail' && (
          <>
            <label className="form-label">{text('Error text', 'Текст ошибки')}</label>
            <input className="field" value={r.error} onChange={(e) => set({ error: e.target.value })} />
          </>
        )}
        {r.action === 'breakpoint' && (
          <>
            <label className="form-label">{text('Pause on', 'Останавливать на')}</label>
            <div className="form-row">
              <label className="check">
                <input type="checkbox" checked={r.onRequest} onChange={(e) => set({ onRequest: e.target.checked })} />
                {text('Request', 'Запросе')}
              </label>
              <label className="check">
                <input type="checkbox" checked={r.onResponse} onChange={(e) => set({ onResponse: e.target.checked })} />
                {text('Response', 'Ответе')}
              </label>
            </div>
          </>
        )}
      </div>
    </Modal>
  );
}

import { useState } from 'react';
import { text } from '../../i18n/text';
import type { RequestEntry } from '../../protocol/types';
import { headersToText, headerTextToObject } from '../../protocol/values';
import type { DeviceStore } from '../../store/deviceStore';
import { Modal } from '../../ui/Modal';
import { BodyEditor, CodeEditor } from '../../ui/pieces';

export const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'];

/** The fixed methods, then the entry's own when it is another. */
export function methodOptions(fixed: readonly string[], own: string): string[] {
  return fixed.includes(own) ? [...fixed] : [...fixed, own];
}

export function RepeatDialog({ store, entry, onClose }: { store: DeviceStore; entry: RequestEntry; onClose: () => void }) {
  const [method, setMethod] = useState(entry.method);
  const [url, setUrl] = useState(entry.url);
  // Untouched editors send the entry's own header object and body, not their display forms.
  const [headers, setHeaders] = useState<string | null>(null);
  const [body, setBody] = useState<string | null>(null);
  const send = () => {
    store.repeatRequest(entry, {
      method,
      url,
      headers: headers === null ? entry.requestHeaders : headerTextToObject(headers),
      body: body ?? entry.requestBody,
    });
    onClose();
  };
  return (
    <Modal
      title={text('Edit and repeat', 'Изменить и повторить')}
      width={680}
      onClose={onClose}
      foot={
        <>
          <button className="btn" onClick={onClose}>{text('Cancel', 'Отмена')}</button>
          <button className="btn primary" onClick={send}>{text('Send', 'Отправить')}</button>
        </>
      }
    >
      <div className="dialog-form" style={{ height: 600 - 120 }}>
        <div className="form-row">
          <select className="field" value={method} onChange={(e) => setMethod(e.target.value)}>
            {methodOptions(METHODS, entry.method).map((m) => (
              <option key={m} value={m}>{m}</option>
            ))}
          </select>
          <input className="field mono grow" value={url} spellCheck={false} onChange={(e) => setUrl(e.target.value)} />
        </div>
        <div className="form-label">{text('Headers', 'Заголовки')}</div>
        <CodeEditor value={headers ?? headersToText(entry.requestHeaders)} onChange={setHeaders} rows={5} />
        <div className="form-label">{text('Body', 'Тело')}</div>
        <BodyEditor original={entry.requestBody} format edited={body} onChange={setBody} rows={12} />
      </div>
    </Modal>
  );
}

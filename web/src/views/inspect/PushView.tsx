import { Bell, Link } from 'lucide-react';
import { useState } from 'react';
import { text } from '../../i18n/text';
import { STORAGE_KEYS } from '../../shell/storageKeys';
import { CodeEditor, EmptyState } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { useFocus } from './common';
import { loadHistory, pushHistory, storeText } from './inspectLogic';

const DEEPLINK_HISTORY = 20;

const SAMPLE = JSON.stringify(
  { title: 'Order shipped', body: 'Your order #1042 is on its way', data: { screen: 'Order', id: 1042 } },
  null,
  2,
);

export function PushView() {
  const store = useDeviceStore();
  const { device, connected } = useFocus(store);
  const [payload, setPayload] = useState(SAMPLE);
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);
  const [link, setLink] = useState('');
  const [history, setHistory] = useState(() => loadHistory(STORAGE_KEYS.deeplinks));
  if (!device) return <EmptyState picture="push" title={text('No app connected', 'Приложение не подключено')} />;

  const open = (raw: string) => {
    const url = raw.trim();
    if (!url) return;
    store.openDeepLink(url);
    const next = pushHistory(history, url, DEEPLINK_HISTORY);
    setHistory(next);
    setLink(url);
    storeText(STORAGE_KEYS.deeplinks, JSON.stringify(next));
  };
  const send = () => {
    const error = store.sendPush(payload);
    setOutcome(error ? { ok: false, text: error } : { ok: true, text: text('Sent. The result shows up in Logs.', 'Отправлено. Результат появится в логах.') });
  };

  return (
    <div className="view push-view">
      <div className="ins-column" style={{ maxWidth: 820 }}>
        <div className="card">
          <div className="card-title"><Bell size={15} />{text('Test push', 'Тестовый пуш')}</div>
          <div className="muted card-caption">
            {text(
              'The payload goes to handlers registered with vantrix.onPush(handler) in the app, the same way your notification handler would get it.',
              'Данные попадут в обработчики, зарегистрированные в приложении через vantrix.onPush(handler), так же, как их получил бы ваш обработчик уведомлений.',
            )}
          </div>
          <CodeEditor value={payload} onChange={setPayload} rows={9} />
          <div className="ins-buttons">
            <button className="btn primary" disabled={!connected} onClick={send}>{text('Send push', 'Отправить пуш')}</button>
            {outcome && <span className={outcome.ok ? 'ok-line' : 'form-error'}>{outcome.text}</span>}
          </div>
        </div>
        <div className="card">
          <div className="card-title"><Link size={15} />{text('Deep link', 'Диплинк')}</div>
          <div className="muted card-caption">{text('Opened inside the app with Linking.openURL.', 'Открывается внутри приложения через Linking.openURL.')}</div>
          <div className="link-row">
            <input
              className="ins-input mono"
              placeholder="myapp://product/42"
              value={link}
              spellCheck={false}
              onChange={(e) => setLink(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && open(link)}
            />
            <button className="btn primary" disabled={!connected || !link.trim()} onClick={() => open(link)}>{text('Open', 'Открыть')}</button>
          </div>
          <div className="link-history">
            {history.map((h) => (
              <button key={h} className="link-btn mono" onClick={() => setLink(h)} onDoubleClick={() => open(h)}>
                {h}
              </button>
            ))}
          </div>
        </div>
      </div>
    </div>
  );
}

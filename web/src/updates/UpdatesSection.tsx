// The Updates section of the settings dialog: the running version, the check and the
// updater's switches. The usage-statistics switch belongs to its own module, which the
// dialog hands in.

import type { ReactNode } from 'react';
import { text } from '../i18n/text';
import { Switch } from '../ui/pieces';
import { useUpdater } from './useUpdater';
import type { UpdateState } from './updater';
import './updates.css';

export interface UsageSwitch {
  on: boolean;
  set: (on: boolean) => void;
}

function statusLine(s: UpdateState, lastCheck: number): string {
  if (s.checking) return text('Checking…', 'Проверка…');
  if (s.available) return text(`Version ${s.available.version} is available`, `Доступна версия ${s.available.version}`);
  if (s.upToDate) return text('You have the latest version', 'У вас последняя версия');
  if (s.error) return s.error;
  if (lastCheck > 0) return `${text('Last checked', 'Последняя проверка')} ${new Date(lastCheck).toLocaleString()}`;
  return text('Not checked yet', 'Ещё не проверялось');
}

function Row({ title, hint, children }: { title: string; hint: string; children: ReactNode }) {
  return (
    <div className="updates-row">
      <div className="updates-row-text">
        <div className="updates-row-title">{title}</div>
        <div className="updates-row-hint">{hint}</div>
      </div>
      {children}
    </div>
  );
}

export function UpdatesSection({ usage }: { usage?: UsageSwitch }) {
  const u = useUpdater();
  const s = u.state;
  const red = s.error !== '' && !s.checking;
  return (
    <div className="updates-section">
      <div className="updates-head">
        <img src="/logo.png" alt="" width={56} height={56} />
        <div className="updates-head-text">
          <div className="update-title">Vantrix {s.current}</div>
          <div className={red ? 'updates-status red' : 'updates-status'}>{statusLine(s, u.prefs.lastCheck)}</div>
        </div>
        {s.available ? (
          <button className="btn primary" onClick={() => u.open()}>{text('Update…', 'Обновить…')}</button>
        ) : (
          <button className="btn" disabled={s.checking} onClick={() => void u.check(true)}>{text('Check now', 'Проверить')}</button>
        )}
      </div>
      <div className="updates-group">
        <Row title={text('Check for updates automatically', 'Проверять обновления автоматически')}
          hint={text('On launch and every 6 hours', 'При запуске и каждые 6 часов')}>
          <Switch on={u.prefs.autoCheck} onChange={(on) => u.setPrefs({ autoCheck: on })} />
        </Row>
        <Row title={text('Install updates automatically', 'Устанавливать обновления автоматически')}
          hint={text('Downloads in the background and restarts Vantrix', 'Загружает в фоне и перезапускает Vantrix')}>
          <Switch on={u.prefs.autoInstall} onChange={(on) => u.setPrefs({ autoInstall: on })} />
        </Row>
        {usage && (
          <Row title={text('Send anonymous usage statistics', 'Отправлять анонимную статистику использования')}
            hint={text('App version, OS and which tabs are opened. No traffic, logs or app data.',
              'Версия приложения, ОС и открытые вкладки. Без трафика, логов и данных приложений.')}>
            <Switch on={usage.on} onChange={usage.set} />
          </Row>
        )}
        <Row title={text("What's new", 'Что нового')} hint={text(`Release notes for ${s.current}`, `Изменения в версии ${s.current}`)}>
          <button className="btn" onClick={() => void u.showWhatsNew()}>{text('Show', 'Показать')}</button>
        </Row>
      </div>
      <div className="updates-caption">
        {text('Updates are signed. Vantrix refuses an update whose signature does not match.',
          'Обновления подписаны. Vantrix отказывается от обновления, подпись которого не совпадает.')}
      </div>
    </div>
  );
}

// The updater's part of the settings dialog's Updates section: the running version, the
// check and the updater's switches. The usage-statistics row belongs to its own module
// and is handed in.

import type { ReactNode } from 'react';
import { text } from '../i18n/text';
import { Group, Row } from '../settings/rows';
import { Switch } from '../ui/pieces';
import { useUpdater } from './useUpdater';
import type { UpdateState } from './updater';
import './updates.css';

function statusLine(s: UpdateState, lastCheck: number): string {
  if (s.checking) return text('Checking…', 'Проверка…');
  if (s.available) return text(`Version ${s.available.version} is available`, `Доступна версия ${s.available.version}`);
  if (s.upToDate) return text('You have the latest version', 'У вас последняя версия');
  if (s.error) return s.error;
  if (lastCheck > 0) return `${text('Last checked', 'Последняя проверка')} ${new Date(lastCheck).toLocaleString()}`;
  return text('Not checked yet', 'Ещё не проверялось');
}

export function UpdaterSection({ usageRow }: { usageRow?: ReactNode }) {
  const u = useUpdater();
  const s = u.state;
  const red = s.error !== '' && !s.checking;
  return (
    <>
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
      <Group>
        <Row name="autoCheck" label={text('Check for updates automatically', 'Проверять обновления автоматически')}
          hint={text('On launch and every 6 hours', 'При запуске и каждые 6 часов')}>
          <Switch on={u.prefs.autoCheck} onChange={(on) => u.setPrefs({ autoCheck: on })} />
        </Row>
        <Row name="autoInstall" label={text('Install updates automatically', 'Устанавливать обновления автоматически')}
          hint={text('Downloads in the background and restarts Vantrix', 'Загружает в фоне и перезапускает Vantrix')}>
          <Switch on={u.prefs.autoInstall} onChange={(on) => u.setPrefs({ autoInstall: on })} />
        </Row>
        {usageRow}
        <Row name="whatsNew" label={text("What's new", 'Что нового')}
          hint={text(`Release notes for ${s.current}`, `Изменения в версии ${s.current}`)}>
          <button className="btn" onClick={() => void u.showWhatsNew()}>{text('Show', 'Показать')}</button>
        </Row>
      </Group>
      <div className="updates-caption">
        {text('Updates are signed. Vantrix refuses an update whose signature does not match.',
          'Обновления подписаны. Vantrix отказывается от обновления, подпись которого не совпадает.')}
      </div>
    </>
  );
}

// The update offer and the what's-new note, shown over the shell.

import { Sparkles, X } from 'lucide-react';
import { formatSize } from '../format/display';
import { text } from '../i18n/text';
import { Modal } from '../ui/Modal';
import { Markdown } from './Markdown';
import { useUpdater } from './useUpdater';
import './updates.css';

function Progress({ downloaded, total }: { downloaded: number; total: number }) {
  const known = total > 0;
  const percent = known ? Math.min(100, Math.round((downloaded / total) * 100)) : 30;
  return (
    <div className="update-progress">
      <div className="update-bar">
        <div className={known ? 'update-fill' : 'update-fill sliding'} style={{ width: `${percent}%` }} />
      </div>
      <span className="update-sizes">
        {known ? `${formatSize(downloaded)} / ${formatSize(total)}` : text('Downloading…', 'Загрузка…')}
      </span>
    </div>
  );
}

function UpdateDialog() {
  const u = useUpdater();
  const { available, current, downloading, downloaded, total, error } = u.state;
  if (!available) return null;
  const head = (
    <div className="update-head">
      <img src="/logo.png" alt="" width={56} height={56} />
      <div>
        <div className="update-title">{text('A new version of Vantrix is available', 'Доступна новая версия Vantrix')}</div>
        <div className="update-line">
          {text(`Vantrix ${available.version} is ready. You have ${current}.`,
            `Vantrix ${available.version} готов к установке. У вас ${current}.`)}
        </div>
      </div>
    </div>
  );
  const foot = (
    <>
      <label className="update-auto">
        <input type="checkbox" checked={u.prefs.autoInstall} onChange={(e) => u.setPrefs({ autoInstall: e.target.checked })} />
        {text('Download and install updates automatically', 'Загружать и устанавливать обновления автоматически')}
      </label>
      <button className="btn" disabled={downloading} onClick={() => u.skip()}>{text('Skip this version', 'Пропустить эту версию')}</button>
      <button className="btn" disabled={downloading} onClick={() => u.later()}>{text('Later', 'Позже')}</button>
      <button className="btn primary" disabled={downloading} onClick={() => void u.install()}>
        {downloading ? text('Installing…', 'Установка…') : text('Install and restart', 'Установить и перезапустить')}
      </button>
    </>
  );
  return (
    <Modal title={head} foot={foot} width={620}>
      <div className="update-label">{text('Release notes', 'Что изменилось')}</div>
      <div className="update-notes">
        {available.notes ? <Markdown source={available.notes} /> : <span className="update-none">{text('No release notes.', 'Описания изменений нет.')}</span>}
      </div>
      {downloading && <Progress downloaded={downloaded} total={total} />}
      {error && <div className="update-error">{error}</div>}
    </Modal>
  );
}

function WhatsNewDialog() {
  const u = useUpdater();
  const news = u.state.whatsNew;
  if (!news) return null;
  const close = () => u.closeWhatsNew();
  const head = (
    <div className="update-head">
      <Sparkles className="whatsnew-icon" size={20} />
      <div className="update-title">{text(`What's new in Vantrix ${news.version}`, `Что нового в Vantrix ${news.version}`)}</div>
      <button className="icon-btn whatsnew-close" aria-label={text('Close', 'Закрыть')} onClick={close}><X size={16} /></button>
    </div>
  );
  const foot = <button className="btn primary" onClick={close}>{text('Continue', 'Продолжить')}</button>;
  return (
    <Modal title={head} foot={foot} width={560} onClose={close}>
      {news.notes ? <Markdown source={news.notes} /> : <span className="update-none">{text('Release notes are not available offline.', 'Описание изменений недоступно без сети.')}</span>}
    </Modal>
  );
}

/** Both dialogs, each shown only while its state says so. */
export function UpdateDialogs() {
  const u = useUpdater();
  return (
    <>
      {u.state.showUpdate && <UpdateDialog />}
      <WhatsNewDialog />
    </>
  );
}

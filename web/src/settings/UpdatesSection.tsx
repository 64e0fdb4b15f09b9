// The Updates section: the updater's head and rows, with the usage statistics switch among them.

import { useSyncExternalStore } from 'react';
import { text } from '../i18n/text';
import { telemetry } from '../telemetry/telemetry';
import { Switch } from '../ui/pieces';
import { UpdaterSection } from '../updates/UpdaterSection';
import { Row } from './rows';

export function UsageStatsRow() {
  useSyncExternalStore(telemetry.subscribe, telemetry.getVersion);
  return (
    <Row
      name="telemetry"
      label={text('Send anonymous usage statistics', 'Отправлять анонимную статистику использования')}
      hint={text('App version, OS and which tabs are opened. No traffic, logs or app data.',
        'Версия приложения, ОС и открываемые вкладки. Без трафика, логов и данных приложений.')}
    >
      <Switch on={telemetry.enabled} onChange={(on) => telemetry.setEnabled(on)} />
    </Row>
  );
}

export function UpdatesSection() {
  return (
    <>
      <h2>{text('Updates', 'Обновления')}</h2>
      <UpdaterSection usageRow={<UsageStatsRow />} />
    </>
  );
}

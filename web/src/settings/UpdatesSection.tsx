// The Updates section. The updater's rows come with the updater; the usage
// statistics switch lives here already.

import { useSyncExternalStore } from 'react';
import { text } from '../i18n/text';
import { telemetry } from '../telemetry/telemetry';
import { Switch } from '../ui/pieces';
import { Group, Placeholder, Row } from './rows';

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
      <Placeholder text={text('Update checks come in a later version.', 'Проверка обновлений появится в следующей версии.')} />
      <Group>
        <UsageStatsRow />
      </Group>
    </>
  );
}

// The HTTPS proxy section: the proxy switch and its options, the root
// certificate's actions and the connect guides.

import { ShieldCheck } from 'lucide-react';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { text } from '../i18n/text';
import { bridge } from '../store/bridgePort';
import { proxyCommand, saveTextFile } from '../store/bridges';
import { CopyButton, Segmented, Switch } from '../ui/pieces';
import { buildGuides, CERT_HOST, type Guide } from './guides';
import { parseHosts, proxySettings, type ProxySettings, type ProxyStatus } from './proxySettings';
import { failureText, Group, PortField, Row, SectionHead } from './rows';

const isWindows = () => /Windows/.test(globalThis.navigator?.userAgent ?? '');

function useProxy() {
  useSyncExternalStore(proxySettings.subscribe, proxySettings.getVersion);
  return proxySettings;
}

function statusLine(s: ProxySettings, st: ProxyStatus): { colour: 'grey' | 'green' | 'red'; text: string } {
  if (!s.enabled) return { colour: 'grey', text: text('Off', 'Выключен') };
  if (st.running) return { colour: 'green', text: text('Listening on ', 'Слушает ') + st.addresses.join(', ') };
  return { colour: 'red', text: st.error || text('Starting…', 'Запускается…') };
}

/** The host list, taken from the settings when it appears and written back when it loses focus or closes. */
function HostsArea() {
  const [draft, setDraft] = useState(() => proxySettings.settings.hosts.join('\n'));
  const latest = useRef(draft);
  latest.current = draft;
  const commit = () => {
    const hosts = parseHosts(latest.current);
    if (JSON.stringify(hosts) !== JSON.stringify(proxySettings.settings.hosts)) proxySettings.update({ hosts });
  };
  useEffect(() => commit, []);
  return (
    <textarea
      className="hosts-area mono"
      rows={4}
      spellCheck={false}
      placeholder={'api.example.com\n*.myapp.dev'}
      value={draft}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={() => {
        commit();
        setDraft(proxySettings.settings.hosts.join('\n'));
      }}
    />
  );
}

const SSL_CAPTIONS: Record<string, () => string> = {
  off: () => text('HTTPS connections pass through unchanged. You see plain HTTP only.', 'HTTPS-соединения проходят без изменений. Виден только обычный HTTP.'),
  list: () => text('One host per line. *.example.com also matches example.com. Other hosts pass through unchanged, which keeps apps with certificate pinning working.',
    'Один хост в строке. *.example.com подходит и для example.com. Остальные хосты проходят без изменений, поэтому приложения с пиннингом сертификатов продолжают работать.'),
  all: () => text('Every HTTPS connection is decrypted. Apps with certificate pinning will refuse to connect; list hosts instead.',
    'Расшифровывается каждое HTTPS-соединение. Приложения с пиннингом сертификатов не смогут подключиться — перечислите хосты.'),
};

type Message = { ok: boolean; text: string } | null;

function Certificate({ status }: { status: ProxyStatus }) {
  const [message, setMessage] = useState<Message>(null);
  const run = async (action: () => Promise<string | null>) => {
    try {
      const done = await action();
      if (done) setMessage({ ok: true, text: done });
    } catch (e) {
      setMessage({ ok: false, text: failureText(e) });
    }
  };
  const save = () => run(async () => {
    const pem = await proxyCommand(bridge, 'proxy_ca_pem', undefined);
    const written = await saveTextFile(bridge, 'vantrix-ca.crt', typeof pem === 'string' ? pem : '', 'crt');
    return written ? text('Certificate saved', 'Сертификат сохранён') : null;
  });
  const trust = () => run(async () => {
    await proxyCommand(bridge, 'proxy_trust', undefined);
    return text('Windows now trusts Vantrix CA for your account', 'Теперь Windows доверяет Vantrix CA для вашей учётной записи');
  });
  const renew = () => run(async () => {
    const answered = await proxyCommand(bridge, 'proxy_regenerate', proxySettings.settings);
    proxySettings.setStatus(answered);
    // The core answers a failed renewal with a status that carries its error.
    if (proxySettings.status.error) throw proxySettings.status.error;
    return text('New certificate created. Install it again on your devices.', 'Создан новый сертификат. Установите его на устройства заново.');
  });
  const valid = status.caExpires ? text(`Valid until ${status.caExpires} · `, `Действует до ${status.caExpires} · `) : '';
  return (
    <>
      <div className="cert-row">
        <ShieldCheck size={22} className="cert-icon" />
        <div className="cert-text">
          <div className="set-row-label cert-name">{status.caName || 'Vantrix CA'}</div>
          <div className="set-row-hint">{valid + text('Made on this computer. The private key never leaves it.', 'Создан на этом компьютере. Закрытый ключ не покидает его.')}</div>
        </div>
        <button className="btn" data-action="save-crt" onClick={() => void save()}>{text('Save .crt', 'Сохранить .crt')}</button>
        {isWindows() && <button className="btn" data-action="trust" onClick={() => void trust()}>{text('Trust on this PC', 'Доверять на этом ПК')}</button>}
        <button className="btn" data-action="new-ca" onClick={() => void renew()}>{text('New', 'Новый')}</button>
      </div>
      {message && <div className={message.ok ? 'cert-message ok' : 'cert-message failed'}>{message.text}</div>}
      <p className="set-caption">
        {text(`Devices that use the proxy can also download the certificate from http://${CERT_HOST} over plain HTTP.`,
          `Устройства, использующие прокси, могут скачать сертификат по адресу http://${CERT_HOST} по обычному HTTP.`)}
      </p>
    </>
  );
}

function Guides({ guides }: { guides: Guide[] }) {
  const [chosen, setChosen] = useState<Guide['id']>('android');
  const g = guides.find((x) => x.id === chosen)!;
  return (
    <div className="guides">
      <div className="guide-bar">
        <Segmented value={chosen} options={guides.map((x) => ({ value: x.id, label: x.title }))} onChange={setChosen} />
        <span className="spacer" />
        {g.snippet !== undefined && <CopyButton value={() => g.snippet!} />}
      </div>
      <ol className="guide-steps">
        {g.steps.map((s) => <li key={s}>{s}</li>)}
      </ol>
      {g.snippet !== undefined && <pre className="snippet guide-snippet selectable">{g.snippet}</pre>}
      <p className="set-caption">
        {text('Captured traffic appears in Network under the “HTTP(S) proxy” device, one per client address.',
          'Перехваченный трафик появляется в «Сети» под устройством «HTTP(S)-прокси», по одному на адрес клиента.')}
      </p>
    </div>
  );
}

export function ProxySection() {
  const { settings: s, status } = useProxy();
  const line = statusLine(s, status);
  return (
    <>
      <SectionHead
        title={text('HTTPS proxy', 'HTTPS-прокси')}
        caption={text('See traffic from any app, browser or device without the SDK. HTTPS is decrypted with a certificate made on this computer.',
          'Смотрите трафик любого приложения, браузера или устройства без SDK. HTTPS расшифровывается сертификатом, созданным на этом компьютере.')}
      />
      <Group>
        <Row name="server" label={text('Proxy server', 'Прокси-сервер')} hint={<span className={`proxy-status ${line.colour}`}><span className="dot" />{line.text}</span>}>
          <Switch on={s.enabled} onChange={(enabled) => proxySettings.update({ enabled })} />
        </Row>
        <Row name="port" label={text('Port', 'Порт')}>
          <PortField name="port" port={s.port} onChange={(port) => proxySettings.update({ port })} />
        </Row>
        <Row name="lan" label={text('Allow devices on the network', 'Разрешить устройства в сети')}
          hint={text('Phones on the same Wi-Fi can use this computer as a proxy', 'Телефоны в той же сети Wi-Fi смогут использовать этот компьютер как прокси')}>
          <Switch on={s.lan} onChange={(lan) => proxySettings.update({ lan })} />
        </Row>
        {isWindows() && (
          <Row name="system" label={text('Use as system proxy', 'Использовать как системный прокси')}
            hint={text('Sends this PC’s browser and app traffic through Vantrix. Turned off when Vantrix quits.',
              'Направляет трафик браузеров и приложений этого ПК через Vantrix. Выключается при выходе из Vantrix.')}>
            <Switch on={s.system} onChange={(system) => proxySettings.update({ system })} />
          </Row>
        )}
      </Group>
      <Group title={text('HTTPS decryption', 'Расшифровка HTTPS')}>
        <Segmented
          value={s.ssl}
          options={[
            { value: 'all', label: text('All hosts', 'Все хосты') },
            { value: 'list', label: text('Only listed hosts', 'Только из списка') },
            { value: 'off', label: text('Off', 'Выключена') },
          ]}
          onChange={(ssl) => proxySettings.update({ ssl })}
        />
        {s.ssl === 'list' && <HostsArea />}
        <p className="set-caption">{(SSL_CAPTIONS[s.ssl] ?? SSL_CAPTIONS.all)()}</p>
      </Group>
      <Group title={text('Root certificate', 'Корневой сертификат')}>
        <Certificate status={status} />
      </Group>
      <Group title={text('Connect a device', 'Подключить устройство')}>
        <Guides guides={buildGuides(s, status)} />
      </Group>
    </>
  );
}

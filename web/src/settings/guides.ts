// The connect guides of the proxy section, built afresh from the settings and
// the status each time the section draws.

import { text } from '../i18n/text';
import type { ProxySettings, ProxyStatus } from './proxySettings';

export const CERT_HOST = 'vantrix.ssl';

export interface Guide {
  id: 'android' | 'device' | 'ios' | 'pc';
  title: string;
  steps: string[];
  snippet?: string;
}

/** The proxy's address for devices: the first non-loopback address, else the first, else loopback; host part only. */
export function deviceAddress(status: Pick<ProxyStatus, 'addresses' | 'port'>): string {
  const a = status.addresses.find((x) => !x.startsWith('127.')) ?? status.addresses[0] ?? `127.0.0.1:${status.port}`;
  const colon = a.indexOf(':');
  return colon >= 0 ? a.slice(0, colon) : a;
}

export function certPath(status: Pick<ProxyStatus, 'caPath'>): string {
  return status.caPath || 'vantrix-ca.crt';
}

function androidSnippet(port: number, path: string): string {
  return [
    `adb shell settings put global http_proxy 10.0.2.2:${port}`,
    `adb push "${path}" /sdcard/Download/vantrix-ca.crt`,
    '',
    '<!-- android/app/src/debug/res/xml/network_security_config.xml -->',
    '<network-security-config>',
    '  <debug-overrides>',
    '    <trust-anchors>',
    '      <certificates src="user" />',
    '      <certificates src="system" />',
    '    </trust-anchors>',
    '  </debug-overrides>',
    '</network-security-config>',
    '',
    'adb shell settings put global http_proxy :0',
  ].join('\n');
}

export function buildGuides(settings: Pick<ProxySettings, 'port' | 'lan'>, status: ProxyStatus): Guide[] {
  const port = settings.port;
  const path = certPath(status);
  return [
    {
      id: 'android',
      title: text('Android emulator', 'Эмулятор Android'),
      steps: [
        text('Route the emulator through Vantrix. 10.0.2.2 is this computer as seen from the emulator.',
          'Направьте эмулятор через Vantrix. 10.0.2.2 — это ваш компьютер с точки зрения эмулятора.'),
        text('Copy the certificate to the emulator, then open Settings → Security → Encryption & credentials → Install a certificate → CA certificate.',
          'Скопируйте сертификат в эмулятор и откройте Настройки → Безопасность → Шифрование и учётные данные → Установить сертификат → Сертификат ЦС.'),
        text('Android 7+ apps trust user certificates only when the app allows it. Add the network security config below to your debug build.',
          'Приложения на Android 7+ доверяют пользовательским сертификатам, только если это разрешено. Добавьте в отладочную сборку конфигурацию сетевой безопасности ниже.'),
        text('When you are done, turn the proxy off with the last command.', 'Когда закончите, выключите прокси последней командой.'),
      ],
      snippet: androidSnippet(port, path),
    },
    {
      id: 'device',
      title: text('Phone on Wi-Fi', 'Телефон в Wi-Fi'),
      steps: [
        settings.lan
          ? text(`Open the Wi-Fi network settings on the phone and set a manual proxy: server ${deviceAddress(status)}, port ${port}.`,
            `Откройте на телефоне настройки сети Wi-Fi и задайте прокси вручную: сервер ${deviceAddress(status)}, порт ${port}.`)
          : text('Turn on “Allow devices on the network” above first.', 'Сначала включите «Разрешить устройства в сети» выше.'),
        text(`In the phone's browser open http://${CERT_HOST} (plain HTTP, not HTTPS) and install the profile.`,
          `Откройте в браузере телефона http://${CERT_HOST} (обычный HTTP, не HTTPS) и установите профиль.`),
        text('iPhone: Settings → General → VPN & Device Management → install, then Settings → General → About → Certificate Trust Settings → turn on Vantrix CA.',
          'iPhone: Настройки → Основные → VPN и управление устройством → установить, затем Настройки → Основные → Об этом устройстве → Доверие сертификатам → включите Vantrix CA.'),
        text('Android: Settings → Security → Install a certificate → CA certificate. Your debug build needs the network security config from the emulator tab.',
          'Android: Настройки → Безопасность → Установить сертификат → Сертификат ЦС. Отладочной сборке нужна конфигурация сетевой безопасности со вкладки эмулятора.'),
      ],
    },
    {
      id: 'ios',
      title: text('iOS Simulator', 'Симулятор iOS'),
      steps: [
        text('The simulator uses the network settings of the Mac it runs on. Set this computer as the HTTP and HTTPS proxy in macOS network settings, or point the Mac to it over Wi-Fi.',
          'Симулятор использует сетевые настройки своего Mac. Укажите этот компьютер как HTTP- и HTTPS-прокси в сетевых настройках macOS или направьте на него Mac через Wi-Fi.'),
        text('Copy the certificate to the Mac and add it to the booted simulator:', 'Скопируйте сертификат на Mac и добавьте его в запущенный симулятор:'),
      ],
      snippet: 'xcrun simctl keychain booted add-root-cert vantrix-ca.crt',
    },
    {
      id: 'pc',
      title: text('This PC', 'Этот ПК'),
      steps: [
        text('Trust the certificate for your Windows account with the button above. Windows asks you to confirm.',
          'Добавьте сертификат в доверенные для вашей учётной записи Windows кнопкой выше. Windows попросит подтверждение.'),
        text('Turn on “Use as system proxy”. Browsers and most apps send traffic through Vantrix until you turn it off or quit Vantrix.',
          'Включите «Использовать как системный прокси». Браузеры и большинство приложений пойдут через Vantrix, пока вы его не выключите или не закроете Vantrix.'),
        text('Firefox and Node.js keep their own certificate lists. For Node use NODE_EXTRA_CA_CERTS:',
          'Firefox и Node.js ведут собственные списки сертификатов. Для Node используйте NODE_EXTRA_CA_CERTS:'),
      ],
      snippet: `set HTTPS_PROXY=http://127.0.0.1:${port}\nset NODE_EXTRA_CA_CERTS=${path}`,
    },
  ];
}

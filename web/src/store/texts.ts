// Texts the device store writes or answers.

import { text } from '../i18n/text';

export const T = {
  notConnected: () => text('The app is not connected', 'Приложение не подключено'),
  notJson: () => text('Not valid JSON', 'Некорректный JSON'),
  /** Why text typed as JSON is not sent. */
  refusedJson: ({ tooLarge }: { tooLarge?: string }) => {
    if (tooLarge === undefined) return T.notJson();
    const shown = tooLarge.length > 40 ? `${tooLarge.slice(0, 40)}…` : tooLarge;
    return text(`The number ${shown} is too large to send as JSON`, `Число ${shown} слишком велико для отправки в JSON`);
  },
  connected: () => text('▸ connected', '▸ подключено'),
  oldSdk: () =>
    text(
      '▸ This app uses an old Vantrix SDK without encryption. Update the SDK: unencrypted connections will stop working in a future version.',
      '▸ Это приложение использует старый Vantrix SDK без шифрования. Обновите SDK: в одной из следующих версий незашифрованные подключения перестанут работать.',
    ),
  brokenHandshake: () =>
    text(
      'An app tried to connect with a broken secure handshake.',
      'Приложение пыталось подключиться, но защищённое рукопожатие завершилось ошибкой.',
    ),
  noCertificate: () =>
    text(
      'An app is waiting for a secure connection, but Vantrix has no connection certificate yet. Connect to the internet once so Vantrix can get it.',
      'Приложение ждёт защищённого подключения, но у Vantrix ещё нет сертификата подключения. Подключитесь к интернету хотя бы раз, чтобы Vantrix смог его получить.',
    ),
  breakQueueFull: (method: string, url: string) =>
    text(
      `▸ Too many requests wait at breakpoints: ${method} ${url} continued without pausing.`,
      `▸ Слишком много запросов ждут на точках останова: ${method} ${url} продолжен без остановки.`,
    ),
  measuredInApp: () => text('Measured inside the app by the native module.', 'Измерено внутри приложения нативным модулем.'),
};

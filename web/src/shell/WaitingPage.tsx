import { text } from '../i18n/text';
import type { DeviceStore } from '../store/deviceStore';
import { Illustration } from '../ui/Illustration';

export function WaitingPage({ store }: { store: DeviceStore }) {
  const port = store.port;
  return (
    <div className="waiting">
      <div className="waiting-inner">
        <Illustration name="connect" width={240} />
        <h2>{text('Waiting for an app', 'Жду приложение')}</h2>
        <p className="waiting-status" data-testid="waiting-status">
          {store.serverOK
            ? text(`Vantrix is listening on port ${port}. Add the SDK to your app and launch it.`, `Vantrix слушает порт ${port}. Добавьте SDK в приложение и запустите его.`)
            : text(`Port ${port} is unavailable: ${store.serverError}`, `Порт ${port} недоступен: ${store.serverError}`)}
        </p>
        {store.connectNotice && <p className="connect-notice">{store.connectNotice}</p>}
        <div className="snippet-label">React Native</div>
        <pre className="snippet selectable">{"npm i vantrix-react-native\n\nimport vantrix from 'vantrix-react-native';\nif (__DEV__) vantrix.connect();"}</pre>
        <div className="snippet-label">Android</div>
        <pre className="snippet selectable">{`adb reverse tcp:${port} tcp:${port}\n\nVantrix.start(this)\nOkHttpClient.Builder().addInterceptor(VantrixInterceptor())`}</pre>
        <div className="snippet-label">{text('Real device over Wi-Fi', 'Реальное устройство по Wi-Fi')}</div>
        <p className="muted selectable">
          {text(
            'The app finds this PC over Bonjour (mDNS). If it does not, pass the PC IP as host, and allow Vantrix in Windows Firewall for private networks.',
            'Приложение находит этот компьютер через Bonjour (mDNS). Если не находит, передайте IP-адрес компьютера в параметре host и разрешите Vantrix в брандмауэре Windows для частных сетей.',
          )}
        </p>
      </div>
    </div>
  );
}

import { useState } from 'react';
import { isReactNative } from '../../format/display';
import { text } from '../../i18n/text';
import { STORAGE_KEYS, readStored } from '../../shell/storageKeys';
import { useDeviceStore } from '../../ui/useStore';
import { Section, useFocus } from './common';
import { loadHistory, pushHistory, storeText } from './inspectLogic';

const URL_HISTORY = 8;

export function CommandsView() {
  const store = useDeviceStore();
  const { device, connected } = useFocus(store);
  const [link, setLink] = useState(() => readStored(STORAGE_KEYS.lastURL) ?? '');
  const [history, setHistory] = useState(() => loadHistory(STORAGE_KEYS.urlHistory));
  const [args, setArgs] = useState<ReadonlyMap<string, string>>(() => new Map());
  const rn = !device || isReactNative(device);
  const commands = (device ? store.commands.get(device.id) : undefined)?.filter((c) => !c.name.startsWith('vantrix.')) ?? [];

  const open = () => {
    const url = link.trim();
    if (!url) return;
    store.run('vantrix.openURL', url);
    const next = pushHistory(history, url, URL_HISTORY);
    setHistory(next);
    storeText(STORAGE_KEYS.urlHistory, JSON.stringify(next));
    storeText(STORAGE_KEYS.lastURL, url);
  };

  return (
    <div className="view commands-view">
      <div className="ins-column">
        {device && !connected && (
          <div className="warn-line">{text('The app is disconnected, commands will not be delivered.', 'Приложение отключено, команды не будут доставлены.')}</div>
        )}
        {rn && (
          <>
            <Section title={text('App', 'Приложение')}>
              <div className="ins-buttons">
                <button className="btn" onClick={() => store.run('vantrix.reload')}>{text('Reload', 'Перезагрузить')}</button>
                <button className="btn" onClick={() => store.run('vantrix.devMenu')}>{text('Dev menu', 'Меню разработчика')}</button>
              </div>
            </Section>
            <Section title={text('Open link', 'Открыть ссылку')}>
              <div className="link-row">
                <input
                  className="ins-input mono"
                  placeholder="myapp://screen/42"
                  value={link}
                  spellCheck={false}
                  onChange={(e) => setLink(e.target.value)}
                  onKeyDown={(e) => e.key === 'Enter' && open()}
                />
                <button className="btn primary" disabled={!link.trim()} onClick={open}>{text('Open', 'Открыть')}</button>
              </div>
              <div className="link-history">
                {history.map((h) => (
                  <button
                    key={h}
                    className="link-btn mono"
                    onClick={() => {
                      setLink(h);
                      store.run('vantrix.openURL', h);
                    }}
                  >
                    {h}
                  </button>
                ))}
              </div>
            </Section>
          </>
        )}
        <Section title={text('Your commands', 'Ваши команды')}>
          {commands.length === 0 ? (
            <div className="muted selectable">
              {rn
                ? text("Register one in the app: vantrix.command('logout', 'Log out', () => ...)", "Зарегистрируйте команду в приложении: vantrix.command('logout', 'Log out', () => ...)")
                : text('Register one in the app: Vantrix.command("logout", "Log out") { ... }', 'Зарегистрируйте команду в приложении: Vantrix.command("logout", "Log out") { ... }')}
            </div>
          ) : (
            commands.map((c) => (
              <div key={c.name} className="command-row">
                <button className="btn" onClick={() => store.run(c.name, c.needsArg ? (args.get(c.name) ?? '') : '')}>{c.title}</button>
                {c.needsArg && (
                  <input
                    className="ins-input"
                    style={{ width: 260 }}
                    placeholder={text('argument', 'аргумент')}
                    value={args.get(c.name) ?? ''}
                    onChange={(e) => setArgs(new Map(args).set(c.name, e.target.value))}
                  />
                )}
                <span className="muted mono small">{c.name}</span>
              </div>
            ))
          )}
        </Section>
      </div>
    </div>
  );
}

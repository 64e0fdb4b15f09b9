// The settings dialog's section for the assistant endpoint.

import { Eye, EyeOff, RefreshCw } from 'lucide-react';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { formatTime } from '../format/display';
import { text } from '../i18n/text';
import { bridge } from '../store/bridgePort';
import { executablePath } from '../store/bridges';
import { CopyButton, Switch } from '../ui/pieces';
import { Group, PortField, Row, SectionHead } from '../settings/rows';
import { endpointUrl, mcp, newToken } from './mcp';
import { connectSnippets, maskedSnippet, maskedToken, type Snippet } from './snippets';
import { toolNames } from './tools';

function StatusLine() {
  const { settings, status } = mcp;
  let colour = 'var(--secondary)';
  let line = text('Off', 'Выключен');
  if (settings.enabled && status.running) {
    colour = '#22c55e';
    line = `${text('Listening on', 'Слушает')} ${endpointUrl(settings)}`;
  } else if (settings.enabled) {
    colour = '#ef4444';
    line = status.error || text('Starting…', 'Запуск…');
  }
  return (
    <span className="mcp-status" data-testid="mcp-status" style={{ color: settings.enabled && !status.running ? colour : undefined }}>
      <span className="dot" style={{ background: colour }} />
      {line}
    </span>
  );
}

function History() {
  const { history } = mcp;
  return (
    <Group>
      <div className="mcp-history-head">
        <h3 className="small-head">{text('Call history', 'История вызовов')}</h3>
        <button className="btn" disabled={history.length === 0} onClick={() => mcp.clearHistory()}>
          {text('Clear', 'Очистить')}
        </button>
      </div>
      {history.length === 0 ? (
        <p className="set-caption">
          {text(
            'No calls yet. Ask your agent something like “what failed in the last requests?”',
            'Вызовов пока нет. Спросите агента, например: «что упало в последних запросах?»',
          )}
        </p>
      ) : (
        <div className="mcp-history">
          <table>
            <thead>
              <tr>
                <th style={{ width: 110 }}>{text('Time', 'Время')}</th>
                <th style={{ width: 130 }}>{text('Tool', 'Инструмент')}</th>
                <th>{text('Arguments', 'Аргументы')}</th>
                <th style={{ width: 70, textAlign: 'right' }}>ms</th>
              </tr>
            </thead>
            <tbody>
              {history.map((r) => (
                <tr key={r.id}>
                  <td>{formatTime(r.date, false)}</td>
                  <td style={r.ok ? undefined : { color: '#ef4444' }}>{r.tool}</td>
                  <td className="mono ellipsis" title={r.args}>{r.args === '{}' ? '—' : r.args}</td>
                  <td style={{ textAlign: 'right' }}>{r.ms}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </Group>
  );
}

export function McpSection() {
  useSyncExternalStore(mcp.subscribe, mcp.getVersion);
  const [shown, setShown] = useState(false);
  const [chosen, setChosen] = useState<Snippet['id']>('claude');
  const [exe, setExe] = useState('');
  useEffect(() => {
    executablePath(bridge).then(setExe, () => {});
  }, []);
  const { settings } = mcp;
  const snippets = connectSnippets(settings, exe);
  const snippet = snippets.find((s) => s.id === chosen) ?? snippets[0];
  return (
    <div className="set-section">
      <SectionHead
        title={text('AI agents (MCP)', 'ИИ-агенты (MCP)')}
        caption={text(
          'Let Claude Code, Codex, Cursor and other agents read logs, traffic, errors and state, and create mock rules.',
          'Claude Code, Codex, Cursor и другие агенты смогут читать логи, трафик, ошибки и состояние и создавать правила-заглушки.',
        )}
      />
      <Group>
        <Row name="mcp-server" label={text('MCP server', 'MCP-сервер')} hint={<StatusLine />}>
          <Switch on={settings.enabled} onChange={(on) => mcp.update({ enabled: on })} />
        </Row>
        <Row name="mcp-port" label={text('Port', 'Порт')} hint={text('Only this computer can connect (127.0.0.1)', 'Подключиться может только этот компьютер (127.0.0.1)')}>
          <PortField name="mcp-port" port={settings.port} onChange={(port) => mcp.update({ port })} />
        </Row>
        <Row
          name="mcp-token"
          label={text('Access token', 'Токен доступа')}
          hint={<span className="mono selectable" data-testid="mcp-token">{shown ? settings.token : maskedToken(settings.token)}</span>}
        >
          <button className="icon-btn" title={shown ? text('Hide', 'Скрыть') : text('Show', 'Показать')} onClick={() => setShown(!shown)}>
            {shown ? <EyeOff size={14} /> : <Eye size={14} />}
          </button>
          <CopyButton value={() => mcp.settings.token} />
          <button className="btn" onClick={() => mcp.update({ token: newToken() })}>
            <RefreshCw size={13} />
            {text('Regenerate', 'Сменить')}
          </button>
        </Row>
        <Row
          name="mcp-redact"
          label={text('Redact sensitive data', 'Скрывать чувствительные данные')}
          hint={text(
            'Masks Authorization, cookies, tokens, passwords and card numbers before an agent sees them',
            'Маскирует Authorization, cookie, токены, пароли и номера карт до того, как их увидит агент',
          )}
        >
          <Switch on={settings.redact} onChange={(on) => mcp.update({ redact: on })} />
        </Row>
      </Group>
      <Group title={text('Connect an agent', 'Подключить агента')}>
        <div className="mcp-snippet-bar">
          <select className="set-input" value={snippet.id} onChange={(e) => setChosen(e.target.value as Snippet['id'])}>
            {snippets.map((s) => (
              <option key={s.id} value={s.id}>{s.title}</option>
            ))}
          </select>
          <CopyButton value={() => snippet.text} />
        </div>
        <pre className="mcp-snippet selectable" data-testid="mcp-snippet">{shown ? snippet.text : maskedSnippet(snippet, settings.token)}</pre>
        <p className="set-caption">
          {snippet.id === 'stdio'
            ? text(
                'For agents that only start local processes. Vantrix must be running with the MCP server on.',
                'Для агентов, которые запускают только локальные процессы. Vantrix должен работать с включённым MCP-сервером.',
              )
            : text(
                'Run once in a terminal. Regenerating the token disconnects agents until you add it again.',
                'Выполните один раз в терминале. После смены токена агенты отключатся, пока вы не добавите его снова.',
              )}
        </p>
      </Group>
      <Group title={text('Tools', 'Инструменты')}>
        <div className="mcp-tools">
          {toolNames.map((n) => (
            <span key={n} className="chip mono">{n}</span>
          ))}
        </div>
      </Group>
      <History />
    </div>
  );
}

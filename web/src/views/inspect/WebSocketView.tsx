import { ArrowDown, ArrowUp } from 'lucide-react';
import { useMemo, useState } from 'react';
import { colors, formatBytes, formatTime } from '../../format/display';
import { text } from '../../i18n/text';
import type { FrameEntry, SocketEntry } from '../../protocol/types';
import { copyText } from '../../store/bridges';
import { contextMenuAt } from '../../ui/ContextMenu';
import { JsonTree } from '../../ui/JsonTree';
import { PaneDivider, usePaneWidth } from '../../ui/PaneDivider';
import { CopyButton, EmptyState, FilterBar, Pill, Segmented } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { VirtualList } from '../../ui/VirtualList';
import { socketStateWord } from './stateWords';
import { frameJson, shownFrames, socketColor, socketUrl, type Direction } from './trackedLogic';

function socketCaption(s: SocketEntry): string {
  const parts = [socketStateWord(s.state), String(s.frames), formatBytes(s.bytes)];
  if (s.code !== undefined) parts.push(String(s.code));
  return parts.join(' · ');
}

export function WebSocketView() {
  const store = useDeviceStore();
  const [search, setSearch] = useState('');
  const [dir, setDir] = useState<Direction>('all');
  const [socket, setSocket] = useState<string | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const left = usePaneWidth(280, 200);
  const right = usePaneWidth(380, 260);
  const { sockets, wsFrames, selectedDevice } = store;
  const shown = (d: string) => selectedDevice === null || selectedDevice === d;
  const conns = useMemo(() => sockets.filter((s) => shown(s.device)).reverse(), [sockets, selectedDevice]);
  const chosen = socket !== null && conns.some((s) => s.id === socket) ? socket : null;
  const frames = useMemo(() => shownFrames(wsFrames, shown, chosen, dir, search), [wsFrames, selectedDevice, chosen, dir, search]);
  const current = frames.find((f) => f.id === selected);

  if (conns.length === 0) {
    return (
      <div className="view ws-view">
        <EmptyState
          picture="websocket"
          title={text('No WebSocket connections yet', 'WebSocket-подключений пока нет')}
          hint={text('Connections opened by the app after vantrix.connect() show up here.', 'Здесь появятся подключения, открытые приложением после vantrix.connect().')}
        />
      </div>
    );
  }
  return (
    <div className="view ws-view">
      <FilterBar value={search} onChange={setSearch} placeholder={text('Filter frames', 'Фильтр фреймов')}>
        <Segmented
          value={dir}
          onChange={setDir}
          options={[
            { value: 'all', label: text('All', 'Все') },
            { value: 'out', label: text('Sent', 'Отправленные') },
            { value: 'in', label: text('Received', 'Полученные') },
          ]}
        />
      </FilterBar>
      <div className="split">
        <div className="pane ins-scroll ws-conns" style={{ width: left.width }}>
          <div className={chosen === null ? 'ins-row selected' : 'ins-row'} onClick={() => setSocket(null)}>
            {text('All connections', 'Все подключения')}
          </div>
          {conns.map((s) => (
            <div key={s.id} className={s.id === chosen ? 'ins-row ws-conn selected' : 'ins-row ws-conn'} onClick={() => setSocket(s.id)}>
              <span className="nav-dot" style={{ background: socketColor(s.state) }} />
              <span className="ws-conn-text">
                <span className="ins-cut mono ws-url">{socketUrl(s.url)}</span>
                <span className="muted small ws-caption">{socketCaption(s)}</span>
              </span>
            </div>
          ))}
        </div>
        <PaneDivider {...left} />
        <div className="pane grow ws-frames-pane">
          {frames.length === 0 ? (
            <EmptyState small title={text('No frames', 'Нет фреймов')} />
          ) : (
            <VirtualList className="ws-frames" items={frames} keyOf={(f) => f.id} estimate={28} render={(f) => <FrameRow frame={f} selected={f.id === selected} select={setSelected} />} />
          )}
        </div>
        <PaneDivider {...right} side="right" />
        <div className="pane" style={{ width: right.width }}>
          {current ? <FrameDetail frame={current} /> : <EmptyState small picture="select" title={text('Select a frame', 'Выберите фрейм')} />}
        </div>
      </div>
    </div>
  );
}

function FrameRow({ frame: f, selected, select }: { frame: FrameEntry; selected: boolean; select: (id: number) => void }) {
  return (
    <div
      className={selected ? 'ins-row ws-frame selected' : 'ins-row ws-frame'}
      onClick={() => select(f.id)}
      onContextMenu={(e) => contextMenuAt(e, [{ label: text('Copy', 'Копировать'), run: () => void copyText(f.data) }])}
    >
      {f.dir === 'out' ? <ArrowUp size={13} color={colors.green} /> : <ArrowDown size={13} color={colors.blue} />}
      <span className="muted mono">{formatTime(f.date)}</span>
      <span className={f.binary ? 'ws-data mono muted' : 'ws-data mono'}>{f.data}</span>
      <span className="muted small">{formatBytes(f.size)}</span>
    </div>
  );
}

function FrameDetail({ frame }: { frame: FrameEntry }) {
  const json = frameJson(frame);
  return (
    <div className="ins-detail">
      <div className="ins-detail-head">
        {frame.dir === 'out' ? <Pill color={colors.green}>{text('SENT', 'ОТПРАВЛЕН')}</Pill> : <Pill color={colors.blue}>{text('RECEIVED', 'ПОЛУЧЕН')}</Pill>}
        <span className="muted">{`${formatTime(frame.date, false)} · ${formatBytes(frame.size)}`}</span>
        <span className="spacer" />
        <CopyButton value={() => frame.data} />
      </div>
      {json !== undefined ? <JsonTree label="frame" value={json} /> : <pre className="ins-pre selectable">{frame.data}</pre>}
    </div>
  );
}

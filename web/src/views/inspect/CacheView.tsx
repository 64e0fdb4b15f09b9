import { Folder, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { canPreview, formatBytes, formatTime, kindColor, kindLabel, rootsSize } from '../../format/display';
import { base64Text } from '../../format/json';
import { isRussian, ruPlural, text } from '../../i18n/text';
import type { CacheFile, CachePreview, CacheRoot, CacheSnapshot } from '../../protocol/types';
import { copyText } from '../../store/bridges';
import type { DeviceStore } from '../../store/deviceStore';
import { contextMenuAt } from '../../ui/ContextMenu';
import { Modal } from '../../ui/Modal';
import { PaneDivider, usePaneWidth } from '../../ui/PaneDivider';
import { EmptyState, FilterBar, Pill } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { DetailLine, RefreshButton, useFocus, useRefreshOnFocus } from './common';
import {
  cacheOwners, cacheRows, DEFAULT_CACHE_SORT, fileName, imageDataUrl, kindSegments, nextCacheSort, type CacheSort, type CacheSortKey,
} from './inspectLogic';

const LOCALE = isRussian ? 'ru' : 'en';
// The fixed columns beside the file name. The name keeps a readable width; a
// narrower table scrolls sideways rather than squeezing it away.
const COL = { owner: 110, kind: 86, size: 72, modified: 120 };
const NAME_MIN = 120;
const ROW_MIN = NAME_MIN + COL.owner + COL.kind + COL.size + COL.modified;

const shortTime = (ms: number) => new Date(ms).toLocaleString(LOCALE, { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' });

export function CacheView() {
  const store = useDeviceStore();
  const { device, connected } = useFocus(store);
  useRefreshOnFocus(store, () => store.refreshCache());
  const [search, setSearch] = useState('');
  const [owner, setOwner] = useState<string | null>(null);
  const snap = device ? store.caches.get(device.id) : undefined;

  const bar = (
    <FilterBar value={search} onChange={setSearch} placeholder={text('Filter files', 'Фильтр файлов')}>
      {snap && cacheOwners(snap.files).length > 1 && (
        <select className="ins-select" value={owner ?? ''} onChange={(e) => setOwner(e.target.value || null)}>
          <option value="">{text('All sources', 'Все источники')}</option>
          {cacheOwners(snap.files).map((o) => (
            <option key={o} value={o}>{o}</option>
          ))}
        </select>
      )}
      <span className="spacer" />
      <RefreshButton label disabled={!connected} onClick={() => store.refreshCache()} />
    </FilterBar>
  );
  if (!snap) {
    return (
      <div className="view cache-view">
        <EmptyState
          picture="storage"
          title={text('Reading the cache…', 'Читаем кэш…')}
          hint={text(
            'Needs the VantrixNative module (rebuild the app after installing vantrix-react-native).',
            'Нужен модуль VantrixNative (пересоберите приложение после установки vantrix-react-native).',
          )}
        />
      </div>
    );
  }
  if (snap.error && snap.roots.length === 0) {
    return (
      <div className="view cache-view">
        {bar}
        <EmptyState picture="storage" title={text('Cache is not available', 'Кэш недоступен')} hint={snap.error} />
      </div>
    );
  }
  return (
    <div className="view cache-view">
      {bar}
      <CacheBody store={store} snap={snap} connected={connected} search={search} owner={owner} />
    </div>
  );
}

function CacheBody({ store, snap, connected, search, owner }: {
  store: DeviceStore; snap: CacheSnapshot; connected: boolean; search: string; owner: string | null;
}) {
  const { device } = useFocus(store);
  const [kind, setKind] = useState<string | null>(null);
  const [sort, setSort] = useState<CacheSort>(DEFAULT_CACHE_SORT);
  const [selected, setSelected] = useState<string | null>(null);
  const [clearing, setClearing] = useState<CacheRoot | null>(null);
  const pane = usePaneWidth(340, 240);
  const rows = useMemo(() => cacheRows(snap.files, kind, owner, search, sort), [snap.files, kind, owner, search, sort]);
  const { segments, all } = kindSegments(snap.files);
  const previews = device ? store.cachePreviews.get(device.id) : undefined;
  const current = snap.files.find((f) => f.id === selected);
  const preview = current ? previews?.get(current.id) : undefined;
  const rootOf = (f: CacheFile) => snap.roots.find((r) => r.id === f.root);
  const fullPath = (f: CacheFile) => `${rootOf(f)?.path ?? ''}/${f.path}`;
  const toggleKind = (k: string | null) => setKind((cur) => (k === null || cur === k ? null : k));

  useEffect(() => {
    if (current && canPreview(current) && !preview) store.readCache(current.root, current.path);
    // Asks once per selected file; a preview that arrives ends it.
  }, [current?.id]);

  const caption = (key: CacheSortKey, label: string, width?: number) => (
    <button className={sort.key === key ? 'th on' : 'th'} style={width ? { width, flex: 'none' } : { flex: 1, minWidth: NAME_MIN }} onClick={() => setSort(nextCacheSort(sort, key))}>
      {label}
      {sort.key === key ? (sort.desc ? ' ↓' : ' ↑') : ''}
    </button>
  );

  return (
    <div className="cache-body">
      <div className="card cache-summary">
        <div className="cache-summary-head">
          <span className="cache-total">{formatBytes(rootsSize(snap))}</span>
          <span className="muted">{text(`${snap.total} files in cache`, `${snap.total} ${ruPlural(snap.total, 'файл', 'файла', 'файлов')} в кэше`)}</span>
          <span className="spacer" />
          <span className="muted mono">{formatTime(snap.date, false)}</span>
        </div>
        <div className="kind-bar">
          {segments.map((s) => (
            <span
              key={s.kind}
              className="kind-seg"
              title={`${kindLabel(s.kind)} · ${formatBytes(s.size)}`}
              style={{ width: `${s.width}%`, background: kindColor(s.kind) }}
              onClick={() => toggleKind(s.kind)}
            />
          ))}
        </div>
        <div className="chips">
          <button className={kind === null ? 'chip on' : 'chip'} onClick={() => toggleKind(null)}>
            {text('All', 'Все')} <span className="muted">{formatBytes(all)}</span>
          </button>
          {segments.map((s) => (
            <button key={s.kind} data-kind={s.kind} className={kind === s.kind ? 'chip on' : 'chip'} onClick={() => toggleKind(s.kind)}>
              <span className="chip-dot" style={{ background: kindColor(s.kind) }} />
              {kindLabel(s.kind)} <span className="muted">{`${formatBytes(s.size)} · ${s.count}`}</span>
            </button>
          ))}
        </div>
      </div>
      <div className="folder-cards">
        {snap.roots.map((r) => (
          <div key={r.id} className="card folder-card">
            <Folder size={16} />
            <div className="folder-text">
              <div className="bold">{r.name}</div>
              <div className="muted mono ins-cut">{r.path}</div>
            </div>
            <span className="muted">{formatBytes(r.size)}</span>
            <span className="muted">{text(`${r.count} files`, `${r.count} ${ruPlural(r.count, 'файл', 'файла', 'файлов')}`)}</span>
            <button className="icon-btn danger" title={text('Clear folder', 'Очистить папку')} disabled={r.count === 0 || !connected} onClick={() => setClearing(r)}>
              <Trash2 size={14} />
            </button>
          </div>
        ))}
      </div>
      <div className="split cache-split">
        <div className="pane grow cache-table">
          <div className="thead" style={{ minWidth: ROW_MIN }}>
            {caption('path', text('File', 'Файл'))}
            {caption('owner', text('Source', 'Источник'), COL.owner)}
            {caption('kind', text('Type', 'Тип'), COL.kind)}
            {caption('size', text('Size', 'Размер'), COL.size)}
            {caption('modified', text('Modified', 'Изменён'), COL.modified)}
          </div>
          {rows.map((f) => {
            const { name, folder } = fileName(f.path);
            return (
              <div
                key={f.id}
                className={f.id === selected ? 'trow selected' : 'trow'}
                style={{ minWidth: ROW_MIN }}
                onClick={() => setSelected(f.id)}
                onContextMenu={(e) =>
                  contextMenuAt(e, [
                    { label: text('Copy path', 'Копировать путь'), run: () => void copyText(fullPath(f)) },
                    'separator',
                    { label: text('Delete', 'Удалить'), danger: true, run: () => store.deleteCache(f.root, f.path) },
                  ])
                }
              >
                <span className="td grow" style={{ minWidth: NAME_MIN }}>
                  <span className="ins-cut">{name}</span>
                  {folder && <span className="muted mono ins-cut small">{folder}</span>}
                </span>
                <span className="td ins-cut" style={{ width: COL.owner }}>{f.owner}</span>
                <span className="td" style={{ width: COL.kind }}><Pill color={kindColor(f.kind)}>{kindLabel(f.kind)}</Pill></span>
                <span className="td num" style={{ width: COL.size }}>{formatBytes(f.size)}</span>
                <span className="td muted" style={{ width: COL.modified }}>{shortTime(f.modified)}</span>
              </div>
            );
          })}
        </div>
        <PaneDivider {...pane} side="right" />
        <div className="pane" style={{ width: pane.width }}>
          {current ? (
            <FileDetail key={current.id} file={current} preview={preview} fullPath={fullPath(current)} onDelete={() => store.deleteCache(current.root, current.path)} />
          ) : (
            <EmptyState small picture="select" title={text('Select a file', 'Выберите файл')} hint={text('Images open with a preview.', 'Изображения открываются с предпросмотром.')} />
          )}
        </div>
      </div>
      {snap.total > snap.files.length && (
        <div className="muted cache-note">
          {text(`Showing the ${snap.files.length} largest of ${snap.total} files`, `Показаны самые большие файлы: ${snap.files.length} из ${snap.total}`)}
        </div>
      )}
      {clearing && (
        <Modal
          width={460}
          title={text('Clear this folder?', 'Очистить эту папку?')}
          onClose={() => setClearing(null)}
          foot={
            <>
              <button className="btn" onClick={() => setClearing(null)}>{text('Cancel', 'Отмена')}</button>
              <button
                className="btn primary"
                onClick={() => {
                  store.deleteCache(clearing.id, '');
                  setSelected(null);
                  setClearing(null);
                }}
              >
                {text('Delete everything', 'Удалить всё')}
              </button>
            </>
          }
        >
          <div>{`${clearing.name} · ${formatBytes(clearing.size)}`}</div>
          <div className="muted mono">{clearing.path}</div>
        </Modal>
      )}
    </div>
  );
}

function FileDetail({ file, preview, fullPath, onDelete }: { file: CacheFile; preview?: CachePreview; fullPath: string; onDelete: () => void }) {
  const [natural, setNatural] = useState<string | null>(null);
  const image = preview && !preview.error ? imageDataUrl(preview.mime, preview.data) : null;
  const textPreview = preview && !preview.error && !image && preview.data !== undefined ? base64Text(preview.data) : undefined;
  let box;
  if (preview?.error) box = <div className="form-error">{preview.error}</div>;
  else if (image) {
    box = (
      <>
        <img className="cache-image" src={image} alt="" onLoad={(e) => setNatural(`${e.currentTarget.naturalWidth}×${e.currentTarget.naturalHeight}`)} />
        {natural && <div className="muted small">{natural}</div>}
      </>
    );
  } else if (textPreview !== undefined) box = <pre className="ins-pre selectable cache-text">{textPreview}</pre>;
  else if (canPreview(file) && !preview) box = <div className="muted">{text('Loading…', 'Загрузка…')}</div>;
  else box = <div style={{ color: kindColor(file.kind) }}>{kindLabel(file.kind)}</div>;
  return (
    <div className="ins-detail">
      <div className="preview-box">{box}</div>
      <div className="bold">{fileName(file.path).name}</div>
      <DetailLine label={text('Size', 'Размер')}>{formatBytes(file.size)}</DetailLine>
      <DetailLine label={text('Type', 'Тип')}>{kindLabel(file.kind) + (preview?.mime ? ` · ${preview.mime}` : '')}</DetailLine>
      <DetailLine label={text('Source', 'Источник')}>{file.owner}</DetailLine>
      <DetailLine label={text('Modified', 'Изменён')}>{new Date(file.modified).toLocaleString(LOCALE)}</DetailLine>
      <DetailLine label={text('Path', 'Путь')}>{fullPath}</DetailLine>
      <div className="ins-actions">
        <button className="btn" onClick={() => void copyText(fullPath)}>{text('Copy path', 'Копировать путь')}</button>
        <button className="btn danger" onClick={onDelete}>{text('Delete', 'Удалить')}</button>
      </div>
    </div>
  );
}

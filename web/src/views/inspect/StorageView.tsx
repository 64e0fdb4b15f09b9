import { Plus, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { prettyJsonText } from '../../format/json';
import { text } from '../../i18n/text';
import { copyText } from '../../store/bridges';
import { contextMenuAt } from '../../ui/ContextMenu';
import { Modal } from '../../ui/Modal';
import { PaneDivider, usePaneWidth } from '../../ui/PaneDivider';
import { CodeEditor, EmptyState, FilterBar, Segmented } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import { VirtualList } from '../../ui/VirtualList';
import { RefreshButton, useFocus } from './common';
import { codeUnitCompare, storageCaption, storageKeys } from './inspectLogic';

/** The key being edited; `key` null for a new one. */
interface Editing {
  key: string | null;
  original: string;
}

export function StorageView() {
  const store = useDeviceStore();
  const { device, connected } = useFocus(store);
  const [search, setSearch] = useState('');
  const [picked, setPicked] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const pane = usePaneWidth(340, 220);

  const storages = device ? store.storages.get(device.id) : undefined;
  const names = storages ? [...storages.keys()].sort(codeUnitCompare) : [];
  const name = picked !== null && names.includes(picked) ? picked : (names[0] ?? null);
  const items = name !== null ? storages!.get(name)! : null;
  const keys = items ? storageKeys(items, search) : [];
  const value = items && selected !== null && Object.prototype.hasOwnProperty.call(items, selected) ? items[selected] : undefined;

  const remove = (key: string) => {
    if (name !== null) store.removeStorage(name, key);
  };
  const edit = (key: string) => items && setEditing({ key, original: items[key] });

  return (
    <div className="view storage-view">
      <FilterBar value={search} onChange={setSearch} placeholder={text('Filter keys and values', 'Фильтр ключей и значений')}>
        {names.length > 1 && name !== null && (
          <Segmented value={name} onChange={setPicked} options={names.map((n) => ({ value: n, label: n }))} />
        )}
        <span className="spacer" />
        <button className="btn" disabled={!connected || name === null} onClick={() => setEditing({ key: null, original: '' })}>
          <Plus size={13} />
          {text('Add', 'Добавить')}
        </button>
        <RefreshButton label disabled={!connected} onClick={() => store.refreshStorage()} />
      </FilterBar>
      {items === null ? (
        <EmptyState
          picture="storage"
          title={text('No storage yet', 'Хранилища пока нет')}
          hint={text(
            'Connect AsyncStorage, MMKV, UserDefaults or SharedPreferences in the SDK.',
            'Подключите AsyncStorage, MMKV, UserDefaults или SharedPreferences в SDK.',
          )}
        />
      ) : (
        <div className="split">
          <div className="pane" style={{ width: pane.width }}>
            <VirtualList
              className="key-list"
              items={keys}
              keyOf={(k) => k}
              estimate={30}
              render={(k) => (
                <div
                  className={k === selected ? 'ins-row selected' : 'ins-row'}
                  onClick={() => setSelected(k)}
                  onDoubleClick={() => edit(k)}
                  onContextMenu={(e) =>
                    contextMenuAt(e, [
                      { label: text('Edit…', 'Изменить…'), run: () => edit(k) },
                      { label: text('Copy value', 'Копировать значение'), run: () => void copyText(items[k]) },
                      { label: text('Copy key', 'Копировать ключ'), run: () => void copyText(k) },
                      'separator',
                      { label: text('Delete', 'Удалить'), danger: true, run: () => remove(k) },
                    ])
                  }
                >
                  <span className="jt-key ins-cut mono">{k}</span>
                  <span className="muted ins-caption" style={{ maxWidth: 120 }}>{storageCaption(items[k])}</span>
                </div>
              )}
            />
          </div>
          <PaneDivider {...pane} />
          <div className="pane grow">
            {value === undefined || selected === null ? (
              <EmptyState small picture="select" title={text('Select a key', 'Выберите ключ')} />
            ) : (
              <div className="ins-detail">
                <div className="ins-detail-head">
                  <span className="mono bold ins-cut">{selected}</span>
                  <span className="spacer" />
                  <button className="btn" onClick={() => edit(selected)}>{text('Edit', 'Изменить')}</button>
                  <button
                    className="icon-btn danger"
                    title={text('Delete', 'Удалить')}
                    onClick={() => {
                      remove(selected);
                      setSelected(null);
                    }}
                  >
                    <Trash2 size={14} />
                  </button>
                </div>
                <pre className="ins-pre selectable">{prettyJsonText(value)}</pre>
              </div>
            )}
          </div>
        </div>
      )}
      {editing && name !== null && (
        <KeyEditor
          editing={editing}
          onClose={() => setEditing(null)}
          onSave={(key, typed) => {
            // An untouched value goes back as it came, not re-indented.
            const sent = editing.key !== null && typed === prettyJsonText(editing.original) ? editing.original : typed;
            store.setStorage(name, key, sent);
            setSelected(key);
            setEditing(null);
          }}
        />
      )}
    </div>
  );
}

function KeyEditor({ editing, onClose, onSave }: { editing: Editing; onClose: () => void; onSave: (key: string, value: string) => void }) {
  const [key, setKey] = useState(editing.key ?? '');
  const [value, setValue] = useState(() => prettyJsonText(editing.original));
  return (
    <Modal
      width={620}
      title={editing.key === null ? text('New key', 'Новый ключ') : editing.key}
      onClose={onClose}
      foot={
        <>
          <button className="btn" onClick={onClose}>{text('Cancel', 'Отмена')}</button>
          <button className="btn primary" disabled={!key} onClick={() => onSave(key, value)}>{text('Save', 'Сохранить')}</button>
        </>
      }
    >
      <div className="key-editor" style={{ height: 520 - 130 }}>
        {editing.key === null && (
          <input className="ins-input mono" placeholder={text('key', 'ключ')} value={key} spellCheck={false} onChange={(e) => setKey(e.target.value)} />
        )}
        <div className="key-editor-code">
          <CodeEditor value={value} onChange={setValue} rows={14} />
        </div>
      </div>
    </Modal>
  );
}

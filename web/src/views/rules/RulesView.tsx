import { GripVertical, Pencil, Plus, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { methodColor } from '../../format/display';
import { text } from '../../i18n/text';
import { newRule, type PageRule } from '../../store/rules';
import { randomUuid } from '../../store/storeBase';
import { EmptyState, RuleActionPill, Switch } from '../../ui/pieces';
import { useDeviceStore } from '../../ui/useStore';
import '../network/network.css';
import { RuleEditor } from './RuleEditor';
import { ACTIONS, actionLabel, moveRule, ruleSummary, ruleTitle } from './ruleText';

export function RulesView() {
  const store = useDeviceStore();
  const [editing, setEditing] = useState<PageRule | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const [over, setOver] = useState<string | null>(null);
  const { rules } = store;

  return (
    <div className="view rules-view">
      <div className="filter-bar">
        <span className="muted">{text('The first enabled rule that matches a request wins.', 'Срабатывает первое подходящее включённое правило.')}</span>
        <span className="rules-add">
          {ACTIONS.map((a) => (
            <button key={a} className="btn" onClick={() => setEditing(newRule(randomUuid(), a))}>
              <Plus size={13} /> {actionLabel(a)}
            </button>
          ))}
        </span>
      </div>
      {store.rulesSaveFailed && (
        <div className="rules-save-error">
          {text('The rules could not be saved: they will be lost when Vantrix restarts.', 'Не удалось сохранить правила: они пропадут при перезапуске Vantrix.')}
        </div>
      )}
      {rules.length === 0 ? (
        <EmptyState
          picture="rules"
          title={text('No rules yet', 'Правил пока нет')}
          hint={text(
            'Mock a response, pause a request at a breakpoint, add a delay or simulate a network failure. Right-click a request in Network to start from it.',
            'Подмените ответ, остановите запрос на точке останова, добавьте задержку или сымитируйте сбой сети. Щёлкните запрос в «Сети» правой кнопкой, чтобы начать с него.',
          )}
        />
      ) : (
        <div className="rule-list">
          {rules.map((r) => (
            <div
              key={r.id}
              className={over === r.id && dragged !== r.id ? 'rule-card drop-target' : 'rule-card'}
              data-id={r.id}
              style={r.enabled ? undefined : { opacity: 0.45 }}
              draggable
              onDragStart={(e) => {
                e.dataTransfer.effectAllowed = 'move';
                e.dataTransfer.setData('text/plain', r.id);
                setDragged(r.id);
              }}
              onDragOver={(e) => {
                e.preventDefault();
                setOver(r.id);
              }}
              onDragLeave={() => setOver((o) => (o === r.id ? null : o))}
              onDragEnd={() => {
                setDragged(null);
                setOver(null);
              }}
              onDrop={(e) => {
                e.preventDefault();
                const from = dragged ?? e.dataTransfer.getData('text/plain');
                setDragged(null);
                setOver(null);
                const next = moveRule(store.rules, from, r.id);
                if (next !== store.rules) store.setRules(next);
              }}
              onDoubleClick={() => setEditing({ ...r })}
            >
              <span className="rule-grip"><GripVertical size={14} /></span>
              <Switch on={r.enabled} onChange={(on) => store.saveRule({ ...r, enabled: on })} />
              <RuleActionPill action={r.action} />
              <span className="rule-method" style={{ color: methodColor(r.method) }}>{r.method === '*' ? text('ANY', 'ЛЮБОЙ') : r.method}</span>
              <span className="rule-text">
                <span className="rule-title" title={r.url}>{ruleTitle(r)}</span>
                {r.name && <span className="rule-url muted">{r.url}</span>}
              </span>
              <span className="rule-summary muted">{ruleSummary(r)}</span>
              <button className="icon-btn" title={text('Edit', 'Изменить')} onClick={() => setEditing({ ...r })}><Pencil size={14} /></button>
              <button className="icon-btn danger" title={text('Delete', 'Удалить')} onClick={() => store.deleteRule(r.id)}><Trash2 size={14} /></button>
            </div>
          ))}
        </div>
      )}
      {editing && <RuleEditor store={store} rule={editing} onClose={() => setEditing(null)} />}
    </div>
  );
}

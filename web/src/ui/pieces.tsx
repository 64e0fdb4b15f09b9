// Small shared pieces of every view.

import { Check, Copy, Search, X, type LucideIcon } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { actionColor, tint, toneOf, type Tone } from '../format/display';
import { text } from '../i18n/text';
import { copyText } from '../store/bridges';
import { Illustration, type IllustrationName } from './Illustration';
import { CodeField, LONG_EDIT, LongEditor } from './LongEditor';
import { usePrettyJson } from './usePrettyJson';

/** `tone` instead of `color` takes the colour from a style class: no inline style, for rows drawn by the hundred. */
export function Pill({ color, tone, children, title, minWidth }: { color?: string; tone?: Tone; children: ReactNode; title?: string; minWidth?: number }) {
  if (tone !== undefined || color === undefined) {
    return (
      <span className={`pill tone tone-${tone ?? 'gray'}`} title={title} style={minWidth === undefined ? undefined : { minWidth }}>
        {children}
      </span>
    );
  }
  return (
    <span className="pill" title={title} style={{ color, background: tint(color, 0.14), borderColor: tint(color, 0.3), minWidth }}>
      {children}
    </span>
  );
}

const ACTION_LABELS: Record<string, string> = { mock: 'MOCK', breakpoint: 'BP', delay: 'DELAY', fail: 'FAIL' };

export function RuleActionPill({ action }: { action: string }) {
  const label = Object.prototype.hasOwnProperty.call(ACTION_LABELS, action) ? ACTION_LABELS[action] : action.toUpperCase();
  return <Pill tone={toneOf(actionColor(action))}>{label}</Pill>;
}

export function CountBadge({ count, alert }: { count: number; alert?: boolean }) {
  return <span className={alert ? 'badge alert' : 'badge'}>{count}</span>;
}

export function EmptyState({ picture, icon: Icon, title, hint, small }: {
  picture?: IllustrationName; icon?: LucideIcon; title: string; hint?: string; small?: boolean;
}) {
  return (
    <div className={small ? 'empty small' : 'empty'}>
      {picture ? <Illustration name={picture} width={small ? 132 : 220} /> : Icon ? <span className="empty-icon"><Icon size={22} /></span> : null}
      <div className="empty-title">{title}</div>
      {hint && <div className="empty-hint selectable">{hint}</div>}
    </div>
  );
}

export function FilterBar({ value, onChange, placeholder, children }: {
  value: string; onChange: (v: string) => void; placeholder: string; children?: ReactNode;
}) {
  return (
    <div className="filter-bar">
      <label className="search">
        <Search size={13} />
        <input value={value} placeholder={placeholder} spellCheck={false} onChange={(e) => onChange(e.target.value)} />
        {value && (
          <button className="search-clear" title={text('Clear', 'Очистить')} onClick={() => onChange('')}>
            <X size={12} />
          </button>
        )}
      </label>
      {children}
    </div>
  );
}

export function Segmented<V extends string>({ value, options, onChange }: {
  value: V; options: readonly { value: V; label: string }[]; onChange: (v: V) => void;
}) {
  return (
    <div className="segmented" role="group">
      {options.map((o) => (
        <button key={o.value} className={o.value === value ? 'on' : undefined} aria-pressed={o.value === value} onClick={() => onChange(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Switch({ on, onChange, disabled, title }: { on: boolean; onChange: (on: boolean) => void; disabled?: boolean; title?: string }) {
  return (
    <button role="switch" aria-checked={on} className={on ? 'switch on' : 'switch'} disabled={disabled} title={title} onClick={() => onChange(!on)}>
      <span className="knob" />
    </button>
  );
}

export { insertTab } from './LongEditor';

/** A text field for code; a text of megabytes is edited in pieces, so no keystroke lays out all of it. */
export function CodeEditor({ value, onChange, rows = 8, placeholder }: {
  value: string; onChange: (v: string) => void; rows?: number; placeholder?: string;
}) {
  // Long or not is decided by a value from outside: typing past the bound keeps the field.
  const own = useRef<string | null>(null);
  const change = (v: string) => {
    own.current = v;
    onChange(v);
  };
  const [long, setLong] = useState(() => value.length > LONG_EDIT);
  if (value !== own.current && long !== value.length > LONG_EDIT) setLong(!long);
  own.current = value;
  if (long) return <LongEditor value={value} onChange={change} />;
  return <CodeField className="code-editor" value={value} onChange={change} rows={rows} placeholder={placeholder} />;
}

/**
 * A body's editor: `edited` once the user changed it, else the original,
 * shown formatted with `format` (worked out between frames for a long body).
 */
export function BodyEditor({ original, format, edited, onChange, rows }: {
  original: string; format?: boolean; edited: string | null | undefined; onChange: (v: string) => void; rows?: number;
}) {
  const touched = edited !== null && edited !== undefined;
  const pretty = usePrettyJson(original, format === true && !touched);
  const value = touched ? edited : format ? pretty : original;
  if (value === null) return <div className="code-editor muted">{text('Formatting…', 'Форматирование…')}</div>;
  return <CodeEditor value={value} onChange={onChange} rows={rows} />;
}

export function CopyButton({ value, primary, label }: { value: () => string; primary?: boolean; label?: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1200);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <button
      className={primary ? 'btn primary' : 'btn'}
      onClick={() => {
        void copyText(value()).then(() => setCopied(true), () => {});
      }}
    >
      {copied ? <Check size={13} /> : <Copy size={13} />}
      {copied ? text('Copied', 'Скопировано') : (label ?? text('Copy', 'Копировать'))}
    </button>
  );
}

export function StatTile({ title, value, placeholder = '–', color, sub }: {
  title: string; value?: ReactNode; placeholder?: string; color?: string; sub?: string;
}) {
  const empty = value === undefined || value === null || value === '';
  return (
    <div className="stat-tile" data-title={title}>
      <div className="stat-title" style={color ? { color } : undefined}>{title}</div>
      <div className={empty ? 'stat-value muted' : 'stat-value'}>{empty ? placeholder : value}</div>
      {sub !== undefined && <div className="stat-sub">{sub}</div>}
    </div>
  );
}

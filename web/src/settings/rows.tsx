// The layout pieces every settings section shares.

import { useState, type ReactNode } from 'react';
import { MAX_PORT, MIN_PORT, validPort } from './proxySettings';

export function SectionHead({ title, caption, children }: { title: string; caption: string; children?: ReactNode }) {
  return (
    <div className="set-head">
      <div>
        <h2>{title}</h2>
        <p className="set-caption">{caption}</p>
      </div>
      {children}
    </div>
  );
}

export function Group({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="set-group">
      {title && <h3>{title}</h3>}
      {children}
    </section>
  );
}

/** One labelled row: the label and its hint on the left, the control on the right. */
export function Row({ label, hint, children, name }: { label: string; hint?: ReactNode; children?: ReactNode; name?: string }) {
  return (
    <div className="set-row" data-row={name}>
      <div className="set-row-text">
        <div className="set-row-label">{label}</div>
        {hint !== undefined && <div className="set-row-hint">{hint}</div>}
      </div>
      <div className="set-row-control">{children}</div>
    </div>
  );
}

export function Placeholder({ text }: { text: string }) {
  return <p className="set-placeholder">{text}</p>;
}

/** The text of a failed command: the core rejects with plain text. */
export function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** While focused the field shows what is typed; only a whole number in range is taken. */
export function PortField({ port, onChange, name }: { port: number; onChange: (port: number) => void; name: string }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      className="set-input port-field mono"
      type="number"
      name={name}
      min={MIN_PORT}
      max={MAX_PORT}
      value={draft ?? String(port)}
      onFocus={() => setDraft(String(port))}
      onBlur={() => setDraft(null)}
      onChange={(e) => {
        const v = e.target.value;
        setDraft(v);
        const n = /^\d+$/.test(v) ? Number(v) : NaN;
        if (validPort(n) && n !== port) onChange(n);
      }}
    />
  );
}

// The layout pieces every settings section shares.

import type { ReactNode } from 'react';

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

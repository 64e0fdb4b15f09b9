// Release notes drawn from their markdown subset, as text nodes only.

import { Fragment } from 'react';
import { parseMarkdown, type Span } from './markdown';

function Spans({ spans }: { spans: Span[] }) {
  return (
    <>
      {spans.map((s, i) => {
        if (s.kind === 'bold') return <strong key={i}>{s.text}</strong>;
        if (s.kind === 'code') return <code key={i} className="md-code">{s.text}</code>;
        if (s.kind === 'link') return <span key={i} className="md-link">{s.text}</span>;
        return <Fragment key={i}>{s.text}</Fragment>;
      })}
    </>
  );
}

export function Markdown({ source }: { source: string }) {
  return (
    <div className="md">
      {parseMarkdown(source).map((b, i) => {
        if (b.kind === 'list') {
          return (
            <ul key={i}>
              {b.items.map((item, j) => (
                <li key={j}><Spans spans={item} /></li>
              ))}
            </ul>
          );
        }
        if (b.kind === 'heading') {
          return <div key={i} className={b.level <= 2 ? 'md-h1' : 'md-h3'}><Spans spans={b.spans} /></div>;
        }
        return <p key={i}><Spans spans={b.spans} /></p>;
      })}
    </div>
  );
}

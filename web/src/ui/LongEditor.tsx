// An editable text of megabytes. One text field lays out its whole value on
// every change (a field of 1 MB takes a second a keystroke), so a long text is
// edited as a column of fields of one piece each, of which only those in view
// exist. The pieces together are the text: what is not edited stays as it was.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { VirtualList } from './VirtualList';

/** Texts longer than this are edited in pieces. */
export const LONG_EDIT = 64 * 1024;
/** About the characters of one piece; a piece ends after a line break where one is near. */
const PIECE = 16 * 1024;
const LINE_PX = 18;

/** Inserts two spaces for Tab, replacing a selection, instead of leaving the field. */
export function insertTab(value: string, start: number, end: number): { value: string; cursor: number } {
  return { value: value.slice(0, start) + '  ' + value.slice(end), cursor: start + 2 };
}

/** Pieces that give the text back when joined: each ends after a line break in its last quarter, else at the size. */
export function editPieces(text: string, size = PIECE): string[] {
  const pieces: string[] = [];
  let at = 0;
  while (text.length - at > size) {
    const nl = text.lastIndexOf('\n', at + size - 1);
    const end = nl >= at + size * 0.75 ? nl + 1 : at + size;
    pieces.push(text.slice(at, end));
    at = end;
  }
  pieces.push(text.slice(at));
  return pieces;
}

/** One field's key handling: Tab inserts two spaces at the cursor. */
function useTabKey(onChange: (v: string) => void) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const cursor = useRef<number | null>(null);
  useEffect(() => {
    if (cursor.current !== null && ref.current) ref.current.setSelectionRange(cursor.current, cursor.current);
    cursor.current = null;
  });
  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Tab' || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    const t = e.currentTarget;
    const next = insertTab(t.value, t.selectionStart, t.selectionEnd);
    cursor.current = next.cursor;
    onChange(next.value);
  };
  return { ref, onKeyDown };
}

/** A text field for code: no spell checking, no automatic capitals, Tab inserts two spaces. */
export function CodeField({ value, onChange, className, rows, placeholder }: {
  value: string; onChange: (v: string) => void; className: string; rows?: number; placeholder?: string;
}) {
  const { ref, onKeyDown } = useTabKey(onChange);
  return (
    <textarea
      ref={ref}
      className={className}
      value={value}
      rows={rows}
      placeholder={placeholder}
      spellCheck={false}
      autoCapitalize="off"
      autoCorrect="off"
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={onKeyDown}
    />
  );
}

function PieceField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const box = useRef<HTMLDivElement>(null);
  // As tall as its text: the column scrolls, not the field.
  useLayoutEffect(() => {
    const el = box.current?.firstElementChild as HTMLTextAreaElement | null;
    if (!el) return;
    el.style.height = '0';
    el.style.height = `${el.scrollHeight}px`;
  }, [value]);
  return (
    <div ref={box}>
      <CodeField className="big-text-piece" value={value} onChange={onChange} />
    </div>
  );
}

export function LongEditor({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const [pieces, setPieces] = useState(() => editPieces(value));
  // The text this editor last gave: the same value coming back keeps the pieces (and the focus).
  const given = useRef(value);
  if (value !== given.current) {
    given.current = value;
    setPieces(editPieces(value));
  }
  const edit = (i: number, piece: string) => {
    const next = pieces.slice();
    next[i] = piece;
    setPieces(next);
    given.current = next.join('');
    onChange(given.current);
  };
  return (
    <div className="big-text">
      <VirtualList
        items={pieces.map((text, i) => ({ text, i }))}
        keyOf={(p) => p.i}
        estimate={(PIECE / 40) * LINE_PX}
        render={(p) => <PieceField value={p.text} onChange={(v) => edit(p.i, v)} />}
      />
    </div>
  );
}

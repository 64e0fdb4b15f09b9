// Captured texts may be megabytes long. A row draws only a prefix of what it
// can show; a detail pane draws the whole text in pieces, one more per frame,
// so that no frame lays out more than one piece.

import { useEffect, useMemo, useState } from 'react';

/** More than a row shows in four lines of the widest window. */
export const ROW_TEXT_MAX = 4096;

/** Characters of one piece of a long text; a piece ends at a line break where one is near. */
export const PIECE = 8 * 1024;

/** What a row draws of a text. */
export function rowText(text: string): string {
  return text.length > ROW_TEXT_MAX ? text.slice(0, ROW_TEXT_MAX) : text;
}

/**
 * The text cut into pieces of at most `size` characters. A piece ends before a
 * line break in its last quarter when there is one (the break itself is the
 * end of the piece's block), else at `size`.
 */
export function textPieces(text: string, size = PIECE): string[] {
  const pieces: string[] = [];
  let at = 0;
  while (text.length - at > size) {
    const nl = text.lastIndexOf('\n', at + size);
    if (nl >= at + size * 0.75) {
      pieces.push(text.slice(at, nl));
      at = nl + 1;
    } else {
      pieces.push(text.slice(at, at + size));
      at += size;
    }
  }
  pieces.push(text.slice(at));
  return pieces;
}

/** The whole text, drawn one piece per frame; each piece is a block of its own. */
export function LongText({ text }: { text: string }) {
  const pieces = useMemo(() => textPieces(text), [text]);
  const [shown, setShown] = useState({ pieces, count: 1 });
  const count = shown.pieces === pieces ? shown.count : 1;
  if (shown.pieces !== pieces) setShown({ pieces, count: 1 });
  useEffect(() => {
    if (count >= pieces.length) return;
    const id = requestAnimationFrame(() => setShown({ pieces, count: count + 1 }));
    return () => cancelAnimationFrame(id);
  }, [pieces, count]);
  if (pieces.length === 1) return <>{text}</>;
  return (
    <>
      {pieces.slice(0, count).map((p, i) => (
        <div key={i} className="text-piece">
          {p}
        </div>
      ))}
    </>
  );
}

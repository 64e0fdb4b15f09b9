// The small markdown subset of release notes, read into blocks of text spans.
// Nothing here is ever turned into markup: the renderer draws spans as text nodes.

export type Span = { kind: 'text' | 'bold' | 'code' | 'link'; text: string };
export type Block =
  | { kind: 'list'; items: Span[][] }
  | { kind: 'heading'; level: number; spans: Span[] }
  | { kind: 'paragraph'; spans: Span[] };

const ITEM = /^\s*[-*]\s+(.+)$/;
const HEADING = /^(#{1,4})\s+(.+)$/;
// Bold, inline code, or a link's text and address; the first match from the left wins.
const INLINE = /\*\*(.+?)\*\*|`([^`]+)`|\[([^\]]+)\]\(([^)]*)\)/g;

export function parseInline(line: string): Span[] {
  const spans: Span[] = [];
  let at = 0;
  for (const m of line.matchAll(INLINE)) {
    if (m.index > at) spans.push({ kind: 'text', text: line.slice(at, m.index) });
    if (m[1] !== undefined) spans.push({ kind: 'bold', text: m[1] });
    else if (m[2] !== undefined) spans.push({ kind: 'code', text: m[2] });
    else spans.push({ kind: 'link', text: m[3] });
    at = m.index + m[0].length;
  }
  if (at < line.length) spans.push({ kind: 'text', text: line.slice(at) });
  return spans;
}

export function parseMarkdown(source: string): Block[] {
  const blocks: Block[] = [];
  let list: Span[][] | null = null;
  for (const raw of source.replace(/\r/g, '').split('\n')) {
    const line = raw.replace(/\s+$/, '');
    const item = ITEM.exec(line);
    if (item) {
      if (!list) blocks.push({ kind: 'list', items: (list = []) });
      list.push(parseInline(item[1]));
      continue;
    }
    list = null;
    if (line === '') continue;
    const heading = HEADING.exec(line);
    if (heading) blocks.push({ kind: 'heading', level: heading[1].length, spans: parseInline(heading[2]) });
    else blocks.push({ kind: 'paragraph', spans: parseInline(line) });
  }
  return blocks;
}

// A small Markdown subset for release notes. Blocks first (parseNotes), then inline formatting of a
// block's text (inlineMarkup) into a tree of nodes that views render as elements: no markup text is
// ever handed to the document, and only http and https addresses become links.

export type NotesBlock =
  | { kind: 'divider' }
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'blockquote'; text: string }
  | { kind: 'table'; header: string[]; rows: string[][] }
  | { kind: 'bullet'; text: string }
  | { kind: 'numbered'; number: string; text: string }
  | { kind: 'paragraph'; text: string };

const isRow = (line: string) => line.startsWith('|') && line.indexOf('|', 1) > 0;
const isSeparator = (line: string) => line.startsWith('|') && line.includes('-') && /^[|\-: ]+$/.test(line);
const cells = (line: string) =>
  line
    .replace(/^\|/, '')
    .replace(/\|$/, '')
    .split('|')
    .map((c) => c.trim());

export function parseNotes(text: string): NotesBlock[] {
  const lines = text.replace(/\r\n/g, '\n').split('\n').map((l) => l.trim());
  const blocks: NotesBlock[] = [];
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    if (!line) continue;
    let m: RegExpExecArray | null;
    if (line === '---' || line === '***' || line === '___') blocks.push({ kind: 'divider' });
    else if ((m = /^(#{1,6}) (.+)$/.exec(line))) blocks.push({ kind: 'heading', level: m[1].length, text: m[2] });
    else if (line === '>' || line.startsWith('> ')) blocks.push({ kind: 'blockquote', text: line.slice(2) });
    else if (isRow(line) && i + 1 < lines.length && isSeparator(lines[i + 1])) {
      const header = cells(line);
      const rows: string[][] = [];
      i += 1;
      while (i + 1 < lines.length && isRow(lines[i + 1])) rows.push(cells(lines[++i]));
      blocks.push({ kind: 'table', header, rows });
    } else if (/^[-*+] /.test(line)) blocks.push({ kind: 'bullet', text: line.slice(2) });
    else if ((m = /^(\d+)\. (.*)$/.exec(line))) blocks.push({ kind: 'numbered', number: m[1], text: m[2] });
    else blocks.push({ kind: 'paragraph', text: line });
  }
  return blocks;
}

export type InlineNode =
  | { kind: 'text'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'link'; text: string; href: string }
  | { kind: 'strong' | 'em' | 'del'; children: InlineNode[] };

const ESC = '\u0001';
const HELD = '\u0000';
const FMT = '\u0002';

type Held = { kind: 'code'; text: string } | { kind: 'link'; text: string; href: string };
type Formatted = { kind: 'strong' | 'em' | 'del'; inner: string };

const passes: { kind: Formatted['kind']; pattern: RegExp }[] = [
  { kind: 'strong', pattern: /\*\*(.+?)\*\*|__(.+?)__/gu },
  { kind: 'em', pattern: /(?<![\p{L}\p{N}*])\*(?![\s*_])([^*]+?)\*(?![*_])|(?<![\p{L}\p{N}_])_(?![\s*_])([^_]+?)_(?![*_])/gu },
  { kind: 'del', pattern: /~~(.+?)~~/gu },
];

/** The inline formatting of one block's text as nodes (code, links, strong, emphasis, deleted). */
export function inlineMarkup(source: string): InlineNode[] {
  const escaped: string[] = [];
  const held: Held[] = [];
  const formatted: Formatted[] = [];
  let text = source.replace(/[\u0000\u0001\u0002]/g, '');
  text = text.replace(/\\([!-/:-@[-`{-~])/g, (_m, ch: string) => `${ESC}${escaped.push(ch) - 1}${ESC}`);
  const restore = (s: string) => s.replace(/\u0001(\d+)\u0001/g, (_m, i: string) => escaped[Number(i)]);
  const hold = (item: Held) => `${HELD}${held.push(item) - 1}${HELD}`;
  // A link's label is plain text: code spans held inside it read as their text.
  const unhold = (s: string) => s.replace(/\u0000(\d+)\u0000/g, (_m, i: string) => held[Number(i)].text);
  text = text
    .replace(/`([^`]+)`/g, (_m, code: string) => hold({ kind: 'code', text: restore(code) }))
    .replace(/\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/gi, (_m, label: string, href: string) =>
      hold({ kind: 'link', text: restore(unhold(label)), href: restore(href) }),
    );

  // Each pass marks its spans in the whole text and in the spans of the passes before it, so
  // emphasis or strike-through may enclose bold text as well as lie inside it.
  for (const { kind, pattern } of passes) {
    const mark = (s: string) =>
      s.replace(pattern, (_m, a?: string, b?: string) => `${FMT}${formatted.push({ kind, inner: a ?? b ?? '' }) - 1}${FMT}`);
    for (let i = 0, before = formatted.length; i < before; i += 1) formatted[i].inner = mark(formatted[i].inner);
    text = mark(text);
  }

  function build(s: string): InlineNode[] {
    return s.split(/\u0002(\d+)\u0002/).flatMap((part, i): InlineNode[] => {
      if (i % 2 === 1) {
        const f = formatted[Number(part)];
        return [{ kind: f.kind, children: build(f.inner) }];
      }
      return part.split(/\u0000(\d+)\u0000/).flatMap((piece, j): InlineNode[] => {
        if (j % 2 === 1) return [held[Number(piece)]];
        return piece ? [{ kind: 'text', text: restore(piece) }] : [];
      });
    });
  }
  return merge(build(text));
}

function merge(nodes: InlineNode[]): InlineNode[] {
  const out: InlineNode[] = [];
  for (const n of nodes) {
    const last = out[out.length - 1];
    if (n.kind === 'text' && last?.kind === 'text') out[out.length - 1] = { kind: 'text', text: last.text + n.text };
    else out.push(n);
  }
  return out;
}

/** Blocks grouped for display: consecutive bullets form one list, consecutive numbered items one ordered list. */
export type NotesGroup =
  | { kind: 'list'; items: string[] }
  | { kind: 'ordered'; start: number; items: string[] }
  | Exclude<NotesBlock, { kind: 'bullet' } | { kind: 'numbered' }>;

export function groupNotes(blocks: NotesBlock[]): NotesGroup[] {
  const out: NotesGroup[] = [];
  for (const b of blocks) {
    const last = out[out.length - 1];
    if (b.kind === 'bullet') {
      if (last?.kind === 'list') last.items.push(b.text);
      else out.push({ kind: 'list', items: [b.text] });
    } else if (b.kind === 'numbered') {
      if (last?.kind === 'ordered') last.items.push(b.text);
      else out.push({ kind: 'ordered', start: Number(b.number), items: [b.text] });
    } else out.push(b);
  }
  return out;
}

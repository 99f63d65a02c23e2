// Pure rules of the kit's frames: sidebar, pager, settings search, lists, queries, steps and charts.

/** Sidebar toggle: Ctrl+\ (Cmd+\ on a Mac), neither Alt nor Shift. */
export function sidebarShortcutMatches(
  event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>,
  os: string,
): boolean {
  const mod = os === 'mac' ? event.metaKey : event.ctrlKey;
  if (!mod || event.altKey || event.shiftKey) return false;
  return event.key === '\\' || event.code === 'Backslash';
}

/** Badge text: whole numbers, "99+" above 99, nothing at 0 or below; trimmed text unless empty or "0". */
export function badgeText(badge: number | string | null | undefined): string | null {
  if (typeof badge === 'number') {
    if (!Number.isFinite(badge)) return null;
    const n = Math.trunc(badge);
    if (n <= 0) return null;
    return n > 99 ? '99+' : String(n);
  }
  if (typeof badge === 'string') {
    const t = badge.trim();
    return t === '' || t === '0' ? null : t;
  }
  return null;
}

export interface PagerState {
  index: number;
  total: number;
  canPrev: boolean;
  canNext: boolean;
}

export function pagerState(index: unknown, total: unknown): PagerState {
  const t = typeof total === 'number' && Number.isFinite(total) ? Math.max(0, Math.trunc(total)) : 0;
  const raw = typeof index === 'number' && Number.isFinite(index) ? Math.trunc(index) : 1;
  const i = t === 0 ? 0 : Math.min(Math.max(raw, 1), t);
  return { index: i, total: t, canPrev: i > 1, canNext: i < t };
}

// An umlaut may come as one letter or as its vowel and a combining mark (text pasted or synced
// from elsewhere): composed first, both spell the same search text. Invisible format characters
// (the direction marks that come with text copied from right-to-left writing, soft hyphens) are
// no part of what the text reads.
export function normalizeSearch(text: string): string {
  return text
    .replace(/\p{Cf}/gu, '')
    .toLowerCase()
    .normalize('NFC')
    .replace(/ä/g, 'ae')
    .replace(/ö/g, 'oe')
    .replace(/ü/g, 'ue')
    .replace(/ß/g, 'ss')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

function matchScore(haystack: string, token: string): number {
  if (!token) return 0;
  let from = 0;
  let found = false;
  for (;;) {
    const at = haystack.indexOf(token, from);
    if (at < 0) break;
    found = true;
    if (at === 0 || !/[\p{L}\p{N}]/u.test(haystack[at - 1])) return 3;
    from = at + 1;
  }
  return found ? 1 : 0;
}

export interface SettingsEntry {
  label: string;
  keywords?: string[];
  description?: string;
  paneLabel?: string;
  [key: string]: unknown;
}

export function rankSettingsEntries<T extends SettingsEntry>(entries: T[], query: string, limit = 8): T[] {
  const tokens = normalizeSearch(query).split(' ').filter(Boolean);
  if (tokens.length === 0) return [];
  const scored: { entry: T; score: number; order: number }[] = [];
  entries.forEach((entry, order) => {
    const label = normalizeSearch(entry.label ?? '');
    const keywords = normalizeSearch((entry.keywords ?? []).join(' '));
    const rest = normalizeSearch(`${entry.description ?? ''} ${entry.paneLabel ?? ''}`);
    let total = 0;
    for (const token of tokens) {
      const s = Math.max(3 * matchScore(label, token), 2 * matchScore(keywords, token), matchScore(rest, token));
      if (s === 0) return;
      total += s;
    }
    if (label.startsWith(tokens[0])) total += 2;
    scored.push({ entry, score: total, order });
  });
  scored.sort((a, b) => b.score - a.score || a.order - b.order);
  return scored.slice(0, limit).map((s) => s.entry);
}

export interface PaneGroup {
  panes: { id: string; label?: string; icon?: string }[];
  [key: string]: unknown;
}

export function validPane(groups: PaneGroup[], id: string | null | undefined): string {
  const all = groups.flatMap((g) => g.panes);
  if (id && all.some((p) => p.id === id)) return id;
  return all[0]?.id ?? '';
}

export interface ParsedQuery {
  terms: string[];
  fields: Record<string, string[]>;
  amounts: { op: '>=' | '<=' | '>' | '<'; minor: number }[];
}

// German has no lower-casing rules of its own (only Turkish, Azeri and Lithuanian do), so the
// language-neutral mapping gives the same text, and it is many times faster. An umlaut may come as
// one letter or as its vowel and a combining mark (text pasted or synced from elsewhere): composed
// first, both spell the same search text. Invisible format characters (soft hyphens, zero-width
// spaces, the direction marks of text copied from right-to-left writing) are no part of what the
// text reads, as in normalizeSearch.
const formatCharacters = /\p{Cf}/gu;
export function searchText(text: string): string {
  return text.replace(formatCharacters, '').normalize('NFC').toLowerCase();
}

/** A query's amount comparisons, field tokens and plain terms, each in its search text. */
export function parseQuery(text: string): ParsedQuery {
  const out: ParsedQuery = { terms: [], fields: {}, amounts: [] };
  for (const raw of text.trim().split(/\s+/).filter(Boolean)) {
    const token = searchText(raw);
    const amount = /^(>=|<=|>|<)(\d{1,3}(?:\.\d{3})+|\d+)(?:,(\d{1,2}))?$/.exec(token);
    if (amount) {
      const whole = Number(amount[2].replace(/\./g, ''));
      const frac = amount[3] ? Number(amount[3].padEnd(2, '0')) : 0;
      const minor = whole * 100 + frac;
      if (Number.isSafeInteger(minor)) {
        out.amounts.push({ op: amount[1] as ParsedQuery['amounts'][number]['op'], minor });
        continue;
      }
      out.terms.push(token);
      continue;
    }
    const field = /^([a-zäöüß-]+):(.+)$/.exec(token);
    if (field) {
      (out.fields[field[1]] ??= []).push(field[2]);
      continue;
    }
    out.terms.push(token);
  }
  return out;
}

/** The search texts of a record's texts, empty and missing ones left out. */
export function searchTexts(values: (string | null | undefined)[]): string[] {
  return values.filter((v): v is string => typeof v === 'string' && v.length > 0).map(searchText);
}

/**
 * Every term in one of the texts. `texts` and `terms` are search texts already (searchTexts,
 * parseQuery): a list that is searched at each keystroke makes its rows' texts once.
 */
export function matchesSearchTexts(texts: string[], terms: string[]): boolean {
  return terms.every((t) => texts.some((v) => v.includes(t)));
}

export function matchesTerms(values: (string | null | undefined)[], terms: string[]): boolean {
  if (terms.length === 0) return true;
  return matchesSearchTexts(searchTexts(values), terms.map(searchText));
}

export interface Selection {
  ids: string[];
  anchor: string | null;
}
export const emptySelection: Selection = Object.freeze({ ids: [], anchor: null }) as Selection;

export function toggleSelection(sel: Selection, id: string): Selection {
  const has = sel.ids.includes(id);
  return { ids: has ? sel.ids.filter((x) => x !== id) : [...sel.ids, id], anchor: id };
}

export function extendSelection(sel: Selection, order: string[], id: string): Selection {
  const a = sel.anchor === null ? -1 : order.indexOf(sel.anchor);
  if (a < 0) return toggleSelection(sel, id);
  const b = order.indexOf(id);
  if (b < 0) return sel;
  const [lo, hi] = a <= b ? [a, b] : [b, a];
  const ids = new Set(sel.ids);
  for (const x of order.slice(lo, hi + 1)) ids.add(x);
  // Chosen ids no longer in the list (filtered out) stay chosen, after the listed ones; one set of
  // the list keeps this linear for a selection of the whole list.
  const listed = new Set(order);
  return { ids: order.filter((x) => ids.has(x)).concat(sel.ids.filter((x) => !listed.has(x))), anchor: sel.anchor };
}

export function selectAll(sel: Selection, order: string[]): Selection {
  const chosen = new Set(sel.ids);
  const all = order.length > 0 && order.every((id) => chosen.has(id));
  return all ? { ids: [], anchor: null } : { ids: [...order], anchor: sel.anchor };
}

export function headerCheckState(sel: Selection, order: string[]): 'none' | 'some' | 'all' {
  const chosen = new Set(sel.ids);
  const n = order.filter((id) => chosen.has(id)).length;
  if (n === 0) return 'none';
  return n === order.length ? 'all' : 'some';
}

export interface Column {
  id: string;
  label: string;
  width: number | 'fill';
  align?: 'start' | 'end' | 'center';
  sortable?: boolean;
  optional?: boolean;
}

/** The columns that fit: optional ones drop from the right while the needed width is too large. */
export function fitColumns(
  columns: Column[],
  available: number,
  { selectable = false, actionsWidth = 0, fillMin = 160 } = {},
): Column[] {
  const kept = [...columns];
  const needed = (cols: Column[]) =>
    cols.reduce((sum, c) => sum + (c.width === 'fill' ? fillMin : c.width), 0) +
    12 * Math.max(0, cols.length - 1) +
    32 +
    (selectable ? 40 : 0);
  while (needed(kept) + actionsWidth > available) {
    let drop = -1;
    for (let i = kept.length - 1; i >= 0; i -= 1) {
      if (kept[i].optional) {
        drop = i;
        break;
      }
    }
    if (drop < 0) break;
    kept.splice(drop, 1);
  }
  return kept;
}

/** The items of a list of fixed-height items that a view from `top` to `bottom` (pixels from the list's
 * start) shows, widened by `overscan` items on each side: `start` inclusive, `end` exclusive, with the
 * space above and below them. `offsets` holds each item's top and, last, the total height. */
export function virtualWindow(
  offsets: number[],
  top: number,
  bottom: number,
  overscan = 8,
): { start: number; end: number; before: number; after: number } {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  const firstAt = (y: number) => {
    let lo = 0;
    let hi = count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1] <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  const start = Math.max(0, firstAt(Math.max(0, top)) - overscan);
  const end = Math.min(count, firstAt(Math.max(0, bottom)) + 1 + overscan);
  return { start, end, before: offsets[start], after: offsets[count] - offsets[end] };
}

/**
 * The items a long list draws: those of its window and, when it lies outside, the item `keep` (the
 * row holding the keyboard focus, which would lose the focus to the page if it left the document),
 * in list order. Each comes with the room of the items not drawn between it and the one before
 * (`gap`); `before` and `after` are the room above the first and below the last.
 */
export function drawnItems(
  offsets: number[],
  win: { start: number; end: number },
  keep = -1,
): { items: { index: number; gap: number }[]; before: number; after: number } {
  const at: number[] = [];
  for (let i = win.start; i < win.end; i += 1) at.push(i);
  if (keep >= 0 && keep < offsets.length - 1) {
    if (keep < win.start) at.unshift(keep);
    else if (keep >= win.end) at.push(keep);
  }
  if (at.length === 0) return { items: [], before: 0, after: offsets[offsets.length - 1] ?? 0 };
  const items = at.map((index, k) => ({ index, gap: k === 0 ? 0 : offsets[index] - offsets[at[k - 1] + 1] }));
  return { items, before: offsets[at[0]], after: offsets[offsets.length - 1] - offsets[at[at.length - 1] + 1] };
}

/**
 * The grid columns of a list's rows. Rows whose cells wrap keep the fill column at least `8rem` wide
 * (or the row's width, when narrower), and let a fixed column shrink to its content when the row
 * has no room for its full width: under large text the name keeps its words instead of the fixed
 * columns taking the whole row. With `tight` (a row that runs past the list even so) the fill column
 * gives up those 8rem down to its longest word. Rows of one line (long lists, cut by design) keep
 * the fixed widths.
 */
export function gridTemplate(columns: Column[], { wrapping = false, tight = false } = {}): string {
  return columns
    .map((c) => {
      if (c.width === 'fill') return wrapping ? (tight ? 'minmax(min-content,1fr)' : 'minmax(min(8rem,100%),1fr)') : 'minmax(0,1fr)';
      return fixedTrack(c.width, wrapping);
    })
    .join(' ');
}

/** A fixed column of `width` pixels; in rows that wrap, down to its content when the row is narrow. */
export function fixedTrack(width: number, wrapping = false): string {
  const px = `${Math.round(width)}px`;
  return wrapping ? `minmax(min-content,${px})` : px;
}

export function stepProgress(steps: { done: boolean }[]): { done: number; total: number; next: number; percent: number } {
  const total = steps.length;
  const done = steps.filter((s) => s.done).length;
  return {
    done,
    total,
    next: steps.findIndex((s) => !s.done),
    percent: total === 0 ? 0 : Math.round((done / total) * 100),
  };
}

export function groupHeadingKind(
  group: { label?: string | null; items?: unknown[] },
  index: number,
): 'label' | 'none' | 'divider' {
  if (group.label && (group.items?.length ?? 0) > 1) return 'label';
  return index === 0 ? 'none' : 'divider';
}

const positive = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

export function barShares(values: unknown[], reference = 0): number[] {
  const vals = values.map(positive);
  const denom = Math.max(vals.reduce((a, b) => a + b, 0), reference);
  return denom === 0 ? vals.map(() => 0) : vals.map((v) => v / denom);
}

/** Segment heights of one stacked bar: at least 2 px per positive value, 2 px gaps. */
export function barSegments(values: unknown[], height: number, scale: number): number[] {
  const vals = values.map(positive);
  const s = Math.max(1, scale);
  const heights = vals.map((v) => (v > 0 ? Math.max(2, (height * v) / s) : 0));
  const gaps = Math.max(0, heights.filter((h) => h > 0).length - 1) * 2;
  const sum = heights.reduce((a, b) => a + b, 0) + gaps;
  if (sum > height) {
    let tallest = 0;
    heights.forEach((h, i) => {
      if (h > heights[tallest]) tallest = i;
    });
    heights[tallest] = Math.max(0, heights[tallest] - (sum - height));
  }
  return heights;
}

export function axisLabelStep(n: number): number {
  return Math.max(1, Math.ceil(n / 5));
}

export const barFills = {
  solid: 'var(--zv-accent)',
  neutral: 'var(--zv-text-meta)',
  stripes: 'repeating-linear-gradient(135deg, var(--zv-accent) 0 3px, transparent 3px 6px)',
  hatch: 'repeating-linear-gradient(135deg, var(--zv-text) 0 1.5px, transparent 1.5px 4.5px)',
} as const;

// The command palette's model: items and providers, ranking, the sections shown for a query, the
// intent row and the keyboard highlight. The component only renders what these functions decide.

import { kitText } from '../../core/texts.svelte';
import { normalizeSearch } from '../frames/frames';
import { namesLine } from '../names';

export type ProviderKind = 'command' | 'content' | 'page' | 'setting';
export type Tone = 'done' | 'outlined' | 'dashed' | 'void' | 'muted';

export interface PaletteFact {
  label: string;
  value: string;
}
export interface PalettePreviewAction {
  label: string;
  run?: () => void;
  disabled?: boolean;
}
export interface PalettePreview {
  kind: string;
  app?: string;
  facts: PaletteFact[];
  status?: { text: string; tone: Tone } | null;
  actions?: PalettePreviewAction[];
}
export interface PaletteItem {
  id: string;
  title: string;
  meta?: string;
  value?: string;
  glyph?: string;
  keywords?: string[];
  disabled?: boolean;
  run?: () => unknown;
  secondary?: { label: string; run: () => unknown };
  enterLabel?: string;
  startsInBackground?: boolean;
  preview?: PalettePreview;
  /** Sub-items offered when this item is the first result. */
  actions?: PaletteItem[];
}
export interface PaletteProvider {
  id: string;
  label: string;
  kind: ProviderKind;
  /** The suite app that owns the items (none: the palette's own app). */
  app?: string;
  limit?: number;
  boost?: number;
  load: () => PaletteItem[] | Promise<PaletteItem[]>;
  reload?: () => Promise<PaletteItem[]>;
  query?: (text: string) => Promise<PaletteItem[]>;
  search?: (items: PaletteItem[], text: string) => PaletteItem[];
}
export interface ProviderState {
  status: 'loading' | 'ready' | 'failed';
  items: PaletteItem[];
  /** Items a remote `query` found, with the text they were found for (nothing after a failure). */
  found?: { text: string; items: PaletteItem[] } | null;
}

// Ranking ---------------------------------------------------------------------------------------

interface Normalised {
  title: string;
  keywords: string;
  meta: string;
  /** The three joined: one look rejects most items. */
  all: string;
}
const normalised = new WeakMap<PaletteItem, Normalised>();

function normalOf(item: PaletteItem): Normalised {
  let n = normalised.get(item);
  if (!n) {
    const title = normalizeSearch(item.title ?? '');
    const keywords = normalizeSearch(`${(item.keywords ?? []).join(' ')} ${item.value ?? ''}`);
    const meta = normalizeSearch(item.meta ?? '');
    n = { title, keywords, meta, all: `${title}\n${keywords}\n${meta}` };
    normalised.set(item, n);
  }
  return n;
}

/**
 * Whether two items read the same in the list and to the ranking. A provider that makes its items
 * again keeps the ones before where this holds: their folded texts are kept with them.
 */
export function sameItemTexts(a: PaletteItem, b: PaletteItem): boolean {
  if (a.title !== b.title || a.meta !== b.meta || a.value !== b.value || a.glyph !== b.glyph || a.disabled !== b.disabled) return false;
  if (a.secondary?.label !== b.secondary?.label || a.enterLabel !== b.enterLabel) return false;
  const ka = a.keywords ?? [];
  const kb = b.keywords ?? [];
  return ka.length === kb.length && ka.every((k, i) => k === kb[i]);
}

const wordChar = /[\p{L}\p{N}]/u;
function isWordChar(ch: string): boolean {
  const c = ch.charCodeAt(0);
  if ((c >= 97 && c <= 122) || (c >= 48 && c <= 57)) return true;
  if (c < 128) return false;
  return wordChar.test(ch);
}

/** Whether `token` occurs in `hay` at the start of a word. */
function atWordStart(hay: string, token: string): boolean {
  for (let at = hay.indexOf(token); at >= 0; at = hay.indexOf(token, at + 1)) {
    if (at === 0 || !isWordChar(hay[at - 1])) return true;
  }
  return false;
}

/** 3 at the start of a word; 1 inside a word for loose tokens (3+ characters, or digits, dots and commas). */
function match(hay: string, token: string, loose: boolean): number {
  if (!hay || hay.indexOf(token) < 0) return 0;
  if (atWordStart(hay, token)) return 3;
  return loose ? 1 : 0;
}

/** The token with one ending ("en", "e", "n" or "s") removed, when at least 3 characters remain. */
export function tokenStem(token: string): string | null {
  for (const ending of ['en', 'e', 'n', 's']) {
    if (token.endsWith(ending) && token.length - ending.length >= 3) return token.slice(0, -ending.length);
  }
  return null;
}

interface PreparedQuery {
  whole: string;
  tokens: { token: string; stem: string | null; loose: boolean }[];
}

function prepare(query: string): PreparedQuery {
  const whole = normalizeSearch(query);
  return { whole, tokens: whole
      .split(' ')
      .filter(Boolean)
      .map((token) => ({ token, stem: tokenStem(token), loose: token.length >= 3 || /^[\d.,]+$/.test(token) })),
  };
}

function scorePrepared(item: PaletteItem, q: PreparedQuery): number {
  if (q.tokens.length === 0) return 0;
  const n = normalOf(item);
  let total = 0;
  for (const { token, stem, loose } of q.tokens) {
    if (n.all.indexOf(token) < 0 && (!stem || n.all.indexOf(stem) < 0)) return 0;
    // A title match at a word start (9) beats anything the other fields can give.
    let s = 3 * match(n.title, token, loose);
    if (s < 9) s = Math.max(s, 2 * match(n.keywords, token, loose), match(n.meta, token, loose));
    if (s === 0 && stem && (atWordStart(n.title, stem) || atWordStart(n.keywords, stem) || atWordStart(n.meta, stem))) s = 2;
    if (s === 0) return 0;
    total += s;
  }
  if (n.title.startsWith(q.tokens[0].token)) {
    total += 2;
    if (n.title === q.whole) total += 4;
  }
  return total;
}

export function scoreItem(item: PaletteItem, query: string): number {
  return scorePrepared(item, prepare(query));
}

export interface Scored<T> {
  item: T;
  score: number;
}
// The last ranking of each item list: other providers answering do not make a list rank again.
const lastRanking = new WeakMap<readonly PaletteItem[], { query: string; scored: Scored<PaletteItem>[] }>();

/** The items scoring above 0 with their scores, highest first; ties keep their given order. */
export function rankScored<T extends PaletteItem>(items: readonly T[], query: string): Scored<T>[] {
  const cached = lastRanking.get(items);
  if (cached && cached.query === query) return cached.scored as Scored<T>[];
  const q = prepare(query);
  const scored: (Scored<T> & { order: number })[] = [];
  items.forEach((item, order) => {
    const score = scorePrepared(item, q);
    if (score > 0) scored.push({ item, score, order });
  });
  scored.sort((a, b) => b.score - a.score || a.order - b.order);
  const out = scored.map(({ item, score }) => ({ item, score }));
  lastRanking.set(items, { query, scored: out });
  return out;
}

// The last best-few of each item list, for the same reason.
const lastTop = new WeakMap<readonly PaletteItem[], { query: string; count: number; top: Scored<PaletteItem>[] }>();

/** The `count` best items scoring above 0 (as `rankScored` orders them), without sorting the whole list. */
export function rankTop<T extends PaletteItem>(items: readonly T[], query: string, count: number): Scored<T>[] {
  const cached = lastTop.get(items);
  if (cached && cached.query === query && cached.count === count) return cached.top as Scored<T>[];
  const q = prepare(query);
  const top: Scored<T>[] = [];
  for (const item of items) {
    const score = scorePrepared(item, q);
    if (score <= 0) continue;
    if (top.length === count && score <= top[count - 1].score) continue;
    // Insert after every item with an equal or higher score: ties keep their given order.
    let at = top.length;
    while (at > 0 && top[at - 1].score < score) at -= 1;
    top.splice(at, 0, { item, score });
    if (top.length > count) top.pop();
  }
  lastTop.set(items, { query, count, top });
  return top;
}

/** Items scoring above 0, highest first; ties keep their given order. */
export function rankItems<T extends PaletteItem>(items: readonly T[], query: string): T[] {
  return rankScored(items, query).map((s) => s.item);
}

// Query text ------------------------------------------------------------------------------------

/** A leading ">" (after spaces) restricts to command providers and is not part of the search text. */
export function paletteQuery(query: string): { commandMode: boolean; text: string } {
  const lead = query.replace(/^\s+/, '');
  if (lead.startsWith('>')) return { commandMode: true, text: lead.slice(1).trim() };
  return { commandMode: false, text: query.trim() };
}

/** Whether a search text reads like a sentence: at least 3 words holding a letter or digit. */
export function isSentence(text: string): boolean {
  return text.split(/\s+/).filter((w) => /[\p{L}\p{N}]/u.test(w)).length >= 3;
}

// Sections --------------------------------------------------------------------------------------

export type GroupKind = 'recent' | 'provider' | 'actions' | 'intent' | 'fallback';
export interface PaletteGroup {
  id: string;
  kind: GroupKind;
  label: string;
  /** The provider behind a provider group. */
  provider?: PaletteProvider;
  items: PaletteItem[];
}
export interface SectionInput {
  providers: PaletteProvider[];
  states: Record<string, ProviderState | undefined>;
  query: string;
  recent: string[];
  /** The app the palette runs in. */
  app?: string;
  /** The intent row to offer (null: no resolver, a notice shows, or the text is no sentence). */
  intentRow?: PaletteItem | null;
  fallback?: (text: string) => PaletteItem[];
}
export interface Sections {
  groups: PaletteGroup[];
  /** Labels of the providers that failed to load. */
  failed: string[];
  /** Still waiting for a provider that could add results. */
  loading: boolean;
}

const isOwn = (p: PaletteProvider, app?: string) => !p.app || p.app === app;
const groupLimit = (p: PaletteProvider, app?: string) => p.limit ?? (isOwn(p, app) ? 5 : 3);

export function paletteSections(input: SectionInput): Sections {
  const { commandMode, text } = paletteQuery(input.query);
  const providers = input.providers.filter((p) => !commandMode || p.kind === 'command');
  const state = (p: PaletteProvider) => input.states[p.id];
  const failed = providers.filter((p) => state(p)?.status === 'failed').map((p) => p.label);
  const loading = providers.some((p) => (state(p)?.status ?? 'loading') === 'loading');
  const seen = new Set<string>();
  /** Up to `limit` items whose ids are not listed yet (long ranked lists are not walked to the end). */
  const fresh = (items: PaletteItem[], limit = Infinity) => {
    const out: PaletteItem[] = [];
    for (const item of items) {
      if (out.length >= limit) break;
      if (seen.has(item.id)) continue;
      seen.add(item.id);
      out.push(item);
    }
    return out;
  };
  const groups: PaletteGroup[] = [];

  if (!text) {
    const own = providers.filter((p) => isOwn(p, input.app));
    const known = new Map<string, PaletteItem>();
    for (const p of own) {
      for (const item of state(p)?.items ?? []) {
        if (!known.has(item.id)) known.set(item.id, item);
        for (const action of item.actions ?? []) if (!known.has(action.id)) known.set(action.id, action);
      }
    }
    const recent = fresh(input.recent.map((id) => known.get(id)).filter((i): i is PaletteItem => Boolean(i)), 6);
    if (recent.length) groups.push({ id: 'recent', kind: 'recent', label: kitText('palette.recent'), items: recent });
    const commands = providers.filter((p) => p.kind === 'command');
    const ordered = [...commands.filter((p) => isOwn(p, input.app)), ...commands.filter((p) => !isOwn(p, input.app))];
    for (const p of ordered) {
      const all = state(p)?.items ?? [];
      const limit = commandMode && isOwn(p, input.app) ? all.length : groupLimit(p, input.app);
      const items = fresh(all, limit);
      if (items.length) groups.push({ id: p.id, kind: 'provider', label: p.label, provider: p, items });
    }
    return { groups, failed, loading };
  }

  const ranked: { provider: PaletteProvider; order: number; best: number; items: PaletteItem[] }[] = [];
  providers.forEach((p, order) => {
    const st = state(p);
    const loaded = st?.items ?? [];
    let items: PaletteItem[];
    let best = 0;
    if (p.search) {
      items = p.search(loaded, text).slice();
      const q = prepare(text);
      for (const item of items) best = Math.max(best, scorePrepared(item, q), 1);
    } else {
      // Only the group's few best are shown; a margin covers ids already listed by another group.
      const scored = rankTop(loaded, text, groupLimit(p, input.app) + 8);
      items = scored.map((s) => s.item);
      if (scored.length) best = Math.max(scored[0].score, 1);
    }
    const found = st?.found && st.found.text === text ? st.found.items : [];
    if (found.length) {
      const ids = new Set(items.map((i) => i.id));
      const q = prepare(text);
      for (const item of found) {
        if (ids.has(item.id)) continue;
        items.push(item);
        best = Math.max(best, scorePrepared(item, q), 1);
      }
    }
    if (!items.length) return;
    ranked.push({ provider: p, order, best: best + (p.boost ?? 0), items });
  });
  ranked.sort(
    (a, b) =>
      Number(isOwn(b.provider, input.app)) - Number(isOwn(a.provider, input.app)) || b.best - a.best || a.order - b.order,
  );
  for (const r of ranked) {
    const items = fresh(r.items, groupLimit(r.provider, input.app));
    if (!items.length) continue;
    groups.push({ id: r.provider.id, kind: 'provider', label: r.provider.label, provider: r.provider, items });
    if (groups.length === 1) {
      const first = items[0];
      const actions = fresh(first.actions ?? [], 4);
      if (actions.length) {
        groups.push({ id: 'actions', kind: 'actions', label: kitText('palette.actionsFor', { title: first.title }), items: actions });
      }
    }
  }
  const intent: PaletteGroup | null = input.intentRow
    ? { id: 'intent', kind: 'intent', label: kitText('palette.intent.group'), items: [input.intentRow] }
    : null;
  // A remote search still out for the text may yet find something: the fallbacks wait for it.
  const asking = !commandMode && providers.some((p) => p.query && state(p)?.found?.text !== text);
  if (groups.length) {
    if (intent) groups.push(intent);
  } else if (!loading && !asking) {
    if (intent) groups.push(intent);
    const fallback = fresh(input.fallback?.(text) ?? []);
    if (fallback.length) groups.push({ id: 'fallback', kind: 'fallback', label: kitText('picker.actions'), items: fallback });
  }
  return { groups, failed, loading: loading || asking };
}

// Highlight -------------------------------------------------------------------------------------

export function flatItems(groups: PaletteGroup[]): PaletteItem[] {
  return groups.flatMap((g) => g.items);
}

/** Keeps the highlighted row by its id across updates, else its position (clamped). */
export function keepHighlight(rows: PaletteItem[], previousId: string | null, previousIndex: number): number {
  if (rows.length === 0) return -1;
  if (previousId) {
    const at = rows.findIndex((r) => r.id === previousId);
    if (at >= 0) return at;
  }
  return Math.min(Math.max(previousIndex, 0), rows.length - 1);
}

/** The next highlight for a key: arrows wrap around, Home and End jump to the ends; null for other keys. */
export function moveHighlight(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  if (key === 'ArrowDown') return index < 0 || index >= count - 1 ? 0 : index + 1;
  if (key === 'ArrowUp') return index <= 0 ? count - 1 : index - 1;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

/** What Enter does for an item, as its hint names it. */
export function enterHint(item: PaletteItem, provider: PaletteProvider | undefined, app: string | undefined, appLabel: (app: string) => string): string {
  if (item.enterLabel) return item.enterLabel;
  if (provider?.app && provider.app !== app) {
    const label = appLabel(provider.app);
    return provider.kind === 'command' ? kitText('palette.enter.runIn', { app: label }) : kitText('palette.enter.openIn', { app: label });
  }
  return kitText('palette.enter.open');
}

// Requests in words -----------------------------------------------------------------------------

export interface IntentAvailabilityView {
  state: 'ready' | 'cloud' | 'needsConsent' | 'needsModel';
  host?: string | null;
  settings?: string | null;
  reason?: string | null;
}
export interface IntentProposalFact {
  id: string;
  label: string;
  value: string;
  assumed: boolean;
  choice?: { options: { value: string; label: string }[]; value: string; note: string | null };
}
export interface IntentProposal {
  id: string;
  title: string;
  app: string;
  facts: IntentProposalFact[];
  /** The app's own action that can be completed there instead. */
  adjustable?: boolean;
}
export interface PaletteIntent<P extends IntentProposal = IntentProposal> {
  availability: IntentAvailabilityView | null;
  resolve: (text: string) => Promise<P[]>;
  run: (proposal: P) => void;
  adjust?: (proposal: P) => void;
  /** A new proposal with another option of a fact chosen. */
  choose?: (proposal: P, factId: string, value: string) => P;
  appLabel?: (app: string) => string;
}

export type IntentView<P extends IntentProposal = IntentProposal> =
  | { state: 'list'; notice: 'none' | 'failed' | null }
  | { state: 'loading'; text: string }
  | { state: 'confirm'; text: string; proposal: P; others: P[] }
  | { state: 'choose'; text: string; proposals: P[] };

/** The intent row for a search text, or null when none is offered. */
export function intentRow(
  intent: Pick<PaletteIntent, 'availability'> | null | undefined,
  notice: 'none' | 'failed' | null,
  query: string,
): PaletteItem | null {
  if (!intent || notice) return null;
  const { text } = paletteQuery(query);
  if (!isSentence(text)) return null;
  const a = intent.availability;
  const settings = a?.settings || kitText('palette.intent.settings');
  let meta: string;
  let disabled = false;
  if (a?.state === 'ready') meta = kitText('palette.intent.ready');
  else if (a?.state === 'cloud') meta = kitText('palette.intent.cloud', { host: a.host ?? '' });
  else if (a?.state === 'needsConsent') {
    meta = kitText('palette.intent.needsConsent', { host: a.host ?? '', settings });
    disabled = true;
  } else {
    meta = a?.reason
      ? kitText('palette.intent.unusable', { reason: a.reason, settings })
      : kitText('palette.intent.needsModel', { settings });
    disabled = true;
  }
  return { id: 'intent:row', title: kitText('palette.intent.row'), meta, glyph: '✦', disabled };
}

/** A proposal's facts in one line of a choice row: each value (or its label when empty) set apart
 * as a name, so a project written right to left cannot reorder the facts after it. */
export function intentFactsLine(proposal: Pick<IntentProposal, 'facts'>): string {
  return namesLine(proposal.facts.map((f) => f.value || f.label));
}

/** The intent state after the resolver answered: a notice, one proposal to confirm, or up to 3 to choose from. */
export function intentAnswer<P extends IntentProposal>(text: string, proposals: P[] | null): IntentView<P> {
  if (proposals === null) return { state: 'list', notice: 'failed' };
  if (proposals.length === 0) return { state: 'list', notice: 'none' };
  if (proposals.length === 1) return { state: 'confirm', text, proposal: proposals[0], others: [] };
  return { state: 'choose', text, proposals: proposals.slice(0, 3) };
}

/** One step back from an intent state: confirm goes to choose when there were several, else to the list. */
export function intentBack<P extends IntentProposal>(view: IntentView<P>): IntentView<P> {
  if (view.state === 'confirm' && view.others.length > 0) {
    return { state: 'choose', text: view.text, proposals: view.others };
  }
  return { state: 'list', notice: null };
}

import { beforeEach, describe, expect, it } from 'vitest';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import {
  enterHint,
  intentAnswer,
  intentBack,
  intentFactsLine,
  intentRow,
  isSentence,
  keepHighlight,
  moveHighlight,
  paletteQuery,
  paletteSections,
  rankItems,
  rankScored,
  rankTop,
  scoreItem,
  type PaletteItem,
  type PaletteProvider,
  type ProviderState,
} from '../../src/kit/palette/palette';

beforeEach(() => resetTextsForTests('en'));

const item = (id: string, title: string, extra: Partial<PaletteItem> = {}): PaletteItem => ({ id, title, ...extra });

describe('palette ranking', () => {
  it.each([
    ['stem at a word start counts 2', 'rechnungen', item('a', 'Rechnung'), 2],
    ['a stem of three letters still counts', 'tage', item('a', 'Tag'), 2],
    ['title word start, title starts with it', 'rech', item('a', 'Rechnung'), 11],
    ['whole title adds 4 more', 'Rechnung', item('a', 'Rechnung'), 15],
    ['inside a word with 3 characters', 'ech', item('a', 'Rechnung'), 3],
    ['inside a word with 2 characters does not count', 'ec', item('a', 'Rechnung'), 0],
    ['digits inside a word count', '12', item('a', 'A123'), 3],
    ['keywords weigh 2', 'acme', item('a', 'Website', { keywords: ['Acme'] }), 6],
    ['value weighs as a keyword', '1:30', item('a', 'Website', { value: '1:30' }), 6],
    ['meta weighs 1', 'acme', item('a', 'Website', { meta: 'Acme' }), 3],
    ['the best field wins per token', 'web', item('a', 'Website', { keywords: ['web'], meta: 'web' }), 11],
    ['umlauts and ß are folded', 'Überstunden straße', item('a', 'Ueberstunden Strasse'), 3 * 3 + 3 * 3 + 2 + 4],
    ['an umlaut typed as a letter and its mark folds as the one letter', 'Müller', item('a', 'Mu\u0308ller'), 15],
    ['a title with such an umlaut is found by the one letter', 'Mu\u0308ller', item('a', 'Müller'), 15],
    ['a right-to-left mark pasted after the query is no part of it', 'Rechnung\u200F', item('a', 'Rechnung'), 15],
    ['a right-to-left override before the query is no part of it', '\u202Erech', item('a', 'Rechnung'), 11],
    ['a format character inside a word joins its halves', 'Rech\u200Fnung', item('a', 'Rechnung'), 15],
    ['a title holding format characters is found as it reads', 'rechnung', item('a', '\u200FRech\u00ADnung\u200F'), 15],
    ['a token that matches nowhere drops the item', 'web zzz', item('a', 'Website'), 0],
    ['an empty query scores nothing', '   ', item('a', 'Website'), 0],
  ])('%s', (_name, query, it_, expected) => {
    expect(scoreItem(it_, query)).toBe(expected);
  });

  it('keeps items above 0, best first, ties in their given order', () => {
    const items = [item('1', 'Backup now'), item('2', 'Zebra'), item('3', 'Backfill', { meta: 'x' }), item('4', 'Go back')];
    expect(rankItems(items, 'back').map((i) => i.id)).toEqual(['1', '3', '4']);
  });
});

describe('palette query and sentences', () => {
  it.each([
    ['  >back', { commandMode: true, text: 'back' }],
    ['> ', { commandMode: true, text: '' }],
    ['  back  ', { commandMode: false, text: 'back' }],
    ['a>b', { commandMode: false, text: 'a>b' }],
  ])('%j', (query, expected) => expect(paletteQuery(query)).toEqual(expected));

  it.each([
    ['two words', false],
    ['add two hours', true],
    ['a - b', false],
    ['buche 2 h auf Website', true],
  ])('%j is a sentence: %s', (text, expected) => expect(isSentence(text)).toBe(expected));
});

const ready = (items: PaletteItem[]): ProviderState => ({ status: 'ready', items });
function provider(id: string, extra: Partial<PaletteProvider> = {}): PaletteProvider {
  return { id, label: id, kind: 'content', load: () => [], ...extra };
}

describe('palette sections', () => {
  const commands = provider('commands', { kind: 'command', limit: 8 });
  const riri = provider('riri', { kind: 'command', app: 'riri' });
  const pages = provider('pages', { kind: 'page' });
  const meetings = provider('meetings', { app: 'riri' });
  const entries = provider('entries', { limit: 5 });

  it('shows recent items (own providers, at most 6, recent order) and then the command providers', () => {
    const own = Array.from({ length: 8 }, (_, i) => item(`c${i}`, `Cmd ${i}`));
    const s = paletteSections({
      providers: [commands, riri, pages],
      states: { commands: ready(own), riri: ready([item('r1', 'Riri cmd')]), pages: ready([item('p1', 'Page', { actions: [item('p1a', 'Sub')] })]) },
      query: '',
      recent: ['p1a', 'r1', 'c7', 'gone', 'c1', 'c2', 'c3', 'c4', 'c5'],
      app: 'rure',
    });
    expect(s.groups.map((g) => g.id)).toEqual(['recent', 'commands', 'riri']);
    expect(s.groups[0].items.map((i) => i.id)).toEqual(['p1a', 'c7', 'c1', 'c2', 'c3', 'c4']);
    // Items already listed as recent are not repeated.
    expect(s.groups[1].items.map((i) => i.id)).toEqual(['c0', 'c5', 'c6']);
  });

  it('lists own command providers without limit in command mode', () => {
    const own = Array.from({ length: 12 }, (_, i) => item(`c${i}`, `Cmd ${i}`));
    const s = paletteSections({ providers: [commands], states: { commands: ready(own) }, query: '>', recent: [], app: 'rure' });
    expect(s.groups[0].items).toHaveLength(12);
  });

  it('">" restricts to command providers and searches the rest of the text', () => {
    const s = paletteSections({
      providers: [commands, pages],
      states: { commands: ready([item('c1', 'Go back'), item('c2', 'Stop')]), pages: ready([item('p1', 'Background')]) },
      query: ' >back',
      recent: [],
      app: 'rure',
    });
    expect(s.groups.map((g) => [g.id, g.items.map((i) => i.id)])).toEqual([['commands', ['c1']]]);
  });

  it('puts the own app first, limits other apps to 3, lists an id once and offers the first item’s actions', () => {
    const hits = Array.from({ length: 5 }, (_, i) => item(`m${i}`, `Acme meeting ${i}`));
    const s = paletteSections({
      providers: [meetings, entries, pages],
      states: {
        meetings: ready(hits),
        entries: ready([item('e1', 'Acme call', { actions: ['a', 'b', 'c', 'd', 'e'].map((k) => item(`e1${k}`, `Action ${k}`)) })]),
        pages: ready([item('e1', 'Acme call again')]),
      },
      query: 'acme',
      recent: [],
      app: 'rure',
    });
    expect(s.groups.map((g) => g.id)).toEqual(['entries', 'actions', 'meetings']);
    expect(s.groups[1].label).toBe('Actions for Acme call');
    expect(s.groups[1].items.map((i) => i.id)).toEqual(['e1a', 'e1b', 'e1c', 'e1d']);
    expect(s.groups[2].items.map((i) => i.id)).toEqual(['m0', 'm1', 'm2']);
  });

  it('orders groups by best score plus boost, then provider order; merges remote finds behind own matches', () => {
    const a = provider('a');
    const b = provider('b', { boost: 100 });
    const s = paletteSections({
      providers: [a, b],
      states: {
        a: { status: 'ready', items: [item('a1', 'Website')], found: { text: 'web', items: [item('a2', 'Remote web'), item('a1', 'Website')] } },
        b: ready([item('b1', 'Old web notes', { meta: 'x' })]),
      },
      query: 'web',
      recent: [],
    });
    expect(s.groups.map((g) => [g.id, g.items.map((i) => i.id)])).toEqual([
      ['b', ['b1']],
      ['a', ['a1', 'a2']],
    ]);
  });

  it('drops remote finds of an older text', () => {
    const a = provider('a');
    const s = paletteSections({
      providers: [a],
      states: { a: { status: 'ready', items: [], found: { text: 'we', items: [item('a2', 'Remote web')] } } },
      query: 'web',
      recent: [],
    });
    expect(s.groups).toEqual([]);
  });

  it('without matches: nothing while loading; then the intent row and the fallbacks; failures are named', () => {
    const row = item('intent:row', 'Ask');
    const fallback = (text: string) => [item('fallback:x', `Create ${text}`)];
    const base = { providers: [entries, pages], query: 'zzz', recent: [], intentRow: row, fallback };
    const loading = paletteSections({ ...base, states: { pages: ready([]) } });
    expect(loading).toMatchObject({ groups: [], loading: true });
    const done = paletteSections({ ...base, states: { pages: ready([]), entries: { status: 'failed', items: [] } } });
    expect(done.groups.map((g) => [g.id, g.label])).toEqual([
      ['intent', 'Request in words'],
      ['fallback', 'Actions'],
    ]);
    expect(done.failed).toEqual(['entries']);
    const found = paletteSections({ ...base, query: 'page', states: { pages: ready([item('p', 'Page')]), entries: ready([]) } });
    expect(found.groups.map((g) => g.id)).toEqual(['pages', 'intent']);
  });
});

describe('palette highlight', () => {
  it.each([
    ['ArrowDown', 0, 3, 1],
    ['ArrowDown', 2, 3, 0],
    ['ArrowUp', 0, 3, 2],
    ['ArrowUp', 2, 3, 1],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['Enter', 0, 3, null],
    ['ArrowDown', 0, 0, null],
  ])('%s from %i of %i gives %s', (key, index, count, expected) => expect(moveHighlight(key, index, count)).toBe(expected));

  it('keeps the row by id, else its position clamped', () => {
    const rows = [item('a', 'A'), item('b', 'B')];
    expect(keepHighlight(rows, 'b', 0)).toBe(1);
    expect(keepHighlight(rows, 'gone', 5)).toBe(1);
    expect(keepHighlight([], 'a', 0)).toBe(-1);
  });
});

describe('palette Enter hint', () => {
  const appLabel = (app: string) => app.toUpperCase();
  it.each([
    ['an own item opens', item('a', 'Website'), provider('pages'), 'open'],
    ['a command of another app runs there', item('a', 'Start'), provider('riri', { kind: 'command', app: 'riri' }), 'run in RIRI'],
    ['another app’s item opens there', item('a', 'Meeting'), provider('meetings', { app: 'riri' }), 'open in RIRI'],
    ['an item’s own label wins', item('a', 'Start', { enterLabel: 'start timer' }), provider('riri', { kind: 'command', app: 'riri' }), 'start timer'],
  ])('%s', (_n, it_, p, hint) => {
    expect(enterHint(it_, p, 'rure', appLabel)).toBe(hint);
  });
});

describe('palette requests in words', () => {
  const sentence = 'add two hours to website';
  it.each([
    ['ready', { state: 'ready' as const }, 'runs on this computer', false],
    ['cloud', { state: 'cloud' as const, host: 'api.example.com' }, 'sends the sentence to api.example.com', false],
    ['needs consent', { state: 'needsConsent' as const, host: 'api.example.com', settings: 'Settings › AI' }, 'would send the sentence to api.example.com – allow it in Settings › AI', true],
    ['needs a model', { state: 'needsModel' as const, settings: null }, 'needs an AI tool – switch one on in Settings › AI sessions', true],
    ['unusable', { state: 'needsModel' as const, reason: 'tool too old', settings: 'S' }, 'not usable: tool too old – see S', true],
    ['no answer', null, 'needs an AI tool – switch one on in Settings › AI sessions', true],
  ])('the row tells the availability: %s', (_n, availability, meta, disabled) => {
    expect(intentRow({ availability }, null, sentence)).toMatchObject({ id: 'intent:row', title: 'Do this as a request in words', meta, disabled });
  });

  it('is offered only for sentences of 3 words, without a notice and with a resolver', () => {
    const a = { availability: { state: 'ready' as const } };
    expect(intentRow(a, null, 'two words')).toBeNull();
    expect(intentRow(a, null, '> add two hours')).not.toBeNull();
    expect(intentRow(a, 'none', sentence)).toBeNull();
    expect(intentRow(null, null, sentence)).toBeNull();
  });

  const p = (id: string) => ({ id, title: id, app: 'rure', facts: [] });
  it('turns the answer into a state: a notice, one to confirm, or at most three to choose from', () => {
    expect(intentAnswer('t', null)).toEqual({ state: 'list', notice: 'failed' });
    expect(intentAnswer('t', [])).toEqual({ state: 'list', notice: 'none' });
    expect(intentAnswer('t', [p('a')])).toEqual({ state: 'confirm', text: 't', proposal: p('a'), others: [] });
    const five = ['a', 'b', 'c', 'd', 'e'].map(p);
    expect(intentAnswer('t', five)).toEqual({ state: 'choose', text: 't', proposals: five.slice(0, 3) });
  });

  const fact = (value: string, label = 'Fact') => ({ id: label, label, value, assumed: false });
  it.each([
    ['plain values stay as they are', [fact('Website'), fact('2:00'), fact('Thu, 2026-03-12')], 'Website · 2:00 · Thu, 2026-03-12'],
    ['an empty value shows its label', [fact('Website'), fact('', 'Billable')], 'Website · Billable'],
    ['a value written right to left is isolated', [fact('אתר'), fact('2:00')], '\u2068אתר\u2069 · 2:00'],
    ['an unclosed override ends with its value', [fact('evil\u202E'), fact('2:00')], '\u2068evil\u202E\u2069 · 2:00'],
  ])('joins the facts of a choice row: %s', (_n, facts, line) => {
    expect(intentFactsLine({ facts })).toBe(line);
  });

  it('goes back from confirm to choose when there were several, else to the list', () => {
    const all = [p('a'), p('b')];
    expect(intentBack({ state: 'confirm', text: 't', proposal: all[1], others: all })).toEqual({ state: 'choose', text: 't', proposals: all });
    expect(intentBack({ state: 'confirm', text: 't', proposal: all[0], others: [] })).toEqual({ state: 'list', notice: null });
    expect(intentBack({ state: 'choose', text: 't', proposals: all })).toEqual({ state: 'list', notice: null });
  });
});

describe('palette best few', () => {
  it('gives the same first items as the full ranking, ties in their given order', () => {
    const items = ['Web a', 'Website', 'web', 'Webshop', 'Old web', 'Web b', 'Other', 'web'].map((t, i) => item(String(i), t));
    for (const count of [1, 2, 3, 5, 10]) {
      expect(rankTop(items, 'web', count)).toEqual(rankScored(items, 'web').slice(0, count));
    }
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';

// Counts the text foldings the ranking makes; the folding itself is the real one.
vi.mock('../../src/kit/frames/frames', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../src/kit/frames/frames')>();
  return { ...real, normalizeSearch: vi.fn(real.normalizeSearch) };
});

import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { EntryView } from '../../src/core/wire';
import { normalizeSearch } from '../../src/kit/frames/frames';
import { rankItems, rankTop } from '../../src/kit/palette/palette';
import { EntriesSource, entryItems, type PaletteActions, type PaletteFormats } from '../../src/views/main/palette/providers';
import { formatDuration } from '../../src/views/format';

beforeEach(() => resetTextsForTests('en'));

const formats: PaletteFormats = { text: uiText, duration: formatDuration, dateShort: (t) => t.slice(0, 10) };
const actions = new Proxy({}, { get: () => vi.fn() }) as PaletteActions;

// The store's entries at each data revision: the same ones but those a write changed.
function storeOf(count: number) {
  const stored = Array.from(
    { length: count },
    (_, i) =>
      ({
        id: `e${i}`, startTime: new Date(Date.UTC(2026, 4, 1) + i * 60_000).toISOString(), description: `Bulk entry ${i}`,
        notes: null, projectName: 'Website', clientName: 'Acme', durationMinutes: 30 + (i % 9),
      }) as EntryView,
  );
  const source = new EntriesSource(async () => stored.map((e) => ({ ...e })), (list) => entryItems(list, actions, formats));
  return { stored, source };
}

describe('the palette after a data change', () => {
  it('folds only the query and the changed entry when the entries come again', async () => {
    const { stored, source } = storeOf(500);
    const first = await source.items(1, 'en');
    expect(rankTop(first, 'bulk entry 42', 1).map((s) => s.item.id)).toEqual(['entry:e42']);

    stored[7] = { ...stored[7], description: 'Workshop notes' };
    const again = await source.items(2, 'en');
    const before = vi.mocked(normalizeSearch).mock.calls.length;
    expect(rankTop(again, 'workshop', 5).map((s) => s.item.id)).toEqual(['entry:e7']);
    // The query and the changed entry's three texts; every other entry keeps its folded texts.
    expect(vi.mocked(normalizeSearch).mock.calls.length - before).toBe(4);
  });

  it('finds a changed entry by its new words, not by the ones it had, and in the language shown', async () => {
    const { stored, source } = storeOf(20);
    expect(rankItems(await source.items(1, 'en'), 'bulk entry 7').map((i) => i.id)).toContain('entry:e7');
    stored[7] = { ...stored[7], description: 'Migration', durationMinutes: 125 };
    const again = await source.items(2, 'en');
    expect(rankItems(again, 'bulk').map((i) => i.id)).not.toContain('entry:e7');
    expect(again.find((i) => i.id === 'entry:e7')).toMatchObject({ title: 'Migration', value: formatDuration(125 * 60) });

    resetTextsForTests('de');
    const german = await source.items(2, 'de');
    expect(german.find((i) => i.id === 'entry:e3')?.secondary?.label).toBe(uiText('main.palette.secondary.beside'));
  });
});

import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { flushSync, tick } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import { mainNav } from '../../src/views/main/nav.svelte';
import EntriesPage from '../../src/views/main/pages/EntriesPage.svelte';
import { cleanUpMounted, mountForTest } from './helpers';

beforeEach(() => resetTextsForTests('en'));
afterEach(() => {
  cleanUpMounted();
  vi.restoreAllMocks();
});

it.each([
  [{ period: 'custom' }, 'thisMonth', 'Filter · This month'],
  [{ period: 'fortnight' }, 'thisMonth', 'Filter · This month'],
  [{}, 'allTime', 'Filter · All time'],
  [{ period: 'lastWeek' }, 'lastWeek', 'Filter · Last week'],
])('a request for %j lists %s', async (request, listed, shown) => {
  const list = vi.spyOn(appCommands, 'listEntries').mockResolvedValue([]);
  vi.spyOn(appCommands, 'listSavedFilters').mockResolvedValue([]);
  mainNav.openEntriesFor(request);
  mountForTest(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
  flushSync();
  await tick();
  expect(list).toHaveBeenLastCalledWith(listed);
  expect(document.body.textContent).toContain(shown);
});

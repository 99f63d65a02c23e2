import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import { mainNav } from '../../src/views/main/nav.svelte';
import EntriesPage from '../../src/views/main/pages/EntriesPage.svelte';

let page: ReturnType<typeof mount> | null = null;
beforeEach(() => resetTextsForTests('en'));
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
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
  page = mount(EntriesPage, { target: document.body.appendChild(document.createElement('div')) });
  flushSync();
  await tick();
  expect(list).toHaveBeenLastCalledWith(listed);
  expect(document.body.textContent).toContain(shown);
});

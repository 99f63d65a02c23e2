// What the unit test files share: components mounted for one test and taken down after it, the wait
// for Svelte's updates, a time zone for a block of tests, and a catalog of clients and projects.
import { flushSync, mount, tick, unmount } from 'svelte';
import { afterAll, beforeAll, onTestFinished, vi } from 'vitest';
import { appCommands } from '../../src/core/commands';
import type { Catalog } from '../../src/core/wire';
import { catalogCache } from '../../src/views/entry/catalog.svelte';

const mounted: ReturnType<typeof mount>[] = [];

/** Mounts as `mount` does and keeps the component, so that the clean-up after the test unmounts it. */
export const mountForTest: typeof mount = (component, options) => {
  const view = mount(component, options);
  mounted.push(view);
  return view;
};

/** Unmounts every component mounted for the test so far, first mounted first. */
export function unmountAll(): void {
  for (const view of mounted.splice(0)) unmount(view);
}

/**
 * The clean-up after each test that mounts: its components unmounted, then the document emptied.
 * A file's `afterEach` calls it first, before it puts back the shared state the components read.
 */
export function cleanUpMounted(): void {
  unmountAll();
  document.body.innerHTML = '';
}

/** Lets pending answers and the updates they cause run: five ticks, then a flush. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await tick();
  flushSync();
}

/** Settles until no more requests are asked for (`calls` counts them), with answers that come from a timer. */
export async function settleRequests(calls: () => number): Promise<void> {
  let before = -1;
  while (before !== calls()) {
    before = calls();
    await new Promise((r) => setTimeout(r, 5));
    await settle();
  }
}

/** Opens the picker inside `host` by its face; its search field and a key press sent to it. */
export async function openPickerIn(host: HTMLElement): Promise<{ search: HTMLInputElement; key: (name: string) => void }> {
  host.querySelector<HTMLButtonElement>('button.face')!.click();
  await tick();
  flushSync();
  const search = document.querySelector<HTMLInputElement>('input.search')!;
  const key = (name: string) => {
    search.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
    flushSync();
  };
  return { search, key };
}

/** The item of the open menu whose text is `text`, if one is shown. */
export function menuItem(text: string): HTMLElement | undefined {
  const items = document.querySelectorAll<HTMLElement>('[role="menuitem"]');
  return [...items].find((item) => item.textContent?.trim() === text);
}

/** Runs the tests of the enclosing `describe` with the clocks of time zone `zone`. */
export function inTimeZone(zone: string): void {
  beforeAll(() => {
    vi.stubEnv('TZ', zone);
  });
  afterAll(() => {
    vi.unstubAllEnvs();
  });
}

/** A catalog of active clients, each given as [id, name], and no projects. */
export const clientsCatalog = (...clients: [string, string][]): Catalog =>
  ({ clients: clients.map(([id, name]) => ({ id, name, isActive: true })), projects: [] }) as unknown as Catalog;

/** Makes `catalog` the window's catalog for the test; a reload answers with what the cache then
 * holds, so the test changes the catalog (another window deleting a client) by setting it there. */
export function showCatalog(catalog: Catalog): void {
  const kept = catalogCache.value;
  onTestFinished(() => void (catalogCache.value = kept));
  catalogCache.value = catalog;
  vi.spyOn(appCommands, 'getCatalog').mockImplementation(async () => catalogCache.value!);
}

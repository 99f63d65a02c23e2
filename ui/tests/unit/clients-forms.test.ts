// The client and project forms as the user fills them in: the new-client sheet and the edit forms
// of the client and project pages, mounted as the main window shows them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot } from '../../src/core/wire';
import { resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { catalogCreate } from '../../src/views/entry/overlays.svelte';
import NewClientSheet from '../../src/views/main/NewClientSheet.svelte';

const settle = async () => {
  for (let i = 0; i < 5; i++) await tick();
  flushSync();
};

let view: ReturnType<typeof mount> | null = null;
let target: HTMLElement;

beforeEach(() => {
  resetTextsForTests('en');
  appStore.snapshot = { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {} } as unknown as AppSnapshot;
  target = document.body.appendChild(document.createElement('div'));
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
  catalogCreate.clientOpen = false;
  document.body.innerHTML = '';
  appStore.snapshot = null;
  resetFeedbackForTests();
  vi.restoreAllMocks();
});

/** The input labelled `key`'s text, anywhere on the page (sheets render into the body). */
const field = (key: string) => {
  const tag = Array.from(document.querySelectorAll('label')).find((l) => l.textContent?.trim() === uiText(key));
  return tag ? document.querySelector<HTMLInputElement>(`[id="${tag.htmlFor}"]`) : null;
};
const button = (key: string) =>
  Array.from(document.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === uiText(key));
const errorOf = (input: HTMLInputElement | null) => (input ? document.getElementById(`${input.id}-note`)?.textContent?.trim() : undefined);

/** Types into a field and leaves it, as a user tabbing on does. */
async function type(input: HTMLInputElement | null, text: string) {
  expect(input).not.toBeNull();
  input!.value = text;
  input!.dispatchEvent(new Event('input', { bubbles: true }));
  input!.dispatchEvent(new FocusEvent('blur'));
  input!.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
  await settle();
}

describe('new client sheet', () => {
  it('opens anew after a cancelled sheet whose rate could not be read', async () => {
    const create = vi.spyOn(appCommands, 'createClient').mockResolvedValue('C9');
    vi.spyOn(appCommands, 'openMainWindow').mockResolvedValue(undefined);
    view = mount(NewClientSheet, { target });
    catalogCreate.showClient();
    await settle();
    await type(field('main.kunden.field.rate'), '12,3,4');
    expect(errorOf(field('main.kunden.field.rate'))).toBeTruthy();
    button('common.cancel')!.click();
    await settle();

    catalogCreate.showClient();
    await settle();
    const rate = field('main.kunden.field.rate');
    expect(rate?.value).toBe('0.00');
    expect(errorOf(rate)).toBeFalsy();
    await type(field('main.kunden.field.name'), 'Harbour Labs');
    button('main.kunden.new.clientSubmit')!.click();
    await settle();
    expect(create).toHaveBeenCalledWith(expect.objectContaining({ name: 'Harbour Labs', hourlyRate: 0 }));
  });
});

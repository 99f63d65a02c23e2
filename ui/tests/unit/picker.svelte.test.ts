// The picker open while its groups change under it, as the project picker's do when a snapshot
// brings other recent projects or the catalog is read again: the keys stay on the row they reached.
// Closed, it reads no groups: a page holds a picker in each of its rows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import Picker from '../../src/kit/controls/Picker.svelte';
import type { PickerItemGroup } from '../../src/kit/controls/picker';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import { cleanUpMounted, mountForTest, openPickerIn } from './helpers';

const shown = $state({ groups: [] as PickerItemGroup[] });

const acme: PickerItemGroup = {
  label: 'Acme',
  options: [
    { id: 'p1', label: 'Website' },
    { id: 'p2', label: 'Shop' },
    { id: 'p3', label: 'Support' },
  ],
};
const recent = (...ids: string[]): PickerItemGroup => ({ label: 'Recent', options: ids.map((id) => ({ id, label: `Recent ${id}` })) });

async function openPicker(groups: PickerItemGroup[]) {
  shown.groups = groups;
  const onselect = vi.fn();
  const target = document.body.appendChild(document.createElement('div'));
  mountForTest(Picker, {
    target,
    props: {
      get groups() {
        return shown.groups;
      },
      text: '',
      label: 'Project',
      onselect,
    },
  });
  flushSync();
  const { search, key } = await openPickerIn(target);
  const highlighted = () => document.querySelector('[role="option"][aria-selected="true"]')?.textContent?.trim();
  return { onselect, search, key, highlighted };
}

beforeEach(() => resetTextsForTests('en'));
afterEach(cleanUpMounted);

describe('picker while its groups change', () => {
  it.each([
    ['more recent rows come before it', [recent('p9', 'p8', 'p7'), acme], 'Shop', 'p2'],
    ['the recent group before it goes', [acme], 'Shop', 'p2'],
    ['the row it reached goes, the place stays within the list', [recent('p7'), { label: 'Acme', options: acme.options.slice(0, 1) }], 'Website', 'p1'],
  ])('Enter takes the row the keys reached when %s', async (_name, after, stays, chosen) => {
    const picker = await openPicker([recent('p7'), acme]);
    picker.key('ArrowDown');
    picker.key('ArrowDown');
    expect(picker.highlighted()).toBe('Shop');
    shown.groups = after;
    flushSync();
    expect(picker.highlighted()).toBe(stays);
    picker.key('Enter');
    expect(picker.onselect.mock.calls).toEqual([[chosen]]);
  });

  // A timer started elsewhere reorders the recent projects: one pushed out of them is still
  // offered under its client, and the keys stay on that project, not on whatever took its place.
  it.each([
    ['it leaves the recent group', 'p2', [recent('p9', 'p8', 'p7'), acme], 'Shop'],
    ['the recent group goes', 'p3', [acme], 'Support'],
  ])('Enter takes the project the keys reached when %s', async (_name, reached, after, stays) => {
    const picker = await openPicker([recent('p7', reached), acme]);
    picker.key('ArrowDown');
    expect(picker.highlighted()).toBe(`Recent ${reached}`);
    shown.groups = after;
    flushSync();
    expect(picker.highlighted()).toBe(stays);
    picker.key('Enter');
    expect(picker.onselect.mock.calls).toEqual([[reached]]);
  });

  // A picker can turn disabled while it has focus (an entry locked by its invoice).
  it('opens neither by click nor by arrow key while disabled', () => {
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(Picker, { target, props: { groups: [acme], text: '', label: 'Project', disabled: true } });
    flushSync();
    const face = target.querySelector<HTMLButtonElement>('button.face')!;
    face.click();
    face.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
    flushSync();
    expect(document.querySelector('input.search')).toBeNull();
  });

  it('opens again with an empty search', async () => {
    const picker = await openPicker([acme]);
    picker.search.value = 'sh';
    picker.search.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    picker.key('Enter');
    expect(picker.onselect.mock.calls).toEqual([['p2']]);
    const again = await openPickerIn(document.body);
    expect(again.search.value).toBe('');
    expect(document.querySelectorAll('[role="option"]')).toHaveLength(3);
  });

  it('starts another query at its first row', async () => {
    const picker = await openPicker([recent('p7'), acme]);
    picker.key('ArrowDown');
    picker.key('ArrowDown');
    const { search } = picker;
    search.value = 's';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(picker.highlighted()).toBe('Website');
    picker.key('Enter');
    expect(picker.onselect.mock.calls).toEqual([['p1']]);
  });
});

describe('picker while closed', () => {
  it('reads none of its groups, also as they change, and lists them from the first row each time it opens', async () => {
    let reads = 0;
    shown.groups = [recent('p7'), acme];
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(Picker, {
      target,
      props: {
        get groups() {
          reads += 1;
          return shown.groups;
        },
        text: '',
        label: 'Project',
      },
    });
    flushSync();
    shown.groups = [recent('p9', 'p7'), acme];
    flushSync();
    expect(reads).toBe(0);

    const { key } = await openPickerIn(target);
    const options = () => [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim());
    const highlighted = () => document.querySelector('[role="option"][aria-selected="true"]')?.textContent?.trim();
    expect(options()).toEqual(['Recent p9', 'Recent p7', 'Website', 'Shop', 'Support']);
    key('ArrowDown');
    key('ArrowDown');
    expect(highlighted()).toBe('Website');
    target.querySelector<HTMLButtonElement>('button.face')!.click();
    flushSync();
    expect(document.querySelector('input.search')).toBeNull();

    const closed = reads;
    shown.groups = [acme];
    flushSync();
    expect(reads).toBe(closed);
    await openPickerIn(target);
    expect(options()).toEqual(['Website', 'Shop', 'Support']);
    expect(highlighted()).toBe('Website');
  });
});

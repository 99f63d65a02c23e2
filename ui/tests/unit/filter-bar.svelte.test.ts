import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import FilterBar, { type FilterChip } from '../../src/views/main/pages/FilterBar.svelte';
import { cleanUpMounted, countResizeObservers, mountForTest } from './helpers';

// Each snapshot (the minute's among them) hands the entries page its chips anew: the row keeps
// the observer on the chips it measures while they stay the same chips, and takes another one
// when chips come or go.
describe('filter bar chips at each snapshot', () => {
  afterEach(() => {
    cleanUpMounted();
    vi.unstubAllGlobals();
  });

  it('keeps its size observer for the same chips handed anew', () => {
    const observers = countResizeObservers();
    const chipsOf = (count: number): FilterChip[] => [
      { id: 'all', label: 'All', count },
      { id: 'open', label: 'Open', count: 1 },
    ];
    const props = $state({ chips: chipsOf(3), chosen: 'all', label: 'Show', searchLabel: 'Search', placeholder: 'Search' });
    mountForTest(FilterBar, { target: document.body.appendChild(document.createElement('div')), props });
    flushSync();
    const atMount = observers.made;
    for (const count of [3, 4, 4]) {
      props.chips = chipsOf(count);
      flushSync();
    }
    expect(observers.made).toBe(atMount);
    expect(document.querySelectorAll('.measure > span')).toHaveLength(2);

    props.chips = [...chipsOf(4), { id: 'billed', label: 'Billed' }];
    flushSync();
    expect(observers.made).toBe(atMount + 1);
  });
});

// The local day that the offsets of a day section count from ("yesterday", three days ago).

import { appStore } from '../core/store.svelte';
import { localParts } from '../kit/dates/zone';

const DAY = 86_400_000;
const calendarDay = (midnight: number) => {
  const d = localParts(midnight);
  return Date.UTC(d.year, d.month - 1, d.day) / DAY;
};

/**
 * The offset from today of the day that `offset` named when today was `then` (a local midnight,
 * as `appStore.today` gives it): after midnight the same day lies one further back.
 */
export function offsetFromToday(offset: number, then: number): number {
  return offset - (calendarDay(appStore.today) - calendarDay(then));
}

/**
 * Notices midnight for a view that asks for days by offset: once it has passed, an offset names
 * another day, and what was loaded or asked for by it before is of the day before.
 */
export class DayTurn {
  #day = 0;

  /**
   * Whether the day turned since the last call (never at the first). Called from the effect that
   * asks by offset, which so runs again at midnight.
   */
  turned(): boolean {
    const today = appStore.today;
    const turned = this.#day !== 0 && this.#day !== today;
    this.#day = today;
    return turned;
  }
}

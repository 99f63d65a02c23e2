// The local day that the offsets of a day section count from ("yesterday", three days ago).

import { appStore } from '../core/store.svelte';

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

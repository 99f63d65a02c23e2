// What a settings control shows: the stored value, or the user's newest choice while a change is
// on its way. The native side answers a change before the snapshot that shows it, so a change it
// stored keeps showing until a snapshot comes; showing the stored value in between would spring
// the control back to the old value for a moment.

import { appStore } from '../../../core/store.svelte';

/** Created while a control is set up (it keeps `value` in step with the stored value). */
export class ShownSetting<T> {
  /** What the control shows, bound to it. */
  value = $state() as T;
  #sending = $state(0);
  /** The snapshot held when a stored change was answered: the choice shows until another comes. */
  #waitingPast = $state<object | null | undefined>(undefined);

  constructor(private readonly stored: () => T) {
    $effect.pre(() => {
      const snapshot = appStore.snapshot;
      const value = this.stored();
      if (this.#waitingPast !== undefined && snapshot !== this.#waitingPast) this.#waitingPast = undefined;
      if (this.settled) this.value = value;
    });
  }

  /** No change on its way and none waiting for its snapshot: the control shows the stored value. */
  get settled(): boolean {
    return this.#sending === 0 && this.#waitingPast === undefined;
  }

  /** Sends `next` through `send`, which answers `true` when it was stored. */
  async send(next: T, send: (value: T) => Promise<boolean> | boolean | undefined): Promise<void> {
    const before = appStore.snapshot;
    this.value = next;
    this.#sending += 1;
    this.#waitingPast = undefined;
    let stored = false;
    try {
      stored = (await send(next)) === true;
    } finally {
      this.#sending -= 1;
      if (this.#sending === 0) {
        // A snapshot that came since the send may be the one that shows the change.
        const after = appStore.snapshot;
        if (stored && after === before && this.stored() !== next) this.#waitingPast = after;
        else this.value = this.stored();
      }
    }
  }
}

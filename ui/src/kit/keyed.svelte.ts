// The answer and the failure of a request for one of several things (a period's list, a report's
// query, a day), each kept with the key of the thing it was for.

import { untrack } from 'svelte';
import { LatestRequest } from './latest';

/**
 * Only the request begun last counts (as with `LatestRequest`). A page shows the answer or the
 * failure of the thing it shows now: one asked for since (another key) shows neither, the loading
 * state instead, while the same thing asked for again keeps its answer, or its failure, until the
 * new answer comes.
 */
export class KeyedRequest<T> {
  #latest = new LatestRequest();
  #answer = $state.raw<{ key: string; value: T } | null>(null);
  #failedKey = $state<string | null>(null);

  /** The last answer when it is one for `key`, else null. */
  answerFor(key: string): T | null {
    const answer = this.#answer;
    return answer !== null && answer.key === key ? answer.value : null;
  }

  /** Whether the last request for `key` failed and nothing has answered for it since. */
  failedFor(key: string): boolean {
    return this.#failedKey === key;
  }

  /** Begins `request` for `key`; `failed` runs, besides keeping the failure, while it is still the one begun last. */
  run(key: string, request: () => Promise<T>, failed?: (error: unknown) => void): Promise<void> {
    // Begun from an effect: what the failure was for is no dependency of it.
    untrack(() => {
      if (this.#failedKey !== key) this.#failedKey = null;
    });
    return this.#latest.run(
      request,
      (value) => this.#keep(key, value),
      (error) => {
        failed?.(error);
        this.#failedKey = key;
      },
    );
  }

  /**
   * Keeps `value`, come by another way (the answer of a change made here), as the answer for `key`:
   * requests begun before it would put back what the change altered, so their answers are dropped.
   */
  show(key: string, value: T): void {
    this.#latest.drop();
    this.#keep(key, value);
  }

  #keep(key: string, value: T): void {
    this.#answer = { key, value };
    this.#failedKey = null;
  }
}

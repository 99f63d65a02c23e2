// The answer and the failure of a request for one of several things (a period's list, a report's
// query, a day), each kept with the key of the thing it was for.

import { untrack } from 'svelte';
import { LatestRequest } from './latest';

interface Flight {
  key: string;
  again: (() => void) | null;
  done: Promise<void>;
}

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
  /** The request of `refresh` on its way, and whether it is asked for again meanwhile. */
  #flight: Flight | null = null;
  /** Every request and change begun here, numbered in the order begun, and the number of the one
   *  whose answer is kept. */
  #begun = 0;
  #keptFrom = 0;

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
    const begun = ++this.#begun;
    return this.#latest.run(
      request,
      (value) => this.#keep(key, value, begun),
      (error) => {
        failed?.(error);
        this.#failedKey = key;
      },
    );
  }

  /**
   * As `run`, for the same `key` asked for again and again (a reload on each data change): one request
   * for it at a time. Asked for again while its request is on its way, it begins once more when that
   * one has answered, with the newest `request`: a run of writes loads once per answer, not once per
   * write. Another key begins at once, as with `run`.
   */
  refresh(key: string, request: () => Promise<T>, failed?: (error: unknown) => void): Promise<void> {
    const flight = this.#flight;
    if (flight !== null && flight.key === key) {
      flight.again = () => void this.refresh(key, request, failed);
      return flight.done;
    }
    const next: Flight = { key, again: null, done: Promise.resolve() };
    this.#flight = next;
    next.done = this.run(key, request, failed).finally(() => {
      if (this.#flight !== next) return;
      this.#flight = null;
      next.again?.();
    });
    return next.done;
  }

  /** The mark of a change made here, taken as it is sent: `show` takes its answer with it. */
  mark(): number {
    return ++this.#begun;
  }

  /**
   * Keeps `value`, come by another way (the answer of the change sent at `mark`), as the answer for
   * `key`: requests begun before it would put back what the change altered, so their answers are
   * dropped. An answer kept already of a request or change begun after the change is newer than
   * it: the change's late answer then shows nothing (a hide answered after a second hide would
   * show the second hidden row again).
   */
  show(key: string, value: T, mark = this.mark()): void {
    if (mark < this.#keptFrom) return;
    this.#latest.drop();
    this.#keep(key, value, mark);
  }

  #keep(key: string, value: T, begun: number): void {
    this.#answer = { key, value };
    this.#failedKey = null;
    this.#keptFrom = begun;
  }
}

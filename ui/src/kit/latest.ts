// Requests whose answers may come back in any order, of which only the one begun last counts.

/**
 * Hands each request a number: an answer or a failure of a request begun before the latest one
 * is dropped, so that a slow earlier answer never puts an older state back over a newer one.
 */
export class LatestRequest {
  #begun = 0;

  /** Begins `request`; `answered` or `failed` runs only while it is still the one begun last. */
  async run<T>(request: () => Promise<T>, answered: (value: T) => void, failed?: (error: unknown) => void): Promise<void> {
    const seq = ++this.#begun;
    let value: T;
    try {
      value = await request();
    } catch (error) {
      if (seq === this.#begun) failed?.(error);
      return;
    }
    if (seq === this.#begun) answered(value);
  }

  /** Drops the answers of every request begun so far, for when what they asked for is wanted no more. */
  drop(): void {
    this.#begun += 1;
  }
}

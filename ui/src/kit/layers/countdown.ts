// A pausable countdown: pausing twice needs two resumes; resuming continues with the time left.
// The time left is measured on the page's monotonic clock: a system clock set while it runs
// neither takes the time away nor adds to it.

export class Countdown {
  #remaining: number;
  #startedAt = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #pauses = 0;
  #done = false;

  constructor(
    durationMs: number,
    private readonly onDone: () => void,
    private readonly clock: () => number = () => performance.now(),
  ) {
    this.#remaining = durationMs;
  }

  start(): void {
    if (this.#done || this.#pauses > 0 || this.#timer) return;
    this.#startedAt = this.clock();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#done = true;
      this.onDone();
    }, Math.max(0, this.#remaining));
  }

  pause(): void {
    if (this.#done) return;
    this.#pauses += 1;
    if (this.#timer) {
      clearTimeout(this.#timer);
      this.#timer = null;
      this.#remaining -= this.clock() - this.#startedAt;
    }
  }

  resume(): void {
    if (this.#done || this.#pauses === 0) return;
    this.#pauses -= 1;
    if (this.#pauses === 0) this.start();
  }

  cancel(): void {
    this.#done = true;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  }

  get remaining(): number {
    return this.#remaining;
  }
}

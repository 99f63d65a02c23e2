// Whether the phone companion feature is on: one poller over `companion_status` for the main window.
// Every refresh takes the next number; an answer older than the one applied last is dropped.
// The companion pane polls the status itself through the same kind of poller.

import { appCommands } from '../../../core/commands';

export class SequencedPoller<T> {
  value = $state<T | null>(null);
  /** Number of the last applied answer. */
  answered = $state(0);
  /** Refreshes begun. */
  started = 0;

  constructor(private readonly load: () => Promise<T>) {}

  async refresh(): Promise<void> {
    const seq = ++this.started;
    const value = await this.load();
    if (seq > this.answered) {
      this.answered = seq;
      this.value = value;
    }
  }

  /** Applies a value that is newer than the answer to every refresh begun so far (what a change
   *  answered), so that none of those answers puts the older state back. */
  put(value: T): void {
    this.answered = ++this.started;
    this.value = value;
  }
}

export class CompanionGate {
  readonly #poller = new SequencedPoller<boolean>(() =>
    appCommands.companionStatus().then(
      (status) => status?.enabled === true,
      () => false,
    ),
  );
  get on(): boolean | null {
    return this.#poller.value;
  }
  get answered(): number {
    return this.#poller.answered;
  }
  get started(): number {
    return this.#poller.started;
  }
  refresh(): Promise<void> {
    return this.#poller.refresh();
  }
}

export const companionGate = new CompanionGate();

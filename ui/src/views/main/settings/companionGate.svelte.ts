// Whether the phone companion feature is on: one poller over `companion_status` for the main window.
// Every refresh takes the next number; an answer older than the one applied last is dropped.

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

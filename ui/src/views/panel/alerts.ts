// Alerts of the native side in the panel: recovery questions asked as a choice, everything else as
// a notice. A question that the panel's hide interrupts is not answered; it is asked again.

import { appCommands } from '../../core/commands';
import { uiText } from '../../core/texts.svelte';
import type { AlertPayload } from '../../core/wire';
import { askChoice } from '../../kit/layers/feedback.svelte';
import { showNotice } from '../notice';

export interface AlertDeps {
  ask: typeof askChoice;
  notice: typeof showNotice;
  signal: () => AbortSignal;
  send: {
    setModal: (delta: number) => Promise<unknown>;
    resolveRecovery: (promptId: string, choice: string) => Promise<unknown>;
    resolveIdleRecovery: (promptId: string, choice: string) => Promise<unknown>;
    clearError: () => Promise<unknown>;
  };
}

const defaultDeps = (signal: () => AbortSignal): AlertDeps => ({
  ask: askChoice,
  notice: showNotice,
  signal,
  send: {
    setModal: (d) => appCommands.panelSetModal(d),
    resolveRecovery: (id, c) => appCommands.resolveRecovery(id, c),
    resolveIdleRecovery: (id, c) => appCommands.resolveIdleRecovery(id, c),
    clearError: () => appCommands.clearError(),
  },
});

type Question = { confirm: [string, string]; answers: [string, string, boolean][]; cancel: string };

const questions: Record<'recovery' | 'idleRecovery', Question> = {
  recovery: {
    confirm: ['menu.recovery.resume', 'resume'],
    answers: [
      ['menu.recovery.stopAtHeartbeat', 'stopAtHeartbeat', false],
      ['menu.recovery.discard', 'discard', true],
    ],
    cancel: 'stopAtHeartbeat',
  },
  idleRecovery: {
    confirm: ['menu.idleRecovery.asBreak', 'asBreak'],
    answers: [
      ['menu.idleRecovery.keep', 'keep', false],
      ['menu.idleRecovery.discardStop', 'discardStop', true],
    ],
    cancel: 'asBreak',
  },
};

/** Shows alerts one by one and keeps the questions that a hide interrupted for the next showing.
 * The native side holds one prompt of each kind and may present it again (with more timers in it,
 * or replaced by a newer one): a question already being asked is not asked twice, and an
 * interrupted one gives way to the prompt as it now is. */
export class PanelAlerts {
  #deps: AlertDeps;
  #interrupted: AlertPayload[] = [];
  #asking = new Map<string, string>();

  constructor(signal: () => AbortSignal, deps?: AlertDeps) {
    this.#deps = deps ?? defaultDeps(signal);
  }

  async show(alert: AlertPayload): Promise<void> {
    const d = this.#deps;
    const prompt = (alert.kind === 'recovery' || alert.kind === 'idleRecovery') && alert.promptId ? alert.promptId : null;
    if (prompt) {
      this.#interrupted = this.#interrupted.filter((a) => a.kind !== alert.kind);
      if (this.#asking.get(alert.kind) === prompt) return;
      this.#asking.set(alert.kind, prompt);
    }
    const title = uiText(alert.titleKey);
    const message = uiText(alert.messageKey, ...(alert.args ?? []));
    await d.send.setModal(1).catch(() => {});
    try {
      const kind = alert.kind;
      if ((kind === 'recovery' || kind === 'idleRecovery') && alert.promptId) {
        const q = questions[kind];
        const answer = await d.ask<string>({
          title,
          message,
          confirm: { label: uiText(q.confirm[0]), value: q.confirm[1] },
          answers: q.answers.map(([key, value, destructive]) => ({ label: uiText(key), value, destructive })),
          cancel: { value: q.cancel, hidden: true },
          signal: d.signal(),
          abortValue: undefined,
        });
        if (answer === undefined) {
          this.#interrupted.push(alert);
        } else if (kind === 'recovery') {
          await d.send.resolveRecovery(alert.promptId, answer).catch(() => {});
        } else {
          await d.send.resolveIdleRecovery(alert.promptId, answer).catch(() => {});
        }
      } else {
        await d.notice({ title, message });
        if (kind === 'error') await d.send.clearError().catch(() => {});
      }
    } finally {
      if (prompt && this.#asking.get(alert.kind) === prompt) this.#asking.delete(alert.kind);
      await d.send.setModal(-1).catch(() => {});
    }
  }

  /** Asks again what the last hide interrupted. */
  resume(): void {
    const pending = this.#interrupted;
    this.#interrupted = [];
    for (const a of pending) void this.show(a);
  }
}

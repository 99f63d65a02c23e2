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
 * interrupted or still open one gives way to the prompt as it now is (the native side ignores an
 * answer to the prompt before). */
export class PanelAlerts {
  #deps: AlertDeps;
  #interrupted: AlertPayload[] = [];
  #asking = new Map<string, { promptId: string; giveWay: AbortController }>();

  constructor(signal: () => AbortSignal, deps?: AlertDeps) {
    this.#deps = deps ?? defaultDeps(signal);
  }

  async show(alert: AlertPayload): Promise<void> {
    const d = this.#deps;
    const prompt = (alert.kind === 'recovery' || alert.kind === 'idleRecovery') && alert.promptId ? alert.promptId : null;
    const giveWay = new AbortController();
    if (prompt) {
      this.#interrupted = this.#interrupted.filter((a) => a.kind !== alert.kind);
      const asked = this.#asking.get(alert.kind);
      if (asked?.promptId === prompt) return;
      asked?.giveWay.abort();
      this.#asking.set(alert.kind, { promptId: prompt, giveWay });
    }
    const title = uiText(alert.titleKey);
    const message = uiText(alert.messageKey, ...(alert.args ?? []));
    await d.send.setModal(1).catch(() => {});
    try {
      const kind = alert.kind;
      if ((kind === 'recovery' || kind === 'idleRecovery') && alert.promptId) {
        const q = questions[kind];
        const hide = d.signal();
        const endByHide = () => giveWay.abort();
        if (hide.aborted) endByHide();
        else hide.addEventListener('abort', endByHide);
        // A newer prompt may have come while the modal count was sent.
        const answer = giveWay.signal.aborted ? undefined : await d.ask<string>({
          title,
          message,
          confirm: { label: uiText(q.confirm[0]), value: q.confirm[1] },
          answers: q.answers.map(([key, value, destructive]) => ({ label: uiText(key), value, destructive })),
          cancel: { value: q.cancel, hidden: true },
          signal: giveWay.signal,
          abortValue: undefined,
        });
        hide.removeEventListener('abort', endByHide);
        if (answer === undefined) {
          // A question that gave way to a newer prompt is not asked again; one a hide ended is.
          if (this.#asking.get(kind)?.giveWay === giveWay) this.#interrupted.push(alert);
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
      if (prompt && this.#asking.get(alert.kind)?.giveWay === giveWay) this.#asking.delete(alert.kind);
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

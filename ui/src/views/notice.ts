// Short notices: failures of user actions reach the user as one toast line.

import { confirmChoice, showToast } from '../kit/layers/feedback.svelte';
import { errorText } from '../core/store.svelte';
import { uiText } from '../core/texts.svelte';

/** A toast of the title, " — " and the message, or the title alone when the message is empty. */
export function showNotice(notice: { title: string; message?: string; okLabel?: string }): Promise<void> {
  const message = notice.message ?? '';
  showToast(message ? `${notice.title} — ${message}` : notice.title);
  return Promise.resolve();
}

/** The error's text under the title "common.error". */
export function reportError(error: unknown): Promise<void> {
  return showNotice({ title: uiText('common.error'), message: errorText(error) });
}

/** Runs `action`; true when it succeeded, else the failure is reported and the answer is false. */
export async function tryOrReport(action: () => Promise<unknown>): Promise<boolean> {
  try {
    await action();
    return true;
  } catch (error) {
    void reportError(error);
    return false;
  }
}

/** A yes-or-no question in the destructive tone, or the consequence tone when not destructive. */
export function confirmAction(question: {
  destructive?: boolean;
  title: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  signal?: AbortSignal;
}): Promise<boolean> {
  return confirmChoice({
    tone: question.destructive ? 'destructive' : 'consequence',
    title: question.title,
    message: question.message,
    confirmLabel: question.confirmLabel,
    cancelLabel: question.cancelLabel,
    signal: question.signal,
  });
}

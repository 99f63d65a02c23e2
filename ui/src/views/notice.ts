// Short notices: failures of user actions reach the user as one toast line.

import { showToast } from '../kit/layers/feedback.svelte';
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

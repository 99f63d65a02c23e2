// Deletion with undo: the entry disappears at once, and is deleted only when its toast expires.

import { SvelteSet } from 'svelte/reactivity';
import { appCommands } from '../../core/commands';
import { errorText } from '../../core/store.svelte';
import { uiText } from '../../core/texts.svelte';
import type { TimeEntry } from '../../core/wire';
import { expireToast, showToast } from '../../kit/layers/feedback.svelte';

type Deletable = Pick<TimeEntry, 'id' | 'entryDescription' | 'isRunning' | 'kgInvoiceRef'>;

export class EntryDeleter {
  /** Entries whose deletion waits for its undo toast to expire. */
  readonly hidden = new SvelteSet<string>();
  #watching = false;

  isDeletable(entry: Pick<TimeEntry, 'isRunning' | 'kgInvoiceRef'>): boolean {
    return !entry.isRunning && !entry.kgInvoiceRef;
  }

  one(entry: Deletable): void {
    if (!this.isDeletable(entry)) return;
    this.#watchPageHide();
    const id = entry.id;
    this.hidden.add(id);
    const name = (entry.entryDescription ?? '').trim() || uiText('timeline.entry.fallback');
    showToast(uiText('main.delete.one.done', name), {
      durationMs: 8000,
      undo: () => this.hidden.delete(id),
      onexpire: () => {
        appCommands
          .deleteEntry(id)
          .catch((error) => showToast(uiText('main.delete.failed', errorText(error))))
          .finally(() => this.hidden.delete(id));
      },
    });
  }

  #watchPageHide(): void {
    if (this.#watching || typeof window === 'undefined') return;
    this.#watching = true;
    // A pending deletion is carried out when the page goes away.
    window.addEventListener('pagehide', () => expireToast());
  }
}

export const entryDeleter = new EntryDeleter();

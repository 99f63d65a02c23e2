// Deletion with undo: the entry disappears at once, and is deleted only when its toast expires.

import { SvelteSet } from 'svelte/reactivity';
import { beforeQuit } from '../../core/bridge';
import { appCommands } from '../../core/commands';
import { errorText } from '../../core/store.svelte';
import { uiText } from '../../core/texts.svelte';
import type { EntryView } from '../../core/wire';
import { confirmChoice, expireToast, showToast } from '../../kit/layers/feedback.svelte';
import { countedText, hoursMinutes } from '../format';

type Deletable = Pick<EntryView, 'id' | 'description' | 'isRunning' | 'invoiceRef'>;

/** The question before deleting several entries: those that may go, and how many stay. */
export function manyDeleteQuestion(deletable: Pick<EntryView, 'durationMinutes'>[], kept: number) {
  const count = deletable.length;
  const minutes = deletable.reduce((sum, e) => sum + e.durationMinutes, 0);
  const message = uiText('main.delete.many.message', hoursMinutes(minutes));
  return {
    title: countedText('main.delete.many.title', count),
    message: kept > 0 ? `${message} ${countedText('main.delete.many.kept', kept)}` : message,
    confirmLabel: countedText('main.delete.many.confirm', count),
  };
}

/**
 * Tells of a deletion that did not happen. The undo offered meanwhile for another entry is not
 * ended by it (that would delete that entry at once): the notice waits until the offer has gone.
 */
export function tellNotDeleted(message: string): void {
  showToast(message, { afterUndo: true });
}

/**
 * Deletes the entry; an entry that is gone although its delete failed was deleted elsewhere
 * meanwhile (in another window, by the MCP server), which is what was asked for.
 */
async function deleteEntry(id: string): Promise<void> {
  try {
    await appCommands.deleteEntry(id);
  } catch (error) {
    const gone = await appCommands.getEntry(id).then(
      (entry) => !entry,
      () => false,
    );
    if (!gone) throw error;
  }
}

export class EntryDeleter {
  /** Entries whose deletion waits for its undo toast to expire. */
  readonly hidden = new SvelteSet<string>();
  /** Deletions sent and not yet answered. */
  readonly #sending = new Set<Promise<unknown>>();
  /** The toast that offers the latest deletion's undo. */
  #offer: number | null = null;
  #watching = false;

  isDeletable(entry: Pick<EntryView, 'isRunning' | 'invoiceRef'>): boolean {
    return !entry.isRunning && !entry.invoiceRef;
  }

  one(entry: Deletable): void {
    // An entry already on its way out (open in a second editor too) keeps the offer it has: a new
    // one would end that offer, which deletes it, and then have an undo that brings nothing back.
    if (!this.isDeletable(entry) || this.hidden.has(entry.id)) return;
    this.#watchPageHide();
    const id = entry.id;
    this.hidden.add(id);
    const name = () => (entry.description ?? '').trim() || uiText('timeline.entry.fallback');
    this.#offer = showToast(() => uiText('main.delete.one.done', name()), {
      durationMs: 8000,
      undo: () => this.hidden.delete(id),
      onexpire: () => {
        this.#send(
          deleteEntry(id)
            .catch((error) => tellNotDeleted(uiText('main.delete.failed', errorText(error))))
            .finally(() => this.hidden.delete(id)),
        );
      },
    });
  }

  /** Deletes the deletable ones of several entries after asking; answers whether the user confirmed. */
  async many(entries: (Deletable & Pick<EntryView, 'durationMinutes'>)[]): Promise<boolean> {
    const deletable = entries.filter((e) => this.isDeletable(e));
    if (deletable.length === 0) {
      tellNotDeleted(uiText('main.delete.none'));
      return false;
    }
    const question = manyDeleteQuestion(deletable, entries.length - deletable.length);
    const confirmed = await confirmChoice({ ...question, tone: 'destructive', cancelLabel: uiText('common.cancel') });
    if (!confirmed) return false;
    let failed = 0;
    const sent = this.#send(
      (async () => {
        for (const entry of deletable) {
          try {
            await deleteEntry(entry.id);
          } catch {
            failed += 1;
          }
        }
      })(),
    );
    await sent;
    const deleted = deletable.length - failed;
    showToast(failed > 0 ? uiText('main.delete.partial', deleted, failed) : countedText('main.delete.many.done', deleted));
    return true;
  }

  /**
   * Carries out the deletion whose undo is still offered and resolves once every deletion sent
   * has been answered: what the window does before the program ends.
   */
  async settle(): Promise<void> {
    if (this.#offer !== null) expireToast(this.#offer);
    await Promise.allSettled([...this.#sending]);
  }

  #send<T>(sending: Promise<T>): Promise<T> {
    this.#sending.add(sending);
    const drop = () => this.#sending.delete(sending);
    sending.then(drop, drop);
    return sending;
  }

  #watchPageHide(): void {
    if (this.#watching || typeof window === 'undefined') return;
    this.#watching = true;
    // A pending deletion is carried out when the page goes away or is hidden.
    window.addEventListener('pagehide', () => expireToast());
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') expireToast();
    });
  }
}

export const entryDeleter = new EntryDeleter();
// A quit does not hide the window: what it still offers to undo is deleted before the end.
beforeQuit(() => entryDeleter.settle());

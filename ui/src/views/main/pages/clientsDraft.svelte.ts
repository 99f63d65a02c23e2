// An edit of a client or project on its page: the stored form and the draft, whether they differ,
// saving, and the unsaved-changes guard of the main window's navigation.

import { catalogCache } from '../../entry/catalog.svelte';
import { reportError } from '../../notice';
import { mainNav } from '../nav.svelte';

/** Whether two plain form values differ in any field (dates compared by time). */
export function differs(a: unknown, b: unknown): boolean {
  if (a instanceof Date || b instanceof Date) {
    return !(a instanceof Date && b instanceof Date && a.getTime() === b.getTime());
  }
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    for (const k of keys) if (differs((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return true;
    return false;
  }
  return a !== b;
}

const copy = <T>(value: T): T => structuredClone($state.snapshot(value) as T);

export class EditDraft<T extends object> {
  initial = $state.raw<T>({} as T);
  draft = $state<T>({} as T);
  saving = $state(false);
  readonly dirty = $derived(differs(this.draft, this.initial));
  readonly #send: (value: T) => Promise<unknown>;
  readonly #discarded: () => void;
  readonly validate: (value: T) => boolean;

  /** `discarded` lets the page's fields drop text they could not read when the draft is discarded. */
  constructor(value: T, validate: (value: T) => boolean, send: (value: T) => Promise<unknown>, discarded: () => void = () => {}) {
    this.validate = validate;
    this.#send = send;
    this.#discarded = discarded;
    this.reset(value);
  }

  get valid(): boolean {
    return this.validate(this.draft);
  }

  reset(value: T): void {
    this.initial = copy(value);
    this.draft = copy(value);
  }

  /**
   * A stored change while the page shows: the fields the user has not edited take it, the edited
   * ones keep what was typed, so that saving a new rate does not undo a rename another window or
   * app made meanwhile.
   */
  follow(value: T): void {
    if (!this.dirty) {
      this.reset(value);
      return;
    }
    const stored = copy(value) as Record<string, unknown>;
    const draft = copy(this.draft) as Record<string, unknown>;
    const initial = this.initial as Record<string, unknown>;
    for (const key of Object.keys(stored)) if (!differs(draft[key], initial[key])) draft[key] = stored[key];
    this.initial = stored as T;
    this.draft = draft as T;
  }

  /**
   * What is stored once a save of `sent` answered: a field a stored change brought while the save
   * was out (a rename made in another window after this save was stored) keeps that change, as
   * the answer is older than it; every other field holds what was sent.
   */
  #storedAfter(sent: T, before: T): T {
    const now = this.initial as Record<string, unknown>;
    const stored = { ...sent } as Record<string, unknown>;
    for (const key of Object.keys(now)) {
      if (differs(now[key], (before as Record<string, unknown>)[key])) stored[key] = now[key];
    }
    return stored as T;
  }

  discard(): void {
    this.draft = copy(this.initial);
    this.#discarded();
    mainNav.dirty = false;
  }

  async save(): Promise<boolean> {
    if (this.saving || !this.valid) return false;
    this.saving = true;
    const sent = copy(this.draft);
    const before = this.initial;
    try {
      await this.#send(sent);
      catalogCache.written();
      this.initial = this.#storedAfter(sent, before);
      mainNav.dirty = this.dirty;
      return true;
    } catch (error) {
      void reportError(error);
      return false;
    } finally {
      this.saving = false;
    }
  }

  async commit(): Promise<void> {
    mainNav.handleSaveResult(await this.save());
  }

  /** Keeps the window's dirty flag and save handler on this draft while the page is shown. */
  bind(): () => void {
    const handler = () => this.save();
    mainNav.saveHandler = handler;
    const stop = $effect.root(() => {
      $effect(() => {
        mainNav.dirty = this.dirty;
      });
    });
    return () => {
      stop();
      if (mainNav.saveHandler === handler) mainNav.saveHandler = null;
      mainNav.dirty = false;
    };
  }
}

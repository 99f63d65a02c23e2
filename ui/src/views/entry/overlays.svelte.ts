// The overlays a window opens from many places (entry sheet, new entry, meeting queue, nudge card,
// client and project creation, the switch-or-parallel question): one instance each per web view.

import { untrack } from 'svelte';
import type { UnassignedEntry } from '../../core/wire';
import type { EntryDraft } from './draft';
import type { glyphs } from '../../kit/glyphs';

export class EntrySheetState {
  entryId = $state<string | null>(null);
  show(id: string): void {
    this.entryId = id;
  }
  close(): void {
    this.entryId = null;
  }
}

export class NewEntryState {
  open = $state(false);
  /** Set while the overlay hands its draft over to project creation. */
  openingProject = $state(false);
  initial = $state.raw<EntryDraft | null>(null);
  seq = $state(0);
  /** Set by the overlay while its draft differs from the draft it opened with. */
  dirty = $state(false);
  /** The draft it opened with, when that is not `initial`: a draft back from project creation is
   * told from the one it first opened with. */
  since = $state.raw<EntryDraft | null>(null);
  show(initial: EntryDraft | null = null, since: EntryDraft | null = null): void {
    this.initial = initial;
    this.since = since;
    this.seq += 1;
    this.open = true;
  }
}

export class MeetingQueueState {
  open = $state(false);
  queue = $state.raw<UnassignedEntry[]>([]);
  seq = $state(0);
  show(list: UnassignedEntry[]): void {
    this.queue = list;
    this.seq += 1;
    this.open = true;
  }
}

export class NudgeCardState {
  nudgeId = $state<string | null>(null);
  show(id: string): void {
    this.nudgeId = id;
  }
  close(): void {
    this.nudgeId = null;
  }
}

export type CreatedProject = (projectId: string, clientId: string) => void;

export class CatalogCreateState {
  clientOpen = $state(false);
  projectOpen = $state(false);
  seq = $state(0);
  clientId = $state<string | null>(null);
  name = $state('');
  firstRun = $state(false);
  onClient: ((clientId: string) => void) | null = null;
  onProject: CreatedProject | null = null;
  onProjectCancel: (() => void) | null = null;

  showClient(options: { firstRun?: boolean; oncreated?: (clientId: string) => void } = {}): void {
    this.projectOpen = false;
    this.firstRun = options.firstRun ?? false;
    this.onClient = options.oncreated ?? null;
    this.seq += 1;
    this.clientOpen = true;
  }

  showProject(
    options: { clientId?: string | null; name?: string; oncreated?: CreatedProject; oncancel?: () => void } = {},
  ): void {
    this.clientOpen = false;
    this.clientId = options.clientId ?? null;
    this.name = options.name ?? '';
    this.onProject = options.oncreated ?? null;
    this.onProjectCancel = options.oncancel ?? null;
    this.seq += 1;
    this.projectOpen = true;
  }

  /** Closes project creation as its Cancel does: whoever asked for the project gets its view back. */
  cancelProject(): void {
    this.projectOpen = false;
    const cancelled = this.onProjectCancel;
    this.onProjectCancel = null;
    cancelled?.();
  }
}

export type ChoiceAnswer = 'confirm' | 'alternative' | null;

export interface ChoiceQuestion {
  title: string;
  message: string;
  confirmLabel: string;
  alternativeLabel: string;
  alternativeIcon?: keyof typeof glyphs;
  cancelLabel: string;
}

export interface OpenChoice extends ChoiceQuestion {
  id: number;
  resolve: (answer: ChoiceAnswer) => void;
}

/** At most one switch-or-parallel style question at a time; a new one answers the open one with none. */
export class ChoicePrompt {
  current = $state.raw<OpenChoice | null>(null);
  #next = 0;

  ask(question: ChoiceQuestion): Promise<ChoiceAnswer> {
    this.current?.resolve(null);
    const id = ++this.#next;
    return new Promise<ChoiceAnswer>((done) => {
      let settled = false;
      const resolve = (answer: ChoiceAnswer) => {
        if (settled) return;
        settled = true;
        if (this.current?.id === id) this.current = null;
        done(answer);
      };
      this.current = { ...question, id, resolve };
    });
  }

  cancel(): void {
    this.current?.resolve(null);
  }
}

/** How many entry editors of the window hold an edit they cannot save yet. */
export class HeldEntryEdits {
  count = $state(0);
  /** Counts one until the returned function is called (once). */
  hold(): () => void {
    untrack(() => (this.count += 1));
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      untrack(() => (this.count -= 1));
    };
  }
}

export const entrySheet = new EntrySheetState();
export const newEntry = new NewEntryState();
export const meetingQueue = new MeetingQueueState();
export const nudgeCard = new NudgeCardState();
export const catalogCreate = new CatalogCreateState();
export const choicePrompt = new ChoicePrompt();
export const heldEntryEdits = new HeldEntryEdits();

/** True while a new entry is being drafted (the overlay, its hand-over, or project creation). */
export function draftOpen(): boolean {
  return newEntry.open || newEntry.openingProject || catalogCreate.projectOpen;
}

// Questions and toasts: asked through promise-returning functions, shown by one host per window.

import { kitText, writtenText, type LiveText } from '../../core/texts.svelte';

export type Tone = 'consequence' | 'destructive' | 'irreversible';

export interface Answer {
  label: string;
  disabled?: boolean;
  destructive?: boolean;
  onclick: () => void;
}

/** Notes of the version an update offers, shown rendered inside the question. */
export interface QuestionNotes {
  version: string;
  notes: string;
}

export interface Question {
  id: number;
  tone: Tone;
  title: string;
  message?: string;
  irreversibleNote?: string;
  releaseNotes?: QuestionNotes;
  confirmLabel?: string;
  cancelLabel?: string;
  hideCancel?: boolean;
  size?: 'S' | 'M' | 'L';
  answers?: Answer[];
  details?: string;
  detailsLabel?: string;
  copyLabel?: string;
  copiedLabel?: string;
  typeToConfirm?: string;
  onconfirm: () => void;
  oncancel: () => void;
}

/** A shown toast. A class, so that the window's state keeps it as it is, and its texts are written
 * each time they are read. */
export class Toast {
  readonly #message: LiveText;
  readonly #undoLabel: LiveText | undefined;
  constructor(
    readonly id: number,
    message: LiveText,
    readonly durationMs: number,
    opts: { undo?: () => void; undoLabel?: LiveText; onexpire?: () => void },
  ) {
    this.#message = message;
    this.#undoLabel = opts.undoLabel;
    this.undo = opts.undo;
    this.onexpire = opts.onexpire;
  }
  readonly undo: (() => void) | undefined;
  readonly onexpire: (() => void) | undefined;
  get message(): string {
    return writtenText(this.#message);
  }
  get undoLabel(): string {
    return this.#undoLabel === undefined ? kitText('common.undo') : writtenText(this.#undoLabel);
  }
}

export const feedbackState = $state({
  confirm: null as Question | null,
  toast: null as Toast | null,
});

const queue: Question[] = [];
let counter = 0;

function showNext(): void {
  feedbackState.confirm = queue.shift() ?? null;
}

function finish(q: Question): void {
  if (feedbackState.confirm?.id === q.id) {
    showNext();
  } else {
    const at = queue.findIndex((x) => x.id === q.id);
    if (at >= 0) queue.splice(at, 1);
  }
}

type ConfirmInput = Omit<Question, 'id' | 'onconfirm' | 'oncancel' | 'tone'> & {
  tone?: Tone;
  onconfirm?: () => void;
  oncancel?: () => void;
  /** Takes the question away as cancelled, for when what it asks about is gone. */
  signal?: AbortSignal;
};

// The answer to a question, given once: it takes the question away, stops listening for the
// abort of `signal` (which answers as `onAbort` says), runs `then` and resolves. `question` is
// read when the answer comes.
function answerOnce<T>(
  signal: AbortSignal | undefined,
  question: () => Question,
  resolve: (value: T) => void,
  onAbort: (answer: (value: T, then?: () => void) => void) => void,
): (value: T, then?: () => void) => void {
  let settled = false;
  const aborted = () => onAbort(answer);
  function answer(value: T, then?: () => void) {
    if (settled) return;
    settled = true;
    signal?.removeEventListener('abort', aborted);
    finish(question());
    then?.();
    resolve(value);
  }
  signal?.addEventListener('abort', aborted);
  return answer;
}

/** Yes-or-no question; pre-empts the question shown so far (which resolves false). */
export function confirmChoice(input: ConfirmInput): Promise<boolean> {
  const { signal, ...question } = input;
  if (signal?.aborted) return Promise.resolve(false);
  return new Promise<boolean>((resolve) => {
    const settle = answerOnce<boolean>(signal, () => q, resolve, (answer) => answer(false, question.oncancel));
    const q: Question = {
      ...question,
      tone: question.tone ?? 'consequence',
      id: ++counter,
      onconfirm: () => settle(true, question.onconfirm),
      oncancel: () => settle(false, question.oncancel),
    };
    const shown = feedbackState.confirm;
    feedbackState.confirm = q;
    shown?.oncancel();
    // `finish` of the pre-empted question must not advance the queue past the new one.
    if (feedbackState.confirm?.id !== q.id) feedbackState.confirm = q;
  });
}

export interface AskOptions<T> {
  tone?: Tone;
  title: string;
  message?: string;
  irreversibleNote?: string;
  releaseNotes?: QuestionNotes;
  confirm: { label?: string; value: T };
  cancel?: { label?: string; value?: T; hidden?: boolean };
  size?: 'S' | 'M' | 'L';
  answers?: { label: string; disabled?: boolean; destructive?: boolean; value: T }[];
  details?: string;
  detailsLabel?: string;
  copyLabel?: string;
  copiedLabel?: string;
  typeToConfirm?: string;
  signal?: AbortSignal;
  abortValue?: T;
}

/** Question with caller-chosen values; queues behind a question already shown. */
export function askChoice<T>(options: AskOptions<T>): Promise<T | undefined> {
  const cancelValue = options.cancel?.value;
  const abortValue = 'abortValue' in options ? options.abortValue : cancelValue;
  if (options.signal?.aborted) return Promise.resolve(abortValue);
  return new Promise<T | undefined>((resolve) => {
    const settle = answerOnce<T | undefined>(options.signal, () => q, resolve, (answer) => answer(abortValue));
    const q: Question = {
      id: ++counter,
      tone: options.tone ?? 'consequence',
      title: options.title,
      message: options.message,
      irreversibleNote: options.irreversibleNote,
      releaseNotes: options.releaseNotes,
      confirmLabel: options.confirm.label,
      cancelLabel: options.cancel?.label,
      hideCancel: options.cancel?.hidden,
      size: options.size,
      details: options.details,
      detailsLabel: options.detailsLabel,
      copyLabel: options.copyLabel,
      copiedLabel: options.copiedLabel,
      typeToConfirm: options.typeToConfirm,
      answers: options.answers?.map((a) => ({
        label: a.label,
        disabled: a.disabled,
        destructive: a.destructive,
        onclick: () => settle(a.value),
      })),
      onconfirm: () => settle(options.confirm.value),
      oncancel: () => settle(cancelValue),
    };
    if (feedbackState.confirm === null) feedbackState.confirm = q;
    else queue.push(q);
  });
}

/** Toasts that wait until the toast shown now has gone, oldest first. */
const waiting: Toast[] = [];

/**
 * Replaces the current toast (running its `onexpire`) and returns the new toast's id. With
 * `afterUndo`, a toast that offers an undo is not replaced: the new toast is shown once it has gone.
 */
export function showToast(
  message: LiveText,
  opts: { undo?: () => void; undoLabel?: LiveText; durationMs?: number; onexpire?: () => void; afterUndo?: boolean } = {},
): number {
  const previous = feedbackState.toast;
  const toast = new Toast(++counter, message, opts.durationMs ?? 10_000, opts);
  if (opts.afterUndo && previous?.undo) {
    waiting.push(toast);
    return toast.id;
  }
  feedbackState.toast = toast;
  previous?.onexpire?.();
  return toast.id;
}

function showWaiting(): void {
  if (feedbackState.toast === null) feedbackState.toast = waiting.shift() ?? null;
}

export function expireToast(id?: number): void {
  const toast = feedbackState.toast;
  if (!toast || (id !== undefined && toast.id !== id)) return;
  feedbackState.toast = null;
  toast.onexpire?.();
  showWaiting();
}

export function undoToast(id: number): void {
  const toast = feedbackState.toast;
  if (!toast || toast.id !== id) return;
  feedbackState.toast = null;
  toast.undo?.();
  showWaiting();
}

const holds = $state({ count: 0 });

export function holdPrimaryAction(): () => void {
  holds.count += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds.count -= 1;
  };
}

export function primaryActionHeld(): boolean {
  return holds.count > 0;
}

/** Test hook. */
export function resetFeedbackForTests(): void {
  queue.length = 0;
  waiting.length = 0;
  feedbackState.confirm = null;
  feedbackState.toast = null;
}

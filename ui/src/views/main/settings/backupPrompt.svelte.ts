// The password question for restoring an encrypted backup: one open question at a time.

export class BackupPasswordPrompt {
  open = $state(false);
  fileName = $state('');
  /** Counts the questions asked; the dialog clears its field for each new one. */
  seq = $state(0);
  #resolve: ((password: string | null) => void) | null = null;

  ask(fileName: string): Promise<string | null> {
    this.#settle(null);
    this.fileName = fileName;
    this.seq += 1;
    this.open = true;
    return new Promise((resolve) => (this.#resolve = resolve));
  }

  answer(password: string | null): void {
    this.open = false;
    this.#settle(password);
  }

  #settle(password: string | null): void {
    const resolve = this.#resolve;
    this.#resolve = null;
    resolve?.(password);
  }
}

export const backupPasswordPrompt = new BackupPasswordPrompt();

/** The last part of a path, trailing separators ignored. */
export function lastPathSegment(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  const last = trimmed.split(/[/\\]/).pop() ?? '';
  return last || path;
}

// Whether the main window's palette is open, and the items run last (kept across restarts).

const recentKey = 'rure.paletteRecent';
const recentMax = 8;

function readRecent(storage: Pick<Storage, 'getItem'> | undefined): string[] {
  try {
    const value = JSON.parse(storage?.getItem(recentKey) ?? 'null');
    if (!Array.isArray(value) || !value.every((v) => typeof v === 'string')) return [];
    return value.slice(0, recentMax);
  } catch {
    return [];
  }
}

export class PaletteState {
  open = $state(false);
  recent = $state<string[]>([]);
  readonly #storage: Pick<Storage, 'getItem' | 'setItem'> | undefined;

  constructor(storage: Pick<Storage, 'getItem' | 'setItem'> | undefined = globalThis.localStorage) {
    this.#storage = storage;
    this.recent = readRecent(storage);
  }

  /** Puts the id first (older copies dropped, at most 8 kept) and stores the list; fallbacks are not kept. */
  remember(id: string): void {
    if (id.startsWith('fallback:')) return;
    this.recent = [id, ...this.recent.filter((r) => r !== id)].slice(0, recentMax);
    try {
      this.#storage?.setItem(recentKey, JSON.stringify(this.recent));
    } catch {
      /* not kept */
    }
  }
}

export const paletteState = new PaletteState();

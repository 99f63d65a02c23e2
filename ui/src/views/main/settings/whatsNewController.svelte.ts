// Shows, once after an update, what changed since the version the user saw last; and on demand
// the current version's changes. The last seen version lives in the web view's local storage.

import { currentLanguage } from '../../../core/texts.svelte';
import {
  compareVersions,
  digestBetween,
  digestForVersion,
  lastSeenKey,
  mergeChangelogs,
  parseChangelog,
  sinceOverviewStart,
  type Release,
  type WhatsNewDigest,
} from './whatsNew';

export interface WhatsNewInputs {
  appName: string;
  appId: string;
  german: string;
  english: string;
  /** Asks whether the user comes from the earlier app; absent where no such probe exists. */
  probe?: () => Promise<boolean>;
  /** Local storage, or null where the web view has none. */
  storage?: () => Pick<Storage, 'getItem' | 'setItem'> | null;
}

type Stored = { kind: 'value'; version: string } | { kind: 'empty' } | { kind: 'unreadable' } | { kind: 'none' };

export class WhatsNewController {
  open = $state(false);
  digest = $state.raw<WhatsNewDigest | null>(null);
  #autoRan = false;
  #version: string | null = null;
  readonly #german: Release[];
  readonly #english: Release[];

  constructor(private readonly inputs: WhatsNewInputs) {
    this.#german = parseChangelog(inputs.german);
    this.#english = parseChangelog(inputs.english);
  }

  get releases(): Release[] {
    return currentLanguage() === 'en' && this.#english.length ? mergeChangelogs(this.#german, this.#english) : this.#german;
  }

  #storage(): Pick<Storage, 'getItem' | 'setItem'> | null {
    if (this.inputs.storage) return this.inputs.storage();
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  }

  #read(): Stored {
    const storage = this.#storage();
    if (!storage) return { kind: 'none' };
    try {
      const v = storage.getItem(lastSeenKey(this.inputs.appId));
      return v ? { kind: 'value', version: v } : { kind: 'empty' };
    } catch {
      return { kind: 'unreadable' };
    }
  }

  #write(version: string): void {
    try {
      this.#storage()?.setItem(lastSeenKey(this.inputs.appId), version);
    } catch {
      /* not remembered */
    }
  }

  /** The automatic check: at most once per document, as soon as the current version is known. */
  async autoShow(version: string): Promise<void> {
    if (this.#autoRan || !version) return;
    this.#autoRan = true;
    this.#version = version;
    const stored = this.#read();
    let start: string | null = null;
    let overview = false;
    if ((stored.kind === 'empty' || stored.kind === 'none') && this.inputs.probe) {
      const yes = await this.inputs.probe().catch(() => false);
      if (yes) {
        start = sinceOverviewStart(this.releases);
        overview = start !== null;
      }
    }
    if (!overview) {
      if (stored.kind !== 'value') {
        if (stored.kind === 'empty') this.#write(version);
        return;
      }
      if (compareVersions(version, stored.version) <= 0) return;
      start = stored.version;
    }
    const digest = digestBetween(this.releases, start as string, version, overview);
    if (digest && (overview || digest.highlights.length > 0)) {
      this.digest = digest;
      this.open = true;
    } else {
      this.#write(version);
    }
  }

  /** Opens the current version's changes, or the newest release's when the version is not listed. */
  show(version: string): void {
    this.#version = version;
    const releases = this.releases;
    const digest = digestForVersion(releases, version) ?? (releases[0] ? digestForVersion(releases, releases[0].version) : null);
    if (!digest) return;
    this.digest = digest;
    this.open = true;
  }

  close(): void {
    this.open = false;
    if (this.#version) this.#write(this.#version);
  }
}

// The client state of one window: the newest snapshot, a ticking clock, the last panel show and
// hide notices and the start-up error. Every view renders from it.
//
// The clock ticks once a second while the page is shown and not at all while it is hidden (the
// panel spends most of the day hidden in the tray): it reads the time again as soon as the page
// shows and whenever the panel or a nudge is shown, so nothing sees an old time.

import { untrack } from 'svelte';
import { appCommands, onPanelHidden, onPanelShown, onSnapshot } from './commands';
import { liveEarnings, liveMinutes } from './live';
import { kitText, setShellLocale, setUiLanguage } from './texts.svelte';
import { SettingsWriter } from './settings';
import { atTick } from '../kit/ticking';
import { localDayStart, setZoneOffsets } from '../kit/dates/zone';
import type { AppSettings, AppSnapshot, LiveTotal, PanelHidden, PanelShown, RunningTimer, TimelineBlock } from './wire';

export type { AppSnapshot };

/**
 * The text of a failed command for the user. The native side rejects with its display text; the
 * bridge and the browser may reject with an `Error`, a record with a `message` or nothing at all.
 * Never "[object Object]", "undefined" or an empty text: without a readable text the answer is the
 * general "That did not work. Please try again." in the UI language.
 */
export function errorText(error: unknown): string {
  return readableError(error) || kitText('updates.failed');
}

function readableError(error: unknown): string {
  if (typeof error === 'string') return error.trim();
  if (typeof error === 'number' || typeof error === 'boolean') return String(error);
  if (!error || typeof error !== 'object') return '';
  const inner = (error as { message?: unknown; error?: unknown }).message ?? (error as { error?: unknown }).error;
  return inner !== undefined && inner !== error ? readableError(inner) : '';
}

export class AppStore {
  snapshot = $state<AppSnapshot | null>(null);
  #now = $state(Date.now());
  // Moves on when `now` comes to lie on another day than `today`: what reads `today` hears nothing
  // of the clock's ticks in between (a derived of `now` would mark each of them at every tick).
  #dayTurns = $state(0);
  get now(): number {
    return this.#now;
  }
  set now(value: number) {
    this.#now = value;
    untrack(() => {
      if (localDayStart(value) !== this.today) this.#dayTurns += 1;
    });
  }
  /** The start of the local calendar day of `now`: a number that changes only at midnight, for what
   *  counts from today (the clock's tick each second leaves what reads it be). */
  today = $derived.by(() => {
    // The zone offsets come with the snapshot.
    void this.snapshot;
    void this.#dayTurns;
    return localDayStart(untrack(() => this.now));
  });
  /** The snapshot's data revision (0 before the first): it moves only when stored data changed, so
   *  what reads it is left alone by snapshots sent for other reasons (the minute, a panel shown,
   *  settings). */
  dataRevision = $derived(this.snapshot?.dataRevision ?? 0);
  panelShown = $state<PanelShown | null>(null);
  panelHidden = $state<PanelHidden | null>(null);
  startError = $state<string | null>(null);
  #started = false;
  /** The crowded parts last taken and their texts, to tell those of a snapshot that did not change. */
  #kept: Record<'timeline' | 'panelClients', { held: unknown; text: string }> = {
    timeline: { held: undefined, text: '' },
    panelClients: { held: undefined, text: '' },
  };
  /** The blocks of the timeline last taken, by their texts, as the store holds them. */
  #keptBlocks = new Map<string, TimelineBlock>();
  /** Stores setting changes; every view changes settings through it (only changed members are sent). */
  readonly settingsWriter = new SettingsWriter(() => this.snapshot?.settings);
  // Cancels the wait for the next tick; null while the clock stands.
  #timer: (() => void) | null = null;
  #onVisibility: (() => void) | null = null;

  get settings(): AppSettings | undefined {
    return this.snapshot?.settings;
  }
  get ririInstalled(): boolean {
    return this.snapshot?.suite?.ririInstalled ?? false;
  }
  get zuruzInstalled(): boolean {
    return this.snapshot?.suite?.zuruzInstalled ?? false;
  }
  get timers(): RunningTimer[] {
    return this.snapshot?.timers ?? [];
  }
  get currentTimer(): RunningTimer | null {
    const list = this.timers;
    return list.length > 0 ? list[list.length - 1] : null;
  }
  get appBuild(): string {
    return this.snapshot?.appBuild ?? '—';
  }
  get currencyCode(): string {
    return this.snapshot?.currencyCode ?? 'EUR';
  }
  /** The day the user's weeks start on as the shell gives it (1 Sunday … 7 Saturday); Monday
   * before the first snapshot. */
  get firstWeekday(): number {
    return this.snapshot?.shell?.firstWeekday ?? 2;
  }

  /** Puts the held `key` of `held` into `next` when `next` brings it as last taken and that one is
   *  still held; gives the text of what `next` brings. */
  #keepHeld<O, K extends keyof O>(part: 'timeline' | 'panelClients', next: O, key: K, held: O | undefined): string {
    const text = JSON.stringify(next[key] ?? null);
    const last = this.#kept[part];
    if (held && held[key] === last.held && text === last.text) next[key] = held[key];
    return text;
  }

  /** A timeline that changed still brings most of its blocks as they were (a running timer's block
   *  ends at the time each snapshot was built, the others stay): each block whose text is that of
   *  a held one becomes the held one, so that what is laid out and drawn of a crowded day follows
   *  only the blocks that changed. Gives the texts of the blocks `next` brings, or null when the
   *  held timeline stays. */
  #keepHeldBlocks(next: AppSnapshot, held: AppSnapshot | null): string[] | null {
    const timeline = next.timeline;
    if (held && timeline === held.timeline) return null;
    const blocks = timeline?.blocks;
    if (!Array.isArray(blocks)) {
      this.#keptBlocks = new Map();
      return null;
    }
    // The held blocks count only while the held timeline is the one they were noted from.
    const kept = held && held.timeline === this.#kept.timeline.held ? this.#keptBlocks : new Map<string, TimelineBlock>();
    const texts = blocks.map((block) => JSON.stringify(block ?? null));
    if (kept.size > 0) {
      // Each held block stands in once: a block sent twice stays two records.
      timeline.blocks = blocks.map((block, i) => {
        const same = kept.get(texts[i]);
        if (!same) return block;
        kept.delete(texts[i]);
        return same;
      });
    }
    return texts;
  }

  /** Offers a snapshot; an older revision than the held one is dropped. */
  apply = (snapshot: AppSnapshot | null | undefined): void => {
    if (!snapshot || typeof snapshot !== 'object') return;
    const held = this.snapshot;
    if (held && Number(snapshot.revision) < Number(held.revision)) return;
    setZoneOffsets(snapshot.shell?.zoneOffsets);
    // Most snapshots (the minute's, a panel shown or hidden, a setting changed) bring today's
    // timeline and the panel's clients as they were: the ones held stay, so what is drawn of them
    // (all rows and blocks of a crowded day, every client of the period) is left alone.
    const timelineText = this.#keepHeld('timeline', snapshot, 'timeline', held ?? undefined);
    const clientsText = snapshot.panel ? this.#keepHeld('panelClients', snapshot.panel, 'clients', held?.panel) : '';
    const blockTexts = this.#keepHeldBlocks(snapshot, held);
    this.snapshot = snapshot;
    // Noted as the store now holds them (read through the held state, as the next snapshot finds them).
    this.#kept = {
      timeline: { held: this.snapshot.timeline, text: timelineText },
      panelClients: { held: this.snapshot.panel?.clients, text: clientsText },
    };
    if (blockTexts) {
      const blocks = this.snapshot.timeline.blocks;
      this.#keptBlocks = new Map(blockTexts.map((text, i) => [text, blocks[i]]));
    }
    this.settingsWriter.confirm();
    setUiLanguage(snapshot.settings?.language);
    const shell = snapshot.shell;
    if (shell && typeof shell.locale === 'string') {
      setShellLocale({ tag: shell.locale, firstWeekday: shell.firstWeekday, hourCycle: shell.hourCycle });
    }
  };

  /**
   * Subscribes and loads together; once subscribed, loads again so that no snapshot published in
   * between is lost (`apply` keeps the newer). A listener that cannot be registered fails the
   * start, with nothing held, and is not tried again. A second call does nothing.
   */
  async start(): Promise<void> {
    if (this.#started) return;
    this.#started = true;
    // The listeners are registered together (each registration is a round trip to the native
    // side). The window's first frame needs only the snapshot, so it is asked for beside them
    // instead of after them.
    const listening = Promise.allSettled([
      onSnapshot(this.apply),
      onPanelShown((payload) => {
        this.readTime();
        this.panelShown = payload;
      }),
      onPanelHidden((payload) => {
        this.panelHidden = payload;
      }),
    ]).then((registrations) => {
      const refused = registrations.find((r) => r.status === 'rejected');
      if (!refused) return;
      // The listeners that stood are taken back: a snapshot arriving later must not bring up a
      // window that does not hear its panel being shown and hidden.
      for (const r of registrations) if (r.status === 'fulfilled') r.value();
      throw refused.reason;
    });
    // Handled below, once the first snapshot is in; until then a refusal is not an uncaught one.
    listening.catch(() => {});
    await this.#load();
    try {
      await listening;
    } catch (error) {
      // A window that cannot follow the native side shows nothing, not a state frozen at start.
      this.snapshot = null;
      this.startError = null;
      throw error;
    }
    await this.#load();
    this.#startClock();
  }

  /** Applies the current snapshot; a failure is kept as the start error while none is held. */
  #load = async (): Promise<void> => {
    try {
      this.apply(await appCommands.getSnapshot());
    } catch (error) {
      if (!this.snapshot) this.startError = errorText(error);
    }
  };

  #startClock(): void {
    if (typeof document !== 'undefined' && !this.#onVisibility) {
      this.#onVisibility = () => {
        if (document.hidden) this.#pauseClock();
        else if (this.#timer === null) this.#tick();
      };
      document.addEventListener('visibilitychange', this.#onVisibility);
    }
    this.#tick();
  }

  #pauseClock(): void {
    this.#timer?.();
    this.#timer = null;
  }

  /** Reads the time for a window about to show: its page may still count as hidden, with the clock
   *  standing at the time it hid, and what the showing brings needs the time now. */
  readTime(): void {
    this.now = Date.now();
  }

  /** Reads the time; the next tick falls just after the next whole second, unless the page is hidden. */
  #tick = (): void => {
    this.now = Date.now();
    this.#timer = null;
    if (typeof document !== 'undefined' && document.hidden) return;
    this.#timer = atTick(this.#tick);
  };

  // A total without running parts does not move with the clock: reading it leaves the clock
  // unread, so what shows it is not drawn again at each tick.
  minutes(total: LiveTotal | null | undefined): number {
    return liveMinutes(total, total?.running?.length ? this.now : 0);
  }
  earnings(total: LiveTotal | null | undefined): number {
    return liveEarnings(total, total?.running?.length ? this.now : 0);
  }

  /** Test hook: stops the clock for good. */
  stopClock(): void {
    this.#pauseClock();
    if (this.#onVisibility) document.removeEventListener('visibilitychange', this.#onVisibility);
    this.#onVisibility = null;
  }
}

export const appStore = new AppStore();

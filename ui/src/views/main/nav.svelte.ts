// The main window's navigation: the current page and settings pane, the way back from settings,
// unsaved-changes guarding of every navigation, and the requests other pages leave for each other.

import { appCommands } from '../../core/commands';
import { mainQuery, type MainPage } from '../../core/shell/navigation';
import { uiText } from '../../core/texts.svelte';
import { commitTypedText, shortcutCharacter } from '../../kit/keys';
import { choicePrompt } from '../entry/overlays.svelte';
import { confirmAction } from '../notice';
import type { CatalogTarget } from './catalogTarget';

/** A navigation; `then` runs once it is applied (a sheet or sub-view to open over the page reached). */
export type NavRequest =
  | { kind: 'page'; page: MainPage; pane?: string | null; section?: string | null; entries?: Omit<EntriesRequest, 'seq'>; then?: () => void }
  | { kind: 'kunden'; target: CatalogTarget; then?: () => void }
  | { kind: 'close' };

export interface EntriesRequest {
  chip?: string;
  period?: string;
  query?: string;
  clientId?: string;
  entryId?: string;
  bucket?: { start: string; granularity: string; label: string };
  seq: number;
}

export const navPages: MainPage[] = ['heute', 'eintraege', 'berichte', 'kunden'];
const sidebarKey = 'rure.sidebarCollapsed';

function readCollapsed(): boolean {
  try {
    return globalThis.localStorage?.getItem(sidebarKey) === '1';
  } catch {
    return false;
  }
}

export class MainNavStore {
  page = $state<MainPage>('heute');
  pane = $state('general');
  section = $state<string | null>(null);
  epoch = $state(0);
  sidebarCollapsed = $state(false);
  settingsSidebarOpen = $state(false);
  /** The folded sidebar is open over the page while the pointer rests on it or focus is in it. */
  sidebarOverlay = $state(false);
  previous = $state<MainPage>('heute');
  #dirty = $state(false);
  /** Whether a dialog or sheet over the page holds unsaved input (the window tells it). */
  #layerDirty = false;
  #reported: boolean | null = null;
  #askingLayer = false;
  saveHandler: (() => Promise<boolean>) | null = null;
  entriesRequest = $state.raw<EntriesRequest | null>(null);
  kunden = $state.raw<CatalogTarget>({ kind: 'list' });
  meetingsOpen = $state(false);
  reviewOpen = $state(false);
  reviewOffset = $state(0);
  #pending: NavRequest | null = null;
  #asking = false;

  constructor(search = globalThis.location?.search ?? '') {
    const q = mainQuery(search);
    this.page = q.page;
    this.pane = q.pane ?? 'general';
    this.section = q.section;
    this.previous = q.page === 'einstellungen' ? 'heute' : q.page;
    this.reviewOpen = q.review;
    this.sidebarCollapsed = readCollapsed();
  }

  get dirty(): boolean {
    return this.#dirty;
  }
  set dirty(value: boolean) {
    if (value === this.#dirty) return;
    this.#dirty = value;
    this.#report();
  }

  /** Set by the window while a dialog or sheet over its pages (a new entry, a new client, the
   * feedback dialog) holds unsaved input: the program asks before closing the window for it too. */
  set layerDirty(value: boolean) {
    if (value === this.#layerDirty) return;
    this.#layerDirty = value;
    this.#report();
  }

  /** Tells the program again whether the window holds unsaved input: it keeps the flag the last
   * page reported, which a page loaded afresh does not hold. */
  reportDirty(): void {
    this.#reported = null;
    this.#report();
  }

  #report(): void {
    const held = this.#dirty || this.#layerDirty;
    if (held === this.#reported) return;
    this.#reported = held;
    appCommands.mainSetDirty(held).catch(() => {});
  }

  get sidebarShownCollapsed(): boolean {
    return this.page === 'einstellungen' ? !this.settingsSidebarOpen : this.sidebarCollapsed;
  }

  /** Whether the sidebar's content shows folded: open over the page it shows as the expanded one. */
  get sidebarContentCollapsed(): boolean {
    return this.sidebarShownCollapsed && !this.sidebarOverlay;
  }

  go(page: MainPage): void {
    if (page === 'kunden' && this.page === 'kunden' && this.kunden.kind !== 'list') {
      this.openKunden({ kind: 'list' });
      return;
    }
    if (page === this.page && page !== 'einstellungen') return;
    this.request({ kind: 'page', page });
  }

  openSettings(pane: string | null = null, section: string | null = null): void {
    this.request({ kind: 'page', page: 'einstellungen', pane, section });
  }

  openEntries(chip: string): void {
    this.openEntriesFor({ chip, period: 'allTime' });
  }

  /** The entries page as asked for; from another page only once the way there is applied, so a
   * navigation cancelled over unsaved edits, or overtaken by a later one, leaves nothing behind. */
  openEntriesFor(request: Omit<EntriesRequest, 'seq'>): void {
    if (this.page === 'eintraege') this.#leaveEntriesRequest(request);
    else this.request({ kind: 'page', page: 'eintraege', entries: request });
  }

  #leaveEntriesRequest(request: Omit<EntriesRequest, 'seq'>): void {
    this.entriesRequest = { ...request, seq: (this.entriesRequest?.seq ?? 0) + 1 };
  }

  /**
   * Runs `then` once `work` answers true, only while the page that started it still shows: the
   * late answer of a command made on a page leaves the user on the page they went to meanwhile,
   * and what `then` does to the page it was for (its edits discarded) never reaches another.
   */
  afterOnThisPage(work: Promise<boolean>, then: () => void): void {
    const epoch = this.epoch;
    void work.then((done) => {
      if (done && this.epoch === epoch) then();
    });
  }

  openKunden(target: CatalogTarget): void {
    this.request({ kind: 'kunden', target });
  }

  /** The clients list, then `open` (a sheet over it) once the way there is applied: a navigation
   * cancelled over unsaved edits, or overtaken by a later one, opens nothing. */
  openOverKunden(open: () => void): void {
    if (this.page !== 'kunden') this.request({ kind: 'page', page: 'kunden', then: open });
    else if (this.kunden.kind !== 'list') this.request({ kind: 'kunden', target: { kind: 'list' }, then: open });
    else open();
  }

  /** Today, then `open` (a sub-view of it) once that way there is applied: a navigation cancelled
   * over unsaved edits, or overtaken by another one, opens nothing, then or on a later visit. */
  #onToday(open: () => void): void {
    if (this.page === 'heute') open();
    else this.request({ kind: 'page', page: 'heute', then: open });
  }

  openMeetings(): void {
    this.#onToday(() => {
      this.reviewOpen = false;
      this.meetingsOpen = true;
    });
  }
  closeMeetings(): void {
    this.meetingsOpen = false;
  }

  openReview(offset = 0): void {
    this.#onToday(() => {
      this.meetingsOpen = false;
      this.reviewOffset = Math.min(0, Math.trunc(offset));
      this.reviewOpen = true;
    });
  }
  closeReview(): void {
    this.reviewOpen = false;
  }

  back(): void {
    this.go(this.previous);
  }

  toggleSidebar(): void {
    if (this.page === 'einstellungen') {
      this.settingsSidebarOpen = !this.settingsSidebarOpen;
      return;
    }
    this.sidebarCollapsed = !this.sidebarCollapsed;
    try {
      globalThis.localStorage?.setItem(sidebarKey, this.sidebarCollapsed ? '1' : '0');
    } catch {
      /* not remembered */
    }
  }

  /** Applies a navigation at once, or after the user decided about unsaved edits. */
  request(request: NavRequest): void {
    // A chord or a request of the program leaves the page with the field still focused: the
    // text typed into it is taken first, so that it is saved, or counts as an unsaved edit.
    commitTypedText();
    if (request.kind === 'close' && this.#layerDirty) {
      void this.#closeOverLayer();
      return;
    }
    this.#guard(request);
  }

  /** A close of the window while a dialog or sheet holds unsaved input: that input is given up
   * only when the user says so; then the page's own edits are asked about as for any close. */
  async #closeOverLayer(): Promise<void> {
    if (this.#askingLayer) return;
    this.#askingLayer = true;
    const discard = await confirmAction({
      destructive: true,
      title: uiText('main.entry.unsaved.title'),
      confirmLabel: uiText('main.entry.unsaved.discard'),
      cancelLabel: uiText('main.entry.unsaved.keep'),
    });
    this.#askingLayer = false;
    if (discard) this.#guard({ kind: 'close' });
  }

  #guard(request: NavRequest): void {
    if (!this.#dirty) {
      this.#pending = null;
      this.apply(request);
      return;
    }
    this.#pending = request;
    if (this.#asking) return;
    this.#asking = true;
    void choicePrompt
      .ask({
        title: uiText('settings.unsaved.title'),
        message: uiText('settings.unsaved.message'),
        confirmLabel: uiText('common.save'),
        alternativeLabel: uiText('common.discard'),
        cancelLabel: uiText('common.cancel'),
      })
      .then(async (answer) => {
        this.#asking = false;
        if (answer === 'confirm') {
          const handler = this.saveHandler;
          this.handleSaveResult(handler ? await handler().catch(() => false) : false);
        } else if (answer === 'alternative') {
          this.dirty = false;
          this.#applyPending();
        } else {
          this.#pending = null;
        }
      });
  }

  handleSaveResult(saved: boolean): void {
    if (saved) {
      this.dirty = false;
      this.#applyPending();
    } else {
      this.#pending = null;
    }
  }

  #applyPending(): void {
    const pending = this.#pending;
    this.#pending = null;
    if (pending) this.apply(pending);
  }

  apply(request: NavRequest): void {
    if (request.kind === 'close') {
      this.close();
      return;
    }
    if (request.kind === 'kunden') {
      this.kunden = request.target;
      if (this.page !== 'kunden') {
        if (this.page !== 'einstellungen') this.previous = this.page;
        this.page = 'kunden';
      }
      this.epoch += 1;
      request.then?.();
      return;
    }
    this.meetingsOpen = false;
    this.reviewOpen = false;
    if (request.page === 'einstellungen') {
      if (request.pane) this.pane = request.pane;
      this.section = request.section ?? null;
      if (this.page !== 'einstellungen') this.settingsSidebarOpen = false;
    }
    if (request.page === 'kunden') this.kunden = { kind: 'list' };
    if (request.entries) this.#leaveEntriesRequest(request.entries);
    if (this.page !== 'einstellungen') this.previous = this.page;
    this.page = request.page;
    this.epoch += 1;
    request.then?.();
  }

  close(): void {
    appCommands.closeMainWindow(true).catch(() => {});
  }
}

export type Chord =
  | { kind: 'palette' }
  | { kind: 'page'; page: MainPage }
  | { kind: 'settings' }
  | { kind: 'newEntry' }
  | { kind: 'stopTimer' };

/** The window chord a key press makes: Ctrl (Command on macOS) with a digit, comma, N, K, or Shift+S,
 * the letters and the comma as the layout types them (`shortcutCharacter`).
 * A held chord acts once: its repeats would stop the next timer and the next, or flip the palette. */
export function chordOf(
  event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'isComposing' | 'defaultPrevented' | 'repeat'>,
  os = 'linux',
): Chord | null {
  if (event.defaultPrevented || event.isComposing || event.repeat) return null;
  const mac = os === 'macos';
  const primary = mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  if (!primary || event.altKey) return null;
  const key = shortcutCharacter(event);
  if (event.shiftKey) return key === 's' ? { kind: 'stopTimer' } : null;
  if (key === 'k') return { kind: 'palette' };
  const digit = /^Digit([1-9])$/.exec(event.code)?.[1] ?? (/^[1-9]$/.test(event.key) ? event.key : null);
  if (digit) {
    const page = navPages[Number(digit) - 1];
    return page ? { kind: 'page', page } : null;
  }
  if (key === ',') return { kind: 'settings' };
  if (key === 'n') return { kind: 'newEntry' };
  return null;
}

/** Which timer a stop chord stops: the selected row of the unfolded list, else the current (last) timer. */
export function timerToStop(timers: { entryId: string }[], expanded: boolean, selectedId: string | null): string | null {
  if (expanded && selectedId && timers.some((t) => t.entryId === selectedId)) return selectedId;
  return timers.length ? timers[timers.length - 1].entryId : null;
}

export const timerList = $state({ expanded: false, selectedId: null as string | null });
export const mainNav = new MainNavStore();

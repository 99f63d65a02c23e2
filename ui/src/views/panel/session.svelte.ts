// The state of one showing of the panel: which clients are open, the highlighted project row, the
// scroll reset, the first-play start and the questions that a hide answers.

import { appCommands } from '../../core/commands';
import type { AppSnapshot, PanelClient } from '../../core/wire';
import { sameId } from '../entry/catalog.svelte';

export interface EntryHighlight {
  entryId: string;
  clientId: string | null;
  projectId: string | null;
  until: string;
}

export const TOUCH_INTERVAL_MS = 10_000;
export const HIGHLIGHT_MAX_MS = 10_000;
export const HIGHLIGHT_PAST_MS = 3_000;

/** How long a highlight stays: until `until`, at most 10 s, and 3 s when that time has passed. */
export function highlightDelay(until: string, nowMs: number): number {
  const left = Date.parse(until) - nowMs;
  const ms = Number.isFinite(left) ? Math.min(HIGHLIGHT_MAX_MS, Math.max(0, left)) : 0;
  return ms === 0 ? HIGHLIGHT_PAST_MS : ms;
}

function asHighlight(raw: unknown): EntryHighlight | null {
  if (!raw || typeof raw !== 'object') return null;
  const h = raw as Record<string, unknown>;
  if (typeof h.entryId !== 'string') return null;
  return {
    entryId: h.entryId,
    clientId: typeof h.clientId === 'string' ? h.clientId : null,
    projectId: typeof h.projectId === 'string' ? h.projectId : null,
    until: typeof h.until === 'string' ? h.until : '',
  };
}

export class PanelSession {
  expandedClients = $state<Set<string>>(new Set());
  highlight = $state.raw<EntryHighlight | null>(null);
  scrollEpoch = $state(0);
  startFirstPlay = $state(false);
  onboardingFinish = $state(false);
  /** The onboarding's setup is being saved: its view stays until the answer. */
  onboardingSaving = $state(false);
  questionSignal: AbortSignal;

  #questions = new AbortController();
  #period: string | null = null;
  #openId: number | null = null;
  #highlightKey: string | null = null;
  #firstPlay: string | null = null;
  #firstPlayStale: string | null = null;
  #firstPlayPicked: string | null = null;
  #lastTouch = -Infinity;
  #resetPending = false;
  #highlightTimer: ReturnType<typeof setTimeout> | null = null;
  readonly #clock: () => number;
  readonly #sendTouch: () => void;

  constructor(
    clock: () => number = Date.now,
    sendTouch: () => void = () => void appCommands.panelTouch().catch(() => {}),
  ) {
    this.#clock = clock;
    this.#sendTouch = sendTouch;
    this.questionSignal = this.#questions.signal;
  }

  sync(snap: AppSnapshot): void {
    const panel = snap.panel;
    if (!panel) return;
    if (panel.period !== this.#period) {
      if (this.#period !== null) this.#resetPending = true;
      this.#period = panel.period;
    }
    if (this.#resetPending) {
      this.expandedClients = new Set(panel.defaultExpandedClientIds ?? []);
      this.#resetPending = false;
    }
    const hl = asHighlight(panel.highlight);
    const key = hl ? `${hl.entryId}|${hl.until}` : null;
    if (key !== this.#highlightKey) {
      this.#highlightKey = key;
      if (hl) this.#showHighlight(hl, panel.clients ?? []);
    }
    const first = panel.firstPlayProjectId ?? null;
    if (first !== this.#firstPlay) {
      this.#firstPlay = first;
      const owner = first ? panel.clients.find((c) => c.projects.some((p) => p.id === first)) : undefined;
      if (owner) this.#expand(owner.id);
    }
  }

  /** The setup saved a first project: start it once the snapshot names it. `stale` is the first-play
   * project the snapshot named when the setup was sent; a snapshot still naming it may be older than
   * the setup's answer, so it counts only when it is `picked`, the existing project the setup chose. */
  requestFirstPlay(stale: string | null, picked: string | null): void {
    this.#firstPlayStale = stale;
    this.#firstPlayPicked = picked;
    this.startFirstPlay = true;
  }

  /** The project to start for the first play now, or null while the snapshot does not name it yet. */
  firstPlayToStart(id: string | null | undefined): string | null {
    if (!this.startFirstPlay || !id) return null;
    if (sameId(id, this.#firstPlayStale) && !sameId(id, this.#firstPlayPicked)) return null;
    return id;
  }

  #expand(clientId: string): void {
    if (this.expandedClients.has(clientId)) return;
    const next = new Set(this.expandedClients);
    next.add(clientId);
    this.expandedClients = next;
  }

  #showHighlight(hl: EntryHighlight, clients: PanelClient[]): void {
    // The entry may name its client in other letter case than the client's row.
    const clientId = clients.find((c) => sameId(c.id, hl.clientId))?.id ?? hl.clientId;
    if (clientId) this.#expand(clientId);
    this.highlight = hl;
    if (this.#highlightTimer) clearTimeout(this.#highlightTimer);
    this.#highlightTimer = setTimeout(() => {
      this.#highlightTimer = null;
      if (this.highlight === hl) this.highlight = null;
    }, highlightDelay(hl.until, this.#clock()));
  }

  toggleClient(clientId: string): void {
    const next = new Set(this.expandedClients);
    if (!next.delete(clientId)) next.add(clientId);
    this.expandedClients = next;
  }

  #resetExpansions(snap: AppSnapshot | null | undefined): void {
    if (snap?.panel) {
      this.#period = snap.panel.period;
      this.expandedClients = new Set(snap.panel.defaultExpandedClientIds ?? []);
    } else {
      this.#resetPending = true;
    }
  }

  /** The panel hid: open questions get their cancel answer, expansions and scroll reset. The
   * overlays are closed by the caller, which knows them. */
  onHidden(snap: AppSnapshot | null | undefined): void {
    this.#questions.abort();
    this.#questions = new AbortController();
    this.questionSignal = this.#questions.signal;
    this.#resetExpansions(snap);
    this.scrollEpoch += 1;
  }

  onShown(openId: number, snap: AppSnapshot | null | undefined): void {
    if (openId === this.#openId) return;
    this.#openId = openId;
    this.#resetExpansions(snap);
  }

  /** Called for every key and pointer press; tells the native side at most once per 10 s. A clock
   * set back counts afresh from the new time, so the panel does not go quiet until it catches up. */
  touch(): void {
    const now = this.#clock();
    const since = now - this.#lastTouch;
    if (since >= 0 && since < TOUCH_INTERVAL_MS) return;
    this.#lastTouch = now;
    this.#sendTouch();
  }
}

export const panelSession = new PanelSession();

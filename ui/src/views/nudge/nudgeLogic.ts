// The texts and actions of a nudge card, shared by the nudge window and the panel's nudge card. The
// same rules build the headline of the nudge notification on the native side.

import type { AISessionSummary, NudgeAction, NudgeRequest, NudgeSuggestion } from '../../core/wire';
import { projectName } from '../entry/catalog.svelte';
import { countedKey } from '../format';

type TextOf = (key: string, ...args: unknown[]) => string;

/** "%lld min" below an hour, "%lld h %lld min" from an hour on; negative minutes count as 0. */
export function formatNudgeDuration(minutes: number, text: TextOf): string {
  const m = Math.max(0, Math.trunc(minutes));
  return m >= 60
    ? text('nudgePanel.duration.hoursMinutes', Math.floor(m / 60), m % 60)
    : text('nudgePanel.duration.minutes', m);
}

/** The project a suggestion names, as every view shows a project: a blank name reads as the unknown project. */
export function suggestedProjectName(named: Pick<NudgeSuggestion, 'projectName'>): string {
  return projectName({ name: named.projectName });
}

/** The headline of `nudge` at `nowMs`, every text through `text` (the UI's catalogue in the views). */
export function nudgeHeadline(nudge: NudgeRequest, nowMs: number, text: TextOf): string {
  switch (nudge.kind) {
    case 'dayStart':
      return text(
        'nudgePanel.headline.dayStart',
        nudge.suggestion ? suggestedProjectName(nudge.suggestion) : text('quickadd.project.fallback'),
      );
    case 'endOfDayReview': {
      const blocks = nudge.review?.blockCount ?? 0;
      return text(
        countedKey('nudgePanel.headline.endOfDay', blocks),
        formatNudgeDuration(nudge.review?.untrackedMinutes ?? 0, text),
        blocks,
      );
    }
    case 'aiSession':
      return text(
        'nudgePanel.headline.aiSession',
        nudge.aiSession ? suggestedProjectName(nudge.aiSession) : text('quickadd.project.fallback'),
      );
    default: {
      // A forgotten timer, and any kind a newer native side may send.
      const minutes = nudgeUntrackedMinutes(nudge, nowMs);
      return nudge.dominantAppName
        ? text('nudgePanel.headline.forgotToStart.withApp', minutes, nudge.dominantAppName)
        : text('nudgePanel.headline.forgotToStart', minutes);
    }
  }
}

/** Seconds taken off the countdown every 50 ms. */
export const nudgeTickSeconds = 0.05;
export const nudgeActionClose: NudgeAction = 'close';
export const nudgeActionTimeout: NudgeAction = 'timeout';

/** Whole minutes since `untrackedStart`, at least 1. */
export function nudgeUntrackedMinutes(nudge: Pick<NudgeRequest, 'untrackedStart'>, nowMs: number): number {
  const since = Date.parse(nudge.untrackedStart);
  return Number.isFinite(since) ? Math.max(1, Math.floor((nowMs - since) / 60_000)) : 1;
}

/** The countdown bar's scale: full under reduced motion or without a total, else the share left. */
export function countdownProgress(remaining: number, total: number, reducedMotion: boolean): number {
  if (reducedMotion || !(total > 0)) return 1;
  return Math.min(1, Math.max(0, remaining / total));
}

export function aiSessionPrimaryLabel(session: AISessionSummary, text: TextOf): string {
  return session.choiceAvailable
    ? text('nudgePanel.aiSession.bookActive', formatNudgeDuration(session.activeMinutes, text))
    : text('nudgePanel.aiSession.book', formatNudgeDuration(session.wallclockMinutes, text));
}

export function aiSessionSecondaryLabel(session: AISessionSummary, text: TextOf): string | null {
  return session.choiceAvailable
    ? text('nudgePanel.aiSession.bookWallclock', formatNudgeDuration(session.wallclockMinutes, text))
    : null;
}

export function nudgePrimaryLabel(nudge: NudgeRequest, text: TextOf): string {
  if (nudge.kind === 'endOfDayReview') return text('nudgePanel.primary.review');
  if (nudge.kind === 'aiSession' && nudge.aiSession) return aiSessionPrimaryLabel(nudge.aiSession, text);
  return text('nudgePanel.primary.track');
}

export function nudgeSecondaryLabel(nudge: NudgeRequest, text: TextOf): string | null {
  if (nudge.kind === 'aiSession') return nudge.aiSession ? aiSessionSecondaryLabel(nudge.aiSession, text) : null;
  return text('nudgePanel.later');
}

export function nudgePrimaryAction(nudge: NudgeRequest): NudgeAction {
  if (nudge.kind === 'endOfDayReview') return 'review';
  if (nudge.kind === 'aiSession') return nudge.aiSession?.choiceAvailable ? 'bookActive' : 'bookWallclock';
  return 'track';
}

export function nudgeSecondaryAction(nudge: NudgeRequest): NudgeAction {
  return nudge.kind === 'aiSession' ? 'bookWallclock' : 'later';
}

export function showsMuteToday(nudge: NudgeRequest): boolean {
  return nudge.kind !== 'endOfDayReview' && nudge.kind !== 'aiSession';
}

export function showsDiscard(nudge: NudgeRequest): boolean {
  return nudge.kind === 'aiSession';
}

/** The nudge window's title: for a forgotten timer the app first, then the duration; else the headline. */
export function nudgeWindowTitle(nudge: NudgeRequest, nowMs: number, text: TextOf): string {
  if (nudge.kind !== 'forgotToStart') return nudgeHeadline(nudge, nowMs, text);
  const d = formatNudgeDuration(nudgeUntrackedMinutes(nudge, nowMs), text);
  return nudge.dominantAppName ? text('nudgeToast.untracked.withApp', nudge.dominantAppName, d) : text('nudgeToast.untracked', d);
}

/** How many answered or withdrawn nudge ids the window keeps, the newest: far more than a late
 * snapshot or event can lag behind, while the window lives as long as the program. */
export const nudgeAnsweredKept = 32;

/** Which request the nudge window shows, and the rule that each request is answered at most once. */
export class NudgeChooser {
  current: NudgeRequest | null = null;
  readonly answered = new Set<string>();

  /** A snapshot's nudge for this window: shown when it is new and unanswered; its absence removes
   * nothing. A nudge meant for the panel or a notification is never this window's to count down. */
  fromSnapshot(nudge: NudgeRequest | null | undefined): boolean {
    if (!nudge || nudge.surface !== 'window' || nudge.id === this.current?.id || this.answered.has(nudge.id)) return false;
    this.current = nudge;
    return true;
  }

  /** "nudge://show": replaces the card (the same id restarts it) unless answered before. */
  show(nudge: NudgeRequest): boolean {
    if (this.answered.has(nudge.id)) return false;
    this.current = nudge;
    return true;
  }

  /** "nudge://hide": withdrawn for good, no answer. */
  hide(nudgeId: string): void {
    this.#remember(nudgeId);
    if (this.current?.id === nudgeId) this.current = null;
  }

  /** The id to answer for, once; null when nothing is shown or it was answered already. */
  answer(): string | null {
    const id = this.current?.id;
    if (!id || this.answered.has(id)) return null;
    this.#remember(id);
    this.current = null;
    return id;
  }

  /** Marks the id answered as the newest one, letting the oldest go beyond what is kept. */
  #remember(id: string): void {
    this.answered.delete(id);
    this.answered.add(id);
    for (const oldest of this.answered) {
      if (this.answered.size <= nudgeAnsweredKept) break;
      this.answered.delete(oldest);
    }
  }
}

/** One card's countdown: 0.05 s off every tick unless hovered; the timeout fires once. */
export class NudgeCountdown {
  remaining: number;
  hovered = false;
  fired = false;
  readonly #onTimeout: () => void;

  constructor(seconds: number, onTimeout: () => void) {
    this.remaining = Math.max(0, Number(seconds) || 0);
    this.#onTimeout = onTimeout;
  }

  tick(): void {
    if (this.hovered || this.fired) return;
    // Rounded so that 300 steps of 0.05 end at exactly 0 s.
    this.remaining = Math.round((this.remaining - nudgeTickSeconds) * 1e6) / 1e6;
    if (this.remaining <= 0) {
      this.fired = true;
      this.#onTimeout();
    }
  }
}

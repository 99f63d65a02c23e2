// A nudge: what it is about, where it shows, and the answers it takes.

import type { Id, Iso } from './base';

export type NudgeKind = 'forgotToStart' | 'dayStart' | 'endOfDayReview' | 'aiSession';
export type NudgeSurface = 'window' | 'notification' | 'panelCard';
export type NudgeAction =
  | 'track'
  | 'later'
  | 'muteToday'
  | 'review'
  | 'bookActive'
  | 'bookWallclock'
  | 'discard'
  | 'close'
  | 'timeout';
export interface NudgeSuggestion {
  clientId: Id;
  projectId: Id;
  projectName: string;
}
export interface AISessionSummary {
  entryId: Id | null;
  clientId: Id;
  projectId: Id;
  projectName: string;
  start: Iso;
  end: Iso;
  wallclockMinutes: number;
  activeMinutes: number;
  choiceAvailable: boolean;
}
/** A nudge: the payload of "nudge://show" and the snapshot's `nudge`. */
export interface NudgeRequest {
  id: Id;
  kind: NudgeKind;
  untrackedStart: Iso;
  shownAt: Iso;
  suggestion?: NudgeSuggestion | null;
  dominantAppName?: string | null;
  review?: { untrackedMinutes: number; blockCount: number } | null;
  aiSession?: AISessionSummary | null;
  dismissAfterSeconds: number;
  surface: NudgeSurface;
}

// Time entries, the proposals of the day review and the backfill, and the saved entry filters.

import type { Id, Iso } from './base';

/** One time entry as the entry lists, search and the editor read it. */
export interface EntryView {
  id: Id;
  description: string | null;
  notes: string | null;
  /** The entry's own client, else its project's client. */
  clientId: Id | null;
  clientName: string | null;
  clientColor: string | null;
  projectId: Id | null;
  projectName: string | null;
  startTime: Iso;
  endTime: Iso | null;
  /** Whole minutes; for a running entry the minutes elapsed when the list was read. */
  durationMinutes: number;
  isRunning: boolean;
  isManual: boolean;
  billable: boolean;
  /** Where the entry came from ("timer", "manual", "riri", "backfill", "import"). */
  origin: string;
  ririMeetingUuid: string | null;
  invoiceRef: string | null;
  invoiceTitle: string | null;
  /** True when `invoiceRef` is set and not empty. */
  isInvoiced: boolean;
  /** A draft invoice of the suite that already holds the entry; never set for an invoiced entry. */
  draftInvoiceRef: string | null;
  earnings: number;
  /** The currency of `earnings`: the client's, else the app's default. */
  currencyCode: string;
  isIgnored: boolean;
}

export interface EntrySearch {
  entries: EntryView[];
  truncated: boolean;
}
/** A suggested entry for an untracked span. */
export interface Backfill {
  start: Iso;
  end: Iso;
  description: string;
  suggestedClientId: Id | null;
  suggestedProjectId: Id | null;
}
export type ProposalKind = 'activity' | 'gap' | 'meeting' | 'aiSession';
export type ProposalSource =
  | 'ririProject'
  | 'ririClient'
  | 'attendeeClient'
  | 'earlierTitle'
  | 'earlierAttendees'
  | 'learnedApp'
  | 'dominantApp'
  | 'neutral'
  | 'aiSession';
/** A project suggested for a riri meeting entry that still has no project. */
export interface MeetingProposal {
  entryId: Id;
  projectId: Id;
  source: ProposalSource;
}
/** One thing the day review would add. */
export interface DayProposal {
  key: string;
  kind: ProposalKind;
  source: ProposalSource;
  start: Iso;
  end: Iso;
  durationMinutes: number;
  projectId: Id | null;
  clientId: Id | null;
  projectName: string | null;
  clientName: string | null;
  description: string | null;
  appName: string | null;
  entryId: Id | null;
  invoiced: boolean;
}
export interface DayReview {
  dayOffset: number;
  dayStart: Iso;
  day: string;
  proposals: DayProposal[];
  dismissedCount: number;
  captureEnabled: boolean;
}
export type ProposalChoice = {
  key: string;
  projectId: Id | null;
};
export interface AcceptProposalsResult {
  accepted: number;
  skipped: number;
  failed: number;
  error: string | null;
  review: DayReview;
}
export interface SavedFilter {
  id: Id;
  name: string;
  /** "all", "open", "riri", "internal" or "unassigned". */
  chip: string;
  query: string;
  clientId: Id | null;
  period: string;
}

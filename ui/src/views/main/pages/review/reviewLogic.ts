// Rules of the day review and the meeting proposals: which project a row books, which rows can be
// accepted, what is sent, why a project is suggested, and the prefilled meeting choices.

import { uiText } from '../../../../core/texts.svelte';
import type { Catalog, DayProposal, DayReview, MeetingProposal, ProposalChoice, ProposalSource } from '../../../../core/wire';
import { sameId } from '../../../entry/catalog.svelte';
import type { EntryDraft } from '../../../entry/draft';
import { countedText, formatDayShort, formatDuration, formatTimeOfDay } from '../../../format';

/** Project choices by proposal key (review) or entry id (meetings). */
export type Choices = Record<string, string>;

/** The project a proposal books: an AI session's own, else the user's choice, else the proposed one. */
export function chosenProposalProject(p: DayProposal, choices: Choices): string | null {
  if (p.kind === 'aiSession') return p.projectId || null;
  return choices[p.key] || p.projectId || null;
}

export function proposalAcceptable(p: DayProposal, choices: Choices): boolean {
  return !p.invoiced && chosenProposalProject(p, choices) !== null;
}

/** The project the user chose in place of the proposed one, or null; the proposed one chosen again,
 * kept in other letter case by the rules or the meeting app, is no other. */
function otherChosenProject(p: DayProposal, choices: Choices): string | null {
  const own = choices[p.key];
  return p.kind !== 'aiSession' && own && !sameId(own, p.projectId) ? own : null;
}

/** What `accept_day_proposals` gets: each acceptable row, with a project only where the user changed it. */
export function proposalChoices(list: DayProposal[], choices: Choices): ProposalChoice[] {
  return list
    .filter((p) => proposalAcceptable(p, choices))
    .map((p) => ({ key: p.key, projectId: otherChosenProject(p, choices) }));
}

/** The choices after an accept answered with `review`: a row sent that the review still holds was
 * not booked (its write failed), and keeps the project the user chose for it. */
export function choicesAfterAccept(choices: Choices, sent: ProposalChoice[], review: DayReview): Choices {
  const left = new Set(review.proposals.map((p) => p.key));
  const rest = { ...choices };
  for (const c of sent) if (!left.has(c.key)) delete rest[c.key];
  return rest;
}

const whyKeys: Partial<Record<ProposalSource, string>> = {
  ririProject: 'main.meetings.why.ririProject',
  ririClient: 'main.meetings.why.client',
  attendeeClient: 'main.meetings.why.attendees',
  earlierTitle: 'main.meetings.why.title',
  earlierAttendees: 'main.meetings.why.sameAttendees',
};

export function meetingWhyKey(source: string | null | undefined): string | null {
  return (source && whyKeys[source as ProposalSource]) || null;
}

/** Why the row suggests what it does; null once the user chose a project other than the proposed one. */
export function proposalWhy(p: DayProposal, choices: Choices): string | null {
  if (otherChosenProject(p, choices)) return null;
  if (p.kind === 'meeting') {
    const key = p.projectId ? meetingWhyKey(p.source) : null;
    return uiText(key ?? 'main.review.why.meeting');
  }
  if (p.kind === 'aiSession') return uiText('main.review.why.aiSession');
  if (p.source === 'learnedApp' && p.appName) return uiText('main.review.why.learnedApp', p.appName);
  if (p.appName) return uiText('main.review.why.dominantApp', p.appName);
  return uiText('main.review.why.gap');
}

export function proposalTitle(p: DayProposal): string {
  const own = p.description?.trim();
  if (own) return own;
  if (p.kind === 'gap' || p.kind === 'activity') return uiText('timeline.backfill.suggestion');
  return uiText(`main.review.kind.${p.kind}`);
}

export function proposalMeta(p: DayProposal): string {
  return [
    `${formatTimeOfDay(p.start)} – ${formatTimeOfDay(p.end)}`,
    formatDuration(p.durationMinutes * 60),
    uiText(`main.review.kind.${p.kind}`),
  ].join(' · ');
}

/** The new-entry draft of "Edit …": the row's span and title, not billable, with the chosen project. */
export function proposalDraft(p: DayProposal, choices: Choices, catalog: Catalog | null): EntryDraft {
  const chosen = chosenProposalProject(p, choices) ?? '';
  const project = chosen ? catalog?.projects.find((x) => sameId(x.id, chosen)) : undefined;
  const projectId = project?.id ?? chosen;
  const clientId = projectId ? (project?.clientId ?? p.clientId ?? '') : '';
  return {
    clientId,
    projectId,
    description: proposalTitle(p),
    notes: '',
    billable: false,
    start: new Date(Date.parse(p.start)),
    end: new Date(Date.parse(p.end)),
  };
}

/** The accept toast: failures first, then rows left without a project, else the count. */
export function acceptedText(result: { accepted: number; skipped: number; failed: number; error: string | null }): string {
  if (result.failed > 0) return uiText('main.review.failed', result.accepted, result.failed, result.error ?? '');
  if (result.skipped > 0) return countedText('main.review.skipped', result.skipped, result.accepted);
  return countedText('main.review.done', result.accepted);
}

export interface MeetingPrefill {
  chosen: Choices;
  sources: Record<string, ProposalSource>;
}

/** Takes each listed entry's proposed project as its choice when it has none and the project is active. */
export function prefillMeetings(
  entryIds: string[],
  proposals: MeetingProposal[],
  catalog: Catalog | null,
  state: MeetingPrefill,
): MeetingPrefill {
  const chosen = { ...state.chosen };
  const sources = { ...state.sources };
  for (const id of entryIds) {
    if (chosen[id]) continue;
    const proposal = proposals.find((p) => p.entryId === id);
    const project = proposal && catalog?.projects.find((p) => sameId(p.id, proposal.projectId));
    if (!proposal || !project?.isActive) continue;
    chosen[id] = project.id;
    sources[id] = proposal.source;
  }
  return { chosen, sources };
}

/** A meeting row's title and its meta line: day, times and duration. */
export function meetingTitle(description: string | null | undefined): string {
  return description?.trim() || uiText('meetings.fallback.title');
}
export function meetingMeta(start: string | null | undefined, end: string | null | undefined, minutes: number): string {
  const day = start ? formatDayShort(start) : '';
  const times = `${start ? formatTimeOfDay(start) : '?'} – ${end ? formatTimeOfDay(end) : '?'}`;
  return [day, times, formatDuration(minutes * 60)].join(' · ');
}

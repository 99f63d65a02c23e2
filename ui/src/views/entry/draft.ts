// The editable form of a time entry and its local date and time arithmetic: ends that roll into the
// next day, moving a draft to another day, the instant at which a running entry stops.

import type { EntryView } from '../../core/wire';
import type { Backfill, Catalog } from '../../core/wire';
import { daysInMonth, formatIsoDate } from '../../kit/dates/dates';
import { addLocalDays as addLocalDaysAt, fromLocal, localParts } from '../../kit/dates/zone';
import { formatTimeOfDay } from '../format';
import { sameId } from './catalog.svelte';

export interface EntryDraft {
  clientId: string;
  projectId: string;
  description: string;
  notes: string;
  billable: boolean;
  start: Date;
  /** As typed: an end at or before the start means that clock time on a later day. */
  end: Date;
}

export type IssueCode = 'description' | 'project' | 'range' | 'future';
export interface Issue {
  code: IssueCode;
  key: string;
}

const HOUR = 3_600_000;
const DAY_SECONDS = 86_400;

export function sameDraft(a: EntryDraft | null | undefined, b: EntryDraft | null | undefined): boolean {
  if (!a || !b) return a === b;
  return (
    a.clientId === b.clientId &&
    a.projectId === b.projectId &&
    a.description === b.description &&
    a.notes === b.notes &&
    a.billable === b.billable &&
    a.start.getTime() === b.start.getTime() &&
    a.end.getTime() === b.end.getTime()
  );
}

function addLocalDays(t: Date, days: number): Date {
  return new Date(addLocalDaysAt(t.getTime(), days));
}

/**
 * An end before the start moved forward by whole local days, at its clock time, until it lies
 * after the start: the rule the store saves an entry by. The estimate from the elapsed time can
 * be a day off across a night whose clocks change, so the end moves by the smallest number of
 * days that puts it after the start (at most two more than the estimate).
 */
export function rollEnd(start: Date, end: Date): Date {
  if (end.getTime() >= start.getTime()) return end;
  const days = (start.getTime() - end.getTime()) / (DAY_SECONDS * 1000);
  const first = Number.isNaN(days) ? 1 : Math.min(Math.max(Math.trunc(days), -2_147_483_648), 2_147_483_647) + 1;
  const after = (t: Date) => !Number.isNaN(t.getTime()) && t.getTime() > start.getTime();
  let n = first;
  while (n > 1 && after(addLocalDays(end, n - 1))) n -= 1;
  for (;;) {
    const rolled = addLocalDays(end, n);
    if (Number.isNaN(rolled.getTime())) return end;
    if (rolled.getTime() > start.getTime() || n >= first + 2) return rolled;
    n += 1;
  }
}

export function spanMinutes(start: Date, end: Date): number {
  return Math.max(0, Math.trunc((rollEnd(start, end).getTime() - start.getTime()) / 60_000));
}

export function validSpan(start: Date, end: Date): boolean {
  const seconds = (rollEnd(start, end).getTime() - start.getTime()) / 1000;
  return seconds > 0 && seconds <= DAY_SECONDS;
}

export function localDateText(t: Date): string {
  const p = localParts(t.getTime());
  return formatIsoDate({ y: p.year, m: p.month, d: p.day });
}
export function localTimeText(t: Date): string {
  return formatTimeOfDay(t);
}

/** A local date ("YYYY-MM-DD") at a clock time ("H:MM" or "HH:MM"), or null when either is not valid. */
export function parseLocal(date: string, time: string): Date | null {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  const t = /^(\d{1,2}):(\d{2})$/.exec(time);
  if (!d || !t) return null;
  const [y, m, day, h, min] = [Number(d[1]), Number(d[2]), Number(d[3]), Number(t[1]), Number(t[2])];
  if (h > 23 || min > 59) return null;
  if (y < 1 || m < 1 || m > 12 || day < 1 || day > daysInMonth(y, m)) return null;
  return new Date(fromLocal(y, m, day, h, min));
}

export function moveToDay(draft: EntryDraft, date: string): EntryDraft {
  const start = parseLocal(date, localTimeText(draft.start));
  const endAt = parseLocal(date, localTimeText(draft.end));
  if (!start || !endAt) return draft;
  return { ...draft, start, end: rollEnd(start, endAt) };
}

/** The start at a new clock time; the end keeps its clock time and follows the start's day. */
export function setStartTime(draft: EntryDraft, time: string): EntryDraft {
  const start = parseLocal(localDateText(draft.start), time);
  if (!start) return draft;
  const endAt = parseLocal(localDateText(start), localTimeText(draft.end));
  return { ...draft, start, end: endAt ? rollEnd(start, endAt) : draft.end };
}

export function setEndTime(draft: EntryDraft, time: string): EntryDraft {
  const endAt = parseLocal(localDateText(draft.start), time);
  if (!endAt) return draft;
  return { ...draft, end: rollEnd(draft.start, endAt) };
}

export function crossesMidnight(draft: EntryDraft): boolean {
  return localDateText(draft.start) !== localDateText(draft.end);
}

/** Where a running entry stops when the user types a clock time: today, or yesterday when that lies ahead. */
export function stopAtInstant(start: Date, time: string, now: Date): Date | 'range' | null {
  let at = parseLocal(localDateText(now), time);
  if (!at) return null;
  if (at.getTime() > now.getTime()) at = addLocalDays(at, -1);
  return at.getTime() > start.getTime() ? at : 'range';
}

export function entryIssues(draft: EntryDraft, now: Date): Issue[] {
  const out: Issue[] = [];
  if (!draft.description.trim()) out.push({ code: 'description', key: 'main.entry.issue.description' });
  if (!draft.projectId || !draft.clientId) out.push({ code: 'project', key: 'main.entry.issue.project' });
  if (!validSpan(draft.start, draft.end)) out.push({ code: 'range', key: 'main.entry.issue.range' });
  if (draft.start.getTime() > now.getTime()) out.push({ code: 'future', key: 'main.entry.issue.future' });
  return out;
}

export function runningIssues(draft: EntryDraft, now: Date): Issue[] {
  const out: Issue[] = [];
  if (!draft.projectId || !draft.clientId) out.push({ code: 'project', key: 'main.entry.issue.project' });
  if (draft.start.getTime() > now.getTime()) out.push({ code: 'future', key: 'entry.error.startInFuture' });
  return out;
}

export function newDraft(at: Date): EntryDraft {
  return {
    clientId: '',
    projectId: '',
    description: '',
    notes: '',
    billable: true,
    start: new Date(at.getTime()),
    end: new Date(at.getTime() + HOUR),
  };
}

/** The hour that ended at the last whole five minutes. */
export function backfillDefaults(now: Date): EntryDraft {
  const end = Math.floor(now.getTime() / 300_000) * 300_000;
  return { ...newDraft(new Date(end - HOUR)), end: new Date(end) };
}

export function draftFromEntry(entry: EntryView, now = new Date()): EntryDraft {
  const startMs = entry.startTime ? Date.parse(entry.startTime) : NaN;
  const start = Number.isFinite(startMs) ? new Date(startMs) : new Date(now.getTime());
  const endMs = entry.endTime ? Date.parse(entry.endTime) : NaN;
  return {
    clientId: entry.clientId ?? '',
    projectId: entry.projectId ?? '',
    description: entry.description ?? '',
    notes: entry.notes ?? '',
    billable: Boolean(entry.billable),
    start,
    end: Number.isFinite(endMs) ? new Date(endMs) : new Date(start.getTime() + HOUR),
  };
}

/**
 * The stored entry read back after `saved` was saved, with what the store made of the saved text
 * taken as the saved text: a running timer's description is stored trimmed, notes of white space
 * only are not stored. Read as they are stored, the text being typed would lose its trailing
 * space or its first blank line in each typing pause, as if changed elsewhere.
 */
export function keptAsSaved(fresh: EntryDraft, saved: EntryDraft, wasRunning: boolean): EntryDraft {
  const out = { ...fresh };
  if (wasRunning && fresh.description === saved.description.trim()) out.description = saved.description;
  if (fresh.notes === '' && saved.notes.trim() === '') out.notes = saved.notes;
  return out;
}

/**
 * The user's edits carried onto an entry that changed elsewhere since `base` was saved: a field
 * the user left as it was in `base` takes its value from `fresh`. The start and end move as one,
 * and so do client and project. `stopped` says the entry ran at `base` and is stopped in `fresh`:
 * a running entry's end is a stand-in the user never saw, so the stop's end is taken then.
 */
export function rebaseDraft(draft: EntryDraft, base: EntryDraft, fresh: EntryDraft, stopped = false): EntryDraft {
  const out = { ...draft };
  if (draft.description === base.description) out.description = fresh.description;
  if (draft.notes === base.notes) out.notes = fresh.notes;
  if (draft.billable === base.billable) out.billable = fresh.billable;
  if (draft.clientId === base.clientId && draft.projectId === base.projectId) {
    out.clientId = fresh.clientId;
    out.projectId = fresh.projectId;
  }
  if (draft.start.getTime() === base.start.getTime() && draft.end.getTime() === base.end.getTime()) {
    out.start = fresh.start;
    out.end = fresh.end;
  } else if (stopped) {
    // The stop's end is an instant, not a clock time typed here: one at or before the start typed
    // here does not mean that time on the next day. The draft then spans nothing, which the form
    // reports, until the user mends the start or the end.
    out.end = fresh.end.getTime() > out.start.getTime() ? fresh.end : new Date(out.start.getTime());
  }
  return out;
}

export function draftFromProposal(proposal: Backfill): EntryDraft {
  return {
    clientId: proposal.suggestedClientId ?? '',
    projectId: proposal.suggestedProjectId ?? '',
    description: proposal.description ?? '',
    notes: '',
    billable: false,
    start: new Date(Date.parse(proposal.start)),
    end: new Date(Date.parse(proposal.end)),
  };
}

export function manualEntryInput(draft: EntryDraft) {
  return {
    clientId: draft.clientId,
    projectId: draft.projectId,
    description: draft.description,
    notes: draft.notes.trim() ? draft.notes : null,
    billable: draft.billable,
    startTime: draft.start.toISOString(),
    endTime: rollEnd(draft.start, draft.end).toISOString(),
  };
}

export function entryUpdate(draft: EntryDraft, unlockInvoiced: boolean) {
  return { ...manualEntryInput(draft), unlockInvoiced };
}

export function runningEntryUpdate(draft: EntryDraft) {
  return { description: draft.description, projectId: draft.projectId, startTime: draft.start.toISOString() };
}

/** Minutes shown as the duration: elapsed for a running entry, else the span. */
export function durationMinutes(draft: EntryDraft, running: boolean, now: Date): number {
  if (running) return Math.max(0, Math.floor((now.getTime() - draft.start.getTime()) / 60_000));
  return spanMinutes(draft.start, draft.end);
}

const invoicePrefix = 'rerud:zuruz/invoice/';

/** The invoice's title, else the part of its reference after the last colon (the whole reference when empty). */
export function invoiceLabel(ref: string | null | undefined, title: string | null | undefined): string {
  const t = (title ?? '').trim();
  if (t) return t;
  const r = ref ?? '';
  const tail = r.slice(r.lastIndexOf(':') + 1);
  return tail || r;
}

/** The invoicing app's link of an invoice reference, or null when the reference is not one of its invoices. */
export function invoiceLink(ref: string | null | undefined): string | null {
  if (!ref || !ref.startsWith(invoicePrefix)) return null;
  const rest = ref.slice(invoicePrefix.length);
  return /^[A-Za-z0-9_-]{1,64}$/.test(rest) ? `zuruz://invoice?id=${rest}` : null;
}

/** The hourly rate the entry earns (project, else its client, else 0) and the currency it is shown in. */
export function draftRate(
  draft: Pick<EntryDraft, 'clientId' | 'projectId'>,
  catalog: Catalog | null | undefined,
  fallbackCurrency: string,
): { rate: number; currency: string } {
  const project = draft.projectId ? catalog?.projects.find((p) => sameId(p.id, draft.projectId)) : undefined;
  const clientId = project ? project.clientId : draft.clientId;
  const client = clientId ? catalog?.clients.find((c) => sameId(c.id, clientId)) : undefined;
  const rate = (project?.hourlyRate ?? 0) > 0 ? project!.hourlyRate! : (client?.hourlyRate ?? 0) > 0 ? client!.hourlyRate : 0;
  return { rate, currency: client?.currencyCode || fallbackCurrency };
}

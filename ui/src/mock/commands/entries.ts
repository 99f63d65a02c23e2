// Entry commands: reading, adding, editing and assigning entries, the day review, saved filters,
// search.

import { INTERNAL_CLIENT_ID, INTERNAL_PROJECT_ID, makeEntry } from '../demo';
import { buildDayReview, dayProposals, nextBucketStart, type ReviewBooks } from '../reports';
import { type ProposalSource, type ReportGranularity } from '../../core/wire';
import { type Handlers, sleep, clone, iso, text, msg, mockId, state, clientOf, projectOf, entriesIn, entryView, withoutProject, dayTimeline, requireEntry, assignEntry, touchRecent, validateSpan, applyEntryInput, books, checkNameShape, refuseOverlap } from '../state';
import { publish } from '../events';

/** The mock's meeting hint for a riri entry: the first client project of the demo, "from riri's client". */
export function meetingHint(entryId: string): { projectId: string; source: ProposalSource } | null {
  const e = state.entries.find((x) => x.id === entryId);
  if (!e || !e.id.startsWith('riri-') || e.projectId || state.ignored.has(e.id)) return null;
  const p = state.projects.find((x) => x.clientId !== INTERNAL_CLIENT_ID);
  return p ? { projectId: p.id, source: 'ririClient' } : null;
}

export function reviewBooks(offset: number): ReviewBooks {
  const learned = state.projects.find((x) => x.clientId !== INTERNAL_CLIENT_ID && x.isActive);
  return { ...books(), timeline: dayTimeline(offset), dismissed: state.dismissed.get(offset) ?? new Set(), ignored: state.ignored, learnedProjectId: learned?.id ?? null, meetingSource: meetingHint };
}
export const dayReview = (offset: number) => buildDayReview(reviewBooks(offset), Boolean(state.settings.activityCaptureEnabled));

export const entryCommands = {
  get_entry: (a) => {
    const e = state.entries.find((x) => x.id === a.entryId);
    return e ? entryView(e) : null;
  },
  get_project_entries: async (a) => {
    await sleep(80);
    return entriesIn(a.period).filter((e) => e.projectId === a.projectId).map(entryView);
  },
  get_day_timeline: (a) => dayTimeline(Number(a.dayOffset) || 0),
  prepare_backfill: (a) => {
    const span = validateSpan(a.start, a.end);
    const p = state.projects.find((x) => x.id !== INTERNAL_PROJECT_ID && x.isActive) ?? null;
    const c = clientOf(p?.clientId);
    return {
      start: iso(span.start),
      end: iso(span.end),
      description: text('timeline.backfill.suggestion'),
      suggestedClientId: c?.isActive ? c.id : null,
      suggestedProjectId: p?.id ?? null,
    };
  },
  add_manual_entry: (a) => {
    const input = a.input ?? {};
    const span = validateSpan(input.startTime, input.endTime);
    const p = projectOf(input.projectId);
    if (p) refuseOverlap(p.id, span.start, span.end);
    state.entries.push(
      makeEntry(
        {
          id: mockId(),
          clientId: input.clientId ?? p?.clientId ?? null,
          projectId: p?.id ?? null,
          entryDescription: input.description ?? null,
          notes: input.notes ?? null,
          startTime: iso(span.start),
          endTime: iso(span.end),
          isManual: true,
          billable: input.billable ?? p?.billableDefault ?? true,
        },
        iso(Date.now()),
      ),
    );
    touchRecent(p?.id ?? null);
    publish();
  },
  update_entry: (a) => {
    const e = requireEntry(a.entryId);
    if (e.kgInvoiceRef && !a.input?.unlockInvoiced) throw text('entry.invoiced.locked');
    applyEntryInput(e, a.input ?? {});
    publish();
  },
  delete_entry: (a) => {
    const e = requireEntry(a.entryId);
    if (e.kgInvoiceRef && !a.unlockInvoiced) throw text('entry.invoiced.locked');
    state.entries = state.entries.filter((x) => x.id !== e.id);
    publish();
  },
  set_entry_ignored: (a) => {
    const e = requireEntry(a.entryId);
    // Only an entry without a project can be ignored: one assigned meanwhile is refused, with the store's text.
    if (a.ignored && e.projectId) throw 'Validation failed: Only entries without a project can be ignored';
    if (a.ignored) state.ignored.add(a.entryId);
    else state.ignored.delete(a.entryId);
    publish();
  },
  list_ignored_entries: () => withoutProject(true),
  get_meeting_proposals: () =>
    state.entries.flatMap((e) => {
      const hint = meetingHint(e.id);
      return hint ? [{ entryId: e.id, ...hint }] : [];
    }),
  get_day_review: (a) => dayReview(Math.min(0, Math.trunc(Number(a.dayOffset) || 0))),
  accept_day_proposals: (a) => {
    const offset = Math.min(0, Math.trunc(Number(a.dayOffset) || 0));
    const open = dayProposals(reviewBooks(offset));
    let accepted = 0;
    let skipped = 0;
    let failed = 0;
    let error: string | null = null;
    // The proposals are read once: a proposal chosen again after it was carried out is skipped,
    // or its stretch would be booked twice.
    const done = new Set<string>();
    for (const choice of Array.isArray(a.choices) ? a.choices : []) {
      const p = open.find((x) => x.key === choice?.key);
      const projectId = p?.kind === 'aiSession' ? p.projectId : (choice?.projectId ?? p?.projectId ?? null);
      if (!p || !projectId || p.invoiced || done.has(p.key)) {
        skipped += 1;
        continue;
      }
      const project = projectOf(projectId);
      if (!project || !project.isActive) {
        failed += 1;
        error ??= msg('Project not found.', 'Projekt nicht gefunden.');
        continue;
      }
      if (p.entryId) {
        assignEntry(requireEntry(p.entryId), project);
      } else {
        const now = iso(Date.now());
        state.entries.push(makeEntry({ id: mockId(), startTime: p.start, endTime: p.end, projectId: project.id, clientId: project.clientId, entryDescription: p.description, isManual: true, billable: project.billableDefault }, now));
      }
      done.add(p.key);
      accepted += 1;
    }
    if (accepted) publish();
    return { accepted, skipped, failed, error, review: dayReview(offset) };
  },
  set_day_proposal_dismissed: (a) => {
    const offset = Math.min(0, Math.trunc(Number(a.dayOffset) || 0));
    const set = state.dismissed.get(offset) ?? new Set<string>();
    if (a.dismissed) set.add(a.key);
    else set.delete(a.key);
    state.dismissed.set(offset, set);
    return dayReview(offset);
  },
  list_saved_filters: () => clone(state.savedFilters),
  save_filter: (a) => {
    const input = a.input ?? {};
    const chip = String(input.chip ?? '');
    if (!['all', 'open', 'riri', 'internal', 'unassigned'].includes(chip)) throw `unknown filter chip ${chip}`;
    const name = String(input.name ?? '').trim();
    checkNameShape('Filter name', name);
    // A filter saved under a name already taken, in any letter case, replaces that one.
    const same = state.savedFilters.find((x) => x.name.trim().toLowerCase() === name.toLowerCase());
    const f = { id: same?.id ?? mockId(), name, chip, query: String(input.query ?? '').trim(), clientId: input.clientId || null, period: String(input.period ?? 'thisMonth') };
    state.savedFilters = [...state.savedFilters.filter((x) => x.id !== f.id), f].sort((x, y) => x.name.localeCompare(y.name));
    return clone(f);
  },
  delete_saved_filter: (a) => {
    state.savedFilters = state.savedFilters.filter((x) => x.id !== a.filterId);
  },
  assign_entry: (a) => {
    const e = requireEntry(a.entryId);
    const p = projectOf(a.projectId);
    if (!p) throw msg('Project not found.', 'Projekt nicht gefunden.');
    assignEntry(e, p);
    publish();
  },
  search_entries: (a) => {
    const q = String(a.query ?? '').toLowerCase();
    const hits = state.entries.filter((e) => (e.entryDescription ?? '').toLowerCase().includes(q));
    return { entries: hits.slice(0, 100).map(entryView), truncated: hits.length > 100 };
  },
  get_bucket_entries: (a) => {
    const start = Date.parse(a.start);
    const granularity: ReportGranularity = a.granularity === 'week' || a.granularity === 'month' ? a.granularity : 'day';
    const end = nextBucketStart(start, granularity);
    // As in the report's buckets, time booked on no client is left out.
    return state.entries
      .filter((e) => {
        const t = Date.parse(e.startTime);
        return t >= start && t < end && Boolean(e.clientId ?? projectOf(e.projectId)?.clientId);
      })
      .sort((x, y) => x.startTime.localeCompare(y.startTime))
      .map(entryView);
  },
  list_entries: async (a) => {
    await sleep(80);
    return entriesIn(a.period).sort((x, y) => y.startTime.localeCompare(x.startTime)).map(entryView);
  },
} satisfies Partial<Handlers>;

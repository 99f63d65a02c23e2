import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot, Catalog, DayProposal, DayReview, MeetingProposal, UnassignedEntry } from '../../src/core/wire';
import { feedbackState, resetFeedbackForTests, undoToast } from '../../src/kit/layers/feedback.svelte';
import { mainNav } from '../../src/views/main/nav.svelte';
import DayReviewPage from '../../src/views/main/pages/review/DayReviewPage.svelte';
import MeetingProposalsPage from '../../src/views/main/pages/review/MeetingProposalsPage.svelte';
import {
  acceptedText,
  choicesAfterAccept,
  chosenProposalProject,
  prefillMeetings,
  proposalAcceptable,
  proposalChoices,
  proposalDraft,
  proposalTitle,
  proposalWhy,
} from '../../src/views/main/pages/review/reviewLogic';
import { cleanUpMounted, forgetCatalog, menuItem, mountForTest, openPickerIn, settle, showCatalog } from './helpers';

beforeEach(() => resetTextsForTests('en'));

const proposal = (key: string, p: Partial<DayProposal> = {}): DayProposal => ({
  key,
  kind: 'gap',
  source: 'neutral',
  start: '2026-05-14T09:00:00Z',
  end: '2026-05-14T10:30:00Z',
  durationMinutes: 90,
  projectId: null,
  clientId: null,
  projectName: null,
  clientName: null,
  description: null,
  appName: null,
  entryId: null,
  invoiced: false,
  ...p,
});

const gapA = proposal('range-1');
const gapB = proposal('range-2');
const learned = proposal('range-3', { kind: 'activity', source: 'learnedApp', appName: 'Code', projectId: 'P1', clientId: 'C1' });
const ai = proposal('ai-7', { kind: 'aiSession', source: 'aiSession', projectId: 'P2', clientId: 'C2', projectName: 'Site', clientName: 'Acme' });

describe('which proposals are accepted and what is sent', () => {
  it('accepts only rows with a project and sends no project for an unchanged suggestion', () => {
    const list = [gapA, gapB, learned];
    expect(list.filter((p) => proposalAcceptable(p, {}))).toEqual([learned]);
    expect(proposalChoices(list, {})).toEqual([{ key: 'range-3', projectId: null }]);
  });

  it.each([
    ['another project on an activity row is sent', learned, { 'range-3': 'P9' }, 'P9', [{ key: 'range-3', projectId: 'P9' }]],
    ['choosing the proposed project again sends none', learned, { 'range-3': 'P1' }, 'P1', [{ key: 'range-3', projectId: null }]],
    ['choosing the proposed project kept in other letter case sends none', { ...learned, projectId: 'p1' }, { 'range-3': 'P1' }, 'P1', [{ key: 'range-3', projectId: null }]],
    ['a gap with a chosen project', gapA, { 'range-1': 'P4' }, 'P4', [{ key: 'range-1', projectId: 'P4' }]],
    ['an AI session keeps its own project', ai, { 'ai-7': 'P9' }, 'P2', [{ key: 'ai-7', projectId: null }]],
    ['an AI session without a project cannot be accepted', { ...ai, projectId: null }, { 'ai-7': 'P9' }, null, []],
    ['an invoiced row is locked', { ...learned, invoiced: true }, {}, 'P1', []],
  ] as const)('%s', (_name, p, choices, chosen, sent) => {
    expect(chosenProposalProject(p, choices)).toBe(chosen);
    expect(proposalChoices([p], choices)).toEqual(sent);
  });
});

describe('row texts', () => {
  it.each([
    ['a learned application', learned, {}, 'Suggestion · learned from Code'],
    ['a dominant application', proposal('k', { kind: 'activity', source: 'dominantApp', appName: 'Mail' }), {}, 'Mostly in Mail · no learned project'],
    ['a gap', gapA, {}, 'Between two entries · no suggestion'],
    ['an AI session', ai, { 'ai-7': 'P9' }, 'Review open · project and description from the session'],
    ['a meeting with a project from riri', proposal('m', { kind: 'meeting', source: 'ririProject', projectId: 'P1' }), {}, 'Suggestion · project from riri'],
    ['a meeting without a project', proposal('m', { kind: 'meeting', source: 'ririProject' }), {}, 'No project yet · no safe suggestion'],
    ['a meeting whose source has no reason', proposal('m', { kind: 'meeting', source: 'learnedApp', projectId: 'P1' }), {}, 'No project yet · no safe suggestion'],
    ['the user chose another project', learned, { 'range-3': 'P9' }, null],
    ['the user chose the proposed project kept in other letter case', { ...learned, projectId: 'p1' }, { 'range-3': 'P1' }, 'Suggestion · learned from Code'],
  ] as const)('reason for %s', (_name, p, choices, why) => expect(proposalWhy(p, choices)).toBe(why));

  it.each([
    ['a trimmed description', proposal('k', { description: '  Standup ' }), 'Standup'],
    ['a gap without one', gapA, 'Backfill'],
    ['an activity without one', learned, 'Backfill'],
    ['a meeting without one', proposal('m', { kind: 'meeting', description: ' ' }), 'Meeting from riri'],
    ['an AI session without one', ai, 'AI session'],
  ])('title of %s', (_name, p, title) => expect(proposalTitle(p)).toBe(title));

  it.each([
    ['failures first', { accepted: 2, skipped: 1, failed: 1, error: 'Disk full' }, '2 accepted, 1 not saved: Disk full'],
    ['rows left without a project', { accepted: 1, skipped: 2, failed: 0, error: null }, '1 accepted, 2 without a project left as they are.'],
    ['one row left without a project', { accepted: 2, skipped: 1, failed: 0, error: null }, '2 accepted, 1 without a project left as it is.'],
    ['one accepted', { accepted: 1, skipped: 0, failed: 0, error: null }, '1 proposal accepted.'],
    ['several accepted', { accepted: 3, skipped: 0, failed: 0, error: null }, '3 proposals accepted.'],
  ])('accept toast: %s', (_name, result, text) => expect(acceptedText(result)).toBe(text));

  it.each([
    [{ accepted: 2, skipped: 1, failed: 0, error: null }, '2 angenommen, 1 ohne Projekt bleibt, wie sie ist.'],
    [{ accepted: 1, skipped: 3, failed: 0, error: null }, '1 angenommen, 3 ohne Projekt bleiben, wie sie sind.'],
  ])('accept toast in German: %j', (result, text) => {
    resetTextsForTests('de');
    expect(acceptedText(result)).toBe(text);
  });
});

const catalog: Catalog = {
  clients: [],
  projects: [
    { id: 'P1', clientId: 'C1', isActive: true },
    { id: 'P2', clientId: 'C2', isActive: false },
  ] as Catalog['projects'],
};

describe('editing a proposal', () => {
  it('prefills the span and title, not billable, with the chosen project and its client', () => {
    const draft = proposalDraft(gapA, { 'range-1': 'P1' }, catalog);
    expect(draft).toMatchObject({ projectId: 'P1', clientId: 'C1', description: 'Backfill', billable: false });
    expect(draft.start.toISOString()).toBe('2026-05-14T09:00:00.000Z');
    expect(draft.end.toISOString()).toBe('2026-05-14T10:30:00.000Z');
    expect(proposalDraft(gapA, {}, catalog)).toMatchObject({ projectId: '', clientId: '' });
  });
  // The rules and the meeting app may keep a project id in other letter case than the catalog.
  it('finds the client of a proposed project named in other letter case', () => {
    expect(proposalDraft(proposal('range-4', { projectId: 'p1' }), {}, catalog)).toMatchObject({ projectId: 'P1', clientId: 'C1' });
  });
  it('takes the client of another chosen project, not the proposed one\'s', () => {
    expect(proposalDraft(learned, { 'range-3': 'P2' }, catalog)).toMatchObject({ projectId: 'P2', clientId: 'C2' });
  });
});

describe('meeting prefill', () => {
  const proposals = [
    { entryId: 'riri-a', projectId: 'P1', source: 'ririClient' as const },
    { entryId: 'riri-b', projectId: 'P2', source: 'earlierTitle' as const },
    { entryId: 'riri-c', projectId: 'P1', source: 'attendeeClient' as const },
  ];
  it('takes active proposed projects, skips archived ones and keeps the user choice', () => {
    const next = prefillMeetings(['riri-a', 'riri-b', 'riri-c'], proposals, catalog, { chosen: { 'riri-c': 'P7' }, sources: {} });
    expect(next).toEqual({ chosen: { 'riri-a': 'P1', 'riri-c': 'P7' }, sources: { 'riri-a': 'ririClient' } });
  });
  it('takes a proposed project named in other letter case, in the catalog\'s spelling', () => {
    const next = prefillMeetings(['riri-d'], [{ entryId: 'riri-d', projectId: 'p1', source: 'ririClient' }], catalog, { chosen: {}, sources: {} });
    expect(next).toEqual({ chosen: { 'riri-d': 'P1' }, sources: { 'riri-d': 'ririClient' } });
  });
  it('prefills nothing before the catalog is loaded', () => {
    expect(prefillMeetings(['riri-a'], proposals, null, { chosen: {}, sources: {} }).chosen).toEqual({});
  });
});

// The pages, mounted: each test mounts one view, which goes again after it. The window's catalog
// is one cache for every page: it is emptied after each test, so that each page shows the catalog
// its own test gives it, not one an earlier test loaded for the same revision.
afterEach(() => {
  cleanUpMounted();
  appStore.snapshot = null;
  forgetCatalog();
  resetFeedbackForTests();
  vi.restoreAllMocks();
});

const reviewOf = (proposals: DayProposal[], dismissedCount = 0, day = '2026-05-14'): DayReview => ({
  dayOffset: 0, dayStart: `${day}T00:00:00Z`, day, proposals, dismissedCount, captureEnabled: true,
});
const row = (key: string) => document.querySelector(`[data-proposal="${key}"]`);

// Presses "Accept" on the proposal's row, or "Hide for this day" in its menu.
async function actOn(command: 'acceptDayProposals' | 'setDayProposalDismissed', p: DayProposal) {
  const mine = row(p.key)!;
  if (command === 'acceptDayProposals') {
    mine.querySelector<HTMLButtonElement>(`button[aria-label="${uiText('main.review.accept.label', proposalTitle(p))}"]`)!.click();
  } else {
    mine.querySelector<HTMLButtonElement>(`button[aria-label="${uiText('main.review.more', proposalTitle(p))}"]`)!.click();
    await settle();
    menuItem(uiText('main.review.dismiss'))!.click();
  }
  await settle();
}

// Opens the page on the day at `offset`; every review it asks for stays open until the test answers it.
async function openPage(offset: number) {
  const asked: ((r: DayReview) => void)[] = [];
  const review = vi.spyOn(appCommands, 'getDayReview').mockImplementation(() => new Promise((resolve) => asked.push(resolve)));
  vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [], projects: [] });
  appStore.snapshot = { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {} } as unknown as AppSnapshot;
  mainNav.openReview(offset);
  mountForTest(DayReviewPage, { target: document.body.appendChild(document.createElement('div')) });
  await settle();
  return { asked, review };
}

describe('the page', () => {
  it("names an agent session's client and project as every view does, a blank name as the unknown one", async () => {
    const { asked } = await openPage(0);
    asked.shift()!(reviewOf([ai, { ...ai, key: 'ai-8', clientName: ' ', projectName: '' }]));
    await settle();
    expect(row('ai-7')!.querySelector('.project span')?.textContent).toBe('Acme · Site');
    expect(row('ai-8')!.querySelector('.project span')?.textContent).toBe('Unknown Client · Unknown Project');
  });

  it.each([
    ['accepted', 'acceptDayProposals'],
    ['hidden', 'setDayProposalDismissed'],
  ] as const)('a proposal %s stays gone when a review asked for before answers after', async (_done, command) => {
    const after = reviewOf([gapA], command === 'setDayProposalDismissed' ? 1 : 0);
    if (command === 'acceptDayProposals') {
      vi.spyOn(appCommands, command).mockResolvedValue({ accepted: 1, skipped: 0, failed: 0, error: null, review: after });
    } else {
      vi.spyOn(appCommands, command).mockResolvedValue(after);
    }
    const { asked } = await openPage(0);
    asked.shift()!(reviewOf([gapA, learned]));
    await settle();
    expect(row('range-3')).not.toBeNull();

    // Something else changes, and the page asks for the day again before the user acts.
    appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
    await settle();
    const stale = asked.shift()!;
    await actOn(command, learned);
    expect(row('range-3')).toBeNull();

    stale(reviewOf([gapA, learned]));
    await settle();
    expect(row('range-3')).toBeNull();
    expect(row('range-1')).not.toBeNull();
  });
});

// Two gaps without a project around an activity with a learned project, and an invoiced activity:
// only the learned one can be accepted, alone or with the others.
describe('accepting on the page', () => {
  const locked = proposal('range-4', { kind: 'activity', source: 'learnedApp', appName: 'Mail', projectId: 'P1', clientId: 'C1', invoiced: true });
  const acceptButton = (p: DayProposal) =>
    row(p.key)!.querySelector<HTMLButtonElement>(`button[aria-label="${uiText('main.review.accept.label', proposalTitle(p))}"]`)!;
  const acceptAll = () => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => /^Accept \d+$/.test(b.textContent?.trim() ?? ''))!;

  it('counts and sends only the rows with a project, locks the invoiced one, and offers no later day than today', async () => {
    const accept = vi.spyOn(appCommands, 'acceptDayProposals').mockResolvedValue({ accepted: 1, skipped: 2, failed: 0, error: null, review: reviewOf([gapA, gapB]) });
    const { asked } = await openPage(0);
    asked.shift()!(reviewOf([gapA, learned, gapB, locked]));
    await settle();
    expect([acceptAll().textContent?.trim(), acceptAll().disabled]).toEqual(['Accept 1', false]);
    expect([gapA, learned, gapB, locked].map((p) => acceptButton(p).disabled)).toEqual([true, false, true, true]);
    expect(row(locked.key)!.textContent).toContain(uiText('main.review.invoiced'));
    expect(document.querySelector<HTMLButtonElement>(`button[aria-label="${uiText('a11y.timeline.nextDay')}"]`)!.disabled).toBe(true);
    acceptAll().click();
    await settle();
    expect(accept.mock.calls).toEqual([[0, [{ key: 'range-3', projectId: null }]]]);
    expect([acceptAll().textContent?.trim(), acceptAll().disabled]).toEqual(['Accept 0', true]);
  });
});

describe('the page after a failure', () => {
  // Today's review failed to load; the day before is still on its way when it is chosen.
  it('shows no failure of the day left while the chosen one is still loading', async () => {
    const review = vi.spyOn(appCommands, 'getDayReview').mockRejectedValueOnce(new Error('store busy')).mockReturnValue(new Promise(() => {}));
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [], projects: [] });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    appStore.snapshot = { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {} } as unknown as AppSnapshot;
    mainNav.openReview(0);
    mountForTest(DayReviewPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(uiText('common.loadError'));

    mainNav.openReview(-1);
    await settle();
    expect(review.mock.calls.map((call) => call[0])).toEqual([0, -1]);
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect(document.querySelector('[role="status"]')?.textContent).toBe(uiText('common.loading'));
  });
});

describe('a choice across an accept', () => {
  it('is dropped for a row that was booked and kept for one the review still holds', () => {
    const sent = [{ key: 'range-1', projectId: 'P4' }, { key: 'range-3', projectId: 'P9' }];
    const choices = { 'range-1': 'P4', 'range-3': 'P9', 'range-2': 'P5' };
    expect(choicesAfterAccept(choices, sent, reviewOf([learned, gapB]))).toEqual({ 'range-3': 'P9', 'range-2': 'P5' });
  });
  // The user books "range-3" on Shop where Website is proposed; the write fails and the row stays,
  // so pressing Accept again books it on Shop, not on the proposed project.
  it('stays on a row whose accept failed', async () => {
    const { asked } = await openPage(0);
    showCatalog({
      clients: [{ id: 'C1', name: 'Acme', isActive: true }],
      projects: [
        { id: 'P1', name: 'Website', clientId: 'C1', isActive: true },
        { id: 'P9', name: 'Shop', clientId: 'C1', isActive: true },
      ],
    } as unknown as Catalog);
    asked.shift()!(reviewOf([learned]));
    await settle();
    await openPickerIn(row('range-3') as HTMLElement);
    [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((o) => o.textContent?.trim() === 'Shop')!.click();
    await settle();

    const failed = { accepted: 0, skipped: 0, failed: 1, error: 'Disk full', review: reviewOf([learned]) };
    const accept = vi.spyOn(appCommands, 'acceptDayProposals').mockResolvedValue(failed);
    await actOn('acceptDayProposals', learned);
    await actOn('acceptDayProposals', learned);
    expect(accept.mock.calls.map((call) => call[1])).toEqual([
      [{ key: 'range-3', projectId: 'P9' }],
      [{ key: 'range-3', projectId: 'P9' }],
    ]);
  });
});

describe('the page across midnight', () => {
  // The page shows a day from 23:59:30 on 14 May; at midnight the offset names the day after, and
  // the proposals of the day before are no proposals for it, not even once the answer asked for
  // before midnight comes back.
  it.each([
    ['today', 0],
    ['yesterday', -1],
  ])('asks for %s again and shows none of the earlier proposals', async (_name, offset) => {
    const before = appStore.now;
    try {
      appStore.now = new Date(2026, 4, 14, 23, 59, 30).getTime();
      const { asked, review } = await openPage(offset);
      const dayOf = (key: string): DayReview => ({
        dayOffset: offset, dayStart: '2026-05-14T00:00:00Z', day: '2026-05-14', proposals: [proposal(key)], dismissedCount: 0,
        captureEnabled: true,
      });
      appStore.now += 20_000;
      await settle();
      asked[0](dayOf('range-early'));
      await settle();
      expect(document.querySelector('[data-proposal="range-early"]')).not.toBeNull();

      appStore.now += 20_000;
      await settle();
      expect(review.mock.calls.map((call) => call[0])).toEqual([offset, offset]);
      expect(document.querySelector('[data-proposal="range-early"]')).toBeNull();
    } finally {
      appStore.now = before;
    }
  });

  it('drops an answer asked for before midnight that comes back after it', async () => {
    const before = appStore.now;
    try {
      appStore.now = new Date(2026, 4, 14, 23, 59, 50).getTime();
      const { asked } = await openPage(0);
      appStore.now += 20_000;
      await settle();
      expect(asked).toHaveLength(2);
      asked[0]({
        dayOffset: 0, dayStart: '2026-05-14T00:00:00Z', day: '2026-05-14', proposals: [proposal('range-early')], dismissedCount: 0,
        captureEnabled: true,
      });
      await settle();
      expect(document.querySelector('[data-proposal="range-early"]')).toBeNull();
    } finally {
      appStore.now = before;
    }
  });
});

describe('an accept or a hide across midnight', () => {
  // Begun at 23:59:50 on 14 May, it answers with the review of the 14th once the page has asked for
  // the 15th and shows it: that review is none of the day shown.
  it.each([
    ['an accept', 'acceptDayProposals'],
    ['a hide', 'setDayProposalDismissed'],
  ] as const)('keeps the new day\'s review when %s begun before midnight answers after it', async (_name, command) => {
    const before = appStore.now;
    try {
      appStore.now = new Date(2026, 4, 14, 23, 59, 50).getTime();
      let answer: (review: DayReview) => void = () => {};
      if (command === 'acceptDayProposals') {
        vi.spyOn(appCommands, command).mockImplementation(
          () => new Promise((resolve) => (answer = (review) => resolve({ accepted: 1, skipped: 0, failed: 0, error: null, review }))),
        );
      } else {
        vi.spyOn(appCommands, command).mockImplementation(() => new Promise((resolve) => (answer = resolve)));
      }
      const { asked } = await openPage(0);
      asked[0](reviewOf([gapA, learned]));
      await settle();
      await actOn(command, learned);

      appStore.now += 20_000;
      await settle();
      expect(asked).toHaveLength(2);
      asked[1](reviewOf([proposal('range-new')], 0, '2026-05-15'));
      await settle();
      expect(row('range-new')).not.toBeNull();

      answer(reviewOf([gapA], command === 'setDayProposalDismissed' ? 1 : 0));
      await settle();
      expect(row('range-new')).not.toBeNull();
      expect(row('range-1')).toBeNull();
    } finally {
      appStore.now = before;
    }
  });
});

describe('undoing a hide on a later day', () => {
  // Hidden at 10:00 on 14 May; Undo is pressed once today has become a later day, and the offset
  // that names the day of the hide now counts from that later today.
  it.each([
    ['today, undone the next day', 0, 1, -1],
    ['yesterday, undone the next day', -1, 1, -2],
    ['today, undone two days later', 0, 2, -2],
    ['today, undone the same day', 0, 0, 0],
  ])('a proposal hidden for %s is shown again on that day', async (_name, offset, later, undoneAt) => {
    const before = appStore.now;
    try {
      appStore.now = new Date(2026, 4, 14, 10, 0).getTime();
      const dismiss = vi.spyOn(appCommands, 'setDayProposalDismissed').mockResolvedValue(reviewOf([gapA], 1));
      const { asked } = await openPage(offset);
      asked[0](reviewOf([gapA, learned]));
      await settle();
      await actOn('setDayProposalDismissed', learned);
      expect(dismiss).toHaveBeenLastCalledWith(offset, 'range-3', true);

      appStore.now = new Date(2026, 4, 14 + later, 9, 0).getTime();
      await settle();
      undoToast(feedbackState.toast!.id);
      await settle();
      expect(dismiss).toHaveBeenLastCalledWith(undoneAt, 'range-3', false);
    } finally {
      appStore.now = before;
    }
  });
});

const meeting = (id: string, description: string): UnassignedEntry => ({
  id, description, startTime: '2026-05-14T09:00:00Z', endTime: '2026-05-14T09:30:00Z', durationMinutes: 30,
  origin: 'riri', ririMeetingUuid: `uuid-${id}`, clientId: null,
});
const standup = meeting('m1', 'Standup');
const retro = meeting('m2', 'Retro');

// The meetings page over the waiting entries `unassigned`, with the ignored entries and proposals
// given, in a catalog with Acme's active project Site (P1).
async function openMeetings(unassigned: UnassignedEntry[], ignored: UnassignedEntry[], proposals: MeetingProposal[]) {
  vi.spyOn(appCommands, 'listIgnoredEntries').mockResolvedValue(ignored);
  vi.spyOn(appCommands, 'getMeetingProposals').mockResolvedValue(proposals);
  vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({
    clients: [{ id: 'C1', name: 'Acme', isActive: true }],
    projects: [{ id: 'P1', clientId: 'C1', name: 'Site', isActive: true }],
  } as unknown as Catalog);
  appStore.snapshot = { revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {}, unassigned } as unknown as AppSnapshot;
  mountForTest(MeetingProposalsPage, { target: document.body.appendChild(document.createElement('div')) });
  await settle();
}

describe('the meetings page', () => {
  const picked = (entryId: string) =>
    document.querySelector(`[data-entry="${entryId}"] .project`)?.textContent ?? '';

  it('keeps the newer lists when the ones asked for before a change answer after it', async () => {
    const ignoredAsked: ((list: UnassignedEntry[]) => void)[] = [];
    const proposalsAsked: ((list: MeetingProposal[]) => void)[] = [];
    vi.spyOn(appCommands, 'listIgnoredEntries').mockImplementation(() => new Promise((resolve) => ignoredAsked.push(resolve)));
    vi.spyOn(appCommands, 'getMeetingProposals').mockImplementation(() => new Promise((resolve) => proposalsAsked.push(resolve)));
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({
      clients: [{ id: 'C1', name: 'Acme' }],
      projects: [{ id: 'P1', clientId: 'C1', name: 'Site', isActive: true }],
    } as unknown as Catalog);
    appStore.snapshot = {
      revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {}, unassigned: [standup, retro],
    } as unknown as AppSnapshot;
    mountForTest(MeetingProposalsPage, { target: document.body.appendChild(document.createElement('div')) });
    await settle();

    // Retro is ignored elsewhere and Standup's proposal withdrawn; the page asks again while its
    // first questions are still open.
    appStore.snapshot = { ...appStore.snapshot, revision: 2, dataRevision: 2, unassigned: [standup] };
    await settle();
    expect(ignoredAsked).toHaveLength(2);
    ignoredAsked[1]([retro]);
    proposalsAsked[1]([]);
    await settle();
    const ignoredTab = uiText('main.meetings.view.ignored', 1);
    expect(document.body.textContent).toContain(ignoredTab);

    ignoredAsked[0]([]);
    proposalsAsked[0]([{ entryId: 'm1', projectId: 'P1', source: 'ririClient' }]);
    await settle();
    expect(document.body.textContent).toContain(ignoredTab);
    expect(picked('m1')).not.toContain('Site');
  });

  // The snapshot that drops an assigned meeting comes after the command's answer; a second press
  // meanwhile would assign it again and announce it as created once more.
  it.each([
    ['its own accept', () => `button[aria-label="${uiText('main.meetings.acceptOne.label', 'Standup')}"]`],
    ['apply', () => 'button.zv-btn-primary'],
  ])('assigns a meeting once when %s is pressed again before the snapshot follows', async (_how, selector) => {
    const assign = vi.spyOn(appCommands, 'assignEntry').mockResolvedValue(undefined);
    await openMeetings([standup], [], [{ entryId: 'm1', projectId: 'P1', source: 'ririClient' }]);
    expect(picked('m1')).toContain('Site');

    const press = () => {
      const button = document.querySelector<HTMLButtonElement>(selector());
      if (button && !button.disabled) button.click();
    };
    press();
    await settle();
    press();
    await settle();
    expect(assign).toHaveBeenCalledTimes(1);
    expect(assign).toHaveBeenCalledWith('m1', 'P1');
  });

  // Apply books one meeting after another; one ignored, or given a project elsewhere, before its
  // turn has left the list with the next snapshot and is not booked after all.
  it.each(['ignored here', 'assigned elsewhere'])('apply leaves a meeting %s while it runs as it is', async (how) => {
    const ignore = vi.spyOn(appCommands, 'setEntryIgnored').mockResolvedValue(undefined);
    let firstDone: () => void = () => {};
    const assign = vi
      .spyOn(appCommands, 'assignEntry')
      .mockImplementationOnce(() => new Promise<void>((resolve) => (firstDone = resolve)))
      .mockResolvedValue(undefined);
    await openMeetings([standup, retro], [], [
      { entryId: 'm1', projectId: 'P1', source: 'ririClient' },
      { entryId: 'm2', projectId: 'P1', source: 'ririClient' },
    ]);
    document.querySelector<HTMLButtonElement>('button.zv-btn-primary')!.click();
    await settle();
    expect(assign).toHaveBeenCalledTimes(1);

    if (how === 'ignored here') {
      document.querySelector<HTMLButtonElement>(`button[aria-label="${uiText('main.meetings.more', 'Retro')}"]`)!.click();
      await settle();
      menuItem(uiText('main.meetings.ignore'))!.click();
      await settle();
      expect(ignore).toHaveBeenCalledWith('m2', true);
    }
    appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2, unassigned: [standup] };
    await settle();
    firstDone();
    await settle();
    expect(assign.mock.calls).toEqual([['m1', 'P1']]);
  });
});

// Standup and Review have a suggested project, Retro none; an entry of the timer without a project
// and an ignored entry of the timer are no meetings.
describe('the meetings listed and applied', () => {
  const review = meeting('m3', 'Review');
  const notMeeting = (id: string): UnassignedEntry => ({ ...meeting(id, 'Call'), origin: 'timer', ririMeetingUuid: null });
  const open = () =>
    openMeetings([standup, notMeeting('t1'), retro, review], [meeting('m9', 'Old sync'), notMeeting('t9')], [
      { entryId: 'm1', projectId: 'P1', source: 'ririClient' },
      { entryId: 'm3', projectId: 'P1', source: 'earlierTitle' },
    ]);
  const button = (label: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;

  it('lists only the meetings, applies the ones with a project and reports the one not saved', async () => {
    const assign = vi.spyOn(appCommands, 'assignEntry').mockImplementation(async (id: string) => {
      if (id === 'm3') throw new Error('database is locked');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await open();
    expect([...document.querySelectorAll<HTMLElement>('li[data-entry]')].map((r) => r.dataset.entry)).toEqual(['m1', 'm2', 'm3']);
    expect(document.body.textContent).toContain(uiText('main.meetings.view.ignored', 1));
    expect(button(uiText('main.meetings.acceptOne.label', 'Retro')).disabled).toBe(true);
    const apply = document.querySelector<HTMLButtonElement>('button.zv-btn-primary')!;
    expect(apply.textContent?.trim()).toBe('Apply 2');
    apply.click();
    await settle();
    expect(assign.mock.calls).toEqual([['m1', 'P1'], ['m3', 'P1']]);
    expect(feedbackState.toast?.message).toBe('1 assigned, 1 not saved – try again.');
  });

  it.each([
    ['declined', false, []],
    ['confirmed', true, [['m2', false]]],
  ] as const)('discards a meeting only once it is %s, without unlocking an invoiced entry', async (_name, yes, deleted) => {
    const remove = vi.spyOn(appCommands, 'deleteEntry').mockResolvedValue(undefined);
    await open();
    button(uiText('main.meetings.more', 'Retro')).click();
    await settle();
    menuItem(`${uiText('meetings.flow.discard')} …`)!.click();
    await settle();
    expect(feedbackState.confirm?.title).toBe(uiText('meetings.flow.discard.confirm.title'));
    if (yes) feedbackState.confirm?.onconfirm();
    else feedbackState.confirm?.oncancel();
    await settle();
    expect(remove.mock.calls).toEqual(deleted);
  });
});

// A row's own button books that row: once its answer has taken the row away, the next row's
// button stands where it was, under a double-click's second click, which meant no second action.
describe("a double-click on a row's button", () => {
  const catalog = {
    clients: [{ id: 'C1', name: 'Acme', isActive: true }],
    projects: [{ id: 'P1', clientId: 'C1', name: 'Site', isActive: true }],
  } as unknown as Catalog;
  const click = (el: Element, detail: number) =>
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }));
  const firstRowButton = (text: string) =>
    [...document.querySelector('.rows li')!.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;
  const snapshot = (unassigned: UnassignedEntry[]) =>
    ({ revision: 1, dataRevision: 1, currencyCode: 'EUR', timers: [], settings: {}, unassigned }) as unknown as AppSnapshot;

  // Each case opens its page on two rows, answers the first row's action with the page as it is
  // afterwards (the second row alone), and names the command's calls and the one call it must have had.
  const cases: [string, () => Promise<{ text: string; sent: () => unknown[][]; once: unknown[] }>][] = [
    ['Accept on the day review', async () => {
      const other = proposal('range-4', { kind: 'activity', source: 'learnedApp', appName: 'Mail', projectId: 'P1', clientId: 'C1' });
      const { asked } = await openPage(0);
      asked.shift()!(reviewOf([learned, other]));
      const accept = vi.spyOn(appCommands, 'acceptDayProposals')
        .mockResolvedValue({ accepted: 1, skipped: 0, failed: 0, error: null, review: reviewOf([other]) });
      return { text: uiText('main.review.accept'), sent: () => accept.mock.calls, once: [0, [{ key: 'range-3', projectId: null }]] };
    }],
    ['Accept on the meetings page', async () => {
      vi.spyOn(appCommands, 'listIgnoredEntries').mockResolvedValue([]);
      vi.spyOn(appCommands, 'getMeetingProposals').mockResolvedValue([
        { entryId: 'm1', projectId: 'P1', source: 'ririClient' },
        { entryId: 'm2', projectId: 'P1', source: 'ririClient' },
      ]);
      showCatalog(catalog);
      const assign = vi.spyOn(appCommands, 'assignEntry').mockResolvedValue(undefined);
      appStore.snapshot = snapshot([standup, retro]);
      mountForTest(MeetingProposalsPage, { target: document.body.appendChild(document.createElement('div')) });
      return { text: uiText('main.meetings.acceptOne'), sent: () => assign.mock.calls, once: ['m1', 'P1'] };
    }],
    ['Stop ignoring on the meetings page', async () => {
      vi.spyOn(appCommands, 'listIgnoredEntries').mockResolvedValueOnce([standup, retro]).mockResolvedValue([retro]);
      vi.spyOn(appCommands, 'getMeetingProposals').mockResolvedValue([]);
      showCatalog(catalog);
      const unignore = vi.spyOn(appCommands, 'setEntryIgnored').mockImplementation(async () => {
        appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
      });
      appStore.snapshot = snapshot([]);
      mountForTest(MeetingProposalsPage, { target: document.body.appendChild(document.createElement('div')) });
      await settle();
      [...document.querySelectorAll<HTMLElement>('[role="radio"]')].find((r) => r.textContent?.includes(uiText('main.meetings.view.ignored', 2)))!.click();
      return { text: uiText('main.meetings.unignore'), sent: () => unignore.mock.calls, once: ['m1', false] };
    }],
  ];

  it.each(cases)('%s acts on the row clicked only', async (_what, open) => {
    const { text, sent, once } = await open();
    await settle();
    const first = firstRowButton(text);
    expect(first).toBeDefined();
    click(first, 1);
    await settle();
    const next = firstRowButton(text);
    expect(next).not.toBe(first);
    click(next, 2);
    await settle();
    expect(sent()).toEqual([once]);
  });
});

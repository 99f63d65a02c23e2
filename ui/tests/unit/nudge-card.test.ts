import { beforeEach, describe, expect, it } from 'vitest';
import {
  countdownProgress,
  formatNudgeDuration,
  NudgeChooser,
  NudgeCountdown,
  nudgePrimaryAction,
  nudgePrimaryLabel,
  nudgeSecondaryAction,
  nudgeSecondaryLabel,
  nudgeUntrackedMinutes,
  nudgeWindowTitle,
  showsDiscard,
  showsMuteToday,
} from '../../src/views/nudge/nudgeLogic';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { NudgeRequest } from '../../src/core/wire';

const NOW = Date.parse('2026-03-02T16:00:00Z');
const ago = (m: number) => new Date(NOW - m * 60_000).toISOString();

function nudge(kind: NudgeRequest['kind'], extra: Partial<NudgeRequest> = {}): NudgeRequest {
  return {
    id: 'N1',
    kind,
    untrackedStart: ago(23),
    shownAt: ago(0),
    suggestion: null,
    dominantAppName: null,
    review: null,
    aiSession: null,
    dismissAfterSeconds: 15,
    surface: 'window',
    ...extra,
  };
}
const session = (choiceAvailable: boolean) => ({
  entryId: null,
  clientId: 'C1',
  projectId: 'P1',
  projectName: 'Website',
  start: ago(95),
  end: ago(5),
  wallclockMinutes: 90,
  activeMinutes: 30,
  choiceAvailable,
});

beforeEach(() => resetTextsForTests('en'));

describe('nudge durations and minutes', () => {
  it.each([
    [0, '0 min'],
    [59, '59 min'],
    [60, '1 h 0 min'],
    [125, '2 h 5 min'],
  ])('%i minutes read "%s"', (m, text) => {
    expect(formatNudgeDuration(m, uiText)).toBe(text);
  });

  it.each([
    ['23 minutes back', ago(23), 23],
    ['30 seconds back', ago(0.5), 1],
    ['in the future', ago(-10), 1],
    ['unreadable', 'not a time', 1],
  ])('untracked since %s counts %i', (_n, start, minutes) => {
    expect(nudgeUntrackedMinutes({ untrackedStart: start as string }, NOW)).toBe(minutes);
  });
});

describe('nudge buttons by kind', () => {
  // primary label, primary action, secondary label (null: no button), secondary action, mute, discard
  const cases: [string, NudgeRequest, string, string, string | null, string, boolean, boolean][] = [
    ['forgotten timer', nudge('forgotToStart'), 'Track', 'track', 'Later', 'later', true, false],
    ['day start', nudge('dayStart'), 'Track', 'track', 'Later', 'later', true, false],
    ['end of day', nudge('endOfDayReview'), 'Review the day', 'review', 'Later', 'later', false, false],
    ['agent session with a choice', nudge('aiSession', { aiSession: session(true) }), 'Active · 30 min', 'bookActive', 'Total · 1 h 30 min', 'bookWallclock', false, true],
    ['agent session without a choice', nudge('aiSession', { aiSession: session(false) }), 'Track · 1 h 30 min', 'bookWallclock', null, 'bookWallclock', false, true],
    ['agent session without its summary', nudge('aiSession'), 'Track', 'bookWallclock', null, 'bookWallclock', false, true],
  ];
  it.each(cases)('%s', (_n, n, primary, primaryAction, secondary, secondaryAction, mute, discard) => {
    expect(nudgePrimaryLabel(n, uiText)).toBe(primary);
    expect(nudgePrimaryAction(n)).toBe(primaryAction);
    expect(nudgeSecondaryLabel(n, uiText)).toBe(secondary);
    expect(nudgeSecondaryAction(n)).toBe(secondaryAction);
    expect(showsMuteToday(n)).toBe(mute);
    expect(showsDiscard(n)).toBe(discard);
  });
});

describe('nudge window title', () => {
  it.each([
    ['forgotten timer in an app: app first', nudge('forgotToStart', { dominantAppName: 'Code', untrackedStart: ago(75) }), 'Code · 1 h 15 min without a timer'],
    ['forgotten timer without an app', nudge('forgotToStart'), '23 min without a timer'],
    ['other kinds use the headline', nudge('dayStart'), 'New day — start the timer for project?'],
  ])('%s', (_n, n, text) => {
    expect(nudgeWindowTitle(n, NOW, uiText)).toBe(text);
  });

  it('German keeps the order of its own text', () => {
    resetTextsForTests('de');
    expect(nudgeWindowTitle(nudge('forgotToStart', { dominantAppName: 'Code' }), NOW, uiText)).toBe('Code · 23 min ohne Timer');
  });
});

describe('countdown', () => {
  it.each([
    [7.5, 15, false, 0.5],
    [20, 15, false, 1],
    [-1, 15, false, 0],
    [3, 15, true, 1],
    [3, 0, false, 1],
  ])('%f of %f (reduced motion %s) draws %f', (r, t, reduced, p) => {
    expect(countdownProgress(r, t, reduced)).toBe(p);
  });

  it('15 seconds time out at the 300th tick, once', () => {
    const fired: number[] = [];
    let ticks = 0;
    const c = new NudgeCountdown(15, () => fired.push(ticks));
    for (ticks = 1; ticks <= 400; ticks += 1) c.tick();
    expect(fired).toEqual([300]);
    expect(c.remaining).toBe(0);
  });

  it('0 seconds time out at the first tick', () => {
    let fired = 0;
    const c = new NudgeCountdown(0, () => (fired += 1));
    c.tick();
    expect(fired).toBe(1);
  });

  it('hovering pauses and leaving resumes where it stopped', () => {
    let fired = false;
    const c = new NudgeCountdown(1, () => (fired = true));
    for (let i = 0; i < 10; i += 1) c.tick();
    c.hovered = true;
    for (let i = 0; i < 100; i += 1) c.tick();
    expect(c.remaining).toBe(0.5);
    expect(fired).toBe(false);
    c.hovered = false;
    for (let i = 0; i < 10; i += 1) c.tick();
    expect(fired).toBe(true);
  });
});

describe('which nudge the window shows', () => {
  it('a snapshot nudge for the panel card or a notification is never shown', () => {
    const chooser = new NudgeChooser();
    expect(chooser.fromSnapshot(nudge('forgotToStart', { surface: 'panelCard' }))).toBe(false);
    expect(chooser.fromSnapshot(nudge('forgotToStart', { id: 'N2', surface: 'notification' }))).toBe(false);
    expect(chooser.current).toBeNull();
    expect(chooser.fromSnapshot(nudge('forgotToStart', { id: 'N3' }))).toBe(true);
    expect(chooser.current?.id).toBe('N3');
  });

  it('a later snapshot without a nudge or with the same id changes nothing', () => {
    const chooser = new NudgeChooser();
    const first = nudge('dayStart');
    chooser.fromSnapshot(first);
    expect(chooser.fromSnapshot(null)).toBe(false);
    expect(chooser.fromSnapshot({ ...first, kind: 'forgotToStart' })).toBe(false);
    expect(chooser.current).toBe(first);
  });

  it('a show replaces the card; the same id again restarts it', () => {
    const chooser = new NudgeChooser();
    chooser.show(nudge('dayStart'));
    const again = nudge('forgotToStart');
    expect(chooser.show(again)).toBe(true);
    expect(chooser.current).toBe(again);
  });

  it('two answers in a row give one; the answered or hidden id never shows again', () => {
    const chooser = new NudgeChooser();
    chooser.show(nudge('dayStart'));
    expect(chooser.answer()).toBe('N1');
    expect(chooser.answer()).toBeNull();
    expect(chooser.show(nudge('dayStart'))).toBe(false);
    expect(chooser.fromSnapshot(nudge('dayStart'))).toBe(false);

    chooser.show(nudge('dayStart', { id: 'N2' }));
    chooser.hide('N2');
    expect(chooser.current).toBeNull();
    expect(chooser.answer()).toBeNull();
    expect(chooser.show(nudge('dayStart', { id: 'N2' }))).toBe(false);
  });
});

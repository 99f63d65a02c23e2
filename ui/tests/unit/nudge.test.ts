import { beforeEach, describe, expect, it } from 'vitest';
import {
  countdownProgress,
  formatNudgeDuration,
  NudgeChooser,
  nudgeAnsweredKept,
  NudgeCountdown,
  nudgeHeadline,
  nudgePrimaryAction,
  nudgePrimaryLabel,
  nudgeSecondaryAction,
  nudgeSecondaryLabel,
  nudgeUntrackedMinutes,
  nudgeWindowTitle,
  showsDiscard,
  showsMuteToday,
} from '../../src/views/nudge/nudgeLogic';
import { resetTextsForTests, uiText, type Language } from '../../src/core/texts.svelte';
import type { NudgeRequest } from '../../src/core/wire';

const NOW = Date.parse('2026-03-02T16:00:00Z');
const minutesAgo = (m: number) => new Date(NOW - m * 60_000).toISOString();

function nudge(kind: NudgeRequest['kind'], extra: Partial<NudgeRequest> = {}): NudgeRequest {
  return {
    id: 'N1',
    kind,
    untrackedStart: minutesAgo(23),
    shownAt: minutesAgo(0),
    suggestion: null,
    dominantAppName: null,
    review: null,
    aiSession: null,
    dismissAfterSeconds: 15,
    surface: 'window',
    ...extra,
  };
}
const summary = {
  entryId: null,
  clientId: 'C1',
  projectId: 'P1',
  projectName: 'Website',
  start: minutesAgo(95),
  end: minutesAgo(5),
  wallclockMinutes: 90,
  activeMinutes: 30,
  choiceAvailable: true,
};

// Every kind and every branch of a headline, with the exact text in both languages: a placeholder
// left unfilled, filled with the wrong value or in the wrong place changes the text.
const cases: [string, NudgeRequest, string, string][] = [
  [
    'forgot to start, in an application',
    nudge('forgotToStart', { dominantAppName: 'Code' }),
    'You’ve been working in Code for 23 min — with no timer running.',
    'Du arbeitest seit 23 Min in Code – ohne laufenden Timer.',
  ],
  [
    'forgot to start, no application',
    nudge('forgotToStart'),
    'You’ve been working for 23 min with no timer running.',
    'Du arbeitest seit 23 Min ohne laufenden Timer.',
  ],
  [
    'forgot to start 30 seconds ago counts one minute',
    nudge('forgotToStart', { untrackedStart: minutesAgo(0.5) }),
    'You’ve been working for 1 min with no timer running.',
    'Du arbeitest seit 1 Min ohne laufenden Timer.',
  ],
  [
    'forgot to start in the future counts one minute',
    nudge('forgotToStart', { untrackedStart: minutesAgo(-10), dominantAppName: 'Mail' }),
    'You’ve been working in Mail for 1 min — with no timer running.',
    'Du arbeitest seit 1 Min in Mail – ohne laufenden Timer.',
  ],
  [
    'day start with a suggestion',
    nudge('dayStart', { suggestion: { clientId: 'C1', projectId: 'P1', projectName: 'Website' } }),
    'New day — start the timer for Website?',
    'Neuer Tag – Timer für Website starten?',
  ],
  [
    'day start with a blank project name',
    nudge('dayStart', { suggestion: { clientId: 'C1', projectId: 'P1', projectName: ' \t ' } }),
    'New day — start the timer for Unknown Project?',
    'Neuer Tag – Timer für Unbekanntes Projekt starten?',
  ],
  [
    'day start without a suggestion',
    nudge('dayStart'),
    'New day — start the timer for project?',
    'Neuer Tag – Timer für Projekt starten?',
  ],
  [
    'end of day, one block, under an hour',
    nudge('endOfDayReview', { review: { untrackedMinutes: 59, blockCount: 1 } }),
    'Wrapping up? 59 min went untracked today (1 block).',
    'Feierabend? Heute sind 59 min ungetrackt (1 Block).',
  ],
  [
    'end of day, several blocks, hours',
    nudge('endOfDayReview', { review: { untrackedMinutes: 74, blockCount: 3 } }),
    'Wrapping up? 1 h 14 min went untracked today (3 blocks).',
    'Feierabend? Heute sind 1 h 14 min ungetrackt (3 Blöcke).',
  ],
  [
    'end of day, exactly an hour',
    nudge('endOfDayReview', { review: { untrackedMinutes: 60, blockCount: 2 } }),
    'Wrapping up? 1 h 0 min went untracked today (2 blocks).',
    'Feierabend? Heute sind 1 h 0 min ungetrackt (2 Blöcke).',
  ],
  [
    'end of day, negative minutes and no blocks',
    nudge('endOfDayReview', { review: { untrackedMinutes: -5, blockCount: 0 } }),
    'Wrapping up? 0 min went untracked today (0 blocks).',
    'Feierabend? Heute sind 0 min ungetrackt (0 Blöcke).',
  ],
  [
    'end of day without a review',
    nudge('endOfDayReview'),
    'Wrapping up? 0 min went untracked today (0 blocks).',
    'Feierabend? Heute sind 0 min ungetrackt (0 Blöcke).',
  ],
  ['agent session', nudge('aiSession', { aiSession: summary }), 'Claude Code · Website', 'Claude Code · Website'],
  [
    'agent session with a blank project name',
    nudge('aiSession', { aiSession: { ...summary, projectName: '' } }),
    'Claude Code · Unknown Project',
    'Claude Code · Unbekanntes Projekt',
  ],
  ['agent session without a summary', nudge('aiSession'), 'Claude Code · project', 'Claude Code · Projekt'],
];

describe('nudge headline', () => {
  it('covers every nudge kind', () => {
    expect(new Set(cases.map(([, n]) => n.kind))).toEqual(
      new Set(['forgotToStart', 'dayStart', 'endOfDayReview', 'aiSession']),
    );
  });
  describe.each([['en'], ['de']] as [Language][])('in %s', (lang) => {
    it.each(cases)('%s', (_name, n, en, de) => {
      resetTextsForTests(lang);
      const text = nudgeHeadline(n, NOW, uiText);
      expect(text).not.toMatch(/%|\$/);
      expect(text).toBe(lang === 'en' ? en : de);
    });
  });

  it('a kind this version does not know reads as a forgotten timer', () => {
    resetTextsForTests('en');
    const unknown = nudge('lunchBreak' as NudgeRequest['kind'], { dominantAppName: 'Code' });
    expect(nudgeHeadline(unknown, NOW, uiText)).toBe('You’ve been working in Code for 23 min — with no timer running.');
  });
});

describe('nudge card', () => {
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
    ['23 minutes back', minutesAgo(23), 23],
    ['30 seconds back', minutesAgo(0.5), 1],
    ['in the future', minutesAgo(-10), 1],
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
    ['agent session with a choice', nudge('aiSession', { aiSession: { ...summary, choiceAvailable: true } }), 'Active · 30 min', 'bookActive', 'Total · 1 h 30 min', 'bookWallclock', false, true],
    ['agent session without a choice', nudge('aiSession', { aiSession: { ...summary, choiceAvailable: false } }), 'Track · 1 h 30 min', 'bookWallclock', null, 'bookWallclock', false, true],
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
    ['forgotten timer in an app: app first', nudge('forgotToStart', { dominantAppName: 'Code', untrackedStart: minutesAgo(75) }), 'Code · 1 h 15 min without a timer'],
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

  it('weeks of nudges keep only the latest answered ids, and those still never show again', () => {
    // The window lives as long as the program; every nudge of any surface is hidden in it at
    // its end, and some are answered here.
    const chooser = new NudgeChooser();
    for (let i = 0; i < 5000; i += 1) {
      const id = `N${i}`;
      if (i % 2 === 0) {
        chooser.show(nudge('forgotToStart', { id }));
        chooser.answer();
      }
      chooser.hide(id);
    }
    expect(chooser.answered.size).toBeLessThanOrEqual(nudgeAnsweredKept);
    for (const id of ['N4999', 'N4998', `N${5000 - nudgeAnsweredKept}`]) {
      expect(chooser.show(nudge('forgotToStart', { id }))).toBe(false);
      expect(chooser.fromSnapshot(nudge('forgotToStart', { id }))).toBe(false);
    }
    // An id withdrawn again counts as the newest: as many others after it as are kept leave it kept.
    chooser.hide('N4900');
    for (let i = 0; i < nudgeAnsweredKept - 1; i += 1) chooser.hide(`M${i}`);
    expect(chooser.show(nudge('forgotToStart', { id: 'N4900' }))).toBe(false);
  });
});
});

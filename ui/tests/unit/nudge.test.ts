import { describe, expect, it } from 'vitest';
import { nudgeHeadline } from '../../src/views/nudge/nudgeLogic';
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
});

import { describe, expect, it } from 'vitest';
import {
  backfillDefaults, crossesMidnight, draftFromEntry, draftFromProposal, draftRate, entryIssues, invoiceLabel, invoiceLink, localDateText, manualEntryInput, moveToDay,
  parseLocal, rebaseDraft, rollEnd, runningIssues, setEndTime, setStartTime, spanMinutes, stopAtInstant, type EntryDraft,
} from '../../src/views/entry/draft';
import { clientForm, clientInput, projectForm, projectInput } from '../../src/views/entry/forms';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { Catalog, Client, EntryView, Project } from '../../src/core/wire';
import { inTimeZone } from './helpers';

// Local clock times on a day far from any daylight-saving change.
const at = (day: number, hh: number, mm: number) => new Date(2026, 4, day, hh, mm, 0, 0);
const NOW = at(12, 14, 7);

function draft(start: Date, end: Date, extra: Partial<EntryDraft> = {}): EntryDraft {
  return { clientId: 'C1', projectId: 'P1', description: 'Review', notes: '', billable: true, start, end, ...extra };
}

describe('entry spans', () => {
  const cases: [string, Date, Date, number, boolean][] = [
    ['an evening into the night rolls to the next day', at(11, 22, 0), at(11, 1, 30), 210, true],
    ['an end one minute before the start means a day less a minute', at(11, 9, 0), at(11, 8, 59), 1439, true],
    ['an end equal to the start is a zero span', at(11, 9, 0), at(11, 9, 0), 0, false],
    ['an ordinary hour', at(11, 9, 0), at(11, 10, 0), 60, false],
  ];
  it.each(cases)('%s', (_name, start, end, minutes, nextDay) => {
    expect(spanMinutes(start, end)).toBe(minutes);
    expect(crossesMidnight({ ...draft(start, end), end: rollEnd(start, end) })).toBe(nextDay);
  });

  it('writes the rolled end on the next day and shows the next-day note', () => {
    resetTextsForTests('en');
    const input = manualEntryInput(draft(at(11, 22, 0), at(11, 1, 30), { notes: '   ' }));
    expect(new Date(input.endTime).getTime()).toBe(at(12, 1, 30).getTime());
    expect(input.notes).toBeNull();
    expect(uiText('main.entry.nextDay')).toBe('Ends the next day.');
  });

  it('finds the issues in order, with the running entry’s own future text', () => {
    const empty = draft(at(12, 15, 0), at(12, 15, 0), { description: ' ', projectId: '' });
    expect(entryIssues(empty, NOW).map((i) => i.code)).toEqual(['description', 'project', 'range', 'future']);
    expect(runningIssues(empty, NOW).map((i) => i.key)).toEqual(['main.entry.issue.project', 'entry.error.startInFuture']);
    expect(entryIssues(draft(at(11, 9, 0), at(11, 8, 59)), NOW)).toEqual([]);
  });

  it.each<[string, EntryDraft, string[]]>([
    ['a project without its client', draft(at(11, 9, 0), at(11, 10, 0), { clientId: '' }), ['project']],
    ['a full day of 24 hours', draft(at(11, 9, 0), at(12, 9, 0)), []],
    ['a day and a minute', draft(at(11, 9, 0), at(12, 9, 1)), ['range']],
    ['a start at this very instant', draft(NOW, new Date(NOW.getTime() + 60_000)), []],
  ])('finds the issues of %s', (_name, d, codes) => {
    expect(entryIssues(d, NOW).map((i) => i.code)).toEqual(codes);
  });

  it('counts only whole minutes of a span', () => {
    expect(spanMinutes(at(11, 9, 0), new Date(2026, 4, 11, 10, 30, 40))).toBe(90);
  });

  it('opens a new draft on the last whole five minutes', () => {
    const d = backfillDefaults(NOW);
    expect([d.start.getTime(), d.end.getTime()]).toEqual([at(12, 13, 5).getTime(), at(12, 14, 5).getTime()]);
    // Nearer the next five minutes it still ends on the last whole ones, never in the future.
    expect(backfillDefaults(at(12, 14, 9)).end.getTime()).toBe(at(12, 14, 5).getTime());
  });
});

describe('ends rolled across a night whose clocks change', () => {
  // Berlin: clocks go forward on 30 March 2025 and back on 26 October 2025.
  inTimeZone('Europe/Berlin');
  const utc = (text: string) => new Date(text);

  // The store's cases: the end the editor shows is the one the store saves.
  const cases: [string, string, string, string][] = [
    ['an end after midnight rolls one day', '2025-06-10T20:00:00Z', '2025-06-10T00:00:00Z', '2025-06-11T00:00:00Z'],
    ['an end equal to the start stays', '2025-06-10T20:00:00Z', '2025-06-10T20:00:00Z', '2025-06-10T20:00:00Z'],
    ['thirty hours before the start rolls two days', '2025-06-10T20:00:00Z', '2025-06-09T14:00:00Z', '2025-06-11T14:00:00Z'],
    ['02:30 on the spring-forward day is shown as 03:30', '2025-03-29T22:00:00Z', '2025-03-29T01:30:00Z', '2025-03-30T01:30:00Z'],
    ['across the short spring night one day is not enough', '2025-03-30T22:45:00Z', '2025-03-29T23:30:00Z', '2025-03-31T22:30:00Z'],
    ['across the long autumn night one day suffices', '2025-10-26T22:30:00Z', '2025-10-25T21:45:00Z', '2025-10-26T22:45:00Z'],
  ];
  it.each(cases)('%s', (_name, start, end, rolled) => {
    expect(rollEnd(utc(start), utc(end)).toISOString()).toBe(utc(rolled).toISOString());
  });

  it('accepts the quarter hour the store books over the autumn night', () => {
    const d = draft(utc('2025-10-26T22:30:00Z'), utc('2025-10-25T21:45:00Z'));
    expect(spanMinutes(d.start, d.end)).toBe(15);
    expect(entryIssues(d, utc('2025-11-01T12:00:00Z'))).toEqual([]);
    expect(manualEntryInput(d).endTime).toBe('2025-10-26T22:45:00.000Z');
  });
});

describe('moving and retiming a draft', () => {
  it('keeps 22:00–01:30 across midnight of the new day', () => {
    const moved = moveToDay(draft(at(11, 22, 0), at(12, 1, 30)), '2026-05-05');
    expect(moved.start.getTime()).toBe(at(5, 22, 0).getTime());
    expect(moved.end.getTime()).toBe(at(6, 1, 30).getTime());
  });

  it('lets the end keep its clock time when the start changes, and rolls a typed end past midnight', () => {
    const d = draft(at(11, 9, 0), at(11, 10, 0));
    const later = setStartTime(d, '10:30');
    expect([later.start.getTime(), later.end.getTime()]).toEqual([at(11, 10, 30).getTime(), at(12, 10, 0).getTime()]);
    expect(setEndTime(d, '8:15').end.getTime()).toBe(at(12, 8, 15).getTime());
    expect(setEndTime(d, '25:00')).toBe(d);
  });

  // Years 1 to 99 too: the engine's own date arithmetic reads them as 1900 to 1999.
  it.each([925, 50, 4])('reads and retimes the day of an entry in the year %i like any other', (year) => {
    const early = (month: number, day: number, hh: number, mm: number) => {
      const t = new Date(2026, 0, 1, hh, mm, 0, 0);
      t.setFullYear(year, month - 1, day);
      return t;
    };
    const y = String(year).padStart(4, '0');
    const d = draft(early(1, 7, 9, 0), early(1, 7, 10, 0));
    expect(localDateText(d.start)).toBe(`${y}-01-07`);
    expect(setStartTime(d, '9:30').start.getTime()).toBe(early(1, 7, 9, 30).getTime());
    expect(setEndTime(d, '11:00').end.getTime()).toBe(early(1, 7, 11, 0).getTime());
    expect(moveToDay(d, `${y}-01-08`).start.getTime()).toBe(early(1, 8, 9, 0).getTime());
    // 29 February exists in the leap years 4 and 1904 alike, and in neither 50 nor 925.
    expect(moveToDay(d, `${y}-02-29`).start.getTime()).toBe(year % 4 === 0 ? early(2, 29, 9, 0).getTime() : d.start.getTime());
  });

  const refused: [string, string][] = [
    ['2026-02-30', '10:00'],
    ['2026-05-11', '24:00'],
    ['2026-05-11', '12:60'],
    ['11.05.2026', '10:00'],
    ['2026-05-11', '1000'],
    ['0000-01-01', '10:00'],
  ];
  it.each(refused)('refuses %s %s', (date, time) => {
    expect(parseLocal(date, time)).toBeNull();
  });
});

describe('stopping at a typed time', () => {
  const start = at(12, 8, 0);
  const now = at(12, 10, 0);
  const cases: [string, string, Date | 'range' | null][] = [
    ['before the start today', '07:30', 'range'],
    ['later than now means yesterday, before the start', '23:00', 'range'],
    ['between start and now', '09:45', at(12, 9, 45)],
    ['the start itself leaves nothing to record', '08:00', 'range'],
    ['now itself is today', '10:00', at(12, 10, 0)],
    ['an unreadable time', 'soon', null],
  ];
  it.each(cases)('%s', (_name, time, expected) => {
    expect(stopAtInstant(start, time, now)).toEqual(expected);
  });

  it('reads the refusal in both languages', () => {
    resetTextsForTests('en');
    expect(uiText('timer.error.stopAtBeforeStart')).toBe("The end must be after the timer's start.");
    resetTextsForTests('de');
    expect(uiText('timer.error.stopAtBeforeStart')).toBe('Das Ende muss nach dem Start des Timers liegen.');
    resetTextsForTests('en');
  });
});

describe('drafts of an entry and of a proposal', () => {
  const stored = (over: Partial<EntryView>) => ({
    clientId: 'C1', projectId: 'P1', description: 'Review', notes: null, billable: true,
    startTime: at(12, 9, 0).toISOString(), endTime: at(12, 10, 0).toISOString(), ...over,
  }) as EntryView;
  it.each<[string, Partial<EntryView>, Partial<EntryDraft>]>([
    ['a billable entry', {}, { billable: true, notes: '' }],
    ['an entry not billable, with notes', { billable: false, notes: 'Call' }, { billable: false, notes: 'Call' }],
    ['an entry without project', { clientId: null, projectId: null, description: null }, { clientId: '', projectId: '', description: '' }],
  ])('%s keeps what it holds', (_, over, expected) => {
    expect(draftFromEntry(stored(over), NOW)).toEqual(draft(at(12, 9, 0), at(12, 10, 0), expected));
  });

  it('a proposal is not billable and takes the suggested client and project', () => {
    const proposal = { start: at(12, 9, 0).toISOString(), end: at(12, 9, 45).toISOString(), description: 'Editor' };
    expect(draftFromProposal({ ...proposal, suggestedClientId: 'C2', suggestedProjectId: 'P2' })).toEqual(
      draft(at(12, 9, 0), at(12, 9, 45), { clientId: 'C2', projectId: 'P2', description: 'Editor', billable: false }),
    );
    expect(draftFromProposal({ ...proposal, suggestedClientId: null, suggestedProjectId: null })).toMatchObject({ clientId: '', projectId: '' });
  });
});

describe('edits carried onto an entry changed elsewhere', () => {
  const base = draft(at(12, 9, 0), at(12, 10, 0));
  type Case = [string, Partial<EntryDraft>, Partial<EntryDraft>, Partial<EntryDraft>];
  it.each<Case>([
    ['a typed description keeps it, the other project comes in', { description: 'Typed' }, { clientId: 'C2', projectId: 'P2' },
      { description: 'Typed', clientId: 'C2', projectId: 'P2' }],
    ['a chosen project keeps it with its client over the other one', { clientId: 'C3', projectId: 'P3' }, { clientId: 'C2', projectId: 'P2' },
      { clientId: 'C3', projectId: 'P3' }],
    ['an untouched span takes the shortened one', { notes: 'n' }, { end: at(12, 9, 30) }, { notes: 'n', start: at(12, 9, 0), end: at(12, 9, 30) }],
    ['a moved start keeps its end with it', { start: at(12, 8, 0), end: at(12, 10, 0) }, { start: at(12, 9, 15) },
      { start: at(12, 8, 0), end: at(12, 10, 0) }],
    ['an edit both made alike stays', { billable: false }, { billable: false, notes: 'there' }, { billable: false, notes: 'there' }],
    ['an untouched billable flag takes the one set elsewhere', { description: 'Typed' }, { billable: false },
      { description: 'Typed', billable: false }],
  ])('%s', (_, edits, elsewhere, expected) => {
    expect(rebaseDraft({ ...base, ...edits }, base, { ...base, ...elsewhere })).toEqual({ ...base, ...expected });
  });
  // A running entry's end is a stand-in an hour after its start; once stopped, its real end counts.
  it.each<[string, Partial<EntryDraft>, Partial<EntryDraft>]>([
    ['an untouched span takes the stop', { description: 'Typed' }, { description: 'Typed', start: at(12, 9, 0), end: at(12, 9, 10) }],
    ['a moved start keeps itself and takes the stop end', { start: at(12, 8, 50), end: at(12, 9, 50) },
      { start: at(12, 8, 50), end: at(12, 9, 10) }],
  ])('a timer stopped elsewhere: %s', (_, edits, expected) => {
    expect(rebaseDraft({ ...base, ...edits }, base, { ...base, end: at(12, 9, 10) }, true)).toEqual({ ...base, ...expected });
  });
});

describe('invoice references and rates', () => {
  const links: [string | null, string | null][] = [
    ['rerud:zuruz/invoice/INV-2026_07', 'zuruz://invoice?id=INV-2026_07'],
    ['rerud:zuruz/invoice/', null],
    ['rerud:zuruz/invoice/a b', null],
    [`rerud:zuruz/invoice/${'x'.repeat(65)}`, null],
    ['rerud:other/invoice/1', null],
    [null, null],
  ];
  it.each(links)('%s links to %s', (ref, link) => expect(invoiceLink(ref)).toBe(link));

  it('labels an invoice by its title, else by the part after the last colon', () => {
    expect(invoiceLabel('rerud:zuruz/invoice/7', '  RE-7  ')).toBe('RE-7');
    expect(invoiceLabel('rerud:zuruz/invoice/7', null)).toBe('zuruz/invoice/7');
    expect(invoiceLabel('ref:', '')).toBe('ref:');
  });

  it('takes the project’s rate, else its client’s, in the client’s currency', () => {
    const catalog = {
      clients: [{ id: 'C1', hourlyRate: 80, currencyCode: 'CHF' }],
      projects: [{ id: 'P1', clientId: 'C1', hourlyRate: 0 }, { id: 'P2', clientId: 'C1', hourlyRate: 120 }],
    } as unknown as Catalog;
    expect(draftRate({ clientId: 'C1', projectId: 'P1' }, catalog, 'EUR')).toEqual({ rate: 80, currency: 'CHF' });
    expect(draftRate({ clientId: 'C1', projectId: 'P2' }, catalog, 'EUR')).toEqual({ rate: 120, currency: 'CHF' });
    expect(draftRate({ clientId: '', projectId: '' }, catalog, 'EUR')).toEqual({ rate: 0, currency: 'EUR' });
    // An entry another suite app wrote may name its project, or the project its client, in other letter case.
    expect(draftRate({ clientId: 'c1', projectId: 'p2' }, catalog, 'EUR')).toEqual({ rate: 120, currency: 'CHF' });
    const lower = { ...catalog, projects: [{ id: 'P1', clientId: 'c1', hourlyRate: 0 }] } as unknown as Catalog;
    expect(draftRate({ clientId: '', projectId: 'p1' }, lower, 'EUR')).toEqual({ rate: 80, currency: 'CHF' });
  });
});

describe('client and project forms', () => {
  it('sends a rounding mode only for increments above one minute', () => {
    const base = projectForm(null, 'C1');
    expect(projectInput({ ...base, roundingIncrement: 1, roundingMode: 'up' }).roundingMode).toBeNull();
    expect(projectInput({ ...base, roundingIncrement: 15, roundingMode: 'up' }).roundingMode).toBe('up');
    expect(clientInput({ ...clientForm(null, 'EUR'), roundingIncrement: 1 }).roundingMode).toBeNull();
  });

  it('stores a negative rate as 0 and leaves the budget out when asked', () => {
    const form = { ...projectForm(null, 'C1'), name: 'Site', hourlyRate: -5, budgetType: 'hours', budgetAmount: -3 };
    expect(projectInput(form)).toMatchObject({ hourlyRate: 0, budgetType: 'hours', budgetAmount: 0, budgetPeriod: 'monthly' });
    expect(projectInput(form, false)).toMatchObject({ budgetType: null, budgetAmount: 0, budgetPeriod: null, projectDescription: null });
    expect(clientInput({ ...clientForm(null, 'EUR'), hourlyRate: -5 }).hourlyRate).toBe(0);
  });

  it('fills a client form with defaults for what the client lacks', () => {
    expect(clientForm(null, 'CHF')).toEqual({
      name: '', hourlyRate: 0, color: '#A6A8C4', currencyCode: 'CHF', roundingIncrement: 0, roundingMode: 'nearest',
    });
    // A client stored by an older version may hold empty texts where a value belongs.
    const bare = { id: 'C1', name: 'Acme', hourlyRate: 80, color: '', currencyCode: '', roundingIncrementMinutes: 15, roundingMode: null };
    // It sets no mode of its own: the form keeps none, so the default mode goes on applying.
    expect(clientForm(bare as unknown as Client, 'CHF')).toEqual({
      name: 'Acme', hourlyRate: 80, color: '#A6A8C4', currencyCode: 'CHF', roundingIncrement: 15, roundingMode: null,
    });
  });

  it('fills a project form with defaults for what the project lacks', () => {
    const bare = {
      id: 'P1', clientId: 'C1', name: 'Site', projectDescription: null, hourlyRate: null, billableDefault: false,
      roundingIncrementMinutes: null, roundingMode: 'sideways', budgetType: null, budgetAmount: null, budgetPeriod: '',
    };
    expect(projectForm(bare as unknown as Project)).toEqual({
      clientId: 'C1', name: 'Site', description: '', hourlyRate: 0, billableDefault: false, roundingIncrement: 0,
      roundingMode: null, budgetType: '', budgetAmount: 0, budgetPeriod: 'monthly',
    });
  });

  // Another app may store a budget without its period; the budget figures count it over all time.
  it.each([
    ['an hours budget', 'hours', 'total'],
    ['a money budget', 'money', 'total'],
    ['no budget', null, 'monthly'],
  ] as const)('reads a project with %s and no period as the figures count it', (_, budgetType, period) => {
    const stored = { id: 'P1', clientId: 'C1', name: 'Site', billableDefault: true, budgetType, budgetAmount: 20, budgetPeriod: null };
    const form = projectForm(stored as unknown as Project);
    expect(form.budgetPeriod).toBe(period);
    expect(projectInput(form).budgetPeriod).toBe(budgetType ? 'total' : null);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { appCommands } from '../../src/core/commands';
import { appStore } from '../../src/core/store.svelte';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot, Catalog, DayTimeline } from '../../src/core/wire';
import { emit, listeners } from '../../src/mock/events';
import { feedbackState } from '../../src/kit/layers/feedback.svelte';
import { catalogCache } from '../../src/views/entry/catalog.svelte';
import { entryDeleter } from '../../src/views/entry/deleter.svelte';
import { catalogCreate, choicePrompt, newEntry } from '../../src/views/entry/overlays.svelte';
import DaySection from '../../src/views/main/DaySection.svelte';
import FirstSteps from '../../src/views/main/FirstSteps.svelte';
import MainSidebar from '../../src/views/main/MainSidebar.svelte';
import MainWindow from '../../src/views/main/MainWindow.svelte';
import TodayPage from '../../src/views/main/TodayPage.svelte';
import MainPalette from '../../src/views/main/palette/MainPalette.svelte';
import { paletteState } from '../../src/views/main/palette/paletteState.svelte';
import { agoBucket, backupDay, bannerIssues } from '../../src/views/main/banners';
import { formatClock, formatDuration, formatMoney } from '../../src/views/format';
import { catalogSectionText, parseCatalogSection } from '../../src/views/main/catalogTarget';
import { chordOf, mainNav, MainNavStore, timerList, timerToStop } from '../../src/views/main/nav.svelte';
import {
  dayFacts, type DayFacts, defaultProject, formatElapsed, parallelClock, parallelIds, parallelMinutes, runningDayStarts,
} from '../../src/views/main/today';
import { cleanUpMounted, clickStrip, expectTheGapClickedLastOpens, gapDay, holdBackfills, mountForTest, settle as settleUi, showCatalog } from './helpers';

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetTextsForTests('en');
  vi.spyOn(appCommands, 'mainSetDirty').mockResolvedValue(undefined);
  vi.spyOn(appCommands, 'closeMainWindow').mockResolvedValue(undefined);
});
afterEach(() => {
  choicePrompt.cancel();
  vi.restoreAllMocks();
});

describe('window chords', () => {
  const key = (k: string, code: string, mods: Partial<KeyboardEvent> = {}) =>
    ({ key: k, code, ctrlKey: true, metaKey: false, altKey: false, shiftKey: false, isComposing: false, defaultPrevented: false, ...mods }) as KeyboardEvent;
  const cases: [string, KeyboardEvent, string, ReturnType<typeof chordOf>][] = [
    ['Ctrl+1', key('1', 'Digit1'), 'linux', { kind: 'page', page: 'heute' }],
    ['Ctrl+4 by code on another layout', key('"', 'Digit4'), 'linux', { kind: 'page', page: 'kunden' }],
    ['Ctrl+5', key('5', 'Digit5'), 'linux', null],
    ['Ctrl+Shift+1', key('!', 'Digit1', { shiftKey: true }), 'linux', null],
    ['Ctrl+comma', key(',', 'Comma'), 'linux', { kind: 'settings' }],
    ['Ctrl+N', key('n', 'KeyN'), 'linux', { kind: 'newEntry' }],
    ['Ctrl+K', key('k', 'KeyK'), 'linux', { kind: 'palette' }],
    ['Ctrl+Shift+S', key('S', 'KeyS', { shiftKey: true }), 'linux', { kind: 'stopTimer' }],
    ['Ctrl+Alt+1', key('1', 'Digit1', { altKey: true }), 'linux', null],
    ['Ctrl+1 on macOS', key('1', 'Digit1'), 'macos', null],
    ['Command+1 on macOS', key('1', 'Digit1', { ctrlKey: false, metaKey: true }), 'macos', { kind: 'page', page: 'heute' }],
    ['an event already handled', key('1', 'Digit1', { defaultPrevented: true }), 'linux', null],
    // A held chord acts once: its repeats would stop the next timer, and the next, or flip the palette.
    ['Ctrl+Shift+S held down', key('S', 'KeyS', { shiftKey: true, repeat: true }), 'linux', null],
    ['Ctrl+K held down', key('k', 'KeyK', { repeat: true }), 'linux', null],
    // A letter or the comma is the one the layout types there; a key of another script is the US one.
    ['Ctrl+N on Dvorak', key('n', 'KeyL'), 'linux', { kind: 'newEntry' }],
    ['Ctrl+B on Dvorak, the US N key', key('b', 'KeyN'), 'linux', null],
    ['Ctrl+T on Dvorak, the US K key', key('t', 'KeyK'), 'linux', null],
    ['Ctrl+W on Dvorak, the US comma key', key('w', 'Comma'), 'linux', null],
    ['Ctrl+Shift+O on Dvorak, the US S key', key('O', 'KeyS', { shiftKey: true }), 'linux', null],
    ['Ctrl+comma on AZERTY', key(',', 'KeyM'), 'linux', { kind: 'settings' }],
    ['Ctrl+semicolon on AZERTY, the US comma key', key(';', 'Comma'), 'linux', null],
    ['Ctrl+1 on AZERTY', key('&', 'Digit1'), 'linux', { kind: 'page', page: 'heute' }],
    ['Ctrl+K on a Cyrillic layout', key('л', 'KeyK'), 'linux', { kind: 'palette' }],
    ['Ctrl+Shift+S on a Cyrillic layout', key('Ы', 'KeyS', { shiftKey: true }), 'linux', { kind: 'stopTimer' }],
    ['Ctrl+comma on a Cyrillic layout, the key of "б"', key('б', 'Comma'), 'linux', { kind: 'settings' }],
    ['Ctrl+N on a Greek layout', key('ν', 'KeyN'), 'linux', { kind: 'newEntry' }],
  ];
  it.each(cases)('%s', (_name, event, os, expected) => expect(chordOf(event, os)).toEqual(expected));

  it('stops the selected row of the unfolded list, else the last timer', () => {
    const timers = [{ entryId: 'A' }, { entryId: 'B' }, { entryId: 'C' }];
    expect(timerToStop(timers, true, 'B')).toBe('B');
    expect(timerToStop(timers, false, 'B')).toBe('C');
    expect(timerToStop([], false, null)).toBeNull();
  });
});

describe('main navigation', () => {
  it('asks once for two navigations while dirty and lands on the later one after Discard', async () => {
    const nav = new MainNavStore('?page=heute');
    nav.dirty = true;
    nav.go('eintraege');
    nav.go('berichte');
    expect(choicePrompt.current?.title).toBe('Unsaved changes');
    expect(choicePrompt.current).toMatchObject({ confirmLabel: 'Save', alternativeLabel: 'Discard', cancelLabel: 'Cancel' });
    choicePrompt.current!.resolve('alternative');
    await settle();
    expect([nav.page, nav.dirty]).toEqual(['berichte', false]);
  });

  it('stays put on Cancel and on a failed save, and asks again later', async () => {
    const nav = new MainNavStore('?page=heute');
    nav.dirty = true;
    nav.go('berichte');
    choicePrompt.current!.resolve(null);
    await settle();
    expect([nav.page, nav.dirty]).toEqual(['heute', true]);
    nav.saveHandler = () => Promise.resolve(false);
    nav.go('berichte');
    choicePrompt.current!.resolve('confirm');
    await settle();
    expect(nav.page).toBe('heute');
    nav.saveHandler = () => Promise.resolve(true);
    nav.go('berichte');
    choicePrompt.current!.resolve('confirm');
    await settle();
    expect([nav.page, nav.dirty]).toEqual(['berichte', false]);
  });

  // Save pressed in the prompt with a save handler that throws, or with none: the edits are not
  // saved, so the window stays on them.
  it.each([
    ['a save that throws', () => Promise.reject(new Error('disk full'))],
    ['no save handler', null],
  ] as const)('stays put after Save with %s', async (_name, handler) => {
    const nav = new MainNavStore('?page=heute');
    nav.dirty = true;
    nav.saveHandler = handler;
    nav.go('berichte');
    choicePrompt.current!.resolve('confirm');
    await settle();
    expect([nav.page, nav.dirty]).toEqual(['heute', true]);
  });

  // A navigation given up over unsaved edits is gone: the page's own Save pressed later saves in
  // place and does not carry the window off to where it was once asked to go.
  it.each([
    ['Cancel', null, null],
    ['a failed save', 'confirm', () => Promise.resolve(false)],
  ] as const)('forgets a navigation given up on %s when the page saves later', async (_name, answer, handler) => {
    const nav = new MainNavStore('?page=heute');
    nav.dirty = true;
    nav.saveHandler = handler;
    nav.go('berichte');
    choicePrompt.current!.resolve(answer);
    await settle();
    nav.handleSaveResult(true);
    expect([nav.page, nav.dirty]).toEqual(['heute', false]);
  });

  // A link to filtered entries (the palette's, the sidebar's) left with unsaved edits is a navigation
  // like any other: dropped on Cancel or by a later one, so a later visit opens the page as it was.
  it.each([
    ['Cancel', null, 'kunden', null],
    ['Discard', 'alternative', 'eintraege', { clientId: 'C1', period: 'allTime' }],
  ] as const)('leaves filtered entries on %s as it leaves the page', async (_n, answer, page, request) => {
    const nav = new MainNavStore('?page=kunden');
    nav.dirty = true;
    nav.openEntriesFor({ clientId: 'C1', period: 'allTime' });
    choicePrompt.current!.resolve(answer);
    await settle();
    expect(nav.page).toBe(page);
    expect(nav.entriesRequest).toEqual(request && { ...request, seq: 1 });
  });

  it('drops filtered entries asked for before a later navigation that is applied instead', async () => {
    const nav = new MainNavStore('?page=kunden');
    nav.dirty = true;
    nav.openEntriesFor({ chip: 'unassigned', period: 'allTime' });
    nav.go('berichte');
    choicePrompt.current!.resolve('alternative');
    await settle();
    nav.go('eintraege');
    expect([nav.page, nav.entriesRequest]).toEqual(['eintraege', null]);
    nav.openEntriesFor({ chip: 'open' });
    expect(nav.entriesRequest).toEqual({ chip: 'open', seq: 1 });
  });

  // The day review (or the meeting proposals) asked for over unsaved edits, where a client link takes
  // the place of that way to Today before the answer: the answer lands on the client, and a later
  // visit to Today shows Today itself.
  it.each([
    ['the day review', (nav: MainNavStore) => nav.openReview(-1), (nav: MainNavStore) => nav.reviewOpen],
    ['the meeting proposals', (nav: MainNavStore) => nav.openMeetings(), (nav: MainNavStore) => nav.meetingsOpen],
  ])('opens %s only with its own way to Today', async (_name, open, shown) => {
    const nav = new MainNavStore('?page=kunden');
    nav.dirty = true;
    open(nav);
    nav.openKunden({ kind: 'client', id: 'C2' });
    choicePrompt.current!.resolve('alternative');
    await settle();
    expect([nav.page, nav.kunden]).toEqual(['kunden', { kind: 'client', id: 'C2' }]);
    nav.go('heute');
    expect([nav.page, shown(nav)]).toEqual(['heute', false]);
  });

  it('never returns to settings: Today, Settings, Clients, Settings, back lands on Clients', () => {
    const nav = new MainNavStore('?page=heute');
    nav.openSettings();
    nav.go('kunden');
    nav.openSettings('backup');
    const epoch = nav.epoch;
    nav.openSettings('about');
    expect([nav.pane, nav.epoch]).toEqual(['about', epoch + 1]);
    nav.back();
    expect(nav.page).toBe('kunden');
  });

  // Settings opened by a link has no page behind it to go back to: back lands on Today.
  it('goes back from settings opened by a link to Today', () => {
    const nav = new MainNavStore('?page=einstellungen&pane=backup');
    nav.back();
    expect(nav.page).toBe('heute');
  });

  it('opens a pane at its top when no section is asked for', () => {
    const nav = new MainNavStore('?page=heute');
    nav.openSettings('shortcuts', 'palette');
    expect([nav.pane, nav.section]).toEqual(['shortcuts', 'palette']);
    nav.openSettings('backup');
    expect([nav.pane, nav.section]).toEqual(['backup', null]);
  });

  it('shows the client list when Clients is reached from another page', () => {
    const nav = new MainNavStore('?page=kunden');
    nav.openKunden({ kind: 'client', id: 'C1' });
    nav.go('heute');
    nav.go('kunden');
    expect([nav.page, nav.kunden]).toEqual(['kunden', { kind: 'list' }]);
  });

  it('remembers the folded sidebar for the next window', () => {
    localStorage.removeItem('rure.sidebarCollapsed');
    const nav = new MainNavStore('?page=heute');
    nav.toggleSidebar();
    expect(new MainNavStore('?page=heute').sidebarCollapsed).toBe(true);
    nav.toggleSidebar();
    expect(new MainNavStore('?page=heute').sidebarCollapsed).toBe(false);
  });

  it('returns to the client list when Clients is chosen while a client is shown', () => {
    const nav = new MainNavStore('?page=kunden&section=project-abc_1');
    nav.openKunden({ kind: 'client', id: 'C1' });
    const epoch = nav.epoch;
    nav.go('kunden');
    expect([nav.kunden, nav.epoch]).toEqual([{ kind: 'list' }, epoch + 1]);
    nav.go('heute');
    const at = nav.epoch;
    nav.go('heute');
    expect(nav.epoch).toBe(at);
  });

  it('opens the day review from the query and closes the window through the guard', async () => {
    expect(new MainNavStore('?page=heute&section=review').reviewOpen).toBe(true);
    const nav = new MainNavStore('');
    expect(nav.page).toBe('heute');
    nav.request({ kind: 'close' });
    expect(appCommands.closeMainWindow).toHaveBeenCalledWith(true);
  });

  it('reads and writes catalog sections', () => {
    expect(parseCatalogSection('project-abc_1')).toEqual({ kind: 'project', id: 'abc_1' });
    expect(parseCatalogSection('project-a.b')).toBeNull();
    expect(parseCatalogSection('newproject-C1')).toEqual({ kind: 'newProject', clientId: 'C1' });
    expect(catalogSectionText({ kind: 'newClient' })).toBe('newclient');
    expect(catalogSectionText({ kind: 'client', id: 'X-1' })).toBe('client-X-1');
  });
});

describe('banners and the storage line', () => {
  const NOW = new Date(2026, 4, 12, 15, 0).getTime();
  const minutesAgo = (m: number) => new Date(NOW - m * 60_000).toISOString();
  const ago: [string | null, ReturnType<typeof agoBucket>][] = [
    [null, { key: 'main.banner.ago.never' }],
    ['garbage', { key: 'main.banner.ago.now' }],
    [minutesAgo(0.5), { key: 'main.banner.ago.now' }],
    [minutesAgo(59), { key: 'main.banner.ago.minutes', count: 59 }],
    [minutesAgo(90), { key: 'main.banner.ago.hours', count: 1 }],
    [minutesAgo(1440 + 5), { key: 'main.banner.ago.days', count: 1, counted: true }],
    [minutesAgo(1440 * 3 + 5), { key: 'main.banner.ago.days', count: 3, counted: true }],
  ];
  it.each(ago)('%s is %j', (iso, bucket) => expect(agoBucket(iso, NOW)).toEqual(bucket));

  it('tells a backup today from an earlier one', () => {
    expect(backupDay(new Date(2026, 4, 12, 9, 5).toISOString(), NOW)).toBe('today');
    expect(backupDay(new Date(2026, 4, 11, 23, 0).toISOString(), NOW)).toBe('earlier');
    expect(backupDay(null, NOW)).toBeNull();
  });

  it('orders the banners and places each on its page', () => {
    const snapshot = {
      suite: { zuruzInstalled: true, zuruzSyncFailedAt: minutesAgo(90), agentHooksBroken: ['codex'], ririInstalled: false },
      settings: { backup: { folder: '/mnt/usb' } },
      backup: { folderReachable: false },
      shell: { updateAvailable: '2.4.0' },
    } as unknown as AppSnapshot;
    expect(bannerIssues(snapshot).map((b) => [b.id, b.page, b.tone])).toEqual([
      ['zuruzSync', 'berichte', 'warn'],
      ['backupFolder', 'einstellungen', 'warn'],
      ['agentHook', 'heute', 'warn'],
      ['update', 'heute', 'info'],
    ]);
  });
});

describe('Today figures', () => {
  const day = new Date(2026, 4, 12).getTime();
  const iso = (h: number, m = 0) => new Date(day + h * 3_600_000 + m * 60_000).toISOString();
  const block = (entryId: string, start: string, end: string, running = false, unassigned = false) => ({
    entryId, start, end, running, unassigned, lane: 0,
  });
  const timeline = (blocks: ReturnType<typeof block>[]) => ({ dayStart: iso(0), blocks }) as unknown as DayTimeline;

  it('finds half an hour in parallel for 09:00–10:00 and 09:30–11:00, none for touching entries', () => {
    const overlapping = timeline([block('a', iso(9), iso(10)), block('b', iso(9, 30), iso(11))]);
    expect(parallelMinutes(overlapping, day)).toBe(30);
    expect([...parallelIds(overlapping, day)].sort()).toEqual(['a', 'b']);
    const touching = timeline([block('a', iso(9), iso(10)), block('b', iso(10), iso(11))]);
    expect([parallelMinutes(touching, day), parallelIds(touching, day).size]).toEqual([0, 0]);
    // An entry stopped as it started spans no time, so nothing ran beside it.
    const instant = timeline([block('a', iso(9), iso(10)), block('b', iso(9, 30), iso(9, 30))]);
    expect([parallelMinutes(instant, day), parallelIds(instant, day).size]).toEqual([0, 0]);
  });

  it('counts a running entry up to now', () => {
    const running = timeline([block('a', iso(9), iso(9), true), block('b', iso(9, 30), iso(10))]);
    expect(parallelMinutes(running, day + 12 * 3_600_000)).toBe(30);
  });

  it("reads the same blocks in a timeline of another day by that day's start", () => {
    // Two entries from the day's start, taken for ones begun before it: none of today's total.
    const blocks = [block('y1', iso(0), iso(2)), block('y2', iso(0), iso(2))];
    expect(parallelMinutes(timeline(blocks), Date.parse(iso(4)))).toBe(0);
    // The same records in a timeline whose day began an hour earlier: both were begun on that day.
    const earlier = { dayStart: new Date(day - 3_600_000).toISOString(), blocks: [...blocks] };
    expect(parallelMinutes(earlier as unknown as DayTimeline, Date.parse(iso(4)))).toBe(120);
  });

  // The parallel part is of today's total: it leaves out time when only entries the total does not
  // count ran at once, those without a project and those begun before the day.
  it.each([
    ['two meetings without a project', [block('m1', iso(9), iso(10), false, true), block('m2', iso(9), iso(10), false, true)], 0],
    ['a meeting without a project beside an entry', [block('m1', iso(9), iso(10), false, true), block('a', iso(9, 30), iso(11))], 30],
    ['two timers begun yesterday', [block('y1', iso(0), iso(2), true), block('y2', iso(0), iso(2), true)], 0],
    ['a timer begun yesterday beside an entry of today', [block('y1', iso(0), iso(2), true), block('a', iso(1), iso(3))], 60],
    ['both kinds left out, then an entry joining them', [
      block('m1', iso(0), iso(4), false, true), block('y1', iso(0), iso(4), true), block('a', iso(3, 30), iso(5)),
    ], 30],
  ])('counts in parallel %s', (_, blocks, minutes) => {
    expect(parallelMinutes(timeline(blocks), Date.parse(iso(2)))).toBe(minutes);
  });

  // A timer started before midnight (its block from the day's start, as of 01:00), an entry it
  // grows over, and one that starts later: the marks move only when the clock passes a start.
  const crowded = timeline([
    block('timer', iso(0), iso(1), true),
    block('inside', iso(2), iso(3)),
    block('later', iso(10), iso(11)),
  ]);
  it.each([
    ['before the timer started (a clock set back)', iso(-1), []],
    ['while it runs alone', iso(1, 30), []],
    ['past the entry inside it', iso(2, 30), ['inside', 'timer']],
    ['just before the later entry starts', iso(9, 59), ['inside', 'timer']],
    ['once it reached the later entry', iso(10, 1), ['inside', 'later', 'timer']],
    ['after every start', iso(23), ['inside', 'later', 'timer']],
  ])('takes the parallel marks %s at the clock that stands for now', (_, at, ids) => {
    const now = Date.parse(at);
    const starts = runningDayStarts(crowded);
    expect([...parallelIds(crowded, now)].sort()).toEqual(ids);
    expect([...parallelIds(crowded, parallelClock(starts, now))].sort()).toEqual(ids);
    // Every second up to the next start stands for the same instant.
    expect(parallelClock(starts, now + 1000)).toBe(parallelClock(starts, now));
  });

  it('takes the marks of a day where nothing runs at one clock', () => {
    const finished = timeline([block('a', iso(9), iso(10)), block('b', iso(9, 30), iso(11))]);
    expect(runningDayStarts(finished)).toBeNull();
    expect(parallelClock(null, day)).toBe(parallelClock(null, day + 3_600_000));
  });

  it("reads a timeline's blocks once, however often the clock asks for its parallel part", () => {
    let reads = 0;
    const counted = block('a', iso(9), iso(10));
    Object.defineProperty(counted, 'start', { enumerable: true, get: () => (reads += 1, iso(9)) });
    const tl = timeline([counted, block('run', iso(9, 30), iso(9, 30), true)]);
    const minutes = [iso(9, 40), iso(9, 50), iso(11)].map((now) => parallelMinutes(tl, Date.parse(now)));
    expect(minutes).toEqual([10, 20, 30]);
    expect(reads).toBe(1);
  });

  it('shows a timer started 27 hours ago as 27:00:00', () => {
    expect(formatElapsed(27 * 3600)).toBe('27:00:00');
    expect(formatElapsed(61.9)).toBe('00:01:01');
  });

  // A clock moved back gives a negative span; it reads as nothing tracked, never as a minus.
  it.each([
    [0, '0:00', '00:00'],
    [59, '0:00', '00:00'],
    [3599, '0:59', '00:59'],
    [100 * 3600, '100:00', '100:00'],
    [10_000 * 3600 + 59 * 60 + 59, '10000:59', '10000:59'],
    [-90, '0:00', '00:00'],
  ])('writes %d seconds as %s and, in whole minutes, as %s', (seconds, duration, clock) => {
    expect(formatDuration(seconds)).toBe(duration);
    expect(formatClock(seconds / 60)).toBe(clock);
  });

  const catalog: Catalog = {
    clients: [
      { id: 'C1', name: 'Acme', isActive: true },
      { id: 'RURE-INTERNAL', name: 'Internal', isActive: true },
      { id: 'CX', name: 'Gone', isActive: false },
    ],
    projects: [
      { id: 'P1', clientId: 'C1', name: 'Site', isActive: true },
      { id: 'OLD', clientId: 'C1', name: 'Old', isActive: false },
      { id: 'GEN', clientId: 'RURE-INTERNAL', name: 'General', isActive: true },
      { id: 'PX', clientId: 'CX', name: 'Shop', isActive: true },
    ],
  } as unknown as Catalog;

  it('derives the first-step facts', () => {
    const fresh = { recentProjectIds: [], timers: [], timeline: { blocks: [] } } as unknown as AppSnapshot;
    expect(dayFacts({ clients: [], projects: [] }, fresh, 0)).toEqual({ client: false, project: false, timer: false, internal: false });
    const internalOnly = { ...fresh, recentProjectIds: ['GEN'] } as AppSnapshot;
    const onlyInternal = { clients: [catalog.clients[1]], projects: [catalog.projects[2]] };
    expect(dayFacts(onlyInternal, internalOnly, 0)).toEqual({ client: false, project: false, timer: true, internal: true });
    // A recent id in other letter case, as another suite app wrote it, names the same project.
    expect(dayFacts(onlyInternal, { ...fresh, recentProjectIds: ['gen'] } as AppSnapshot, 0).internal).toBe(true);
    expect(dayFacts(catalog, fresh, 5)).toEqual({ client: true, project: true, timer: true, internal: false });
    // A finished entry on today's timeline, or a timer running on the internal client, is tracked time.
    const tracked = { ...fresh, timeline: { blocks: [{ entryId: 'e1' }] } } as unknown as AppSnapshot;
    expect(dayFacts(catalog, tracked, 0).timer).toBe(true);
    const runningInternal = { ...fresh, timers: [{ entryId: 'e2', clientId: 'rure-internal' }] } as unknown as AppSnapshot;
    expect(dayFacts(onlyInternal, runningInternal, 0)).toEqual({ client: false, project: false, timer: true, internal: true });
  });

  const defaults: [string, string, string | null, string[], string | null, string][] = [
    ['keeps an active choice', 'GEN', 'P1', [], null, 'GEN'],
    ['replaces an archived choice by the suggestion', 'OLD', 'P1', [], null, 'P1'],
    ['takes the first recent project', '', null, ['GEN', 'P1'], 'P1', 'GEN'],
    ["takes a recent id in other letter case in the catalog's spelling", '', null, ['p1'], null, 'P1'],
    ['takes the only ordinary project', '', null, [], 'P1', 'P1'],
    ['leaves it empty for an unknown project', '', 'GONE', [], null, ''],
    // Archived in another window while the page was open: the start row must not offer what Start refuses.
    ['replaces a choice whose client was archived by the suggestion', 'PX', 'P1', [], null, 'P1'],
    ['leaves it empty for an archived first recent project', '', null, ['OLD', 'P1'], null, ''],
    ['leaves it empty for a first recent project of an archived client', '', null, ['PX', 'P1'], null, ''],
  ];
  it.each(defaults)('the start row %s', (_name, chosen, suggestion, recent, only, expected) => {
    expect(defaultProject(chosen, catalog, suggestion, recent, only)).toBe(expected);
  });
});

// The first steps are numbered and say which one is done, next or open; the next one's action is
// the primary button, and a done step shows that it is done in place of its action.
describe('first steps on the Today page', () => {
  afterEach(() => cleanUpMounted());

  // On the right of each step: its action button, primary or secondary, or "✓ Done".
  it.each<[string, Partial<DayFacts>, string, string[], string[], string[]]>([
    ['a fresh store', {}, '0 of 3', ['1', '2', '3'], ['Next', 'Open', 'Open'], ['primary', 'secondary', 'secondary']],
    ['a client only', { client: true }, '1 of 3', ['✓', '2', '3'], ['Done', 'Next', 'Open'], ['✓ Done', 'primary', 'secondary']],
    ['a client and a project', { client: true, project: true }, '2 of 3', ['✓', '✓', '3'], ['Done', 'Done', 'Next'], ['✓ Done', '✓ Done', 'primary']],
  ])('with %s', (_name, given, progress, badges, states, ends) => {
    const facts: DayFacts = { client: false, project: false, timer: false, internal: false, ...given };
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(FirstSteps, { target, props: { facts, onaddclient() {}, onaddproject() {}, onstartrow() {} } });
    flushSync();
    const rows = [...target.querySelectorAll<HTMLElement>('[data-step]')];
    expect(rows.map((r) => r.dataset.step)).toEqual(['client', 'project', 'timer']);
    expect(target.textContent).toContain(progress);
    expect(rows.map((r) => r.querySelector('.badge')?.textContent)).toEqual(badges);
    expect(rows.map((r) => r.querySelector('.state')?.textContent)).toEqual(states);
    const end = (row: HTMLElement) => {
      const button = row.querySelector('button');
      if (!button) return row.querySelector('.ok')?.textContent;
      return button.classList.contains('zv-btn-primary') ? 'primary' : 'secondary';
    };
    expect(rows.map(end)).toEqual(ends);
  });

  it('says the catalog could not be read in place of the first steps while it never was, and shows them once read on Try again', async () => {
    catalogCache.value = null;
    vi.spyOn(appCommands, 'getCatalog').mockRejectedValue(new Error('database is locked'));
    vi.spyOn(appCommands, 'getDayTimeline').mockReturnValue(new Promise(() => {}));
    appStore.snapshot = {
      revision: 1, dataRevision: 41, timers: [], recentProjectIds: [], timeline: null, settings: { language: 'en' }, panel: { clients: [] },
    } as unknown as AppSnapshot;
    try {
      const target = document.body.appendChild(document.createElement('div'));
      mountForTest(TodayPage, { target });
      await settleUi();
      expect(target.querySelector('[role="alert"]')?.textContent).toBe("Couldn't load data.");
      expect(target.querySelector('[data-step="client"]')).toBeNull();

      vi.mocked(appCommands.getCatalog).mockResolvedValue({ clients: [], projects: [] } as unknown as Catalog);
      [...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Try again')!.click();
      await settleUi();
      expect(target.querySelector('[role="alert"]')).toBeNull();
      expect(target.querySelector('[data-step="client"]')).not.toBeNull();
    } finally {
      catalogCache.failed = false;
      appStore.snapshot = null;
    }
  });

  // The internal client leads the panel's list once time was tracked there, but the project sheet
  // offers no internal client (it would take the first client by name instead): the step asks for
  // the first of the user's own clients in the panel's order, here the one worked for last.
  it('"Add project" opens the project sheet for the first own client of the panel\'s list', async () => {
    showCatalog({
      clients: [
        { id: 'RURE-INTERNAL', name: 'Internal', isActive: true },
        { id: 'C0', name: 'Acme', isActive: true },
        { id: 'C1', name: 'Zephyr', isActive: true },
      ],
      projects: [{ id: 'GEN', clientId: 'RURE-INTERNAL', name: 'General', isActive: true }],
    } as unknown as Catalog);
    vi.spyOn(appCommands, 'getDayTimeline').mockReturnValue(new Promise(() => {}));
    appStore.snapshot = {
      revision: 1, dataRevision: 1, timers: [], recentProjectIds: ['GEN'], timeline: null, settings: { language: 'en' },
      panel: { clients: [{ id: 'RURE-INTERNAL', name: 'Internal' }, { id: 'C1', name: 'Zephyr' }, { id: 'C0', name: 'Acme' }] },
    } as unknown as AppSnapshot;
    try {
      mountForTest(TodayPage, { target: document.body.appendChild(document.createElement('div')) });
      await settleUi();
      document.querySelector<HTMLButtonElement>('[data-step="project"] button')!.click();
      expect([catalogCreate.projectOpen, catalogCreate.clientId]).toEqual([true, 'C1']);
    } finally {
      catalogCreate.projectOpen = false;
      appStore.snapshot = null;
    }
  });

  // The start is answered before the snapshot shows its timer: a double-click's second click would
  // start the internal project again, in place of the timer just started.
  it('a double-click on "start without a client" starts one timer', async () => {
    showCatalog({ clients: [], projects: [] } as unknown as Catalog);
    vi.spyOn(appCommands, 'ensureInternalProject').mockResolvedValue({ id: 'GEN', name: 'General' } as never);
    const start = vi.spyOn(appCommands, 'startTimer').mockResolvedValue(undefined as never);
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(FirstSteps, { target, props: { facts: { client: false, project: false, timer: false, internal: false }, onaddclient() {}, onaddproject() {}, onstartrow() {} } });
    flushSync();
    const link = [...target.querySelectorAll<HTMLButtonElement>('button.link')].find((b) => b.textContent === 'start without a client')!;
    for (const detail of [1, 2]) {
      link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }));
      await settleUi();
    }
    expect(start.mock.calls.map(([request]) => request.projectId)).toEqual(['GEN']);
  });

  // With internal time tracked the start row is there already, offering the internal project; the
  // project made from the step is answered before the catalog holds it.
  it('makes the project created from "Add project" the start row\'s project', async () => {
    const internal = { id: 'RURE-INTERNAL', name: 'Internal', isActive: true };
    const acme = { id: 'C1', name: 'Acme', isActive: true };
    const general = { id: 'GEN', clientId: 'RURE-INTERNAL', name: 'General', isActive: true };
    const before = { clients: [internal, acme], projects: [general] } as unknown as Catalog;
    showCatalog(before);
    let served = before;
    vi.spyOn(appCommands, 'getCatalog').mockImplementation(async () => served);
    vi.spyOn(appCommands, 'getDayTimeline').mockReturnValue(new Promise(() => {}));
    const snapshot = (dataRevision: number) =>
      (appStore.snapshot = {
        revision: dataRevision, dataRevision, timers: [], recentProjectIds: ['GEN'], timeline: null, settings: { language: 'en' },
        panel: { clients: [{ id: 'RURE-INTERNAL', name: 'Internal' }, { id: 'C1', name: 'Acme' }] },
      } as unknown as AppSnapshot);
    snapshot(1);
    try {
      mountForTest(TodayPage, { target: document.body.appendChild(document.createElement('div')) });
      await settleUi();
      const picker = () => document.querySelector('form[aria-label="Start a timer"] [aria-haspopup="listbox"]')?.textContent;
      expect(picker()).toContain('General');
      document.querySelector<HTMLButtonElement>('[data-step="project"] button')!.click();
      served = { clients: [internal, acme], projects: [general, { id: 'P2', clientId: 'C1', name: 'Launch', isActive: true }] } as unknown as Catalog;
      catalogCache.written();
      catalogCreate.projectOpen = false;
      catalogCreate.onProject!('P2', 'C1');
      await settleUi();
      snapshot(2);
      await settleUi();
      expect(picker()).toContain('Acme · Launch');
    } finally {
      catalogCreate.projectOpen = false;
      appStore.snapshot = null;
    }
  });
});

// Which parts the Today page shows for the catalog and the day's snapshot.
describe('the parts of the Today page', () => {
  const internal = { id: 'RURE-INTERNAL', name: 'Internal', isActive: true };
  const general = { id: 'GEN', clientId: 'RURE-INTERNAL', name: 'General', isActive: true };
  const acme = { id: 'C1', name: 'Acme', isActive: true };
  const archived = { id: 'P1', clientId: 'C1', name: 'Site', isActive: false };
  const at = (h: number) => new Date(2026, 4, 14, h).toISOString();
  const finished = (entryId: string, from: number, to: number) => ({ entryId, start: at(from), end: at(to), lane: 0, running: false, projectId: 'P1' });
  const timelineOf = (blocks: object[]) =>
    ({ dayOffset: 0, dayStart: at(0), window: { start: at(8), end: at(18) }, hourTicks: [], laneCount: 1, gaps: [], segments: [], blocks });
  const riri = (id: string, origin = 'riri') => ({ id, origin });
  const mountToday = async (catalog: object, snapshot: object) => {
    resetTextsForTests('en');
    showCatalog(catalog as Catalog);
    vi.spyOn(appCommands, 'getDayTimeline').mockReturnValue(new Promise(() => {}));
    appStore.snapshot = {
      revision: 1, dataRevision: 1, timers: [], recentProjectIds: [], settings: { language: 'en' }, currencyCode: 'EUR',
      timeline: timelineOf([]),
      ...snapshot,
    } as unknown as AppSnapshot;
    mountForTest(TodayPage, { target: document.body.appendChild(document.createElement('div')) });
    await settleUi();
  };
  afterEach(() => {
    cleanUpMounted();
    appStore.snapshot = null;
  });

  // Shown: first steps, the internal hint, the start row, the day section, the riri card's text.
  type Parts = [boolean, boolean, boolean, boolean, string | null];
  const shownParts = (): Parts => [
    document.querySelector('[data-step]') !== null,
    document.body.textContent!.includes(uiText('main.internal.hint')),
    document.querySelector('form[aria-label="Start a timer"]') !== null,
    document.querySelector('#day-heading') !== null,
    document.querySelector('.riri-card')?.textContent?.trim().replace(/\s+/g, ' ') ?? null,
  ];
  it.each<[string, object, object, Parts]>([
    ['a fresh store', { clients: [], projects: [] }, {}, [true, false, false, false, null]],
    ['only internal time', { clients: [internal], projects: [general] }, { recentProjectIds: ['GEN'] }, [false, true, true, true, null]],
    ['only internal time, the hint hidden', { clients: [internal], projects: [general] }, { recentProjectIds: ['GEN'], internalHintDismissed: true }, [false, false, true, true, null]],
    ["time on a project archived since", { clients: [acme], projects: [archived] }, { timeline: timelineOf([finished('e1', 9, 10)]) }, [true, false, false, true, null]],
    ['two riri meetings waiting', { clients: [internal], projects: [general] },
      { recentProjectIds: ['GEN'], internalHintDismissed: true, suite: { ririInstalled: true }, unassigned: [riri('m1'), riri('t1', 'timer'), riri('m2')] },
      [false, false, true, true, '2 meetings from riri wait for a project Assign ›']],
    ['riri meetings while riri is not installed', { clients: [internal], projects: [general] },
      { recentProjectIds: ['GEN'], internalHintDismissed: true, unassigned: [riri('m1')] }, [false, false, true, true, null]],
  ])('with %s', async (_name, catalog, snapshot, parts) => {
    await mountToday(catalog, snapshot);
    expect(shownParts()).toEqual(parts);
  });

  it("heads the day with its total and earnings in today's currency, and no parallel part for touching entries", async () => {
    await mountToday({ clients: [acme], projects: [{ ...archived, isActive: true }] }, {
      today: { baseMinutes: 120, baseEarnings: 150, currencyCode: 'USD', running: [] },
      timeline: timelineOf([finished('a', 9, 10), finished('b', 10, 11)]),
    });
    const subtitle = document.querySelector('.sub')!.textContent!;
    expect(subtitle).toContain(uiText('main.heute.earned', formatMoney(150, 'USD')));
    expect(subtitle).toContain(uiText('main.heute.tracked', formatDuration(7200)));
    expect(subtitle).not.toContain(uiText('main.heute.parallel', formatDuration(0)));
  });
});

// Two gaps of today's strip (`gapDay`), each proposal held until the test answers it.
describe('a gap of the Today page clicked to add time', () => {
  afterEach(() => {
    cleanUpMounted();
    appStore.snapshot = null;
    newEntry.open = false;
    newEntry.initial = null;
    vi.restoreAllMocks();
  });

  it('opens the entry for the gap clicked last when the one clicked before answers after it', async () => {
    resetTextsForTests('en');
    appStore.snapshot = { revision: 1, dataRevision: 1, timers: [], settings: {}, timeline: gapDay.timeline() } as unknown as AppSnapshot;
    const answers = holdBackfills();
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(DaySection, { target });
    flushSync();
    await expectTheGapClickedLastOpens(target, answers);
  });

  it.each<[string, () => Promise<unknown>, object | null]>([
    ['prefilled with the proposal', async () => ({
      start: gapDay.at(9), end: gapDay.at(10), description: 'Write report', suggestedClientId: 'C1', suggestedProjectId: 'P1',
    }), { clientId: 'C1', projectId: 'P1', description: 'Write report', notes: '', billable: false, start: new Date(gapDay.at(9)), end: new Date(gapDay.at(10)) }],
    ['empty when the proposal fails', () => Promise.reject(new Error('database is locked')), null],
  ])('opens the entry for a gap %s', async (_name, answer, initial) => {
    resetTextsForTests('en');
    appStore.snapshot = { revision: 1, dataRevision: 1, timers: [], settings: {}, timeline: gapDay.timeline() } as unknown as AppSnapshot;
    const asked = vi.spyOn(appCommands, 'prepareBackfill').mockImplementation(answer as never);
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(DaySection, { target });
    flushSync();
    clickStrip(target, gapDay.x(9));
    await settleUi();
    expect(asked.mock.calls).toEqual([[gapDay.at(9), gapDay.at(10)]]);
    expect([newEntry.open, newEntry.initial]).toEqual([true, initial]);
  });
});

// The day's card lists the finished entries from the day's first start, each overlapping one marked
// parallel; the running entry is only in the strip, and one deleted with its undo still offered is in
// neither.
describe("the day's entries on the Today page", () => {
  const at = (h: number, m = 0) => `2026-05-14T${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}:00Z`;
  const block = (entryId: string, start: string, end: string, running = false) => ({
    entryId, start, end, lane: 0, unassigned: false, running, color: null, description: entryId, notes: null,
    clientName: 'Acme', projectName: 'Site', projectId: 'P1',
  });
  const day = (dayOffset: number, blocks: ReturnType<typeof block>[]) =>
    ({
      dayOffset, dayStart: at(0), dayEnd: '2026-05-15T00:00:00Z', isToday: dayOffset === 0, window: { start: at(8), end: at(18) },
      hourTicks: [], laneCount: 1, gaps: [], segments: [], trackedSeconds: 0, unassignedCount: 0, captureEnabled: false, blocks,
    }) as DayTimeline;
  const mountDay = (timeline: DayTimeline) => {
    resetTextsForTests('en');
    appStore.snapshot = { revision: 1, dataRevision: 1, timers: [], settings: {}, timeline } as unknown as AppSnapshot;
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(DaySection, { target });
    flushSync();
    return target;
  };
  const rowTexts = (target: HTMLElement) =>
    [...target.querySelectorAll<HTMLElement>('[data-entry-row]')].map((r) => [r.dataset.entryRow, r.textContent?.includes('· parallel')]);
  const heading = (target: HTMLElement) => target.querySelector('h2')?.textContent;
  const nextDay = (target: HTMLElement) => target.querySelector<HTMLButtonElement>('button[aria-label="Next day"]')!;
  afterEach(() => {
    cleanUpMounted();
    entryDeleter.hidden.clear();
    appStore.snapshot = null;
    vi.restoreAllMocks();
  });

  it('lists the finished entries by start, marks the overlapping ones, and leaves out the running and the deleted one', () => {
    entryDeleter.hidden.add('gone');
    const target = mountDay(day(0, [
      block('late', at(13), at(14)),
      block('gone', at(15), at(16)),
      block('run', at(16), at(16), true),
      block('over', at(9, 30), at(11)),
      block('early', at(9), at(10)),
    ]));
    expect(rowTexts(target)).toEqual([['early', true], ['over', true], ['late', false]]);
    const drawn = [...target.querySelectorAll<HTMLElement>('.band [data-entry-id]')].map((b) => b.dataset.entryId).sort();
    expect(drawn).toEqual(['early', 'late', 'over', 'run']);
  });

  it('names today and yesterday, says which day is empty, and goes no further than today', async () => {
    const asked = vi.spyOn(appCommands, 'getDayTimeline').mockImplementation(async (offset: number) => day(offset, []));
    const target = mountDay(day(0, [block('run', at(16), at(16), true)]));
    // The heading, the empty text, whether Next day is off, and whether the strip draws the now line.
    const shown = () => [heading(target), target.querySelector('.card .empty')?.textContent, nextDay(target).disabled, Boolean(target.querySelector('.band .now'))];
    expect(shown()).toEqual(['Timeline · Today', 'Nothing finished today yet.', true, true]);
    target.querySelector<HTMLButtonElement>('button[aria-label="Previous day"]')!.click();
    await settleUi();
    expect(asked.mock.calls).toEqual([[-1]]);
    expect(shown()).toEqual(['Timeline · Yesterday', 'Nothing tracked on this day.', false, false]);
    nextDay(target).click();
    await settleUi();
    expect(shown()).toEqual(['Timeline · Today', 'Nothing finished today yet.', true, true]);
    expect(target.querySelectorAll('.band [data-entry-id="run"]')).toHaveLength(1);
  });
});

// Yesterday is asked for, an entry changes and it is asked for again before the first answer: what
// the second question gets is shown, whatever the first one gets after it.
describe('an earlier day on the Today page', () => {
  const at = (h: number) => `2026-05-13T${String(h).padStart(2, '0')}:00:00Z`;
  const yesterday = (...ids: string[]) =>
    ({
      dayOffset: -1, dayStart: at(0), dayEnd: '2026-05-14T00:00:00Z', isToday: false, window: { start: at(8), end: at(18) },
      hourTicks: [], laneCount: 1, gaps: [], segments: [], trackedSeconds: ids.length * 3600, unassignedCount: 0, captureEnabled: false,
      blocks: ids.map((entryId, i) => ({
        entryId, start: at(9 + i), end: at(10 + i), lane: 0, unassigned: false, running: false, color: null,
        description: entryId, notes: null, clientName: 'Acme', projectName: 'Site', projectId: 'P1',
      })),
    }) as DayTimeline;
  type Pending = { resolve: (tl: DayTimeline) => void; reject: (error: unknown) => void };
  // The section mounted with every day it asks for held until the test answers it, and yesterday
  // asked for once.
  const mountOnYesterday = () => {
    resetTextsForTests('en');
    appStore.snapshot = { revision: 1, dataRevision: 1, timeline: null } as unknown as AppSnapshot;
    const asked: Pending[] = [];
    vi.spyOn(appCommands, 'getDayTimeline').mockImplementation(() => new Promise((resolve, reject) => asked.push({ resolve, reject })));
    const target = document.body.appendChild(document.createElement('div'));
    mountForTest(DaySection, { target });
    flushSync();
    const previous = () => target.querySelector<HTMLButtonElement>('button[aria-label="Previous day"]')!.click();
    previous();
    flushSync();
    return { asked, target, previous };
  };
  afterEach(() => {
    cleanUpMounted();
    appStore.snapshot = null;
    vi.restoreAllMocks();
  });

  it.each<[string, (first: Pending, second: Pending) => void, string[], string | undefined]>([
    ['the first answers last', (a, b) => (b.resolve(yesterday('standup')), a.resolve(yesterday('review', 'standup'))), ['standup'], undefined],
    ['the first fails last', (a, b) => (b.resolve(yesterday('standup')), a.reject('database is locked')), ['standup'], undefined],
    ['the second fails', (a, b) => (a.resolve(yesterday('review', 'standup')), b.reject('database is locked')), [], "Couldn't load data."],
  ])('%s', async (_name, answer, rows, state) => {
    const { asked, target } = mountOnYesterday();
    appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
    flushSync();
    expect(asked).toHaveLength(2);
    answer(asked[0], asked[1]);
    await settleUi();
    expect([...target.querySelectorAll<HTMLElement>('[data-entry-row]')].map((r) => r.dataset.entryRow)).toEqual(rows);
    expect(target.querySelector('.card > .meta')?.textContent).toBe(state);
  });

  // The day read before the change may hold an entry deleted by it: shown on, it would look current.
  it('says it could not load the day again after a change, not the day as it was read before', async () => {
    const { asked, target } = mountOnYesterday();
    asked[0].resolve(yesterday('review', 'standup'));
    await settleUi();
    const rows = () => [...target.querySelectorAll<HTMLElement>('[data-entry-row]')].map((r) => r.dataset.entryRow);
    expect(rows()).toEqual(['review', 'standup']);
    appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
    flushSync();
    // Asked for again, the day read before stays until the answer.
    expect(rows()).toEqual(['review', 'standup']);
    asked[1].reject('database is locked');
    await settleUi();
    expect(rows()).toEqual([]);
    expect(target.querySelector('.card > .meta')?.textContent).toBe("Couldn't load data.");
  });

  // Yesterday is asked for at 23:59:30. At midnight "yesterday" is the day that just ended and the
  // strip loaded before is the day before it; after going back to today and a change there, the
  // answer to the first question is no answer for yesterday as it is now.
  it.each<[string, (target: HTMLElement, asked: Pending[], previous: () => void) => Promise<void>]>([
    ['when midnight passes while it shows', async (_target, asked) => {
      asked[0].resolve(yesterday('review', 'standup'));
      await settleUi();
      appStore.now += 60_000;
      flushSync();
    }],
    ['after going back to today and a change there', async (target, asked, previous) => {
      target.querySelector<HTMLButtonElement>('button[aria-label="Next day"]')!.click();
      flushSync();
      appStore.snapshot = { ...appStore.snapshot!, revision: 2, dataRevision: 2 };
      flushSync();
      asked[0].resolve(yesterday('review', 'standup'));
      await settleUi();
      previous();
      flushSync();
    }],
  ])('asks for the day again %s and shows no rows until it answers', async (_name, step) => {
    const before = appStore.now;
    try {
      appStore.now = new Date(2026, 4, 14, 23, 59, 30).getTime();
      const { asked, target, previous } = mountOnYesterday();
      await step(target, asked, previous);
      expect(asked).toHaveLength(2);
      expect(target.querySelectorAll('[data-entry-row]')).toHaveLength(0);
    } finally {
      appStore.now = before;
    }
  });
});

// A link to a new client or project (rure://…), or the palette's "Create project", met with unsaved
// edits opens its sheet only once the way to the clients page is taken.
describe('a new client or project asked for with unsaved edits', () => {
  afterEach(() => {
    cleanUpMounted();
    catalogCreate.clientOpen = false;
    catalogCreate.projectOpen = false;
    mainNav.dirty = false;
    mainNav.apply({ kind: 'page', page: 'heute' });
  });

  // The program keeps the last flag a page reported; a page loaded again after its web process
  // ended holds no draft, so it says so before anything else, or closing and updates stay held.
  it('reports a page that starts without a draft as clean', async () => {
    mountForTest(MainWindow, { target: document.body.appendChild(document.createElement('div')) });
    await vi.waitFor(() => expect(listeners.get('main://navigate')?.length).toBe(1));
    expect(vi.mocked(appCommands.mainSetDirty).mock.calls).toEqual([[false]]);
  });

  it.each([
    ['newclient', 'Cancel', null, 'eintraege', [false, false]],
    ['newclient', 'Discard', 'alternative', 'kunden', [true, false]],
    ['newproject-C1', 'Cancel', null, 'eintraege', [false, false]],
    ['newproject-C1', 'Discard', 'alternative', 'kunden', [false, true]],
  ] as const)('the link to %s after %s', async (section, _n, answer, page, open) => {
    mainNav.apply({ kind: 'page', page: 'eintraege' });
    mountForTest(MainWindow, { target: document.body.appendChild(document.createElement('div')) });
    await vi.waitFor(() => expect(listeners.get('main://navigate')?.length).toBe(1));
    mainNav.dirty = true;
    emit('main://navigate', { page: 'kunden', pane: null, section });
    await settleUi();
    expect(choicePrompt.current?.title).toBe('Unsaved changes');
    choicePrompt.current!.resolve(answer);
    await settleUi();
    expect([mainNav.page, [catalogCreate.clientOpen, catalogCreate.projectOpen]]).toEqual([page, open]);
  });

  it.each([
    ['Cancel', null, 'eintraege', false],
    ['Discard', 'alternative', 'kunden', true],
  ] as const)('the palette\'s "Create project" after %s', async (_n, answer, page, open) => {
    mainNav.apply({ kind: 'page', page: 'eintraege' });
    mountForTest(MainPalette, { target: document.body.appendChild(document.createElement('div')), props: { os: 'linux' } });
    paletteState.open = true;
    await settleUi();
    mainNav.dirty = true;
    const input = document.querySelector<HTMLInputElement>('#main-palette input')!;
    input.value = 'Harbour Labs';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const create = await vi.waitFor(() => {
      const row = [...document.querySelectorAll<HTMLElement>('#main-palette [role="option"]')].find((o) => o.textContent?.includes('Create project'));
      expect(row).toBeDefined();
      return row!;
    });
    create.click();
    await settleUi();
    choicePrompt.current!.resolve(answer);
    await settleUi();
    expect([mainNav.page, catalogCreate.projectOpen]).toEqual([page, open]);
    paletteState.open = false;
  });
});

// What the program tells an open window: the page to show (the tray, a link, a nudge), and a close
// of the window (its close button) while the view holds unsaved edits.
describe("the program's navigations and closes of an open window", () => {
  const mountWindow = async () => {
    mountForTest(MainWindow, { target: document.body.appendChild(document.createElement('div')) });
    await vi.waitFor(() => {
      expect(listeners.get('main://navigate')?.length).toBe(1);
      expect(listeners.get('main://close-requested')?.length).toBe(1);
    });
  };
  afterEach(() => {
    cleanUpMounted();
    paletteState.open = false;
    mainNav.saveHandler = null;
    mainNav.dirty = false;
    mainNav.apply({ kind: 'page', page: 'heute' });
  });

  it.each([
    ['the palette over the page shown', { page: 'berichte', pane: null, section: 'palette' }, ['eintraege', 'general', false, true]],
    ["today's day review", { page: 'heute', pane: null, section: 'review' }, ['heute', 'general', true, false]],
    ['a settings pane', { page: 'einstellungen', pane: 'backup', section: null }, ['einstellungen', 'backup', false, false]],
    ['a client', { page: 'kunden', pane: null, section: 'client-C1' }, ['kunden', 'general', false, false, { kind: 'client', id: 'C1' }]],
    ['the clients list for a section naming nothing', { page: 'kunden', pane: null, section: 'client-a.b' }, ['kunden', 'general', false, false, { kind: 'list' }]],
    ['another page', { page: 'berichte', pane: null, section: null }, ['berichte', 'general', false, false]],
    ['nothing for a page it does not know', { page: 'kalender', pane: null, section: null }, ['eintraege', 'general', false, false]],
  ] as const)('shows %s', async (_name, navigation, [page, pane, review, palette, kunden]) => {
    mainNav.apply({ kind: 'page', page: 'eintraege' });
    mainNav.pane = 'general';
    await mountWindow();
    emit('main://navigate', navigation);
    await settleUi();
    expect([mainNav.page, mainNav.pane, mainNav.reviewOpen, paletteState.open]).toEqual([page, pane, review, palette]);
    if (kunden) {
      expect(mainNav.kunden).toEqual(kunden);
    }
  });

  it.each([
    ['closes it after Discard', 'alternative', null, true, false],
    ['closes it once the edits are saved', 'confirm', true, true, false],
    ['keeps it and the edits after Cancel', null, null, false, true],
    ['keeps it and the edits when the save fails', 'confirm', false, false, true],
  ] as const)('asks about the edits first, and %s', async (_name, answer, saved, closed, dirtyAfter) => {
    mainNav.apply({ kind: 'page', page: 'eintraege' });
    await mountWindow();
    mainNav.dirty = true;
    if (saved !== null) mainNav.saveHandler = async () => saved;
    emit('main://close-requested', null);
    await settleUi();
    expect(choicePrompt.current?.title).toBe('Unsaved changes');
    expect(appCommands.closeMainWindow).not.toHaveBeenCalled();
    choicePrompt.current!.resolve(answer);
    await settleUi();
    expect(vi.mocked(appCommands.closeMainWindow).mock.calls).toEqual(closed ? [[true]] : []);
    expect([mainNav.page, mainNav.dirty]).toEqual(['eintraege', dirtyAfter]);
  });

  // Text typed into a dialog over the page (here the notes of a new entry) is unsaved input of the
  // window: the program is told, and its close asks before giving the text up.
  const typeIntoNewEntry = async () => {
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [], projects: [] });
    await mountWindow();
    newEntry.show();
    await settleUi();
    const notes = document.querySelector<HTMLTextAreaElement>('[role="dialog"] textarea')!;
    notes.value = 'Call with Acme';
    notes.dispatchEvent(new Event('input', { bubbles: true }));
    await settleUi();
    return notes;
  };
  it.each([
    ['closes it after "Discard changes"', true, [[true]]],
    ['keeps it and the text after "Keep editing"', false, []],
  ] as const)('asks about text typed into the add-time dialog, and %s', async (_name, discard, closes) => {
    const notes = await typeIntoNewEntry();
    expect(vi.mocked(appCommands.mainSetDirty).mock.calls.at(-1)).toEqual([true]);
    emit('main://close-requested', null);
    await settleUi();
    expect(feedbackState.confirm?.title).toBe('Unsaved changes');
    expect(appCommands.closeMainWindow).not.toHaveBeenCalled();
    if (discard) feedbackState.confirm!.onconfirm();
    else feedbackState.confirm!.oncancel();
    await settleUi();
    expect(vi.mocked(appCommands.closeMainWindow).mock.calls).toEqual(closes);
    expect([newEntry.open, notes.isConnected && notes.value]).toEqual([true, 'Call with Acme']);
    newEntry.open = false;
    await settleUi();
    expect(vi.mocked(appCommands.mainSetDirty).mock.calls.at(-1)).toEqual([false]);
  });

  it("asks about the page's own edits once the dialog's text is given up", async () => {
    mainNav.dirty = true;
    await typeIntoNewEntry();
    emit('main://close-requested', null);
    await settleUi();
    feedbackState.confirm!.onconfirm();
    await settleUi();
    expect(choicePrompt.current?.title).toBe('Unsaved changes');
    expect(appCommands.closeMainWindow).not.toHaveBeenCalled();
    choicePrompt.current!.resolve('alternative');
    await settleUi();
    expect(vi.mocked(appCommands.closeMainWindow).mock.calls).toEqual([[true]]);
    newEntry.open = false;
  });
});

// A stop is answered before the snapshot without its timer comes; then the next timer's Stop takes
// the stopped one's place, where a double-click's second click lands.
// A timer of the snapshot, started a minute ago.
const timer = (entryId: string, description: string) => ({
  entryId, startedAt: new Date(Date.now() - 60_000).toISOString(), description, projectId: `P-${entryId}`,
  projectName: 'Site', clientId: 'C1', clientName: 'Acme', clientColor: null, billable: false,
  isAgentSession: false, lastHeartbeat: null,
});

// Deploy runs since 27 hours and Call, without a description, since 61 seconds.
describe('the running timers on the Today page', () => {
  afterEach(() => {
    cleanUpMounted();
    appStore.snapshot = null;
  });

  it('heads them with their count, names and times each, and opens or stops the one clicked', async () => {
    const now = appStore.now;
    const since = (seconds: number) => new Date(now - seconds * 1000).toISOString();
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [], projects: [] } as unknown as Catalog);
    vi.spyOn(appCommands, 'getDayTimeline').mockReturnValue(new Promise(() => {}));
    vi.spyOn(appCommands, 'getEntry').mockReturnValue(new Promise(() => {}));
    const stop = vi.spyOn(appCommands, 'stopTimer').mockResolvedValue(undefined as never);
    const timers = [{ ...timer('E1', ' Deploy '), startedAt: since(27 * 3600) }, { ...timer('E2', ''), startedAt: since(61) }];
    appStore.snapshot = { revision: 1, dataRevision: 1, timers, settings: { language: 'en' }, timeline: null } as unknown as AppSnapshot;
    mountForTest(TodayPage, { target: document.body.appendChild(document.createElement('div')) });
    await settleUi();
    const rows = [...document.querySelectorAll<HTMLElement>('.timer-row')];
    expect(document.querySelector('#running-heading')?.textContent?.trim()).toBe('Running · 2');
    expect(rows.map((r) => [r.querySelector('.names .line-1')?.textContent, r.querySelector('[aria-label="Running timer"]')?.textContent])).toEqual([
      ['Deploy', '27:00:00'],
      ['Site', '00:01:01'],
    ]);
    rows[1].querySelector<HTMLButtonElement>('.timer-open')!.click();
    await settleUi();
    expect(rows.map((r) => r.classList.contains('current'))).toEqual([false, true]);
    expect(document.querySelector('aside.pane')).not.toBeNull();
    rows[1].querySelector<HTMLButtonElement>('button[aria-label^="Stop"]')!.click();
    await settleUi();
    expect(stop.mock.calls).toEqual([['E2']]);
  });

  it('names each by its title, client and project, a blank name as the unknown one', async () => {
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [], projects: [] } as unknown as Catalog);
    vi.spyOn(appCommands, 'getDayTimeline').mockReturnValue(new Promise(() => {}));
    const timers = [timer('E1', 'Deploy'), { ...timer('E2', ''), clientName: '  ', projectName: ' \t ' }];
    appStore.snapshot = { revision: 1, dataRevision: 1, timers, settings: { language: 'en' }, timeline: null } as unknown as AppSnapshot;
    mountForTest(TodayPage, { target: document.body.appendChild(document.createElement('div')) });
    await settleUi();
    expect([...document.querySelectorAll('.timer-row .names')].map((n) => [...n.children].map((c) => c.textContent))).toEqual([
      ['Deploy', 'Acme · Site'],
      ['Unknown project', 'Unknown Client · Unknown Project'],
    ]);
  });
});

describe("a double-click on a timer's Stop", () => {
  const running = (...timers: ReturnType<typeof timer>[]) => {
    appStore.snapshot = { revision: 1, dataRevision: 1, timers, settings: { language: 'en' }, timeline: null } as unknown as AppSnapshot;
  };
  const click = (el: Element, detail: number) =>
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }));
  afterEach(() => {
    cleanUpMounted();
    appStore.snapshot = null;
    timerList.expanded = false;
    mainNav.apply({ kind: 'page', page: 'heute' });
  });

  it.each([
    ['the Today page', () => mountForTest(TodayPage, { target: document.body.appendChild(document.createElement('div')) })],
    ["the sidebar's unfolded list", () => {
      // The sidebar shows the timers on the pages other than Today.
      mainNav.apply({ kind: 'page', page: 'eintraege' });
      timerList.expanded = true;
      mountForTest(MainSidebar, { target: document.body.appendChild(document.createElement('div')), props: { os: 'linux' } });
    }],
  ])('on %s stops that timer only', async (_where, mountView) => {
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [], projects: [] } as unknown as Catalog);
    vi.spyOn(appCommands, 'getDayTimeline').mockReturnValue(new Promise(() => {}));
    const stop = vi.spyOn(appCommands, 'stopTimer').mockResolvedValue(undefined as never);
    running(timer('E1', 'Review'), timer('E2', 'Call'));
    mountView();
    await settleUi();
    const firstStop = () => document.querySelector<HTMLElement>('button[aria-label^="Stop"]')!;
    click(firstStop(), 1);
    await settleUi();
    running(timer('E2', 'Call'));
    await settleUi();
    click(firstStop(), 2);
    await settleUi();
    expect(stop.mock.calls).toEqual([['E1']]);
  });
});

// Ctrl+Shift+S stops the row picked in the sidebar's unfolded list only while that list is there to
// see (in the collapsed sidebar too, while it is open over the page); on Today (whose own card
// shows the timers) or with the sidebar folded away it stops the current timer, the last one.
describe('the stop chord', () => {
  afterEach(() => {
    cleanUpMounted();
    appStore.snapshot = null;
    timerList.expanded = false;
    timerList.selectedId = null;
    mainNav.sidebarOverlay = false;
    if (mainNav.sidebarCollapsed) mainNav.toggleSidebar();
    mainNav.apply({ kind: 'page', page: 'heute' });
  });

  it.each<[string, string, () => void]>([
    ['on Entries with the second row picked', 'E2', () => {}],
    ['after going to Today', 'E3', () => mainNav.go('heute')],
    ['after collapsing the sidebar', 'E3', () => mainNav.toggleSidebar()],
    ['with the collapsed sidebar open over the page', 'E2', () => {
      mainNav.toggleSidebar();
      flushSync();
      vi.useFakeTimers();
      document.querySelector('nav.zv-sidebar')!.dispatchEvent(new PointerEvent('pointerenter', { pointerType: 'mouse' }));
      vi.advanceTimersByTime(150);
      vi.useRealTimers();
    }],
  ])('%s stops %s', async (_name, stopped, step) => {
    vi.spyOn(appCommands, 'getCatalog').mockResolvedValue({ clients: [], projects: [] } as unknown as Catalog);
    vi.spyOn(appCommands, 'getDayTimeline').mockReturnValue(new Promise(() => {}));
    const stop = vi.spyOn(appCommands, 'stopTimer').mockResolvedValue(undefined as never);
    appStore.snapshot = {
      revision: 1, dataRevision: 1, timers: [timer('E1', 'Review'), timer('E2', 'Call'), timer('E3', 'Notes')], settings: { language: 'en' }, timeline: null,
    } as unknown as AppSnapshot;
    mainNav.apply({ kind: 'page', page: 'eintraege' });
    mountForTest(MainWindow, { target: document.body.appendChild(document.createElement('div')) });
    await settleUi();
    expect(document.querySelector('.timer-head')?.textContent).toContain('3 running');
    document.querySelector<HTMLButtonElement>('.timer-head')!.click();
    await settleUi();
    document.querySelector<HTMLElement>('[data-timer-row="E2"]')!.focus();
    step();
    await settleUi();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'S', code: 'KeyS', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
    await settleUi();
    expect(stop.mock.calls).toEqual([[stopped]]);
  });
});

// The entries item tells how many entries wait for a project, in the count's own wording.
describe("the sidebar's entries item", () => {
  afterEach(() => {
    cleanUpMounted();
    appStore.snapshot = null;
    mainNav.apply({ kind: 'page', page: 'heute' });
  });

  it.each([
    [1, 'Entries, 1 entry without a project'],
    [3, 'Entries, 3 entries without a project'],
  ])('with %i unassigned reads %j', (count, label) => {
    resetTextsForTests('en');
    appStore.snapshot = {
      revision: 1, dataRevision: 1, timers: [], settings: { language: 'en' }, timeline: null,
      unassigned: Array.from({ length: count }, (_, i) => ({ id: `u${i}`, origin: 'manual' })),
    } as unknown as AppSnapshot;
    mountForTest(MainSidebar, { target: document.body.appendChild(document.createElement('div')), props: { os: 'linux' } });
    flushSync();
    const labels = [...document.querySelectorAll('.zv-side-item')].map((el) => el.getAttribute('aria-label'));
    expect(labels).toContain(label);
  });
});

// The folded sidebar opens over the page while the pointer rests on it: what it shows there is the
// sidebar at its full width, names, the wordmark, the timer card and the storage line, not the icons of
// the folded one spread over the wider panel.
describe('the folded sidebar opened by the pointer resting on it', () => {
  afterEach(() => {
    vi.useRealTimers();
    cleanUpMounted();
    appStore.snapshot = null;
    if (mainNav.sidebarCollapsed) mainNav.toggleSidebar();
    mainNav.apply({ kind: 'page', page: 'heute' });
  });

  it('shows the items with their names and the timer as a card, and folds them again when it leaves', () => {
    vi.useFakeTimers();
    appStore.snapshot = {
      revision: 1, dataRevision: 1, timers: [timer('E1', 'Review')], settings: { language: 'en' }, timeline: null,
    } as unknown as AppSnapshot;
    mainNav.apply({ kind: 'page', page: 'eintraege' });
    if (!mainNav.sidebarCollapsed) mainNav.toggleSidebar();
    mountForTest(MainSidebar, { target: document.body.appendChild(document.createElement('div')), props: { os: 'linux' } });
    flushSync();
    const nav = document.querySelector<HTMLElement>('nav.zv-sidebar')!;
    const shown = () => ({
      folded: document.querySelectorAll('.zv-side-item.collapsed').length > 0,
      timerCard: document.querySelector('.timer-card') !== null,
      timerDot: document.querySelector('.timer-dot') !== null,
      wordmark: document.querySelector('.brand.collapsed') === null,
      footer: document.querySelector('.footer') !== null,
    });
    expect(shown()).toEqual({ folded: true, timerCard: false, timerDot: true, wordmark: false, footer: false });

    nav.dispatchEvent(new PointerEvent('pointerenter', { pointerType: 'mouse' }));
    vi.advanceTimersByTime(150);
    flushSync();
    expect(nav.classList.contains('overlay')).toBe(true);
    expect(shown()).toEqual({ folded: false, timerCard: true, timerDot: false, wordmark: true, footer: true });

    nav.dispatchEvent(new PointerEvent('pointerleave', { pointerType: 'mouse' }));
    flushSync();
    expect(shown()).toEqual({ folded: true, timerCard: false, timerDot: true, wordmark: false, footer: false });
    expect(mainNav.sidebarCollapsed).toBe(true);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  panelChord,
  panelDefaultProject,
  panelFacts,
  panelFrame,
  panelHeight,
  panelSection,
  periodHeadLabel,
  periodRequest,
  readSections,
  runningElapsed,
  SECTIONS_KEY,
  candidateMeta,
  candidateName,
  candidateTitle,
  candidateProject,
  sortClients,
  startCandidates,
  writeSections,
} from '../../src/views/panel/panelLogic';
import { highlightDelay, PanelSession } from '../../src/views/panel/session.svelte';
import { PanelAlerts, type AlertDeps } from '../../src/views/panel/alerts';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import { askChoice, feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import type { AlertPayload, AppSnapshot, Catalog, PanelClient, ShellState } from '../../src/core/wire';

const total = (baseMinutes = 0) => ({ baseMinutes, baseEarnings: 0, running: [] });
function client(id: string, name: string, projects: string[] = [], minutes = 0): PanelClient {
  return {
    id,
    name,
    color: null,
    currencyCode: 'EUR',
    totals: total(minutes),
    projects: projects.map((p) => ({ id: p, clientId: id, name: p, totals: total(), runningEntryIds: [] })),
    hasRunningTimer: false,
  };
}
function snapshot(over: Record<string, unknown> = {}, panel: Record<string, unknown> = {}): AppSnapshot {
  return {
    timers: [],
    recentProjectIds: [],
    timeline: { blocks: [] },
    suggestion: null,
    chips: [],
    unassigned: [],
    suite: { ririInstalled: true },
    ...over,
    panel: { period: 'thisMonth', clients: [], defaultExpandedClientIds: [], highlight: null, firstPlayProjectId: null, ...panel },
  } as unknown as AppSnapshot;
}
const catalog = (projects: { id: string; clientId: string; isActive?: boolean }[]): Catalog =>
  ({
    clients: [...new Set(projects.map((p) => p.clientId))].map((id) => ({ id, isActive: true })),
    projects: projects.map((p) => ({ isActive: true, name: p.id, ...p })),
  }) as unknown as Catalog;

describe('panel height', () => {
  it.each([
    ['no measurement yet', 0, false, false, 720],
    ['no measurement yet, as a window', 0, false, true, 748],
    ['not a number', Number.NaN, false, false, 720],
    ['a short home', 300, false, false, 480],
    ['a tall home', 900, false, false, 720],
    ['a home in between, rounded', 600.4, false, false, 600],
    ['a home in between, as a window', 600, false, true, 628],
    ['the onboarding, whatever its content', 300, true, false, 540],
    ['the onboarding as a window', 900, true, true, 568],
  ])('%s', (_n, measured, onboarding, windowMode, height) => {
    expect(panelHeight(measured, onboarding, windowMode)).toBe(height);
  });
});

describe('panel frame', () => {
  const shell = (over: Partial<ShellState>) => ({ panelMode: 'popover', os: 'linux', composited: true, ...over }) as ShellState;
  it.each([
    ['a popover on a compositing Linux desktop', shell({}), 'rounded'],
    ['a popover without compositing', shell({ composited: false }), 'square'],
    ['a missing compositing flag counts as compositing', shell({ composited: undefined }), 'rounded'],
    ['a popover on Windows', shell({ os: 'windows' }), 'none'],
    ['a window', shell({ panelMode: 'window' }), 'none'],
    ['a popover on macOS', shell({ os: 'macos' }), 'rounded'],
  ])('%s', (_n, s, frame) => {
    expect(panelFrame(s)).toBe(frame);
  });
});

describe('panel sections', () => {
  it.each([
    ['only the internal client and nothing else is empty', snapshot({}, { clients: [client('RURE-INTERNAL', 'Internal', ['I'])] }), null, 'empty', 0],
    ['a client without projects cannot start', snapshot({}, { clients: [client('C1', 'Acme')] }), null, 'noProject', 0],
    ['a client with a project can start', snapshot({}, { clients: [client('C1', 'Acme', ['Web'])] }), null, 'normal', 0],
    ['a startable project in the catalog can start', snapshot(), catalog([{ id: 'P1', clientId: 'C1' }]), 'normal', 0],
    ['a recent project counts as activity', snapshot({ recentProjectIds: ['X'] }), null, 'normal', 0],
    ['a running timer counts as activity', snapshot({ timers: [{ entryId: 'E1', projectId: 'X' }] }), null, 'normal', 0],
    ['time tracked today counts as activity', snapshot({ timeline: { blocks: [{ entryId: 'E1' }] } }), null, 'normal', 0],
    [
      'riri meetings wait only with riri installed',
      snapshot({ unassigned: [{ origin: 'riri' }, { origin: 'timer' }, { origin: 'riri' }] }, { clients: [client('C1', 'Acme', ['Web'])] }),
      null,
      'normal',
      2,
    ],
    [
      'no riri, no meetings line',
      snapshot({ unassigned: [{ origin: 'riri' }], suite: { ririInstalled: false } }, { clients: [client('C1', 'Acme', ['Web'])] }),
      null,
      'normal',
      0,
    ],
  ])('%s', (_n, snap, cat, section, meetings) => {
    const facts = panelFacts(snap, cat);
    expect(panelSection(facts, false)).toBe(section);
    expect(facts.meetingsWaiting).toBe(meetings);
  });

  it('a load error never shows the empty state', () => {
    expect(panelSection(panelFacts(snapshot(), null), true)).toBe('normal');
  });
});

describe('start candidates', () => {
  const chip = (id: string, clientName = 'Acme') => ({ projectId: id, projectName: `Project ${id}`, clientId: 'C1', clientName, clientColor: null });
  const suggestion = (id: string, reason: Record<string, unknown> = { kind: 'recent' }) => ({ ...chip(id), reason });

  it('offers at most two: the suggestion, then the chips, each project once', () => {
    const snap = snapshot({ suggestion: suggestion('A', { kind: 'app', appName: 'Code' }), chips: [chip('A'), chip('B'), chip('C')] });
    expect(startCandidates(snap, 'Recently used').map((c) => [c.source, c.projectId, c.reason])).toEqual([
      ['suggestion', 'A', 'Code'],
      ['chip', 'B', 'Recently used'],
    ]);
  });

  it('leaves out projects that already run, however many timers they have', () => {
    const timers = [{ projectId: 'A' }, { projectId: 'A' }];
    const snap = snapshot({ timers, suggestion: suggestion('A'), chips: [chip('A'), chip('B')] });
    expect(startCandidates(snap, 'Recently used').map((c) => c.projectId)).toEqual(['B']);
  });

  it('leaves out a running project whose timer writes its id in other letter case', () => {
    const snap = snapshot({ timers: [{ projectId: 'a' }], suggestion: suggestion('A'), chips: [chip('A'), chip('B')] });
    expect(startCandidates(snap, 'Recently used').map((c) => c.projectId)).toEqual(['B']);
  });

  // A project or client stored with a blank name: the row reads the unknown project, and a blank
  // client is left out of the start label, the second line and the hover title as a missing one is.
  // A name written right to left, or one leaving an override open, is isolated where it is joined.
  it.each([
    ['Site', 'Acme', 'Site', 'Site · Acme', 'Acme · Recently used', 'Site · Acme · Recently used'],
    ['', 'Acme', 'Unknown Project', 'Unknown Project · Acme', 'Acme · Recently used', 'Unknown Project · Acme · Recently used'],
    ['  ', '  ', 'Unknown Project', 'Unknown Project', 'Recently used', 'Unknown Project · Recently used'],
    ['Site', '', 'Site', 'Site', 'Recently used', 'Site · Recently used'],
    ['Site', null, 'Site', 'Site', 'Recently used', 'Site · Recently used'],
    ['פרויקט', 'לקוח', 'פרויקט', '\u2068פרויקט\u2069 · \u2068לקוח\u2069', '\u2068לקוח\u2069 · Recently used', '\u2068פרויקט\u2069 · \u2068לקוח\u2069 · Recently used'],
    ['Site', '\u202EAcme', 'Site', 'Site · \u2068\u202EAcme\u2069', '\u2068\u202EAcme\u2069 · Recently used', 'Site · \u2068\u202EAcme\u2069 · Recently used'],
  ])('the project %j of the client %j reads %j, starts as %j, with the line %j and the title %j', (projectName, clientName, shown, start, meta, title) => {
    const snap = snapshot({ chips: [{ ...chip('A'), projectName, clientName }] });
    const [c] = startCandidates(snap, 'Recently used');
    expect([candidateProject(c), candidateName(c), candidateMeta(c), candidateTitle(c)]).toEqual([shown, start, meta, title]);
  });

  it('an app reason without a name reads as recent', () => {
    const snap = snapshot({ suggestion: suggestion('A', { kind: 'app', appName: '' }) });
    expect(startCandidates(snap, 'Recently used')[0].reason).toBe('Recently used');
  });
});

describe('quick start project', () => {
  const cat = catalog([{ id: 'P1', clientId: 'C1' }, { id: 'P2', clientId: 'C1' }, { id: 'OLD', clientId: 'C1', isActive: false }]);
  it.each([
    ['keeps a still startable choice', 'P2', { suggestion: { projectId: 'P1' } }, null, 'P2'],
    ['takes the suggestion', '', { suggestion: { projectId: 'P1' } }, null, 'P1'],
    ['then the first recent project', '', { recentProjectIds: ['P2', 'P1'] }, null, 'P2'],
    ['takes a recent id in other letter case in the catalog\'s spelling', '', { recentProjectIds: ['p2'] }, null, 'P2'],
    ['then the only project', '', {}, 'P1', 'P1'],
    ['replaces a choice that is no longer startable', 'OLD', { recentProjectIds: ['P2'] }, null, 'P2'],
    ['none when the candidate is not startable', '', { suggestion: { projectId: 'OLD' } }, null, ''],
  ])('%s', (_n, chosen, snap, sole, id) => {
    expect(panelDefaultProject(chosen, cat, { suggestion: null, recentProjectIds: [], ...snap } as never, sole)).toBe(id);
  });
});

describe('clients and periods', () => {
  it('sorts by live minutes, ties by name with numbers in order', () => {
    const list = [client('a', 'Client 10', [], 5), client('b', 'client 9', [], 5), client('c', 'Zeta', [], 30)];
    expect(sortClients(list, (c) => c.totals.baseMinutes).map((c) => c.id)).toEqual(['c', 'b', 'a']);
  });
  // A row shows a name trimmed and a blank one as "Unknown Client": tied, the client stands where
  // that name reads, not first for its blanks.
  it('orders tied clients by the name their rows show', () => {
    const list = [client('z', '  Zebra', [], 0), client('u', ' ', [], 0), client('a', 'Acme', [], 0), client('v', 'Volvo', [], 0)];
    expect(sortClients(list, (c) => c.totals.baseMinutes).map((c) => c.id)).toEqual(['a', 'u', 'v', 'z']);
  });

  const now = new Date(2026, 11, 14, 12);
  it.each([
    ['the current month', { unit: 'month', year: 2026, index: 12 }, { period: 'thisMonth', customStart: null, customEnd: null }],
    ['last month', { unit: 'month', year: 2026, index: 11 }, { period: 'custom', customStart: '2026-11-01', customEnd: '2026-11-30' }],
    ['a quarter', { unit: 'quarter', year: 2026, index: 1 }, { period: 'custom', customStart: '2026-01-01', customEnd: '2026-03-31' }],
    ['a leap February', { unit: 'month', year: 2024, index: 2 }, { period: 'custom', customStart: '2024-02-01', customEnd: '2024-02-29' }],
  ] as const)('%s', (_n, p, request) => {
    expect(periodRequest(p, now)).toEqual(request);
  });

  it.each([
    ['this year names the month alone', { unit: 'month', year: 2026, index: 3 }, 'en-US', 'March'],
    ['another year adds it', { unit: 'month', year: 2025, index: 12 }, 'de-DE', 'Dezember 2025'],
    ['a quarter uses the period label', { unit: 'quarter', year: 2026, index: 2 }, 'en-US', 'Q2 2026'],
  ] as const)('%s', (_n, p, locale, label) => {
    expect(periodHeadLabel(p, locale, (x) => `Q${x.index} ${x.year}`, now)).toBe(label);
  });
});

describe('remembered sections', () => {
  const store = (value: string | null | (() => never)) => ({
    getItem: () => (typeof value === 'function' ? value() : value),
    setItem: vi.fn(),
  });
  it.each([
    ['nothing stored', null, { running: true, sugg: true, clients: true }],
    ['stored flags', '{"running":false,"clients":false}', { running: false, sugg: true, clients: false }],
    ['members that are no booleans', '{"running":"no","sugg":0}', { running: true, sugg: true, clients: true }],
    ['bad JSON', '{running', { running: true, sugg: true, clients: true }],
    ['a JSON that is no object', '7', { running: true, sugg: true, clients: true }],
    ['storage that throws', () => { throw new Error('denied'); }, { running: true, sugg: true, clients: true }],
  ])('%s', (_n, value, flags) => {
    expect(readSections(store(value as never))).toEqual(flags);
  });

  it('writes the whole object and ignores a failing write', () => {
    const s = store(null);
    writeSections(s, { running: false, sugg: true, clients: true });
    expect(s.setItem).toHaveBeenCalledWith(SECTIONS_KEY, '{"running":false,"sugg":true,"clients":true}');
    expect(() => writeSections({ setItem: () => { throw new Error('full'); } }, { running: true, sugg: true, clients: true })).not.toThrow();
  });
});

describe('elapsed time and chords', () => {
  const at = Date.parse('2026-03-02T12:00:00Z');
  it.each([
    ['2026-03-02T11:59:59.500Z', '0:00:00'],
    ['2026-03-02T10:58:05Z', '1:01:55'],
    ['2026-03-01T12:00:00Z', '24:00:00'],
    ['2026-03-02T12:05:00Z', '0:00:00'],
  ])('from %s', (start, text) => {
    expect(runningElapsed(start, at)).toBe(text);
  });

  const k = (over: Partial<KeyboardEvent>) => ({ key: 'n', code: 'KeyN', ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...over }) as KeyboardEvent;
  it.each([
    ['Ctrl+N', k({ ctrlKey: true }), false, 'new'],
    ['Ctrl+K', k({ key: 'k', code: 'KeyK', ctrlKey: true }), false, 'search'],
    ['Ctrl+comma', k({ key: ',', code: 'Comma', ctrlKey: true }), false, 'settings'],
    ['Ctrl+N on a German layout by code', k({ key: 'ñ', ctrlKey: true }), false, 'new'],
    ['Ctrl+N on Dvorak', k({ code: 'KeyL', ctrlKey: true }), false, 'new'],
    ['Ctrl+B on Dvorak, the US N key', k({ key: 'b', ctrlKey: true }), false, null],
    ['Ctrl+W on Dvorak, the US comma key', k({ key: 'w', code: 'Comma', ctrlKey: true }), false, null],
    ['Ctrl+K on a Cyrillic layout', k({ key: 'л', code: 'KeyK', ctrlKey: true }), false, 'search'],
    ['Cmd+N on macOS', k({ metaKey: true }), true, 'new'],
    ['Ctrl+N on macOS', k({ ctrlKey: true }), true, null],
    ['Ctrl+Shift+N', k({ ctrlKey: true, shiftKey: true }), false, null],
    ['Ctrl+Meta+N', k({ ctrlKey: true, metaKey: true }), false, null],
    ['N alone', k({}), false, null],
  ])('%s', (_n, e, mac, chord) => {
    expect(panelChord(e, mac)).toBe(chord);
  });
});

describe('panel session', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['30 s ahead stays 10 s', 30_000, 10_000],
    ['4 s ahead stays 4 s', 4_000, 4_000],
    ['past stays 3 s', -5_000, 3_000],
  ])('a highlight %s', (_n, ahead, ms) => {
    const now = Date.parse('2026-03-02T12:00:00Z');
    expect(highlightDelay(new Date(now + ahead).toISOString(), now)).toBe(ms);
  });

  it('shows a highlight, opens its client and clears it after its time', () => {
    let now = Date.parse('2026-03-02T12:00:00Z');
    const s = new PanelSession(() => now, () => {});
    const hl = { entryId: 'E1', clientId: 'C1', projectId: 'P1', until: new Date(now + 30_000).toISOString() };
    s.sync(snapshot({}, { highlight: hl }));
    expect(s.highlight?.projectId).toBe('P1');
    expect(s.expandedClients.has('C1')).toBe(true);
    vi.advanceTimersByTime(9_999);
    expect(s.highlight).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(s.highlight).toBeNull();
    // The same highlight again is not shown again.
    s.sync(snapshot({}, { highlight: hl }));
    expect(s.highlight).toBeNull();
    now += 1;
  });

  it('opens the client row of a highlight whose entry names its client in other letter case', () => {
    const now = Date.parse('2026-03-02T12:00:00Z');
    const s = new PanelSession(() => now, () => {});
    const hl = { entryId: 'E1', clientId: 'c1', projectId: 'p1', until: new Date(now + 30_000).toISOString() };
    s.sync(snapshot({}, { highlight: hl, clients: [client('C1', 'Acme', ['P1'])] }));
    expect([...s.expandedClients]).toEqual(['C1']);
  });

  it('a newer highlight is not cleared by the older timer', () => {
    const now = Date.parse('2026-03-02T12:00:00Z');
    const s = new PanelSession(() => now, () => {});
    s.sync(snapshot({}, { highlight: { entryId: 'E1', clientId: null, projectId: 'P1', until: new Date(now + 2_000).toISOString() } }));
    vi.advanceTimersByTime(1_000);
    s.sync(snapshot({}, { highlight: { entryId: 'E2', clientId: null, projectId: 'P2', until: new Date(now + 10_000).toISOString() } }));
    vi.advanceTimersByTime(1_500);
    expect(s.highlight?.projectId).toBe('P2');
  });

  it('a period change resets the open clients to the defaults; the first period does not', () => {
    const s = new PanelSession(() => 0, () => {});
    s.sync(snapshot({}, { defaultExpandedClientIds: ['C1'] }));
    expect([...s.expandedClients]).toEqual([]);
    s.toggleClient('C9');
    s.sync(snapshot({}, { period: 'custom', defaultExpandedClientIds: ['C2'] }));
    expect([...s.expandedClients]).toEqual(['C2']);
  });

  it('opens the client of the first-play project', () => {
    const s = new PanelSession(() => 0, () => {});
    s.sync(snapshot({}, { firstPlayProjectId: 'Web', clients: [client('C1', 'Acme', ['Web'])] }));
    expect(s.expandedClients.has('C1')).toBe(true);
  });

  it('a hide aborts the open questions, resets the clients and raises the scroll epoch', () => {
    const s = new PanelSession(() => 0, () => {});
    const signal = s.questionSignal;
    s.toggleClient('C9');
    s.onHidden(snapshot({}, { defaultExpandedClientIds: ['C1'] }));
    expect(signal.aborted).toBe(true);
    expect(s.questionSignal.aborted).toBe(false);
    expect([...s.expandedClients]).toEqual(['C1']);
    expect(s.scrollEpoch).toBe(1);
  });

  it('a show with a new open id resets the clients, the same id does not', () => {
    const s = new PanelSession(() => 0, () => {});
    s.onShown(4, snapshot({}, { defaultExpandedClientIds: ['C1'] }));
    s.toggleClient('C2');
    s.onShown(4, snapshot({}, { defaultExpandedClientIds: ['C1'] }));
    expect([...s.expandedClients].sort()).toEqual(['C1', 'C2']);
  });

  it('tells the native side of activity at most once per 10 s', () => {
    let now = 100_000;
    const sent: number[] = [];
    const s = new PanelSession(() => now, () => sent.push(now));
    for (let i = 0; i < 50; i += 1) {
      s.touch();
      now += 500;
    }
    expect(sent).toEqual([100_000, 110_000, 120_000]);
  });

  it('tells the native side of activity again at once after the clock was set back', () => {
    let now = 5_000_000;
    const sent: number[] = [];
    const s = new PanelSession(() => now, () => sent.push(now));
    s.touch();
    now -= 3_600_000;
    s.touch();
    now += 500;
    s.touch();
    now += 10_000;
    s.touch();
    expect(sent).toEqual([5_000_000, 1_400_000, 1_410_500]);
  });
});

describe('panel alerts', () => {
  beforeEach(() => resetTextsForTests('en'));

  function setup(answer: (opts: { signal?: AbortSignal }) => Promise<unknown>) {
    const sent: unknown[][] = [];
    const controller = { current: new AbortController() };
    const deps: AlertDeps = {
      ask: ((opts: { signal?: AbortSignal }) => answer(opts)) as AlertDeps['ask'],
      notice: async (n) => void sent.push(['notice', n.title, n.message]),
      signal: () => controller.current.signal,
      send: {
        setModal: async (d) => void sent.push(['modal', d]),
        resolveRecovery: async (id, c) => void sent.push(['recovery', id, c]),
        resolveIdleRecovery: async (id, c) => void sent.push(['idle', id, c]),
        clearError: async () => void sent.push(['clearError']),
      },
    };
    return { sent, deps, controller };
  }
  const alert = (over: Partial<AlertPayload>): AlertPayload => ({ kind: 'info', titleKey: 'common.error', messageKey: 'x', args: [], promptId: null, ...over });

  it.each([
    ['a recovery answer', alert({ kind: 'recovery', promptId: 'R1' }), 'discard', [['modal', 1], ['recovery', 'R1', 'discard'], ['modal', -1]]],
    ['an idle answer', alert({ kind: 'idleRecovery', promptId: 'I1' }), 'keep', [['modal', 1], ['idle', 'I1', 'keep'], ['modal', -1]]],
    ['an error becomes a notice and is cleared', alert({ kind: 'error', messageKey: 'Disk full' }), null, [['modal', 1], ['notice', 'Error', 'Disk full'], ['clearError'], ['modal', -1]]],
    ['a recovery without a prompt is a notice', alert({ kind: 'recovery' }), null, [['modal', 1], ['notice', 'Error', 'x'], ['modal', -1]]],
  ])('%s', async (_n, a, answer, sent) => {
    const t = setup(async () => answer);
    await new PanelAlerts(t.deps.signal, t.deps).show(a);
    expect(t.sent).toEqual(sent);
  });

  it('a hide does not answer the idle question; the next show asks it again', async () => {
    let asked = 0;
    const t = setup(
      (opts) =>
        new Promise((resolve) => {
          asked += 1;
          if (asked === 1) opts.signal?.addEventListener('abort', () => resolve(undefined));
          else resolve('keep');
        }),
    );
    const alerts = new PanelAlerts(t.deps.signal, t.deps);
    const first = alerts.show(alert({ kind: 'idleRecovery', promptId: 'I1' }));
    await vi.waitFor(() => expect(asked).toBe(1));
    t.controller.current.abort();
    await first;
    expect(t.sent).toEqual([['modal', 1], ['modal', -1]]);
    t.controller.current = new AbortController();
    alerts.resume();
    await vi.waitFor(() => expect(t.sent).toContainEqual(['idle', 'I1', 'keep']));
    expect(asked).toBe(2);
  });

  // The native side presents a prompt again (a second sleep adds to the open recovery question, a
  // new idle stretch replaces the one before): the user is asked once, for the prompt as it now is.
  // A prompt that the native side presents again also shows the panel: the page may learn of the
  // showing before or after the alert.
  it.each([
    ['the same prompt again while it is open', 'R1', false, false, [['recovery', 'R1', 'discard']]],
    ['the same prompt again after a hide', 'R1', true, false, [['recovery', 'R1', 'discard']]],
    ['the same prompt again after a hide, shown first', 'R1', true, true, [['recovery', 'R1', 'discard']]],
    ['a newer prompt while it is open', 'R2', false, false, [['recovery', 'R2', 'discard']]],
    ['a newer prompt after a hide', 'R2', true, false, [['recovery', 'R2', 'discard']]],
    ['a newer prompt after a hide, shown first', 'R2', true, true, [['recovery', 'R2', 'discard']]],
  ])('asks once when it gets %s', async (_n, second, hidden, shownFirst, answers) => {
    const open: { resolve: (v: unknown) => void }[] = [];
    const t = setup(
      (opts) =>
        new Promise((resolve) => {
          open.push({ resolve });
          opts.signal?.addEventListener('abort', () => resolve(undefined));
        }),
    );
    const alerts = new PanelAlerts(t.deps.signal, t.deps);
    const first = alerts.show(alert({ kind: 'recovery', promptId: 'R1' }));
    await vi.waitFor(() => expect(open).toHaveLength(1));
    if (hidden) {
      t.controller.current.abort();
      await first;
      t.controller.current = new AbortController();
    }
    if (shownFirst) alerts.resume();
    const again = alerts.show(alert({ kind: 'recovery', promptId: second }));
    if (!shownFirst) alerts.resume();
    await new Promise((r) => setTimeout(r, 0));
    for (let i = 0; open.length > i; i += 1) {
      open[i].resolve('discard');
      await new Promise((r) => setTimeout(r, 0));
    }
    await Promise.all([first, again]);
    expect(t.sent.filter((s) => s[0] === 'recovery')).toEqual(answers);
  });

  // A recovery, an idle stretch and two notices at once, on the window's own question queue: the
  // second question waits for the first instead of answering it, each is asked once and answered
  // for its own prompt, and the modal count comes back to where it was.
  it('alerts raised at once are each asked once, in order, through the question queue', async () => {
    resetFeedbackForTests();
    const t = setup(async () => undefined);
    t.deps.ask = askChoice;
    const alerts = new PanelAlerts(t.deps.signal, t.deps);
    const shown = [
      alerts.show(alert({ kind: 'recovery', titleKey: 'menu.recovery.title', promptId: 'R1' })),
      alerts.show(alert({ kind: 'idleRecovery', titleKey: 'menu.idleRecovery.title', promptId: 'I1' })),
      alerts.show(alert({ kind: 'error', messageKey: 'Disk full' })),
      alerts.show(alert({ kind: 'info', messageKey: 'Moved aside' })),
    ];
    const asked: string[] = [];
    for (const label of ['Discard', 'Keep']) {
      await vi.waitFor(() => expect(feedbackState.confirm).not.toBeNull());
      const question = feedbackState.confirm!;
      asked.push(question.title);
      question.answers!.find((a) => a.label === label)!.onclick();
      await vi.waitFor(() => expect(feedbackState.confirm?.id).not.toBe(question.id));
    }
    await Promise.all(shown);
    expect(asked).toEqual(['Timer Recovery', 'You Were Away for a While']);
    expect(feedbackState.confirm).toBeNull();
    const sent = (...kinds: string[]) => t.sent.filter((s) => kinds.includes(s[0] as string));
    expect(sent('recovery', 'idle')).toEqual([['recovery', 'R1', 'discard'], ['idle', 'I1', 'keep']]);
    expect(sent('notice')).toEqual([['notice', 'Error', 'Disk full'], ['notice', 'Error', 'Moved aside']]);
    expect(sent('clearError')).toEqual([['clearError']]);
    expect(t.sent.filter((s) => s[0] === 'modal').reduce((sum, s) => sum + (s[1] as number), 0)).toBe(0);
  });

  it('the modal count returns even when the answer cannot be sent', async () => {
    const t = setup(async () => 'resume');
    t.deps.send.resolveRecovery = async () => {
      throw new Error('gone');
    };
    await new PanelAlerts(t.deps.signal, t.deps).show(alert({ kind: 'recovery', promptId: 'R1' }));
    expect(t.sent).toEqual([['modal', 1], ['modal', -1]]);
  });
});

import { afterEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { flushSync } from 'svelte';
import {
  axisLabels, blockPlace, dragSpan, foldLanes, hatchPieces, hitTest, hourLabel, keyboardOrder, laidBlocks, overlapTime, pixelClock, spanDuration,
  stepBlock, stripBlocks, xOf, type StripBlock,
} from '../../src/views/entry/strip';
import {
  CatalogCache, chosenClientId, clientFinder, clientProjectText, hasActiveClient, pickerGroups, projectLabel, sameId, soleStartableProject,
  startableProjects,
} from '../../src/views/entry/catalog.svelte';
import { filterPickerGroups } from '../../src/kit/controls/picker';
import type { Catalog, Client, Project } from '../../src/core/wire';
import DayStrip from '../../src/views/entry/DayStrip.svelte';
import { resetTextsForTests, uiText } from '../../src/core/texts.svelte';
import { appCommands } from '../../src/core/commands';
import { feedbackState, resetFeedbackForTests, undoToast } from '../../src/kit/layers/feedback.svelte';
import { entryDeleter } from '../../src/views/entry/deleter.svelte';
import { cleanUpMounted, inTimeZone, menuItem, mountForTest, settle, unmountAll } from './helpers';

const H = 3_600_000;
const M = 60_000;
const DAY0 = new Date(2026, 4, 12).getTime();
const t = (hh: number, mm = 0) => DAY0 + hh * H + mm * M;

describe('overlapTime', () => {
  const cases: [string, [number, number][], number][] = [
    ['three spans, the third inside both', [[t(10), t(12)], [t(11), t(13)], [t(11, 30), t(11, 45)]], H],
    ['spans that only touch', [[t(10), t(11)], [t(11), t(12)]], 0],
    ['a span that ends before it starts is ignored', [[t(10), t(12)], [t(12), t(11)]], 0],
    ['the same span twice', [[t(9), t(10)], [t(9), t(10)]], H],
  ];
  it.each(cases)('%s', (_name, spans, expected) => {
    expect(overlapTime(spans.map(([start, end]) => ({ start, end })))).toBe(expected);
  });
});

// A band of 600 px over 08:00–18:00: one pixel is one minute.
const win = { start: t(8), end: t(18) };
const x = (hh: number, mm = 0) => (t(hh, mm) - win.start) / M;

function block(id: string, lane: number, start: number, end: number, running = false): StripBlock {
  return { entryId: id, lane, start, end, running, unassigned: false, color: null, description: id, clientName: 'C', projectName: 'P' };
}

describe('day strip geometry', () => {
  it('snaps a drag of 10:02–10:58 to 10:00–11:00 and treats 3 px as a click', () => {
    expect(dragSpan(x(10, 58), x(10, 2), win, 600)).toEqual({ start: t(10), end: t(11) });
    expect(dragSpan(x(10), x(10, 3), win, 600)).toBeNull();
    expect(dragSpan(x(10, 1), x(10, 2) + 1.5, win, 600)).toBeNull();
  });

  it('hatches a gap around its activity and drops pieces under a minute', () => {
    const gaps = [{ start: t(10), end: t(11) }, { start: t(12), end: t(12) + 50_000 }, { start: t(13), end: t(13, 1) }];
    expect(hatchPieces(gaps, [{ start: t(10, 20), end: t(10, 40) }])).toEqual([
      { start: t(10), end: t(10, 20) },
      { start: t(10, 40), end: t(11) },
      { start: t(13), end: t(13, 1) },
    ]);
  });

  it('gives a span its whole minutes, a part minute cut off', () => {
    expect(spanDuration({ start: t(10), end: t(12, 5) + 40_000 })).toBe('2h 05m');
  });

  it('folds four lanes to two with the hidden count at the earlier hidden start', () => {
    const blocks = [block('a', 0, t(9), t(10)), block('b', 1, t(9), t(10)), block('c', 2, t(11), t(12)), block('d', 3, t(9, 30), t(10))];
    const folded = foldLanes(blocks, 4, false);
    expect([folded.lanes, folded.hidden.length, folded.moreAt]).toEqual([2, 2, t(9, 30)]);
    expect(foldLanes(blocks, 4, true)).toMatchObject({ lanes: 4, hidden: [] });
    expect(foldLanes(blocks.slice(0, 2), 2, false).lanes).toBe(2);
  });

  it('steps through blocks by start, then lane, without wrapping', () => {
    const order = keyboardOrder([block('late', 0, t(11), t(12)), block('lane1', 1, t(9), t(10)), block('lane0', 0, t(9), t(10))]);
    expect(order.map((b) => b.entryId)).toEqual(['lane0', 'lane1', 'late']);
    expect(stepBlock(order, 'late', 1)?.entryId).toBe('late');
    expect(stepBlock(order, 'lane0', -1)?.entryId).toBe('lane0');
    expect(stepBlock(order, 'lane0', 1)?.entryId).toBe('lane1');
    expect(stepBlock(order, 'gone', -1)?.entryId).toBe('late');
    expect(stepBlock(order, null, 1)?.entryId).toBe('lane0');
  });

  it('hit-tests blocks per lane and lets a strictly nearer gap win in the first lane', () => {
    const blocks = [block('a', 0, t(9), t(10)), block('b', 1, t(9), t(10))];
    const input = { win, width: 600, lanes: 2, blocks, segments: [], gaps: [{ start: t(10), end: t(10, 20) }] };
    expect(hitTest(x(9, 30), 2 + 14 + 5, input)).toMatchObject({ kind: 'block', block: { entryId: 'b' } });
    expect(hitTest(x(12), 2 + 14 + 5, input)).toBeNull();
    expect(hitTest(x(9, 30), 5, input)).toMatchObject({ kind: 'block', block: { entryId: 'a' } });
    expect(hitTest(x(10, 12), 5, input)).toMatchObject({ kind: 'gap', span: { start: t(10), end: t(10, 20) } });
    expect(hitTest(x(12), 5, input)).toBeNull();
    // Where an entry meets the gap after it, the point between them is as near to both: the entry wins.
    const meeting = { ...input, blocks: [block('short', 0, t(9), t(9, 10))], gaps: [{ start: t(9, 10), end: t(9, 20) }] };
    expect(hitTest(x(9, 10), 5, meeting)).toMatchObject({ kind: 'block', block: { entryId: 'short' } });
  });

  // The activity segments are laid on whole minutes and may reach up to a minute into the
  // entries around their gap; a click books only the untracked time, or saving it for the
  // neighbours' project is refused as an overlap.
  const S = 1_000;
  const clamped: [string, [number, number], [number, number], [number, number]][] = [
    ['a gap from inside a minute', [t(10) + 30 * S, t(10, 10)], [t(10), t(10, 10)], [t(10) + 30 * S, t(10, 10)]],
    ['a gap ending inside a minute', [t(10), t(10, 9) + 40 * S], [t(10), t(10, 10)], [t(10), t(10, 9) + 40 * S]],
    ['a gap on whole minutes', [t(10), t(10, 20)], [t(10, 5), t(10, 10)], [t(10, 5), t(10, 10)]],
  ];
  it.each(clamped)('a click on an activity segment books only its gap: %s', (_name, [gs, ge], [ss, se], [es, ee]) => {
    const input = {
      win, width: 600, lanes: 1, blocks: [block('a', 0, t(9), gs), block('b', 0, ge, t(11))],
      segments: [{ start: ss, end: se }], gaps: [{ start: gs, end: ge }],
    };
    expect(hitTest(x(10, 7), 5, input)).toEqual({ kind: 'segment', span: { start: es, end: ee }, index: 0 });
  });

  it("moves the running block's end and the now line only by whole pixels", () => {
    // 10 hours over 600 pixels: a pixel is a minute.
    const timeline = { blocks: [{ entryId: 'r', start: new Date(t(9)).toISOString(), end: new Date(t(9)).toISOString(), lane: 0, running: true }] };
    const drawn = (now: number) => stripBlocks(timeline as never, pixelClock(win, 600, now))[0].end;
    expect(drawn(t(12, 30) + 1_000)).toBe(drawn(t(12, 30) + 59_000));
    expect(drawn(t(12, 31) + 1_000) - drawn(t(12, 30) + 1_000)).toBe(M);
    expect(xOf(win, pixelClock(win, 600, t(12, 30) + 59_000), 600)).toBeCloseTo(x(12, 30));
    // A strip not measured yet, or an empty window, draws the clock as it is.
    expect(pixelClock(win, 0, t(12) + 5)).toBe(t(12) + 5);
    expect(pixelClock({ start: t(8), end: t(8) }, 600, t(12) + 5)).toBe(t(12) + 5);
  });

  it('lays out a block once and a changed block anew, hidden ones left out', () => {
    const sent = (entryId: string, end: number, description = entryId) => ({
      entryId, start: new Date(t(9)).toISOString(), end: new Date(end).toISOString(), lane: 0, running: false,
      projectId: 'p', color: null, description, clientName: 'C', projectName: 'P',
    });
    const a = sent('a', t(10));
    const first = laidBlocks({ blocks: [a, sent('b', t(11))] } as never);
    // b comes again with another end and another description: its own record, not the first one's.
    const second = laidBlocks({ blocks: [sent('b', t(12), 'renamed'), a] } as never);
    expect(second[1]).toBe(first[0]);
    expect(second[0]).not.toBe(first[1]);
    expect(second.map((b) => [b.entryId, b.end, b.description])).toEqual([['b', t(12), 'renamed'], ['a', t(10), 'a']]);
    expect(laidBlocks({ blocks: [a, sent('b', t(11))] } as never, new Set(['a'])).map((b) => b.end)).toEqual([t(11)]);
  });

  it('labels hour ticks from the day start', () => {
    expect([hourLabel(DAY0, t(7)), hourLabel(DAY0, t(13)), hourLabel(DAY0, t(24))]).toEqual(['07', '13', '24']);
  });

  // Thirteen ticks (07 to 19) across the strip, as the panel and the Today page draw them.
  const ticks = (width: number) => Array.from({ length: 13 }, (_, i) => (width * i) / 12);
  it.each([
    ['a wide strip labels every tick', 600, 16, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]],
    ["a strip not measured yet (no label width) labels every tick", 356, 0, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]],
    ['large text in the panel labels every other tick', 356, 28, [0, 2, 4, 6, 8, 10, 12]],
    ['a very narrow strip labels every fourth tick', 166, 30, [0, 4, 8, 12]],
    ['a strip narrower than two labels keeps the first', 40, 30, [0]],
  ])('%s', (_what, width, labelWidth, shown) => {
    const labels = axisLabels(ticks(width), width, labelWidth);
    expect(labels.map((l) => l.index)).toEqual(shown);
    for (const [i, l] of labels.entries()) {
      expect(l.x - labelWidth / 2).toBeGreaterThanOrEqual(0);
      expect(l.x + labelWidth / 2).toBeLessThanOrEqual(width);
      if (i > 0) expect(l.x - labels[i - 1].x).toBeGreaterThanOrEqual(labelWidth + 4);
    }
  });
});

describe('day strip pointer', () => {
  afterEach(cleanUpMounted);

  // 600 px over 08:00–18:00 with one gap across it; jsdom lays the band at the page's left edge.
  const iso = (ms: number) => new Date(ms).toISOString();
  const timeline = {
    dayOffset: 0, dayStart: iso(DAY0), dayEnd: iso(t(24)), isToday: false,
    window: { start: iso(t(8)), end: iso(t(18)) }, hourTicks: [], blocks: [], laneCount: 1,
    gaps: [{ start: iso(t(8)), end: iso(t(18)) }], segments: [], trackedSeconds: 0, unassignedCount: 0, captureEnabled: false,
  };

  function strip(tl: object = timeline) {
    const onbackfill = vi.fn();
    const ondrag = vi.fn();
    const onopen = vi.fn();
    mountForTest(DayStrip, { target: document.body, props: { tl: tl as never, now: t(12), onbackfill, ondrag, onopen } });
    flushSync();
    const band = document.querySelector<HTMLElement>('.band')!;
    const released = vi.fn();
    Object.assign(band, { setPointerCapture: () => {}, releasePointerCapture: released });
    const pointer = (type: string, clientX: number, pointerId = 7, target: Element = band) => {
      target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, pointerId, clientX, clientY: 5 }));
      flushSync();
    };
    return { band, onbackfill, ondrag, onopen, released, pointer };
  }

  const escapes: [string, number[], boolean[]][] = [
    ['a drag across the band', [x(10, 30), x(11)], [true, false]],
    ['a press on a gap not dragged yet', [], []],
  ];
  it.each(escapes)('Escape during %s ends it, lets the pointer go and books nothing', (_name, moves, drags) => {
    const { band, onbackfill, ondrag, released, pointer } = strip();
    pointer('pointerdown', x(10));
    for (const at of moves) pointer('pointermove', at);
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.body.dispatchEvent(escape);
    flushSync();
    // The window's own Escape (the panel hides on it) leaves the key alone once it is taken.
    expect(escape.defaultPrevented).toBe(true);
    expect(released).toHaveBeenCalledWith(7);
    expect(band.querySelector('.selection')).toBeNull();
    pointer('pointermove', x(12));
    pointer('pointerup', x(12));
    expect(onbackfill).not.toHaveBeenCalled();
    expect(ondrag.mock.calls.map(([active]) => active)).toEqual(drags);
    // The next drag starts afresh from its own press.
    pointer('pointerdown', x(13, 2));
    pointer('pointermove', x(13, 58));
    pointer('pointerup', x(13, 58));
    expect(onbackfill.mock.calls).toEqual([[{ start: t(13), end: t(14) }]]);
  });

  // What ends a press that hears no release: the band's capture taken away, the strip taken down.
  const lostReleases: [string, number[], (s: ReturnType<typeof strip>) => void, boolean[]][] = [
    ['a drag whose capture the band loses', [x(10, 30), x(11)], (s) => s.pointer('lostpointercapture', x(11)), [true, false]],
    ['a press whose capture the band loses', [], (s) => s.pointer('lostpointercapture', x(10)), []],
    ['a drag whose strip is taken down', [x(10, 30), x(11)], () => unmountAll(), [true, false]],
  ];
  it.each(lostReleases)('%s ends it, lets the held panel go and books nothing', (_name, moves, end, drags) => {
    const s = strip();
    s.pointer('pointerdown', x(10));
    for (const at of moves) s.pointer('pointermove', at);
    end(s);
    expect(s.ondrag.mock.calls.map(([active]) => active)).toEqual(drags);
    if (!s.band.isConnected) return;
    expect(s.band.querySelector('.selection')).toBeNull();
    // The pointer back over the band hovers; it no longer drags from the old press.
    s.pointer('pointermove', x(12));
    s.pointer('pointermove', x(13));
    expect(s.band.querySelector('.selection')).toBeNull();
    s.pointer('pointerup', x(13));
    expect(s.onbackfill).not.toHaveBeenCalled();
  });

  it('draws a drag whose first step leaves the band up to its end, and books up to there', () => {
    const s = strip();
    s.pointer('pointerdown', x(9));
    // One quick step out past the band's left end, then the release out there.
    s.pointer('pointermove', -100);
    const selection = s.band.querySelector<HTMLElement>('.selection')!;
    expect([parseFloat(selection.style.left), parseFloat(selection.style.width)]).toEqual([0, x(9)]);
    s.pointer('pointerup', -100);
    expect(s.onbackfill.mock.calls).toEqual([[{ start: t(8), end: t(9) }]]);
  });

  it('keeps a drag through the capture a first touch hands over to the band', () => {
    const s = strip();
    s.pointer('pointerdown', x(10, 2));
    // A touch's first capture is the mark's under the finger; the band taking it over fires its loss there.
    s.pointer('lostpointercapture', x(10, 2), 7, s.band.querySelector('.hatch')!);
    s.pointer('pointermove', x(10, 58));
    s.pointer('pointerup', x(10, 58));
    expect(s.onbackfill.mock.calls).toEqual([[{ start: t(10), end: t(11) }]]);
  });

  it("keeps a drag through another pointer's touches", () => {
    const s = strip();
    s.pointer('pointerdown', x(10, 2));
    s.pointer('pointermove', x(10, 30));
    s.pointer('pointerdown', x(15), 8);
    s.pointer('pointermove', x(16), 8);
    s.pointer('pointerup', x(16), 8);
    s.pointer('pointercancel', x(16), 8);
    s.pointer('pointermove', x(10, 58));
    expect(s.onbackfill).not.toHaveBeenCalled();
    s.pointer('pointerup', x(10, 58));
    expect(s.onbackfill.mock.calls).toEqual([[{ start: t(10), end: t(11) }]]);
    expect(s.ondrag.mock.calls.map(([active]) => active)).toEqual([true, false]);
  });

  it('opens no context menu for a second button pressed during a drag over an entry', async () => {
    const s = strip({ ...timeline, blocks: [blockOf('done', t(12), t(13), false)], gaps: [{ start: iso(t(8)), end: iso(t(12)) }] });
    s.pointer('pointerdown', x(10));
    s.pointer('pointermove', x(12, 30));
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: x(12, 30), clientY: 5 });
    s.band.dispatchEvent(menu);
    await settle();
    expect([menu.defaultPrevented, menuItem(uiText('main.review.openEntry'))]).toEqual([true, undefined]);
    s.pointer('pointerup', x(12, 30));
    expect(s.onbackfill.mock.calls).toEqual([[{ start: t(10), end: t(12, 30) }]]);
    // Once let go, the same click opens the entry's menu.
    s.band.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: x(12, 30), clientY: 5 }));
    await settle();
    expect(menuItem(uiText('main.review.openEntry'))).toBeDefined();
  });

  // A finished entry 09:00–10:00 and the running one from 11:00, each acted on in turn: only the
  // finished one opens; the running one is edited from its timer row.
  const blockOf = (entryId: string, start: number, end: number, running: boolean) => ({
    entryId, start: iso(start), end: iso(end), lane: 0, running, unassigned: false, color: null, description: entryId,
    clientName: 'Acme', projectName: 'Site', projectId: 'P1',
  });
  const withBlocks = { ...timeline, gaps: [], blocks: [blockOf('done', t(9), t(10), false), blockOf('run', t(11), t(11), true)] };
  const acts: [string, (s: ReturnType<typeof strip>, id: string, at: number) => void | Promise<void>][] = [
    ['a click', (s, _id, at) => (s.pointer('pointerdown', at), s.pointer('pointerup', at))],
    ['Enter on the block', (_s, id) => {
      document.querySelector(`[data-entry-id="${id}"]`)!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      flushSync();
    }],
    ["the context menu's Open entry", async (_s, id) => {
      document.querySelector(`[data-entry-id="${id}"]`)!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      await settle();
      menuItem(uiText('main.review.openEntry'))?.click();
      await settle();
    }],
  ];
  it.each(acts)('%s opens a finished entry and not the running one', async (_name, act) => {
    const s = strip(withBlocks);
    await act(s, 'run', x(11, 30));
    await act(s, 'done', x(9, 30));
    expect(s.onopen.mock.calls).toEqual([['done']]);
  });

  /** Chooses Delete in the menu of the block "done", whose entry `read` answers, after `before`. */
  async function deleteFromMenu(read: () => Promise<unknown>, before = () => {}) {
    resetTextsForTests('en');
    resetFeedbackForTests();
    onTestFinished(() => {
      entryDeleter.hidden.clear();
      resetFeedbackForTests();
      vi.restoreAllMocks();
    });
    before();
    vi.spyOn(appCommands, 'getEntry').mockImplementation(read as never);
    strip(withBlocks);
    document.querySelector('[data-entry-id="done"]')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    await settle();
    menuItem(uiText('main.entry.delete'))!.click();
    await settle();
  }

  // The entry is read again before its deletion: it may have been invoiced since, or be gone.
  const invoicedSince = async () => ({ id: 'done', description: 'done', isRunning: false, invoiceRef: 'inv:7' });
  const readFails = () => Promise.reject(new Error('store busy'));
  it.each<[string, () => Promise<unknown>, boolean, string | null]>([
    ['an entry that may go is hidden for undo', async () => ({ id: 'done', description: 'done', isRunning: false, invoiceRef: null }), true, 'Entry “done” deleted'],
    ['an entry invoiced since stays and says why', invoicedSince, false, 'Invoiced and running entries are not deleted.'],
    ['an entry gone meanwhile is left alone', async () => null, false, null],
    ['a failed read tells its error', readFails, false, 'Deleting failed: store busy'],
  ])("the context menu's Delete: %s", async (_name, read, hidden, toast) => {
    await deleteFromMenu(read);
    expect([entryDeleter.hidden.has('done'), feedbackState.toast?.message ?? null]).toEqual([hidden, toast]);
  });

  // What the menu's Delete tells when nothing goes waits for the undo offered for an entry deleted
  // before: taking that offer's place would end it, which deletes that entry at once.
  it.each<[string, () => Promise<unknown>, string]>([
    ['invoiced since', invoicedSince, 'Invoiced and running entries are not deleted.'],
    ['whose read fails', readFails, 'Deleting failed: store busy'],
  ])("the context menu's Delete of an entry %s keeps the undo offered for another one", async (_name, read, toast) => {
    const deleteEntry = vi.spyOn(appCommands, 'deleteEntry').mockResolvedValue(undefined);
    await deleteFromMenu(read, () => entryDeleter.one({ id: 'before', description: 'Before', isRunning: false, invoiceRef: null }));
    expect([feedbackState.toast?.message, deleteEntry.mock.calls.length]).toEqual(['Entry “Before” deleted', 0]);
    undoToast(feedbackState.toast!.id);
    expect([entryDeleter.hidden.has('before'), feedbackState.toast?.message, deleteEntry.mock.calls.length]).toEqual([false, toast, 0]);
  });

  it('shows the folded lanes from the more chip and folds them again, the focus moving on with each', async () => {
    const lanes = [0, 1, 2, 3].map((lane) => ({ ...blockOf(`l${lane}`, t(9 + lane), t(10 + lane), false), lane }));
    strip({ ...timeline, gaps: [], laneCount: 4, blocks: lanes });
    const shown = () => [...document.querySelectorAll<HTMLElement>('.band [data-entry-id]')].map((b) => b.dataset.entryId);
    const press = (button: HTMLButtonElement) => {
      button.focus();
      button.click();
    };
    const focused = () => {
      const el = document.activeElement as HTMLElement | null;
      return el?.dataset.entryId ?? el?.className.split(' ')[0] ?? null;
    };
    expect(shown()).toEqual(['l0', 'l1']);
    press(document.querySelector<HTMLButtonElement>('.band button.more')!);
    await settle();
    expect(shown()).toEqual(['l0', 'l1', 'l2', 'l3']);
    expect(focused()).toBe('l2');
    expect(document.querySelector<HTMLElement>('[data-entry-id="l2"]')!.tabIndex).toBe(0);
    press([...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === uiText('main.heute.lessLanes'))!);
    await settle();
    expect(shown()).toEqual(['l0', 'l1']);
    expect(focused()).toBe('more');
  });

  it('hatches a gap around the activity in it, the activity drawn darker', () => {
    strip({ ...timeline, gaps: [{ start: iso(t(10)), end: iso(t(11)) }], segments: [{ start: iso(t(10, 20)), end: iso(t(10, 40)), topApps: [], topTitles: [] }] });
    const drawn = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)].map((h) => [parseFloat(h.style.left), parseFloat(h.style.width)]);
    // Each mark sits 2 px inside its span at one pixel a minute.
    expect(drawn('.band .hatch:not(.active)')).toEqual([[x(10) + 2, 16], [x(10, 40) + 2, 16]]);
    expect(drawn('.band .hatch.active')).toEqual([[x(10, 20) + 2, 16]]);
  });

  it('keeps the blocks and the more chip inside the band at its ends', () => {
    // Entries of a second at both ends of the window, and overlapping ones in its last minutes
    // that fold into the chip (16 px wide, as a browser lays out "+2").
    const chip = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetWidth')!;
    Object.defineProperty(HTMLElement.prototype, 'offsetWidth', {
      configurable: true,
      get(this: HTMLElement) {
        return this.classList.contains('more') ? 16 : 0;
      },
    });
    onTestFinished(() => {
      Object.defineProperty(HTMLElement.prototype, 'offsetWidth', chip);
    });
    const late = (lane: number) => ({ ...blockOf(`late${lane}`, t(17, 55), t(18), false), lane });
    const blocks = [
      blockOf('first', t(8), t(8) + 1_000, false), blockOf('last', t(18) - 1_000, t(18), false), late(1), late(2), late(3),
    ];
    strip({ ...timeline, gaps: [], laneCount: 4, blocks });
    const drawn = [...document.querySelectorAll<HTMLElement>('.band .block, .band .more')].map((el) => ({
      what: el.dataset.entryId ?? el.className.split(' ')[0],
      left: parseFloat(el.style.left),
      right: parseFloat(el.style.left) + (el.dataset.entryId ? parseFloat(el.style.width) : 16),
    }));
    expect(drawn.map((d) => d.what)).toEqual(['first', 'last', 'late1', 'more']);
    for (const d of drawn) {
      expect(d.left, d.what).toBeGreaterThanOrEqual(0);
      expect(d.right, d.what).toBeLessThanOrEqual(600);
    }
    // A block of its minimum width ends at the band's end; the one at its start stays there.
    expect(drawn.find((d) => d.what === 'last')).toMatchObject({ left: 596, right: 600 });
    expect(drawn.find((d) => d.what === 'first')).toMatchObject({ left: 0, right: 4 });
  });

  it('leaves Escape alone while nothing is pressed', () => {
    strip();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.body.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(false);
  });

  // Blocks beyond the shown lanes fold into one chip that names their count.
  it.each([
    [3, '1 more entry'],
    [4, '2 more entries'],
  ])('folds the lanes of %i overlapping blocks into %j', (lanes, label) => {
    const blocks = Array.from({ length: lanes }, (_, lane) => ({
      entryId: `b${lane}`, start: iso(t(9)), end: iso(t(10)), lane, running: false, projectId: 'p', color: null,
    }));
    mountForTest(DayStrip, { target: document.body, props: { tl: { ...timeline, blocks, laneCount: lanes } as never, now: t(12) } });
    flushSync();
    expect(document.querySelector('button.more')?.getAttribute('aria-label')).toBe(label);
  });
});

describe('hour labels on the days whose clocks change', () => {
  // Berlin: clocks go forward on 30 March 2025 (a day of 23 hours) and back on 26 October 2025
  // (25 hours). The ticks lie whole hours after the day's start; each is labelled with the hour
  // the clock shows there, as the entries' times in the tooltips are.
  inTimeZone('Europe/Berlin');
  const cases: [string, string, number[], string[]][] = [
    ['an ordinary day', '2025-06-09T22:00:00Z', [0, 7, 13, 24], ['00', '07', '13', '24']],
    ['the spring day', '2025-03-29T23:00:00Z', [0, 2, 10, 20, 23], ['00', '03', '11', '21', '24']],
    ['the autumn day', '2025-10-25T22:00:00Z', [2, 3, 10, 24, 25], ['02', '02', '09', '23', '24']],
  ];
  it.each(cases)('%s', (_name, dayStart, hours, labels) => {
    const start = Date.parse(dayStart);
    expect(hours.map((h) => hourLabel(start, start + h * H))).toEqual(labels);
  });
});

const stamp = '2026-01-01T00:00:00Z';
const client = (id: string, name: string | null, isActive = true) => ({ id, name, isActive, color: null }) as Client;
const project = (id: string, clientId: string, name: string, isActive = true) =>
  ({ id, clientId, name, isActive, hourlyRate: null, createdAt: stamp }) as unknown as Project;
const labels = { suggestions: 'Suggestions', recent: 'Recent', noClient: 'No client', internal: 'Internal' };

describe('project picker groups', () => {
  const catalog: Catalog = {
    clients: [client('CB', 'Beta'), client('CA', 'alpha'), client('CX', 'Gone', false), client('RURE-INTERNAL', 'Internal')],
    projects: [
      project('b2', 'CB', 'b2'),
      project('B1', 'CB', 'B1'),
      project('x', 'CA', 'x'),
      project('y', '', 'y'),
      project('orphan', 'CMISSING', 'orphan'),
      project('archived-client', 'CX', 'z'),
      project('archived', 'CA', 'old', false),
      project('gen', 'RURE-INTERNAL', 'General'),
    ],
  };

  it('orders clients alpha, Beta, then no client and internal, projects by name', () => {
    const groups = pickerGroups(catalog, [], [], labels);
    expect(groups.map((g) => [g.label, g.options.map((o) => o.label)])).toEqual([
      ['alpha', ['x']],
      ['Beta', ['B1', 'b2']],
      ['No client', ['orphan', 'y']],
      ['Internal', ['General']],
    ]);
  });

  it('puts suggestions first, then the next three recent ones not suggested', () => {
    const groups = pickerGroups(catalog, [{ projectId: 'x', reason: 'Code open' }], ['b2', 'x', 'B1', 'y', 'orphan', 'gen'], labels);
    expect(groups[0]).toEqual({ label: 'Suggestions', options: [{ id: 'x', label: 'alpha · x', meta: 'Code open', keywords: 'alpha' }] });
    expect(groups[1].options.map((o) => o.id)).toEqual(['b2', 'B1', 'y']);
    const two = pickerGroups(catalog, [{ projectId: 'x', reason: 'Code open' }, { projectId: 'b2', reason: 'Meeting' }], [], labels);
    expect(two[0].options.map((o) => [o.id, o.meta])).toEqual([['x', 'Code open'], ['b2', 'Meeting']]);
  });

  it('knows recent ids in other letter case, each project once and by its catalog id', () => {
    const groups = pickerGroups(catalog, [{ projectId: 'x', reason: 'Code open' }], ['X', 'B2', 'b2', 'Y'], labels);
    expect(groups[1]).toEqual({ label: 'Recent', options: [{ id: 'b2', label: 'Beta · b2', keywords: 'Beta' }, { id: 'y', label: 'y' }] });
  });

  // Clients and projects without a name or with a blank one (an older store, another suite app):
  // their groups and options read as the unknown client and project, never as an empty row.
  it.each([null, '', '  '])('lists the projects of a client and the projects named %j as the unknown ones', (name) => {
    const nameless: Catalog = {
      clients: [client('CN', name), client('CA', 'alpha')],
      projects: [project('n1', 'CN', 'n1'), project('n2', 'CN', name as string), project('x', 'CA', 'x'), project('x2', 'CA', name as string), project('gen', 'RURE-INTERNAL', name as string)],
    };
    expect(pickerGroups(nameless, [{ projectId: 'x2', reason: 'Code open' }], ['n1', 'n2'], labels).map((g) => [g.label, g.options.map((o) => o.label)])).toEqual([
      ['Suggestions', ['alpha']],
      ['Recent', ['n1', 'Unknown Project']],
      ['alpha', ['Unknown Project', 'x']],
      ['Unknown Client', ['n1', 'Unknown Project']],
      ['Internal', ['Unknown Project']],
    ]);
  });

  // The line of a row that names its client and project itself (a running timer, an agent session).
  it.each([
    ['both names', { clientId: 'C1', clientName: 'ACME', projectId: 'P1', projectName: 'Site' }, 'ACME · Site'],
    ['names with blanks around them', { clientId: 'C1', clientName: ' ACME ', projectId: 'P1', projectName: '\tSite' }, 'ACME · Site'],
    ['blank names', { clientId: 'C1', clientName: '  ', projectId: 'P1', projectName: '' }, 'Unknown Client · Unknown Project'],
    ['a project without a stored name', { clientId: 'C1', clientName: 'ACME', projectId: 'P1', projectName: null }, 'ACME · Unknown Project'],
    ['a project without a client', { clientId: null, clientName: null, projectId: 'P1', projectName: 'Site' }, 'Site'],
    ['neither', { clientId: null, clientName: null, projectId: null, projectName: null }, ''],
    // Two Hebrew names would be read in swapped order, an override would turn the project around.
    ['right-to-left names', { clientId: 'C1', clientName: 'לקוח', projectId: 'P1', projectName: 'אתר 2' }, '\u2068לקוח\u2069 · \u2068אתר 2\u2069'],
    ['a client with an override left open', { clientId: 'C1', clientName: 'ACME\u202E', projectId: 'P1', projectName: 'Site' }, '\u2068ACME\u202E\u2069 · Site'],
  ])('client and project of %s', (_name, names, text) => expect(clientProjectText(names)).toBe(text));

  it('leaves out archived projects and projects of archived clients', () => {
    expect([...startableProjects(catalog).keys()]).not.toContain('archived-client');
    expect([...startableProjects(catalog).keys()]).not.toContain('archived');
  });

  it('knows the client of a project that names it in other letter case', () => {
    // Another suite app may write "cb" for the client "CB".
    const mixed: Catalog = { clients: catalog.clients, projects: [project('b3', 'cb', 'b3'), project('z2', 'cx', 'z2')] };
    expect([...startableProjects(mixed).keys()]).toEqual(['b3']);
    expect(pickerGroups(mixed, [], [], labels).map((g) => [g.label, g.options.map((o) => o.id)])).toEqual([['Beta', ['b3']]]);
  });

  // The client a project names, looked up in a list indexed once: the same client a search of the
  // list with sameId finds, the first of two whose ids differ only in letter case, none for no id.
  describe('finding a client by id', () => {
    const first = client('CA', 'Alpha');
    const twin = client('ca', 'Alpha twin');
    const blankId = client('', 'No id');
    const list = [blankId, first, client('CB', 'Beta'), twin];
    it.each([
      ['the exact id', 'CA', 'Alpha'],
      ['the id in other letter case', 'cB', 'Beta'],
      ['an id two clients share in other letter case', 'ca', 'Alpha'],
      ['an id of no client', 'CX', undefined],
      ['an empty id', '', undefined],
      ['no id', null, undefined],
    ] as const)('by %s', (_n, id, name) => {
      expect(clientFinder(list)(id)?.name).toBe(name);
      expect(clientFinder(list)(id)).toBe(list.find((c) => sameId(c.id, id)));
    });
    it('finds nothing in an empty list', () => expect(clientFinder([])('CA')).toBeUndefined());
  });

  it('counts only an active client outside the internal area, and keeps a chosen client only while it exists', () => {
    expect(hasActiveClient(catalog)).toBe(true);
    expect(hasActiveClient({ clients: [client('RURE-INTERNAL', 'Internal'), client('CX', 'Gone', false)], projects: [] })).toBe(false);
    expect(chosenClientId(catalog, 'ca')).toBe('CA');
    expect(chosenClientId(catalog, 'CX-deleted')).toBe('');
    expect(chosenClientId(null, 'CA')).toBe('CA');
    expect(projectLabel({ name: ' x ' }, { name: 'alpha' })).toBe('alpha · x');
    expect(projectLabel(null, { name: 'alpha' })).toBe('alpha');
    expect(projectLabel({ name: 'x' }, null)).toBe('x');
    expect(projectLabel({ name: 'אתר' }, { name: 'alpha' })).toBe('alpha · \u2068אתר\u2069');
    expect(blockPlace({ unassigned: false, clientName: ' לקוח ', projectName: 'Site' }, 'none')).toBe('\u2068לקוח\u2069 · Site');
    expect(blockPlace({ unassigned: false, clientName: null, projectName: null }, 'none')).toBe('—');
    expect(blockPlace({ unassigned: true, clientName: 'ACME', projectName: 'Site' }, 'none')).toBe('none');
  });

  it('picks the only startable project, unless an internal project was used recently', () => {
    const one: Catalog = { clients: [client('CA', 'alpha'), client('CX', 'Gone', false), client('RURE-INTERNAL', 'Internal')], projects: [project('x', 'CA', 'x'), project('z', 'CX', 'z'), project('gen', 'RURE-INTERNAL', 'General')] };
    expect(soleStartableProject(one)).toBe('x');
    expect(soleStartableProject(one, ['gen'])).toBeNull();
    expect(soleStartableProject(one, ['GEN'])).toBeNull();
    expect(soleStartableProject(catalog)).toBeNull();
  });

  it('filters options by every word in label or client name, each id once', () => {
    const groups = pickerGroups(catalog, [{ projectId: 'B1', reason: '' }], [], labels);
    const found = filterPickerGroups(groups, 'BETA b');
    expect(found.map((g) => [g.label, g.options.map((o) => o.id)])).toEqual([['Suggestions', ['B1']], ['Beta', ['b2']]]);
    expect(filterPickerGroups(groups, 'nothing')).toEqual([]);
    // One word found is not enough: "x" is a project of alpha, not of Beta.
    expect(filterPickerGroups(groups, 'beta x')).toEqual([]);
  });

  it('finds a label however its marked letters are spelled', () => {
    const groups = [{ label: 'All', options: [
      { id: 'p1', label: 'Mu\u0308ller \u00b7 Gru\u0308nder', keywords: 'Mu\u0308ller' },
      { id: 'p2', label: 'K\u00f6ln \u00b7 Site' },
    ] }];
    const ids = (query: string) => filterPickerGroups(groups, query).flatMap((g) => g.options.map((o) => o.id));
    expect(ids('M\u00fcller gr\u00fcn')).toEqual(['p1']);
    expect(ids('ko\u0308ln')).toEqual(['p2']);
  });
});

describe('catalog cache', () => {
  function controlled() {
    const calls: { resolve: (c: Catalog) => void; reject: (e: unknown) => void }[] = [];
    const cache = new CatalogCache(() => new Promise<Catalog>((resolve, reject) => calls.push({ resolve, reject })));
    return { cache, calls };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const empty: Catalog = { clients: [], projects: [] };

  // Unread is a catalog never read whose read failed; one read before stays in use after a failure.
  it('is unread only while no catalog was ever read and the last read failed', async () => {
    const { cache, calls } = controlled();
    cache.ensure(1);
    expect(cache.unread).toBe(false);
    calls[0].reject(new Error('database is locked'));
    await settle();
    expect(cache.unread).toBe(true);
    cache.ensure(1);
    calls[1].resolve(empty);
    await settle();
    expect(cache.unread).toBe(false);
    cache.ensure(2);
    calls[2].reject(new Error('database is locked'));
    await settle();
    expect([cache.failed, cache.unread]).toEqual([true, false]);
  });

  it('loads once more, for the newest revision, after asks for 4, 5 and 6', async () => {
    const { cache, calls } = controlled();
    cache.ensure(4);
    cache.ensure(5);
    cache.ensure(6);
    expect(calls).toHaveLength(1);
    calls[0].resolve(empty);
    await settle();
    expect(calls).toHaveLength(2);
    calls[1].resolve({ clients: [client('C', 'c')], projects: [] });
    await settle();
    cache.ensure(6);
    expect(calls).toHaveLength(2);
    expect(cache.value?.clients).toHaveLength(1);
  });

  it('drops an answer to a load begun before a write answered, and loads again at once', async () => {
    const { cache, calls } = controlled();
    const before: Catalog = { clients: [client('C', 'Old')], projects: [] };
    const after: Catalog = { clients: [client('C', 'New')], projects: [] };
    cache.ensure(1);
    calls[0].resolve(before);
    await settle();
    cache.ensure(2);
    cache.written();
    calls[1].resolve({ ...before });
    await settle();
    expect(cache.value).toBe(before);
    expect(calls).toHaveLength(3);
    calls[2].resolve(after);
    await settle();
    expect(cache.value).toBe(after);
    cache.ensure(2);
    expect(calls).toHaveLength(3);
  });

  it('keeps the last catalog after a failure and retries on the next ask', async () => {
    const { cache, calls } = controlled();
    cache.ensure(1);
    calls[0].resolve(empty);
    await settle();
    cache.ensure(2);
    calls[1].reject(new Error('busy'));
    await settle();
    expect([cache.failed, cache.value]).toEqual([true, empty]);
    expect(calls).toHaveLength(2);
    cache.ensure(2);
    expect(calls).toHaveLength(3);
    const fresh: Catalog = { clients: [client('C', 'c')], projects: [] };
    calls[2].resolve(fresh);
    await settle();
    expect([cache.failed, cache.value]).toEqual([false, fresh]);
  });

  it('loads the same revision again after a write of this window answered', async () => {
    const { cache, calls } = controlled();
    cache.ensure(1);
    calls[0].resolve(empty);
    await settle();
    cache.written();
    cache.ensure(1);
    expect(calls).toHaveLength(2);
  });
});

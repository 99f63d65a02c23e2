import { afterEach, describe, expect, it, vi } from 'vitest';
import MiniTimerWindow from '../../src/views/mini/MiniTimerWindow.svelte';
import { appCommands } from '../../src/core/commands';
import type { MiniTimerState } from '../../src/core/wire';
import { cleanUpMounted, countResizeObservers, mountForTest, settle } from './helpers';
import { resetTextsForTests } from '../../src/core/texts.svelte';

// The window's pushed states are the tests' to give: none arrives unless a test sends one
// through `pushed.send`.
const pushed = vi.hoisted(() => ({ send: (_state: unknown): void => {} }));
vi.mock('../../src/core/commands', async (original) => ({
  ...(await original<typeof import('../../src/core/commands')>()),
  onMiniState: (handler: (state: unknown) => void) => {
    pushed.send = handler;
    return Promise.resolve(() => {});
  },
}));
import {
  MiniDragTracker,
  miniCompositeWidth,
  miniDotLeft,
  resolveMiniFrame,
  sizeToReport,
  splitMiniTitle,
  type MiniPointerPhase,
  type PointerLike,
} from '../../src/views/mini/miniLogic';

describe('mini frame', () => {
  it.each([
    ['square', '', 'square'],
    ['native', '?frame=square', 'native'],
    ['glass', '?frame=square', 'square'],
    [undefined, '?frame=native', 'native'],
    [42, '?frame=round', 'rounded'],
    [undefined, '', 'rounded'],
  ])('global %s with query "%s" gives %s', (global, search, frame) => {
    expect(resolveMiniFrame(global, search)).toBe(frame);
  });
});

describe('multi-timer mark', () => {
  it.each([
    [0, 0, 22],
    [1, 0, 26],
    [2, 0, 34],
    [4, 0, 50],
    [4, 2, 64],
    [6, 0, 50],
    [-1, 0, 22],
  ])('%i dots with %i more are %i px wide', (dots, overflow, width) => {
    expect(miniCompositeWidth(dots, overflow)).toBe(width);
  });
  it('dots stand 8 px apart from 18 px on', () => {
    expect([0, 1, 2, 3, 4].map(miniDotLeft)).toEqual([18, 26, 34, 42, 50]);
  });
});

describe('mini title and size', () => {
  it.each([
    ['Review', '0:12', { task: 'Review', time: '0:12', full: 'Review - 0:12' }],
    ['', '0:12', { task: null, time: '0:12', full: '0:12' }],
    ['Review', null, { task: 'Review', time: null, full: 'Review' }],
    [null, '', { task: null, time: null, full: '' }],
    // An Arabic task would take the time before it, an override left open would turn it around.
    ['مهمة', '0:12', { task: 'مهمة', time: '0:12', full: '\u2068مهمة\u2069 - 0:12' }],
    ['Review\u202E', '0:12', { task: 'Review\u202E', time: '0:12', full: '\u2068Review\u202E\u2069 - 0:12' }],
  ])('task %s, time %s', (task, time, out) => {
    expect(splitMiniTitle(task, time)).toEqual(out);
  });

  it.each([
    ['first size, rounded up', 120.2, 32, { width: 0, height: 0 }, { width: 121, height: 32 }],
    ['no width yet', 0, 32, { width: 0, height: 0 }, null],
    ['the same size again', 120.4, 31.6, { width: 121, height: 32 }, null],
    ['a real change', 140, 32, { width: 121, height: 32 }, { width: 140, height: 32 }],
  ])('%s', (_n, w, h, last, out) => {
    expect(sizeToReport(w, h, last)).toEqual(out);
  });
});

type Step = ['down' | 'move' | 'up' | 'cancel' | 'frame', Partial<PointerLike>?];

function run(steps: Step[]) {
  const sent: [MiniPointerPhase, number, number][] = [];
  const frames: (() => void)[] = [];
  const captured: number[] = [];
  const t = new MiniDragTracker({
    send: (phase, dx, dy) => sent.push([phase, dx, dy]),
    frame: (flush) => frames.push(flush),
    capture: (id) => captured.push(id),
  });
  for (const [kind, p] of steps) {
    const e: PointerLike = { pointerId: 1, button: 0, clientX: 100, clientY: 100, ...p };
    if (kind === 'down') t.down(e);
    else if (kind === 'move') t.move(e);
    else if (kind === 'up') t.up(e);
    else if (kind === 'cancel') t.cancel(e.pointerId);
    else frames.splice(0).forEach((f) => f());
  }
  return { sent, frames, captured };
}

describe('mini drag tracker', () => {
  it.each<[string, Step[], [MiniPointerPhase, number, number][]]>([
    ['a click', [['down'], ['up']], [['down', 100, 100], ['up', 0, 0]]],
    ['a move under 4 px', [['down'], ['move', { clientX: 102, clientY: 102 }], ['up']], [['down', 100, 100], ['up', 0, 0]]],
    [
      'a drag carries all movement, the part before the threshold too',
      [['down'], ['move', { clientX: 102 }], ['move', { clientX: 104 }], ['frame'], ['move', { clientX: 110, clientY: 95 }], ['up']],
      [['down', 100, 100], ['dragStart', 0, 0], ['dragMove', 4, 0], ['dragMove', 6, -5], ['dragEnd', 0, 0]],
    ],
    [
      'movement values of the event win over point differences',
      [['down'], ['move', { clientX: 105, movementX: 3, movementY: 1 }], ['frame'], ['up']],
      [['down', 100, 100], ['dragStart', 0, 0], ['dragMove', 3, 1], ['dragEnd', 0, 0]],
    ],
    ['the secondary button sends nothing', [['down', { button: 2 }], ['up', { button: 2 }]], []],
    ['a cancelled press without a drag sends only "down"', [['down'], ['cancel'], ['up']], [['down', 100, 100]]],
    [
      'a cancelled drag ends it',
      [['down'], ['move', { clientX: 120 }], ['cancel']],
      [['down', 100, 100], ['dragStart', 0, 0], ['dragMove', 20, 0], ['dragEnd', 0, 0]],
    ],
    ['a second pointer is ignored', [['down'], ['down', { pointerId: 2 }], ['up', { pointerId: 2 }], ['up']], [['down', 100, 100], ['up', 0, 0]]],
  ])('%s', (_n, steps, expected) => {
    expect(run(steps).sent).toEqual(expected);
  });

  it('moves within one frame become one "dragMove"', () => {
    const steps: Step[] = [['down']];
    for (let x = 101; x <= 140; x += 1) steps.push(['move', { clientX: x }]);
    const { sent, frames } = run(steps);
    expect(frames).toHaveLength(1);
    frames[0]();
    expect(sent.filter(([p]) => p === 'dragMove')).toEqual([['dragMove', 40, 0]]);
  });

  it('captures the pointer it tracks', () => {
    expect(run([['down', { pointerId: 7 }]]).captured).toEqual([7]);
  });
});

/** A bar's state: one timer running, or idle with a next project; nothing to list. */
function barState(over: Partial<MiniTimerState>): MiniTimerState {
  return {
    iconState: 'running',
    task: null,
    time: null,
    dotColors: [],
    overflow: 0,
    a11yLabel: 'Rure',
    a11yHint: 'Click to open or close Rure.',
    entryId: null,
    color: null,
    nextProjectId: null,
    nextProjectName: null,
    nextPrefix: null,
    actionLabel: null,
    rows: [],
    projects: [],
    labels: { running: 'Running', start: 'Start', parallelHint: '', open: 'Open Rure', toggle: 'Timers and projects' },
    opensDown: false,
    ...over,
  };
}

describe('mini bar tooltip', () => {
  afterEach(() => {
    cleanUpMounted();
    vi.restoreAllMocks();
  });

  // The layout a browser gives a name too long for the bar: the name shrinks inside the title
  // and is cut with an ellipsis in its own box, so only the name's box is narrower than its text.
  it.each<[string, Partial<MiniTimerState>, boolean, string | null]>([
    ['a cut task shows task and time', { task: 'Quarterly report for the board', time: '1:02:03' }, true, 'Quarterly report for the board - 1:02:03'],
    ["a cut next project shows the project's name", { iconState: 'idle', nextProjectName: 'Website relaunch', nextPrefix: 'Continue with' }, true, 'Website relaunch'],
    ['a task that fits shows none', { task: 'Review', time: '0:12' }, false, null],
  ])('%s', async (_n, over, nameCut, tooltip) => {
    vi.spyOn(appCommands, 'miniTimerReady').mockResolvedValue(barState(over));
    vi.spyOn(appCommands, 'miniTimerReportSize').mockResolvedValue(undefined);
    vi.spyOn(Element.prototype, 'scrollWidth', 'get').mockImplementation(function (this: Element) {
      return nameCut && this.classList.contains('task') ? 524 : 200;
    });
    vi.spyOn(Element.prototype, 'clientWidth', 'get').mockReturnValue(200);
    mountForTest(MiniTimerWindow, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    expect(document.querySelector('.bar')?.getAttribute('title') ?? null).toBe(tooltip);
  });
});

// The native side pushes a state at each second of a running timer: the bar's title keeps one
// size observer and is measured again only when its text takes another shape, the tooltip still
// following a task that comes to be cut.
describe('mini title at each pushed second', () => {
  afterEach(() => {
    cleanUpMounted();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it('keeps the observer and measures a new shape of the title only', async () => {
    const observers = countResizeObservers();
    let cutTask = false;
    let measured = 0;
    vi.spyOn(appCommands, 'miniTimerReady').mockResolvedValue(barState({ task: 'Review', time: '0:12:01' }));
    vi.spyOn(appCommands, 'miniTimerReportSize').mockResolvedValue(undefined);
    vi.spyOn(Element.prototype, 'scrollWidth', 'get').mockImplementation(function (this: Element) {
      if (this.classList.contains('title')) measured += 1;
      return cutTask && this.classList.contains('task') ? 524 : 200;
    });
    vi.spyOn(Element.prototype, 'clientWidth', 'get').mockReturnValue(200);
    mountForTest(MiniTimerWindow, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    const atMount = { observers: observers.made, measured };
    expect(document.querySelector('.title .time')?.textContent).toBe('0:12:01');

    for (const time of ['0:12:02', '0:12:03', '0:12:04']) {
      pushed.send(barState({ task: 'Review', time }));
      await settle();
      expect(document.querySelector('.title .time')?.textContent).toBe(time);
    }
    expect({ observers: observers.made, measured }).toEqual(atMount);

    // An hour gains a digit: the title takes more room and is measured once more.
    pushed.send(barState({ task: 'Review', time: '10:00:00' }));
    await settle();
    expect(measured).toBe(atMount.measured + 1);

    cutTask = true;
    pushed.send(barState({ task: 'Quarterly report for the board', time: '10:00:01' }));
    await settle();
    expect(document.querySelector('.bar')?.getAttribute('title')).toBe('Quarterly report for the board - 10:00:01');
    expect(observers.made).toBe(atMount.observers);
  });
});

// The native side hands on the project names as stored; a blank one (another suite app, an older
// store) reads as the unknown project in the bar and in the list, not as an empty row.
describe('mini names stored blank', () => {
  afterEach(() => {
    cleanUpMounted();
    vi.restoreAllMocks();
  });

  it.each(['', '   '])('shows the project named %j as the unknown project', async (name) => {
    resetTextsForTests('en');
    const projects = [{ projectId: 'P2', name, color: '#5B8DEF' }, { projectId: 'P3', name: 'Site', color: '#5B8DEF' }];
    vi.spyOn(appCommands, 'miniTimerReady').mockResolvedValue(barState({ iconState: 'idle', nextProjectId: 'P1', nextProjectName: '   ', nextPrefix: 'Next', projects }));
    vi.spyOn(appCommands, 'miniTimerReportSize').mockResolvedValue(undefined);
    mountForTest(MiniTimerWindow, { target: document.body.appendChild(document.createElement('div')) });
    await settle();
    expect(document.querySelector('.title .task')?.textContent).toBe('Unknown Project');
    document.querySelector<HTMLButtonElement>('button[aria-label="Timers and projects"]')!.click();
    await settle();
    expect([...document.querySelectorAll('.row.project .name')].map((n) => [n.textContent, n.getAttribute('title')])).toEqual([
      ['Unknown Project', 'Unknown Project'],
      ['Site', 'Site'],
    ]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { elapsedMinutes, liveEarnings, liveMinutes, roundBilledMinutes } from '../../src/core/live';
import { AppStore } from '../../src/core/store.svelte';
import { atTick } from '../../src/kit/ticking';
import { resetTextsForTests, shellLocale, uiText } from '../../src/core/texts.svelte';
import type { AppSnapshot } from '../../src/core/wire';
import type { FrameworkInternals } from '../../src/core/bridge';

const NOW = Date.parse('2026-03-02T10:00:00Z');
/** A snapshot with only the members a test reads. */
const partial = (members: Record<string, unknown>) => members as unknown as AppSnapshot;

const ago = (s: number) => new Date(NOW - s * 1000).toISOString();

describe('live figures', () => {
  it('counts whole elapsed minutes, never below zero', () => {
    expect(elapsedMinutes(ago(90), NOW)).toBe(1);
    expect(elapsedMinutes(ago(-600), NOW)).toBe(0);
    expect(elapsedMinutes('garbage', NOW)).toBe(0);
  });
  it.each([
    [7, 15, 'nearest', 0],
    [8, 15, 'nearest', 15],
    [7, 15, 'up', 15],
    [29, 15, 'down', 15],
    [7, 1, 'up', 7],
    [0, 15, 'up', 0],
    [-3, 15, 'up', 0],
    [7, 0, 'up', 7],
    [7, -5, 'up', 7],
    // Half an increment goes up, as the native billed minutes have it.
    [1, 2, 'nearest', 2],
    [29, 60, 'nearest', 0],
    [30, 60, 'nearest', 60],
    [720, 1440, 'nearest', 1440],
    [1, 1440, 'up', 1440],
    [1439, 1440, 'down', 0],
    [1, 2147483647, 'up', 2147483647],
    [1073741823, 2147483647, 'nearest', 0],
    [1073741824, 2147483647, 'nearest', 2147483647],
    // A mode this version does not know rounds to the nearest.
    [8, 15, 'sideways', 15],
  ])('rounds %i minutes by %i (%s) to %i', (m, inc, mode, expected) => {
    expect(roundBilledMinutes(m, { incrementMinutes: inc, mode })).toBe(expected);
  });
  it('adds running parts to the closed base', () => {
    const total = {
      baseMinutes: 30,
      baseEarnings: 100,
      running: [
        { startedAt: ago(90), billable: true, hourlyRate: 60, rounding: { incrementMinutes: 1, mode: 'nearest' } },
        { startedAt: ago(600), billable: false, hourlyRate: 60, rounding: { incrementMinutes: 1, mode: 'nearest' } },
      ],
    };
    expect(liveMinutes(total, NOW)).toBe(41);
    expect(liveEarnings(total, NOW)).toBe(101);
  });
  it('earns on the billed minutes of each part, rounded by its own rule', () => {
    const total = {
      baseMinutes: 0,
      baseEarnings: 0,
      running: [
        { startedAt: ago(7 * 60), billable: true, hourlyRate: 60, rounding: { incrementMinutes: 15, mode: 'up' } },
        { startedAt: ago(7 * 60), billable: true, hourlyRate: 120, rounding: { incrementMinutes: 15, mode: 'nearest' } },
      ],
    };
    // The first bills 15 minutes, the second none; the minutes count as worked.
    expect(liveMinutes(total, NOW)).toBe(14);
    expect(liveEarnings(total, NOW)).toBe(15);
  });
});

describe('AppStore', () => {
  let store: AppStore;
  beforeEach(() => {
    resetTextsForTests('en');
    store = new AppStore();
  });
  afterEach(() => store.stopClock());

  it('falls back before the first snapshot', () => {
    expect(store.timers).toEqual([]);
    expect(store.currentTimer).toBeNull();
    expect(store.currencyCode).toBe('EUR');
    expect(store.appBuild).toBe('—');
    expect(store.ririInstalled).toBe(false);
    expect(store.settings).toBeUndefined();
    expect(store.firstWeekday).toBe(2);
  });

  it('keeps the higher revision and lets an equal one replace', () => {
    store.apply(partial({ revision: 7, dataRevision: 1, timers: [{ entryId: 'a' }] }));
    store.apply(partial({ revision: 6, dataRevision: 1, timers: [] }));
    expect(store.snapshot?.revision).toBe(7);
    store.apply(partial({ revision: 7, dataRevision: 2, timers: [{ entryId: 'a' }, { entryId: 'b' }] }));
    expect(store.snapshot?.dataRevision).toBe(2);
    expect(store.currentTimer).toEqual({ entryId: 'b' });
  });

  it("keeps the held timeline while a snapshot brings the same day, and takes a changed one", () => {
    const block = { entryId: 'a', start: ago(3600), end: ago(0), lane: 0, running: true };
    const day = () => ({ dayOffset: 0, dayStart: ago(36_000), blocks: [{ ...block }], laneCount: 1 });
    store.apply(partial({ revision: 1, dataRevision: 1, timeline: day() }));
    const held = store.snapshot!.timeline;
    store.apply(partial({ revision: 2, dataRevision: 1, timeline: day() }));
    expect(store.snapshot!.revision).toBe(2);
    expect(store.snapshot!.timeline).toBe(held);
    const moved = { ...day(), blocks: [{ ...block, end: ago(-60) }] };
    store.apply(partial({ revision: 3, dataRevision: 1, timeline: moved }));
    expect(store.snapshot!.timeline).not.toBe(held);
    expect(store.snapshot!.timeline.blocks[0].end).toBe(ago(-60));
    store.apply(partial({ revision: 4, dataRevision: 1, timeline: null }));
    expect(store.snapshot!.timeline).toBeNull();
  });

  it("takes a changed timeline with the held blocks that did not change, and every block as it was sent", () => {
    const block = (entryId: string, end: number, more: Record<string, unknown> = {}) => ({
      entryId, start: ago(7200), end: ago(end), lane: 0, running: false, description: entryId, ...more,
    });
    const sent = (blocks: ReturnType<typeof block>[], trackedSeconds = 100) => ({ dayOffset: 0, dayStart: ago(36_000), blocks, laneCount: 1, trackedSeconds });
    store.apply(partial({ revision: 1, dataRevision: 1, timeline: sent([block('a', 3600), block('b', 1800), block('r', 0, { running: true })]) }));
    const [a, b] = store.snapshot!.timeline.blocks;
    // The running block ends at the time of the build, the day's total moved; b was renamed, c is
    // new, the order is the one sent.
    const next = sent([block('c', 600), block('b', 1800, { description: 'renamed' }), block('r', -5, { running: true }), block('a', 3600)], 105);
    store.apply(partial({ revision: 2, dataRevision: 2, timeline: structuredClone(next) }));
    const held = store.snapshot!.timeline;
    expect(JSON.parse(JSON.stringify(held))).toEqual(next);
    expect(held.blocks[3]).toBe(a);
    expect(held.blocks[1]).not.toBe(b);
    // A block sent twice stays two records; a third timeline finds the blocks the second brought.
    const twice = sent([block('a', 3600), block('a', 3600), block('c', 600)], 105);
    store.apply(partial({ revision: 3, dataRevision: 3, timeline: structuredClone(twice) }));
    const third = store.snapshot!.timeline.blocks;
    expect(JSON.parse(JSON.stringify(store.snapshot!.timeline))).toEqual(twice);
    expect(third[0]).toBe(a);
    expect(third[1]).not.toBe(third[0]);
    expect(third[2]).toBe(held.blocks[0]);
    // A snapshot without a timeline lets go of the held blocks.
    store.apply(partial({ revision: 4, dataRevision: 4, timeline: null }));
    store.apply(partial({ revision: 5, dataRevision: 5, timeline: sent([block('a', 3600)]) }));
    expect(store.snapshot!.timeline.blocks[0]).not.toBe(a);
  });

  it("keeps the held panel clients while a snapshot brings the same ones, and takes changed ones", () => {
    const client = { id: 'C1', name: 'Acme', totals: { baseMinutes: 30, baseEarnings: 0, running: [] }, projects: [] };
    const panel = (visible: boolean, clients = [{ ...client }]) => ({ visible, period: 'thisMonth', clients });
    store.apply(partial({ revision: 1, dataRevision: 1, panel: panel(false) }));
    const held = store.snapshot!.panel.clients;
    store.apply(partial({ revision: 2, dataRevision: 1, panel: panel(true) }));
    expect(store.snapshot!.panel.visible).toBe(true);
    expect(store.snapshot!.panel.clients).toBe(held);
    store.apply(partial({ revision: 3, dataRevision: 2, panel: panel(true, [{ ...client, name: 'Acme Ltd' }]) }));
    expect(store.snapshot!.panel.clients).not.toBe(held);
    expect(store.snapshot!.panel.clients[0].name).toBe('Acme Ltd');
    store.apply(partial({ revision: 4, dataRevision: 2 }));
    store.apply(partial({ revision: 5, dataRevision: 2, panel: panel(true, [{ ...client, name: 'Acme Ltd' }]) }));
    expect(store.snapshot!.panel.clients[0].name).toBe('Acme Ltd');
  });

  it('counts live totals at its own clock, the one that ticks the views', () => {
    const rounding = { incrementMinutes: 1, mode: 'nearest' };
    const total = { baseMinutes: 30, baseEarnings: 10, running: [{ startedAt: ago(90), billable: true, hourlyRate: 60, rounding }] };
    store.now = NOW;
    expect([store.minutes(total), store.earnings(total)]).toEqual([31, 11]);
    store.now = NOW + 60_000;
    expect([store.minutes(total), store.earnings(total)]).toEqual([32, 12]);
    expect([store.minutes(null), store.earnings(undefined)]).toEqual([0, 0]);
  });

  it('sets language and shell locale from the snapshot', () => {
    store.apply(
      partial({
        revision: 1,
        dataRevision: 1,
        settings: { language: 'de' },
        shell: { locale: 'de-AT', firstWeekday: 2, hourCycle: 'h23' },
      }),
    );
    expect(uiText('common.retry')).toBe('Erneut versuchen');
    expect(shellLocale.current).toEqual({ tag: 'de-AT', firstWeekday: 2, hourCycle: 'h23' });
  });
});

describe('AppStore.start', () => {
  const g = globalThis as { __RURE_WEBVIEW__?: boolean; __RURE_IPC__?: FrameworkInternals };
  // `listenAnswer`, when given, holds each listener registration's answer until it resolves.
  function bridge(snapshotResult: () => Promise<unknown>, listenAnswer?: (event: unknown) => Promise<void>) {
    const calls: string[] = [];
    const settingsPatches: unknown[] = [];
    const handlers = new Map<number, (e: unknown) => void>();
    let n = 1;
    g.__RURE_WEBVIEW__ = true;
    g.__RURE_IPC__ = {
      invoke: async (cmd: string, args?: Record<string, unknown>) => {
        calls.push(cmd.startsWith('plugin:event|') ? `${cmd.slice(13)} ${args?.event}` : cmd);
        if (cmd === 'plugin:event|listen') {
          const id = n;
          if (listenAnswer) await listenAnswer(args?.event);
          return id;
        }
        if (cmd === 'get_snapshot') return snapshotResult();
        if (cmd === 'update_settings') settingsPatches.push(args?.patch);
        return null;
      },
      transformCallback: (fn: (e: unknown) => void) => {
        handlers.set(n, fn);
        return n++;
      },
      unregisterCallback: (id: number) => handlers.delete(id),
      metadata: { currentWindow: { label: 'panel' } },
    };
    return { calls, handlers, settingsPatches };
  }
  afterEach(() => {
    delete g.__RURE_WEBVIEW__;
    delete g.__RURE_IPC__;
  });

  it('subscribes before loading, keeps the newest revision and starts only once', async () => {
    resetTextsForTests('en');
    const b = bridge(async () => ({ revision: 6, dataRevision: 1 }));
    const store = new AppStore();
    const started = store.start();
    await started;
    await store.start();
    expect(b.calls).toEqual([
      'listen rure://snapshot',
      'listen panel://shown',
      'listen panel://hidden',
      'get_snapshot',
      'get_snapshot',
    ]);
    b.handlers.get(1)!({ payload: { revision: 7, dataRevision: 2 } });
    b.handlers.get(2)!({ payload: { openId: 3, reason: 'tray', mode: 'popover', foreground: null } });
    b.handlers.get(3)!({ payload: { openId: 3, reason: 'escape' } });
    expect(store.snapshot?.revision).toBe(7);
    expect(store.panelShown?.openId).toBe(3);
    expect(store.panelHidden).toEqual({ openId: 3, reason: 'escape' });
    store.stopClock();
  });

  it('loads beside the listener registrations and again once all of them stand', async () => {
    resetTextsForTests('en');
    const answers: Array<() => void> = [];
    let revision = 2;
    const b = bridge(
      async () => ({ revision: revision++, dataRevision: 1 }),
      () => new Promise<void>((resolve) => answers.push(resolve)),
    );
    const store = new AppStore();
    const started = store.start();
    await vi.waitFor(() => expect(store.snapshot?.revision).toBe(2));
    expect(answers).toHaveLength(3);
    expect(b.calls).toEqual(['listen rure://snapshot', 'listen panel://shown', 'listen panel://hidden', 'get_snapshot']);
    answers[0]();
    answers[2]();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(b.calls.filter((c) => c === 'get_snapshot')).toHaveLength(1);
    answers[1]();
    await started;
    expect(b.calls.at(-1)).toBe('get_snapshot');
    // A snapshot published while the listeners were not yet there is the newer one now.
    expect(store.snapshot?.revision).toBe(3);
    store.stopClock();
  });

  it.each([
    ['a loaded first snapshot', async () => ({ revision: 4, dataRevision: 1 })],
    ['a failed first load', async () => Promise.reject('database is locked')],
  ])('shows nothing when a listener cannot be registered, after %s', async (_name, snapshotResult) => {
    resetTextsForTests('en');
    const b = bridge(snapshotResult, async () => {
      throw 'Command plugin:event|listen not allowed by ACL';
    });
    const store = new AppStore();
    await expect(store.start()).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    // A window that cannot follow the native side shows neither a view nor a retry.
    expect(store.snapshot).toBeNull();
    expect(store.startError).toBeNull();
    const sent = b.calls.length;
    await store.start();
    expect(b.calls).toHaveLength(sent);
  });

  it('follows no event when one of the listeners cannot be registered', async () => {
    resetTextsForTests('en');
    const b = bridge(
      async () => ({ revision: 4, dataRevision: 1 }),
      async (event) => {
        if (event === 'panel://shown') throw 'window not found';
      },
    );
    const store = new AppStore();
    await expect(store.start()).rejects.toBe('window not found');
    expect(store.snapshot).toBeNull();
    // The listeners that stood are taken back: a later snapshot would otherwise show the window
    // after all, without its panel's show and hide notices.
    expect(b.calls.filter((c) => c.startsWith('unlisten')).sort()).toEqual([
      'unlisten panel://hidden',
      'unlisten rure://snapshot',
    ]);
    expect(b.handlers.size).toBe(0);
  });

  it('ticks in the same task as whatever else waits for that tick, so that the two are drawn in one frame', async () => {
    resetTextsForTests('en');
    vi.useFakeTimers({ now: NOW });
    let store: AppStore | null = null;
    let cancel = (): void => {};
    try {
      bridge(async () => ({ revision: 1, dataRevision: 1 }));
      store = new AppStore();
      await store.start();
      // Another wait begun later in the same second, as the glyph's next frame is.
      vi.advanceTimersByTime(400);
      const seen: number[] = [];
      cancel = atTick(() => seen.push(store!.now));
      expect(vi.getTimerCount()).toBe(1);
      vi.advanceTimersToNextTimer();
      expect(store.now).toBe(NOW + 1005);
      expect(seen).toEqual([NOW + 1005]);
      store.stopClock();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      cancel();
      store?.stopClock();
      vi.useRealTimers();
    }
  });

  it('keeps no clock while the page is hidden and reads the time when it shows or the panel shows', async () => {
    resetTextsForTests('en');
    let hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    vi.useFakeTimers({ now: NOW });
    try {
      const b = bridge(async () => ({ revision: 1, dataRevision: 1 }));
      const store = new AppStore();
      await store.start();
      expect(vi.getTimerCount()).toBe(1);
      vi.advanceTimersByTime(1005);
      expect(store.now).toBe(NOW + 1005);

      hidden = true;
      document.dispatchEvent(new Event('visibilitychange'));
      expect(vi.getTimerCount()).toBe(0);
      vi.advanceTimersByTime(60_000);
      expect(store.now).toBe(NOW + 1005);

      // The panel's show arrives before the page counts as shown: the time is read at once.
      b.handlers.get(2)!({ payload: { openId: 1, reason: 'tray', mode: 'popover', foreground: null } });
      expect(store.now).toBe(NOW + 61_005);
      expect(vi.getTimerCount()).toBe(0);

      vi.advanceTimersByTime(500);
      hidden = false;
      document.dispatchEvent(new Event('visibilitychange'));
      expect(store.now).toBe(NOW + 61_505);
      document.dispatchEvent(new Event('visibilitychange'));
      expect(vi.getTimerCount()).toBe(1);
      vi.advanceTimersByTime(500);
      expect(store.now).toBe(NOW + 62_005);

      store.stopClock();
      expect(vi.getTimerCount()).toBe(0);
      hidden = true;
      document.dispatchEvent(new Event('visibilitychange'));
      hidden = false;
      document.dispatchEvent(new Event('visibilitychange'));
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
      delete (document as { hidden?: boolean }).hidden;
    }
  });

  it('builds a settings change on what the newest snapshot shows once its own change came back', async () => {
    resetTextsForTests('en');
    const settings = (thresholdMinutes: number, enabled: boolean) => ({ nudge: { enabled, thresholdMinutes } });
    const b = bridge(async () => ({ revision: 1, dataRevision: 1, settings: settings(10, false) }));
    const store = new AppStore();
    await store.start();
    // The command answers before the snapshot that shows the change.
    await store.settingsWriter.change(['nudge', 'enabled'], true);
    b.handlers.get(1)!({ payload: { revision: 2, dataRevision: 1, settings: settings(10, true) } });
    // Another window changes the threshold; this window's next change keeps it.
    b.handlers.get(1)!({ payload: { revision: 3, dataRevision: 1, settings: settings(20, true) } });
    await store.settingsWriter.change(['nudge', 'enabled'], false);
    expect(b.settingsPatches).toEqual([
      { nudge: { enabled: true, thresholdMinutes: 10 } },
      { nudge: { enabled: false, thresholdMinutes: 20 } },
    ]);
    store.stopClock();
  });

  it('keeps the failure text of the first load and still follows events', async () => {
    resetTextsForTests('en');
    const b = bridge(async () => {
      throw 'database is locked';
    });
    const store = new AppStore();
    await store.start();
    expect(store.startError).toBe('database is locked');
    expect(store.snapshot).toBeNull();
    b.handlers.get(1)!({ payload: { revision: 1, dataRevision: 1 } });
    expect(store.snapshot?.revision).toBe(1);
    store.stopClock();
  });
});

import { describe, expect, it } from 'vitest';
import { SettingsWriter } from '../../src/core/settings';

function setup() {
  let snapshot: Record<string, unknown> = {
    appearance: 'system',
    nudge: { enabled: false, thresholdMinutes: 10, workdays: [2, 3] },
    backup: { autoEnabled: false, intervalDays: 7, rotationCount: 5, folder: '/b' },
  };
  const sent: Record<string, unknown>[] = [];
  let fail = false;
  const writer = new SettingsWriter(
    () => snapshot,
    async (patch) => {
      sent.push(patch);
      if (fail) throw 'refused';
    },
  );
  return { writer, sent, setSnapshot: (s: Record<string, unknown>) => (snapshot = s), get: () => snapshot, failNext: () => (fail = true) };
}

describe('SettingsWriter', () => {
  it('sends only the changed member', async () => {
    const t = setup();
    await t.writer.change(['appearance'], 'dark');
    expect(t.sent).toEqual([{ appearance: 'dark' }]);
  });

  it('keeps the first of two quick changes to one record', async () => {
    const t = setup();
    await t.writer.change(['nudge', 'enabled'], true);
    // No snapshot has arrived yet; the second change must still carry the first.
    await t.writer.change(['nudge', 'thresholdMinutes'], 15);
    expect(t.sent[1]).toEqual({ nudge: { enabled: true, thresholdMinutes: 15, workdays: [2, 3] } });
    t.setSnapshot({ ...t.get(), nudge: { enabled: true, thresholdMinutes: 15, workdays: [2, 3] } });
    t.writer.confirm();
    expect(t.writer.value('nudge')).toBe(t.get().nudge);
  });

  it('sends the backup schedule without the folder', async () => {
    const t = setup();
    await t.writer.change(['backup', 'autoEnabled'], true);
    expect(t.sent).toEqual([{ backupSchedule: { autoEnabled: true, intervalDays: 7, rotationCount: 5 } }]);
  });

  it('refuses members a patch cannot change', () => {
    const t = setup();
    expect(() => t.writer.patchFor(['toggleShortcut'], 'Ctrl+K')).toThrow(/cannot be changed/);
  });

  it('withdraws a refused change', async () => {
    const t = setup();
    t.failNext();
    await expect(t.writer.change(['nudge', 'enabled'], true)).rejects.toBe('refused');
    expect(t.writer.value('nudge')).toEqual({ enabled: false, thresholdMinutes: 10, workdays: [2, 3] });
  });

  it.each([
    ['the first answers first', [0, 1]],
    ['the second answers first', [1, 0]],
  ])('withdraws two quick refused changes to one record when %s', async (_name, order) => {
    const stored = { enabled: false, thresholdMinutes: 10, workdays: [2, 3] };
    const sent: Record<string, unknown>[] = [];
    const refusals: Array<() => void> = [];
    const writer = new SettingsWriter(
      () => ({ nudge: stored }),
      (patch) => {
        sent.push(patch);
        return new Promise((_resolve, reject) => refusals.push(() => reject('settings not saved: disk full')));
      },
    );
    // The second change goes out while the first is still on its way, so it carries the first.
    const first = writer.change(['nudge', 'enabled'], true);
    const second = writer.change(['nudge', 'thresholdMinutes'], 15);
    expect(sent[1]).toEqual({ nudge: { enabled: true, thresholdMinutes: 15, workdays: [2, 3] } });
    const answers = [first, second];
    for (const at of order) {
      refusals[at]();
      await expect(answers[at]).rejects.toBe('settings not saved: disk full');
    }
    // Neither was stored: a later change starts from the stored record, not from a refused one.
    expect(writer.value('nudge')).toEqual(stored);
    refusals.length = 0;
    const third = writer.change(['nudge', 'workdays'], [2, 3, 4]);
    expect(sent[2]).toEqual({ nudge: { enabled: false, thresholdMinutes: 10, workdays: [2, 3, 4] } });
    refusals[0]();
    await expect(third).rejects.toBe('settings not saved: disk full');
  });

  /** A writer whose sends each wait for their answer: `answer(at, ok)` settles the send `at`. */
  function pendingWriter(stored: Record<string, unknown>) {
    const sent: Record<string, unknown>[] = [];
    const answers: Array<(ok: boolean) => void> = [];
    const writer = new SettingsWriter(
      () => ({ nudge: stored }),
      (patch) => {
        sent.push(patch);
        return new Promise<void>((resolve, reject) => answers.push((ok) => (ok ? resolve() : reject('refused'))));
      },
    );
    return { writer, sent, answer: (at: number, ok: boolean) => answers[at](ok) };
  }

  it('keeps a later change on its way when an earlier one is refused', async () => {
    const t = pendingWriter({ enabled: false, thresholdMinutes: 10 });
    const first = t.writer.change(['nudge', 'enabled'], true);
    const second = t.writer.change(['nudge', 'thresholdMinutes'], 15);
    t.answer(0, false);
    await expect(first).rejects.toBe('refused');
    // The second change is still the newest known record; the next change starts from it.
    expect(t.writer.value('nudge')).toEqual({ enabled: true, thresholdMinutes: 15 });
    t.answer(1, true);
    await second;
    expect(t.writer.patchFor(['nudge', 'thresholdMinutes'], 20)).toEqual({ nudge: { enabled: true, thresholdMinutes: 20 } });
  });

  it('falls back past every refused change of a chain to the stored record', async () => {
    const stored = { enabled: false, thresholdMinutes: 10, workdays: [2] };
    const t = pendingWriter(stored);
    const changes = [
      t.writer.change(['nudge', 'enabled'], true),
      t.writer.change(['nudge', 'thresholdMinutes'], 15),
      t.writer.change(['nudge', 'workdays'], [2, 3]),
    ];
    for (const at of [0, 1, 2]) {
      t.answer(at, false);
      await expect(changes[at]).rejects.toBe('refused');
    }
    expect(t.writer.value('nudge')).toEqual(stored);
  });
});

import { initialNavigation } from '../../src/core/shell/navigation';

describe('initialNavigation', () => {
  it.each([
    ['?page=einstellungen&pane=tracking&section=nudge', { page: 'einstellungen', pane: 'tracking', section: 'nudge' }],
    ['?page=heute&section=review', { page: 'heute', pane: null, section: 'review' }],
    ['?page=heute&section=other', { page: 'heute', pane: null, section: null }],
    ['?page=kunden&pane=x', { page: 'kunden', pane: null, section: null }],
    ['?page=kunden&section=project-abc_1', { page: 'kunden', pane: null, section: 'project-abc_1' }],
    ['?page=kunden&section=project-a.b', { page: 'kunden', pane: null, section: null }],
    ['?page=berichte&section=palette', { page: 'berichte', pane: null, section: 'palette' }],
    ['?page=berichte&section=a%20b', { page: 'berichte', pane: null, section: null }],
    ['?page=berichte&section=' + 'x'.repeat(65), { page: 'berichte', pane: null, section: null }],
    ['?page=berichte&section=review', { page: 'berichte', pane: null, section: null }],
    ['?page=kunden&section=' + 'x'.repeat(64), { page: 'kunden', pane: null, section: 'x'.repeat(64) }],
    ['?page=kunden&section=' + 'x'.repeat(65), { page: 'kunden', pane: null, section: null }],
    ['?page=nope', { page: null, pane: null, section: null }],
    ['', { page: null, pane: null, section: null }],
  ])('%s', (query, expected) => {
    expect(initialNavigation(query)).toEqual(expected);
  });
});

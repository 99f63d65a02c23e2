// The main window against the development mock: Today, the day strip, the entry layer and the
// start row, in English and German. The page's clock is moved to mid-afternoon so that fixed
// morning times of "today" always lie in the past.

import { afternoon, holdKey, keyMods, pressAsLayout } from './harness.mjs';

const texts = {
  en: {
    parallel: '0:30 of it in parallel',
    parallelMark: '· parallel',
    entry: 'Entry',
    close: 'Close',
    start: 'What are you working on?',
    choice: '1 timer is running',
    running2: 'Running · 2',
    running1: 'Running',
    entries: 'Entries',
    unsaved: 'Unsaved changes',
    keep: 'Keep editing',
    discard: 'Discard changes',
    addTime: '+ Add time',
    addTimeTitle: 'Add time',
    strip: 'Day timeline',
    project: 'Client · project',
    newProject: 'New project …',
    newProjectTitle: 'New project',
    name: 'Name',
    addProject: 'Add project',
    description: 'Description',
    day: 'Day',
    lastDecember: '12/30',
  },
  de: {
    parallel: 'davon 0:30 parallel',
    parallelMark: '· parallel',
    entry: 'Eintrag',
    close: 'Schließen',
    start: 'Woran arbeitest du?',
    choice: '1 Timer läuft',
    running2: 'Läuft · 2',
    running1: 'Läuft',
    entries: 'Einträge',
    unsaved: 'Nicht gespeicherte Änderungen',
    keep: 'Weiter bearbeiten',
    discard: 'Änderungen verwerfen',
    addTime: '+ Zeit nachtragen',
    addTimeTitle: 'Zeit nachtragen',
    strip: 'Tagesverlauf',
    project: 'Kunde · Projekt',
    newProject: 'Neues Projekt …',
    newProjectTitle: 'Neues Projekt',
    name: 'Name',
    addProject: 'Projekt anlegen',
    description: 'Beschreibung',
    day: 'Tag',
    lastDecember: '30.12.',
  },
};

/** The sidebar remembers being collapsed across pages of the shared browser profile; start expanded. */
function expandedSidebar(page) {
  return page.addInitScript(() => localStorage.removeItem('rure.sidebarCollapsed'));
}

export async function openMain(page, url, lang, query = '') {
  await expandedSidebar(page);
  await afternoon(page);
  await page.goto(`${url}?window=main&lang=${lang}&entries=0${query}`);
  await page.locator('[data-view="main"]').waitFor();
}

/**
 * Adds a finished entry today on the first client's project (or the one `nth` after it), or starts
 * a timer when `end` is null.
 */
export function addEntry(page, description, start, end, nth = 0) {
  return page.evaluate(
    async ([description, start, end, nth]) => {
      const mock = window.__rureMock;
      const catalog = await mock.invoke('get_catalog');
      const project = catalog.projects.filter((p) => p.clientId !== 'RURE-INTERNAL' && p.isActive)[nth];
      const at = (hhmm) => {
        const [h, m] = hhmm.split(':').map(Number);
        const d = new Date();
        d.setHours(h, m, 0, 0);
        return d.toISOString();
      };
      if (end === null) {
        await mock.invoke('start_timer', { request: { projectId: project.id, description, mode: 'parallel', backdateToUntracked: false, source: 'panel' } });
        return project;
      }
      await mock.invoke('add_manual_entry', {
        input: { clientId: project.clientId, projectId: project.id, description, notes: null, billable: true, startTime: at(start), endTime: at(end) },
      });
      return project;
    },
    [description, start, end, nth],
  );
}

/**
 * The main window's strip in English with an early entry on it: the page x of each local clock
 * time [hours, minutes] on the band, computed in the page's time zone, and the y of its middle.
 */
async function stripAt(page, url, times) {
  await openMain(page, url, 'en');
  await addEntry(page, 'Early call', '07:30', '08:00');
  const band = page.getByRole('group', { name: texts.en.strip });
  await band.locator('button[data-entry-id]').first().waitFor();
  const fractions = await page.evaluate((times) => {
    const win = window.__rureMock.snapshot().timeline.window;
    const start = Date.parse(win.start);
    const span = Date.parse(win.end) - start;
    return times.map(([h, m]) => {
      const d = new Date(start);
      d.setHours(h, m, 0, 0);
      return (d.getTime() - start) / span;
    });
  }, times);
  const box = await band.boundingBox();
  return { xs: fractions.map((f) => box.x + f * box.width), y: box.y + box.height / 2 };
}

/** The main window in English with a finished entry "Standup" today, open in the side pane. */
async function standupPane(page, url) {
  await openMain(page, url, 'en');
  await addEntry(page, 'Standup', '09:00', '09:30');
  await page.locator('[data-entry-row]').first().click();
  const pane = page.getByRole('complementary', { name: texts.en.entry });
  await pane.waitFor();
  return pane;
}

/** The add-time dialog asked for from the strip, with its start and end. */
async function assertAsked(page, assert, start, end) {
  const dialog = page.getByRole('dialog', { name: texts.en.addTimeTitle });
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel('Start', { exact: true }).inputValue(), start);
  assert.equal(await dialog.getByLabel('End', { exact: true }).inputValue(), end);
}

const langs = ['en', 'de'];

/** The add-time dialog opened with Ctrl+N, with `description` typed. */
async function newEntryWith(page, t, description) {
  await page.keyboard.press('Control+n');
  const overlay = page.getByRole('dialog', { name: t.addTimeTitle });
  await overlay.getByLabel(t.description).fill(description);
  return overlay;
}

/** Answers the open unsaved-changes question with "Keep editing". */
async function keepEditing(page, t) {
  const ask = page.getByRole('alertdialog', { name: t.unsaved });
  await ask.getByRole('button', { name: t.keep }).click();
  await ask.waitFor({ state: 'detached' });
}

/** "New project …" chosen in the project picker of the add-time dialog. */
async function pickNewProject(page, t, overlay) {
  await overlay.locator('.zv-picker button').first().click();
  await page.getByRole('option', { name: t.newProject }).click();
}

export const tests = [
  {
    name: 'main: a Today page whose catalog cannot be read says so, with no first steps, and shows its start row once read again',
    async run({ page, url, assert }) {
      await openMain(page, url, 'en', '&refuse=get_catalog');
      await page.getByRole('alert').filter({ hasText: "Couldn't load data." }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Add client', exact: true }).count(), 0);
      await page.evaluate(() => window.__rureMock.refuse('get_catalog', null));
      await page.getByRole('button', { name: 'Try again', exact: true }).click();
      await page.getByRole('form', { name: 'Start a timer' }).waitFor();
      assert.equal(await page.getByRole('alert').filter({ hasText: "Couldn't load data." }).count(), 0);
    },
  },
  {
    name: 'main: Today counts the parallel half hour and marks both entries',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openMain(page, url, lang);
        // On two projects: a manual entry may not overlap another of its own project.
        await addEntry(page, 'Morning review', '09:00', '10:00');
        await addEntry(page, 'Release prep', '09:30', '11:00', 1);
        await page.getByText(t.parallel).waitFor();
        const rows = page.locator('[data-entry-row]');
        assert.equal(await rows.count(), 2);
        for (let i = 0; i < 2; i += 1) assert.ok((await rows.nth(i).textContent()).includes(t.parallelMark));
      }
    },
  },
  {
    name: 'main: arrow keys walk the strip, Enter opens the pane, Escape returns focus to the block',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openMain(page, url, lang);
        await addEntry(page, 'First', '09:00', '10:00');
        await addEntry(page, 'Second', '11:00', '12:00');
        const band = page.getByRole('group', { name: t.strip });
        await band.locator('button[data-entry-id]').nth(1).waitFor();
        const first = band.getByRole('button', { name: /^First · / });
        const second = band.getByRole('button', { name: /^Second · / });
        assert.equal(await first.getAttribute('tabindex'), '0');
        assert.equal(await second.getAttribute('tabindex'), '-1');
        await first.focus();
        await page.keyboard.press('ArrowRight');
        assert.equal(await second.evaluate((el) => el === document.activeElement), true);
        await page.keyboard.press('ArrowRight');
        assert.equal(await second.evaluate((el) => el === document.activeElement), true, 'no wrap past the last block');
        await page.keyboard.press('ArrowLeft');
        assert.equal(await first.evaluate((el) => el === document.activeElement), true);
        await page.keyboard.press('Enter');
        const pane = page.getByRole('complementary', { name: t.entry });
        await pane.getByLabel(t.description).waitFor();
        assert.equal(await pane.getByLabel(t.description).inputValue(), 'First');
        await page.keyboard.press('Escape');
        await pane.waitFor({ state: 'detached' });
        assert.equal(await first.evaluate((el) => el === document.activeElement), true, 'focus back on the block');
      }
    },
  },
  {
    name: 'main: Escape closes an open dialog first and the side pane only after it, also when held',
    async run({ page, url, assert }) {
      for (const held of [false, true]) {
        const pane = await standupPane(page, url);
        await page.keyboard.press('Control+n');
        const dialog = page.getByRole('dialog', { name: texts.en.addTimeTitle });
        await dialog.waitFor();
        if (held) await holdKey(page, 'Escape', { afterFirst: () => dialog.waitFor({ state: 'detached' }) });
        else await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        assert.equal(await pane.count(), 1, `the pane stays while the dialog closes (held ${held})`);
        await page.keyboard.press('Escape');
        await pane.waitFor({ state: 'detached' });
      }
    },
  },
  {
    name: "main: a held Enter on the entry pane's More actions opens its menu and runs none of its rows, the delete under the focus left alone",
    async run({ page, url, assert }) {
      const pane = await standupPane(page, url);
      await pane.getByRole('button', { name: 'More actions' }).focus();
      const remove = page.getByRole('menuitem', { name: 'Delete entry', exact: true });
      // The repeats come once the menu's first row, Delete, holds the focus.
      await holdKey(page, 'Enter', { afterFirst: () => page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem') });
      await page.waitForTimeout(300);
      assert.equal(await remove.count(), 1, 'the menu stays open');
      assert.equal(await pane.count(), 1, 'the entry stays');
      assert.equal(await page.getByText('Entry “Standup” deleted').count(), 0);
      await page.keyboard.press('Enter');
      await page.getByText('Entry “Standup” deleted').waitFor();
    },
  },
  {
    name: 'main: Shift+Enter starts in parallel without the question, Enter asks',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openMain(page, url, lang);
        await addEntry(page, 'Already running', null, null);
        const field = page.getByPlaceholder(t.start);
        await field.fill('Second task');
        await field.press('Shift+Enter');
        await page.getByRole('heading', { name: t.running2 }).waitFor();
        assert.equal(await page.getByRole('alertdialog').count(), 0);
        assert.equal(await field.inputValue(), '');

        await openMain(page, url, lang);
        await addEntry(page, 'Already running', null, null);
        await page.getByPlaceholder(t.start).fill('Other task');
        await page.getByPlaceholder(t.start).press('Enter');
        const question = page.getByRole('alertdialog', { name: t.choice });
        await question.waitFor();
        await page.keyboard.press('Escape');
        await question.waitFor({ state: 'detached' });
        assert.equal(await page.getByPlaceholder(t.start).inputValue(), 'Other task', 'a cancelled start keeps the text');
      }
    },
  },
  {
    name: 'main: closing an entry, or the window over it, while its edit has issues asks to keep editing or discard',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openMain(page, url, lang);
        await addEntry(page, 'Invoice prep', '08:00', '09:00');
        await page.locator('[data-entry-row]').first().click();
        const pane = page.getByRole('complementary', { name: t.entry });
        await pane.getByLabel(t.description).fill('');
        // The program is told, so that its close button asks the page.
        await page.waitForFunction(() => window.__rureMock.lastArgs('main_set_dirty')?.dirty === true);
        await page.evaluate(() => window.__rureMock.closeRequested());
        await keepEditing(page, t);
        assert.equal(await page.evaluate(() => window.__rureMock.calls('close_main_window').length), 0);
        await pane.getByRole('button', { name: t.close, exact: true }).click();
        await keepEditing(page, t);
        assert.equal(await pane.getByLabel(t.description).inputValue(), '', 'the edit is still there');
        await pane.getByRole('button', { name: t.close, exact: true }).click();
        await page.getByRole('alertdialog', { name: t.unsaved }).getByRole('button', { name: t.discard }).click();
        await pane.waitFor({ state: 'detached' });
        const stored = await page.evaluate(async () => {
          const list = await window.__rureMock.invoke('list_entries', { period: 'allTime' });
          return list.map((e) => e.description);
        });
        assert.deepEqual(stored, ['Invoice prep']);
        await page.waitForFunction(() => window.__rureMock.lastArgs('main_set_dirty')?.dirty === false);
      }
    },
  },
  {
    name: 'main: a new project from the picker in the entry sheet opens at once above the sheet',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openMain(page, url, lang);
        await addEntry(page, 'Running work', null, null);
        await page.getByRole('heading', { name: t.running1, exact: true }).waitFor();
        await page.keyboard.press('Control+2');
        await page.getByRole('main', { name: t.entries }).waitFor();
        await page.getByRole('button', { name: /Running work/ }).first().click();
        const sheet = page.getByRole('dialog', { name: t.entry });
        await sheet.getByLabel(t.description).waitFor();
        await sheet.locator('.zv-picker button').first().click();
        await page.getByRole('option', { name: t.newProject }).click();
        const create = page.getByRole('dialog', { name: t.newProjectTitle });
        await create.waitFor();
        assert.equal(await sheet.count(), 1, 'the sheet stays open below');
        await create.getByLabel(t.name, { exact: true }).fill('Landing page');
        await create.getByRole('button', { name: t.addProject }).click();
        await create.waitFor({ state: 'detached' });
        await sheet.locator('.zv-picker button', { hasText: 'Landing page' }).waitFor();
      }
    },
  },
  {
    name: 'main: on a Dvorak keyboard Ctrl+Shift+S stops a timer and Ctrl+Shift+O, on the US S key, stops none; Ctrl+K on a Cyrillic layout opens the palette',
    async run({ page, url, assert }) {
      await page.goto(`${url}?window=main&lang=en&timers=2`);
      await page.getByRole('heading', { name: 'Running · 2' }).waitFor();
      const running = async () => (await page.evaluate(() => window.__rureMock.snapshot())).timers.length;
      const ctrlShift = keyMods.ctrl | keyMods.shift;
      await pressAsLayout(page, { key: 'O', code: 'KeyS', modifiers: ctrlShift });
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.equal(await running(), 2, 'Ctrl+Shift+O stops nothing');
      await pressAsLayout(page, { key: 'S', code: 'Semicolon', modifiers: ctrlShift });
      await page.waitForFunction(() => window.__rureMock.snapshot().timers.length === 1);
      await pressAsLayout(page, { key: 'л', code: 'KeyK', modifiers: keyMods.ctrl });
      await page.getByRole('dialog').waitFor();
    },
  },
  {
    name: 'main: chords switch pages, and Ctrl+Shift+S stops the selected timer, else the last',
    async run({ page, url, assert }) {
      await expandedSidebar(page);
      await page.goto(`${url}?window=main&lang=en&timers=3`);
      await page.getByRole('heading', { name: 'Running · 3' }).waitFor();
      for (const [key, name] of [['Control+2', 'Entries'], ['Control+3', 'Reports'], ['Control+4', 'Clients & projects'], ['Control+Comma', 'Settings'], ['Control+1', 'Today']]) {
        await page.keyboard.press(key);
        await page.getByRole('main', { name }).waitFor();
      }
      await page.keyboard.press('Control+2');
      const head = page.getByRole('button', { expanded: false }).filter({ hasText: '3 running' });
      await head.click();
      const rows = page.locator('[data-timer-row]');
      await rows.nth(2).waitFor();
      const ids = await rows.evaluateAll((els) => els.map((el) => el.getAttribute('data-timer-row')));
      await rows.nth(1).focus();
      await page.keyboard.press('Control+Shift+S');
      await page.locator(`[data-timer-row="${ids[1]}"]`).waitFor({ state: 'detached' });
      const running = async () => (await page.evaluate(() => window.__rureMock.snapshot())).timers.map((t) => t.entryId);
      assert.deepEqual(await running(), [ids[0], ids[2]]);
      await page.getByRole('button', { expanded: true }).filter({ hasText: '2 running' }).click();
      await page.keyboard.press('Control+Shift+S');
      await page.waitForFunction((id) => !window.__rureMock.snapshot().timers.some((t) => t.entryId === id), ids[2]);
    },
  },
  {
    name: 'main: a crowded day lists each entry once, marks the overlapping ones and keeps the strip inside its band',
    async run({ page, url, assert }) {
      const t = texts.en;
      await openMain(page, url, 'en');
      // 200 entries without a project from 08:00 on, each of 15 s and 10 s after the one before
      // (so each overlaps its neighbours), one of a second at the window's end and a timer.
      const ids = await page.evaluate(async () => {
        const mock = window.__rureMock;
        const at = (h, m, s = 0) => {
          const d = new Date();
          d.setHours(h, m, s, 0);
          return d.getTime();
        };
        const add = (start, end) =>
          mock.invoke('add_manual_entry', {
            input: { clientId: null, projectId: null, description: null, notes: null, billable: false, startTime: new Date(start).toISOString(), endTime: new Date(end).toISOString() },
          });
        for (let i = 0; i < 200; i += 1) await add(at(8, 0, i * 10), at(8, 0, i * 10 + 15));
        const windowEnd = Date.parse(mock.snapshot().timeline.window.end);
        await add(windowEnd - 1000, windowEnd);
        const catalog = await mock.invoke('get_catalog');
        const project = catalog.projects.find((p) => p.clientId !== 'RURE-INTERNAL' && p.isActive);
        await mock.invoke('start_timer', { request: { projectId: project.id, description: 'Now', mode: 'parallel', backdateToUntracked: false, source: 'panel' } });
        return mock.snapshot().timeline.blocks.filter((b) => !b.running).map((b) => b.entryId);
      });
      assert.equal(ids.length, 201);
      const rows = page.locator('[data-entry-row]');
      await page.waitForFunction((n) => document.querySelectorAll('[data-entry-row]').length === n, ids.length);
      const shown = await rows.evaluateAll((els) => els.map((el) => [el.dataset.entryRow, el.textContent.includes('· parallel')]));
      assert.deepEqual(shown.map(([id]) => id).sort(), [...ids].sort(), 'each entry once');
      assert.equal(shown.filter(([, marked]) => marked).length, 200, 'the overlapping ones marked, the last one not');
      const band = page.getByRole('group', { name: t.strip });
      const outside = await band.evaluate((el) => {
        const box = el.getBoundingClientRect();
        return [...el.querySelectorAll('.block, .more, .hatch')]
          .map((b) => b.getBoundingClientRect())
          .filter((r) => r.width < 0 || r.left < box.left - 0.5 || r.right > box.right + 0.5).length;
      });
      assert.equal(outside, 0, 'nothing of the strip outside its band');
    },
  },
  {
    name: 'main: a drag across the strip from 10:02 to 10:58 asks to add 10:00–11:00',
    async run({ page, url, assert }) {
      const { xs: [from, mid, to], y } = await stripAt(page, url, [[10, 2], [10, 30], [10, 58]]);
      await page.mouse.move(from, y);
      await page.mouse.down();
      await page.mouse.move(mid, y, { steps: 4 });
      await page.mouse.move(to, y, { steps: 4 });
      await page.mouse.up();
      await assertAsked(page, assert, '10:00', '11:00');
    },
  },
  {
    name: "main: a finger's drag across the strip from 10:02 to 10:58 asks to add 10:00–11:00 while a second finger lands and moves beside it",
    async run({ page, url, assert }) {
      const { xs: [from, mid, to, other, beside], y } = await stripAt(page, url, [[10, 2], [10, 30], [10, 58], [12, 0], [12, 40]]);
      const finger = (id, x) => ({ id, x, y });
      const cdp = await page.context().newCDPSession(page);
      const touch = (type, touchPoints) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
      await touch('touchStart', [finger(1, from)]);
      await touch('touchMove', [finger(1, mid)]);
      await touch('touchMove', [finger(1, to)]);
      // A second finger (or the palm) lands and moves before both are lifted together.
      await touch('touchStart', [finger(1, to), finger(2, other)]);
      await touch('touchMove', [finger(1, to), finger(2, beside)]);
      await touch('touchEnd', []);
      await assertAsked(page, assert, '10:00', '11:00');
    },
  },
  {
    name: "main: a finger's tap on a strip entry opens its pane over the narrow page, and a tap or a click on the page beside the pane closes it",
    async run({ page, url, assert }) {
      const { xs: [onBlock], y } = await stripAt(page, url, [[7, 45]]);
      const cdp = await page.context().newCDPSession(page);
      const tap = async (x, y) => {
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ id: 1, x, y }] });
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      };
      const pane = page.getByRole('complementary', { name: texts.en.entry });
      await tap(onBlock, y);
      assert.equal(await pane.count(), 1, 'the pane stays open after the tap that opened it');
      assert.equal(await pane.getByLabel(texts.en.description).inputValue(), 'Early call');
      const box = await pane.boundingBox();
      await tap(Math.round(box.x / 2), Math.round(box.y + box.height / 2));
      await pane.waitFor({ state: 'detached' });
      // The mouse's click beside the pane closes it as before.
      await page.mouse.click(onBlock, y);
      await pane.waitFor();
      await page.mouse.click(Math.round(box.x / 2), Math.round(box.y + box.height / 2));
      await pane.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'main: a finger swiping up or down from the strip, on an entry or on a gap, opens neither the entry nor the add-time dialog',
    async run({ page, url, assert }) {
      const { xs: [gap, onBlock], y } = await stripAt(page, url, [[11, 0], [7, 45]]);
      const cdp = await page.context().newCDPSession(page);
      const touch = (type, touchPoints) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
      for (const [where, x] of [['entry', onBlock], ['gap', gap]]) {
        for (const dy of [-60, 60]) {
          await touch('touchStart', [{ id: 1, x, y }]);
          for (let step = 1; step <= 6; step++) await touch('touchMove', [{ id: 1, x, y: y + (dy * step) / 6 }]);
          await touch('touchEnd', []);
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
          assert.equal(await page.getByRole('dialog').count(), 0, `${where} ${dy}: no dialog`);
          assert.equal(await page.getByRole('complementary', { name: texts.en.entry }).count(), 0, `${where} ${dy}: no entry`);
        }
      }
    },
  },
  {
    name: 'main: on 3 January a day of late December typed without its year adds the time on last December',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await expandedSidebar(page);
        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'UTC' });
        await page.clock.install({ time: Date.parse('2027-01-03T15:00:00Z') });
        await page.goto(`${url}?window=main&lang=${lang}&entries=0`);
        await page.locator('[data-view="main"]').waitFor();
        const overlay = await newEntryWith(page, t, 'Year-end close');
        await overlay.locator('.zv-picker button').first().click();
        await page.getByRole('option').filter({ hasNotText: t.newProject }).first().click();
        await overlay.getByLabel(t.day, { exact: true }).fill(t.lastDecember);
        await page.keyboard.press('Control+Enter');
        await page.waitForFunction(() => window.__rureMock.lastArgs('add_manual_entry')?.input?.description === 'Year-end close');
        const { input } = await page.evaluate(() => window.__rureMock.lastArgs('add_manual_entry'));
        assert.equal(input.startTime.slice(0, 10), '2026-12-30', lang);
        assert.equal(input.endTime.slice(0, 10), '2026-12-30', lang);
        await cdp.detach();
      }
    },
  },
  {
    name: 'main: a project created from the new-entry overlay comes back chosen, a cancel comes back unchanged',
    async run({ page, url, assert }) {
      const t = texts.en;
      await openMain(page, url, 'en');
      const overlay = await newEntryWith(page, t, 'Pitch deck');
      const pickNew = () => pickNewProject(page, t, overlay);
      await pickNew();
      const create = page.getByRole('dialog', { name: t.newProjectTitle });
      await create.waitFor();
      assert.equal(await overlay.count(), 0, 'the overlay hands over to project creation');
      await create.getByRole('button', { name: 'Cancel' }).click();
      await overlay.getByLabel(t.description).waitFor();
      assert.equal(await overlay.getByLabel(t.description).inputValue(), 'Pitch deck');
      await pickNew();
      await create.getByLabel(t.name, { exact: true }).fill('Pitch');
      await create.getByRole('button', { name: t.addProject }).click();
      await overlay.locator('.zv-picker button', { hasText: 'Pitch' }).waitFor();
      assert.equal(await overlay.getByLabel(t.description).inputValue(), 'Pitch deck');
    },
  },
  {
    name: 'main: closing the window with text typed into the add-time dialog asks first, and Keep editing keeps the text',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openMain(page, url, lang);
        const overlay = await newEntryWith(page, t, 'Pitch deck');
        // The program is told of the typed text, so its close button asks the page.
        await page.waitForFunction(() => window.__rureMock.lastArgs('main_set_dirty')?.dirty === true);
        const closes = () => page.evaluate(() => window.__rureMock.calls('close_main_window').length);
        // What the program sends for the close button while that flag is set.
        await page.evaluate(() => window.__rureMock.closeRequested());
        await keepEditing(page, t);
        assert.equal(await closes(), 0);
        assert.equal(await overlay.getByLabel(t.description).inputValue(), 'Pitch deck');
        await page.evaluate(() => window.__rureMock.closeRequested());
        await page.getByRole('alertdialog', { name: t.unsaved }).getByRole('button', { name: t.discard }).click();
        await page.waitForFunction(() => window.__rureMock.calls('close_main_window').length === 1);
      }
    },
  },
  {
    name: 'main: closing the window while a new entry with a description waits on project creation asks first, and keeps the draft',
    async run({ page, url, assert }) {
      const t = texts.en;
      await openMain(page, url, 'en');
      const overlay = await newEntryWith(page, t, 'Pitch deck');
      await pickNewProject(page, t, overlay);
      const create = page.getByRole('dialog', { name: t.newProjectTitle });
      await create.waitFor();
      // Project creation holds nothing typed yet: the draft it came from is what the window holds.
      await page.waitForFunction(() => window.__rureMock.lastArgs('main_set_dirty')?.dirty === true);
      await page.evaluate(() => window.__rureMock.closeRequested());
      await keepEditing(page, t);
      await create.getByRole('button', { name: 'Cancel' }).click();
      assert.equal(await overlay.getByLabel(t.description).inputValue(), 'Pitch deck');
      assert.equal(await page.evaluate(() => window.__rureMock.calls('close_main_window').length), 0);
    },
  },
];

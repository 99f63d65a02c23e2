// The main window's entries and clients pages against the development mock, in English and German:
// selection keys and bulk actions, search and saved filters, guarded edits and the delete flows.

import { keyMods, pasteText, pressAsLayout } from './harness.mjs';
import { addEntry, openMain } from './main.tests.mjs';
import { holdKey } from './harness.mjs';

const texts = {
  en: {
    entries: 'Entries',
    select: (name) => `Select “${name}”`,
    editSelection: 'Edit selection',
    more: 'More actions',
    clear: 'Clear selection (Esc)',
    deleteMenu: 'Delete …',
    deleteTitle: 'Delete 2 entries?',
    stays: '1 invoiced or running entry stays.',
    deleteConfirm: 'Delete 2 entries',
    deleted: '2 entries deleted.',
    projectButton: 'Project …',
    moved: '2 entries moved to the project. 1 invoiced or running entry was left as it was.',
    search: 'Search entries',
    noHits: 'Nothing matches this search and filter.',
    reset: 'Reset filter',
    filter: /^Filter · /,
    allTime: 'Filter · All time',
    saveLabel: 'Save current filter',
    save: 'Save',
    savedToast: 'Filter “Review only” saved — also in Ctrl K.',
    nameMissing: 'Give the filter a name.',
  },
  de: {
    entries: 'Einträge',
    select: (name) => `„${name}“ auswählen`,
    editSelection: 'Auswahl bearbeiten',
    more: 'Weitere Aktionen',
    clear: 'Auswahl aufheben (Esc)',
    deleteMenu: 'Löschen …',
    deleteTitle: '2 Einträge löschen?',
    stays: '1 abgerechneter oder laufender Eintrag bleibt.',
    deleteConfirm: '2 Einträge löschen',
    deleted: '2 Einträge gelöscht.',
    projectButton: 'Projekt …',
    moved: '2 Einträge ins Projekt verschoben. 1 abgerechneter oder laufender Eintrag blieb unverändert.',
    search: 'Einträge durchsuchen',
    noHits: 'Nichts passt zu dieser Suche und diesem Filter.',
    reset: 'Filter zurücksetzen',
    filter: /^Filter · /,
    allTime: 'Filter · Gesamter Zeitraum',
    saveLabel: 'Aktuellen Filter speichern',
    save: 'Speichern',
    savedToast: 'Filter „Review only“ gespeichert — auch in Strg K.',
    nameMissing: 'Gib dem Filter einen Namen.',
  },
};

const clientTexts = {
  en: {
    page: 'Clients & projects',
    name: 'Name',
    unsaved: 'Unsaved changes',
    notSaved: 'Not saved',
    saved: 'Saved',
    save: 'Save',
    discard: 'Discard',
    cancel: 'Cancel',
    reports: 'Reports',
    more: (name) => `More actions for ${name}`,
    deleteMenu: 'Delete …',
    deleteTitle: (name) => `Delete project “${name}”?`,
    plan: '2 unbilled entries (2:00 h) are deleted. 3 entries are billed in zuruz and stay — so the project is archived and locked.',
    confirm: 'Delete 2 entries',
    done: (name) => `Open entries deleted, “${name}” archived`,
    archived: 'Archived',
  },
  de: {
    page: 'Kunden & Projekte',
    name: 'Name',
    unsaved: 'Nicht gespeicherte Änderungen',
    notSaved: 'Nicht gespeichert',
    saved: 'Gespeichert',
    save: 'Sichern',
    discard: 'Verwerfen',
    cancel: 'Abbrechen',
    reports: 'Berichte',
    more: (name) => `Weitere Aktionen für ${name}`,
    deleteMenu: 'Löschen …',
    deleteTitle: (name) => `Projekt „${name}“ löschen?`,
    plan: '2 nicht abgerechnete Einträge (2:00 h) werden gelöscht. 3 Einträge sind in zuruz abgerechnet und bleiben — deshalb wird das Projekt archiviert und gesperrt.',
    confirm: '2 Einträge löschen',
    done: (name) => `Offene Einträge gelöscht, „${name}“ archiviert`,
    archived: 'Archiviert',
  },
};

const langs = ['en', 'de'];

/** Adds today's entries on the first client's project (a null end starts a timer); answers the project. */
async function addEntries(page, list) {
  let project = null;
  for (const [description, start, end] of list) project = await addEntry(page, description, start, end);
  return project;
}

/** Bergmann & Kolb's page with `rate` typed and saved, the save's answer held back (its work done). */
async function saveRateHeld(page, url, t, rate) {
  await openMain(page, url, 'en');
  await page.keyboard.press('Control+4');
  await page.getByRole('grid', { name: t.page }).getByRole('row', { name: 'Bergmann & Kolb' }).click();
  const field = page.getByLabel('Hourly rate', { exact: true });
  await field.fill(rate);
  await field.press('Tab');
  await page.evaluate(() => window.__rureMock.holdAnswers('update_client'));
  await page.getByRole('button', { name: t.save, exact: true }).click();
  await page.waitForFunction(() => window.__rureMock.heldAnswers('update_client') === 1);
  return field;
}

/** Resolves after the next two frames: an answer let go lands within them. */
const nextFrames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

async function openEntries(page, t) {
  await page.keyboard.press('Control+2');
  await page.getByRole('main', { name: t.entries }).waitFor();
  const grid = page.getByRole('grid', { name: t.entries });
  await grid.waitFor();
  return grid;
}

/** The main window in `lang` with Alpha and Beta done and Gamma running today, on the entries page. */
async function openThreeEntries(page, url, lang, t) {
  await openMain(page, url, lang);
  await addEntries(page, [['Alpha', '08:00', '09:00'], ['Beta', '09:00', '10:00'], ['Gamma', '10:00', null]]);
  return openEntries(page, t);
}

/** The name field of the entries filter menu, with "Code review" done today and `query` searched. */
async function openFilterName(page, url, t, query = '') {
  await openMain(page, url, 'en');
  await addEntries(page, [['Code review', '08:00', '09:00']]);
  await openEntries(page, t);
  if (query) await page.getByLabel(t.search).fill(query);
  await page.getByRole('button', { name: query ? t.allTime : t.filter }).click();
  return page.getByLabel(t.saveLabel);
}

/** The entries row whose selection box reads `t.select(name)`; the row itself is read by its cells. */
/** The clients list of 2,000 projects, drawn as a long list: the grid, its first drawn row and its row count. */
async function openLongClientsList(page, url) {
  await openMain(page, url, 'en', '&bulkProjects=2000');
  await page.keyboard.press('Control+4');
  const grid = page.getByRole('grid', { name: clientTexts.en.page });
  const first = grid.locator('[role="rowgroup"] [role="row"]').first();
  await first.waitFor();
  return { grid, first, count: Number(await grid.getAttribute('aria-rowcount')) };
}

const entryRow = (grid, t, name) =>
  grid.getByRole('row').filter({ has: grid.page().getByRole('checkbox', { name: t.select(name), exact: true }) });
/** The name of the selection box in the focused row, else the focused element's label or tag. */
const focusedEntry = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const box = el?.querySelector?.('input[type="checkbox"]');
    const label = box && document.getElementById(box.getAttribute('aria-labelledby') ?? '');
    return label?.textContent ?? el?.getAttribute('aria-label') ?? el?.tagName;
  });

const selectedCount = (grid) => grid.locator('[role="row"][aria-selected="true"]').count();

export const tests = [
  {
    name: 'pages: clients whose colours were stored by hand or another app show a painted dot in either theme, recoloured when the system theme changes',
    async run({ page, url, assert }) {
      const t = clientTexts.en;
      await page.emulateMedia({ colorScheme: 'light' });
      await openMain(page, url, 'en', '&theme=system');
      const stored = ['reddish', 'rgb(1,2)', '#GGGGGG', '#fff', ' #10b981 ', 'red', 'rgb(1,2,3)', '', null];
      const names = await page.evaluate(async (colours) => {
        const { clients } = await window.__rureMock.invoke('get_catalog');
        const mine = clients.filter((c) => c.isActive && !c.id.startsWith('RURE-INTERNAL')).slice(0, colours.length);
        for (const [i, c] of mine.entries()) {
          await window.__rureMock.invoke('update_client', { clientId: c.id, input: { color: colours[i] } });
        }
        return mine.map((c) => c.name);
      }, stored);
      assert.ok(names.length >= 4, 'the mock has clients to colour');
      await page.keyboard.press('Control+4');
      const grid = page.getByRole('grid', { name: t.page });
      const dots = () =>
        Promise.all(names.map((name) => grid.getByRole('row', { name, exact: true }).locator('.zv-dot').first().evaluate((d) => getComputedStyle(d).backgroundColor)));
      await grid.getByRole('row', { name: names[0], exact: true }).waitFor();
      const light = await dots();
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      const dark = await dots();
      for (const [theme, drawn] of [['light', light], ['dark', dark]]) {
        for (const [i, colour] of drawn.entries()) {
          assert.ok(!/^rgba\(.*, 0\)$/.test(colour), `${theme}: the dot of ${JSON.stringify(stored[i])} is painted, not ${colour}`);
        }
      }
      // White is darkened to stay visible on the light surface and drawn as it is on the dark one.
      const white = stored.indexOf('#fff');
      if (white < names.length) {
        assert.equal(dark[white], 'rgb(255, 255, 255)');
        assert.notEqual(light[white], dark[white]);
      }
    },
  },
  {
    name: 'pages: the entries table selects with x, Shift and Ctrl+A, clears with Escape, and deletes what may go',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        const grid = await openThreeEntries(page, url, lang, t);
        const alpha = entryRow(grid, t, 'Alpha');
        const beta = entryRow(grid, t, 'Beta');
        await alpha.focus();
        await page.keyboard.press('x');
        assert.equal(await alpha.getAttribute('aria-selected'), 'true');
        await page.keyboard.press('x');
        assert.equal(await alpha.getAttribute('aria-selected'), 'false', 'x toggles');
        await page.keyboard.press('x');
        // Rows run newest first: Gamma, Beta, Alpha; Shift+Up extends from Alpha to Beta.
        await page.keyboard.press('Shift+ArrowUp');
        assert.equal(await beta.getAttribute('aria-selected'), 'true');
        assert.equal(await selectedCount(grid), 2);
        await page.keyboard.press('Escape');
        assert.equal(await selectedCount(grid), 0, 'Escape clears the selection');
        await page.keyboard.press('Control+a');
        assert.equal(await selectedCount(grid), 3);
        const bar = page.getByRole('toolbar', { name: t.editSelection });
        await bar.waitFor();
        // The clear button goes with the bar it clears: focus lands on the first row it had selected.
        await bar.getByRole('button', { name: t.clear }).focus();
        await page.keyboard.press('Enter');
        await bar.waitFor({ state: 'detached' });
        assert.equal(await focusedEntry(page), t.select('Gamma'), 'focus after clearing from the bar');
        await page.keyboard.press('Control+a');
        await bar.waitFor();

        await bar.getByRole('button', { name: t.more }).click();
        await page.getByRole('menuitem', { name: t.deleteMenu }).click();
        const ask = page.getByRole('alertdialog', { name: t.deleteTitle });
        await ask.waitFor();
        assert.ok((await ask.textContent()).includes(t.stays));
        await ask.getByRole('button', { name: t.deleteConfirm }).click();
        await page.getByText(t.deleted).waitFor();
        await alpha.waitFor({ state: 'detached' });
        assert.equal(await entryRow(grid, t, 'Gamma').count(), 1, 'the running entry stays');
        assert.equal(await bar.count(), 0, 'a confirmed deletion clears the selection');
        assert.equal(await focusedEntry(page), t.select('Gamma'), 'focus after the deletion is on the row that stays');
      }
    },
  },
  {
    name: 'pages: a deletion of selected entries answered after the user selected another entry keeps that selection',
    async run({ page, url, assert }) {
      const t = texts.en;
      const grid = await openThreeEntries(page, url, 'en', t);
      const alpha = entryRow(grid, t, 'Alpha');
      const gamma = entryRow(grid, t, 'Gamma');
      await alpha.focus();
      await page.keyboard.press('x');
      await page.keyboard.press('Shift+ArrowUp');
      assert.equal(await selectedCount(grid), 2);
      const bar = page.getByRole('toolbar', { name: t.editSelection });
      await page.evaluate(() => window.__rureMock.holdAnswers('delete_entry'));
      await bar.getByRole('button', { name: t.more }).click();
      await page.getByRole('menuitem', { name: t.deleteMenu }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: t.deleteConfirm }).click();
      await page.waitForFunction(() => window.__rureMock.heldAnswers('delete_entry') === 1);
      // Meanwhile the user picks the running entry for the next action.
      await gamma.focus();
      await page.keyboard.press('x');
      assert.equal(await gamma.getAttribute('aria-selected'), 'true');
      await page.evaluate(() => window.__rureMock.releaseAnswers('delete_entry'));
      await page.getByText(t.deleted).waitFor();
      await alpha.waitFor({ state: 'detached' });
      assert.equal(await gamma.getAttribute('aria-selected'), 'true', 'the entry picked meanwhile stays selected');
      assert.equal(await bar.count(), 1);
    },
  },
  {
    name: 'pages: Ctrl+A on a Cyrillic layout, the key that types "ф", selects every entry of the table',
    async run({ page, url, assert }) {
      const t = texts.en;
      const grid = await openThreeEntries(page, url, 'en', t);
      await entryRow(grid, t, 'Alpha').focus();
      await pressAsLayout(page, { key: 'ф', code: 'KeyA', modifiers: keyMods.ctrl });
      await page.getByRole('toolbar', { name: t.editSelection }).waitFor();
      assert.equal(await selectedCount(grid), 3);
    },
  },
  {
    name: 'pages: the side pane stays for an Escape an input method takes (key code 229) and closes with the next',
    async run({ page, url, assert }) {
      const t = texts.en;
      const grid = await openThreeEntries(page, url, 'en', t);
      await entryRow(grid, t, 'Beta').focus();
      await page.keyboard.press('Enter');
      const pane = page.getByRole('complementary', { name: 'Entry' });
      await pane.getByLabel('Description').focus();
      await pressAsLayout(page, { key: 'Escape', code: 'Escape', keyCode: 229 });
      await nextFrames(page);
      assert.equal(await pane.count(), 1, 'the pane stays');
      await page.keyboard.press('Escape');
      await pane.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'pages: a description or client name stored with line breaks shows them as blanks in its one-line field, and an edit saves the blanks',
    async run({ page, url, assert }) {
      const t = texts.en;
      await openMain(page, url, 'en');
      // Stored so by an agent or another app: a one-line field of the page would drop the breaks
      // and join the words around them.
      await addEntries(page, [['Review PR\nand merge', '08:00', '09:00']]);
      const grid = await openEntries(page, t);
      await entryRow(grid, t, 'Review PR and merge').click();
      const pane = page.getByRole('complementary', { name: 'Entry' });
      const description = pane.getByLabel('Description');
      assert.equal(await description.inputValue(), 'Review PR and merge');
      await description.press('End');
      await pasteText(page, ' (#42)');
      await page.waitForFunction(() => window.__rureMock.lastArgs('update_entry')?.input?.description === 'Review PR and merge (#42)');
      await page.keyboard.press('Escape');

      const client = await page.evaluate(async () => {
        const { clients } = await window.__rureMock.invoke('get_catalog');
        const c = clients.find((x) => x.name === 'Bergmann & Kolb');
        await window.__rureMock.invoke('update_client', { clientId: c.id, input: { name: 'Bergmann\r\nKolb' } });
        return c.id;
      });
      await page.keyboard.press('Control+4');
      await page.getByRole('grid', { name: clientTexts.en.page }).getByRole('row', { name: 'Bergmann Kolb' }).click();
      const name = page.getByLabel(clientTexts.en.name, { exact: true });
      assert.equal(await name.inputValue(), 'Bergmann Kolb');
      assert.equal(await page.getByText(clientTexts.en.unsaved).count(), 0, 'shown, not changed');
      await name.press('End');
      await pasteText(page, ' GmbH');
      await page.getByRole('button', { name: clientTexts.en.save, exact: true }).click();
      await page.getByText(`✓ ${clientTexts.en.saved}`).waitFor();
      const stored = await page.evaluate(async (id) => (await window.__rureMock.invoke('get_catalog')).clients.find((c) => c.id === id).name, client);
      assert.equal(stored, 'Bergmann Kolb GmbH');
    },
  },
  {
    name: 'pages: deleting an entry from the side pane leaves keyboard focus on the row of the entry shown next',
    async run({ page, url, assert }) {
      const t = texts.en;
      const grid = await openThreeEntries(page, url, 'en', t);
      const row = (name) => entryRow(grid, t, name);
      const focused = () => focusedEntry(page);
      await row('Beta').focus();
      await page.keyboard.press('Enter');
      const pane = page.getByRole('complementary', { name: 'Entry' });
      await pane.getByRole('button', { name: 'More actions' }).click();
      await page.getByRole('menuitem', { name: 'Delete entry' }).click();
      await row('Beta').waitFor({ state: 'detached' });
      // Rows run newest first: Gamma, Beta, Alpha; the pane moves on to Alpha.
      await page.waitForFunction(() => document.activeElement !== document.body);
      assert.equal(await focused(), t.select('Alpha'));
      await page.keyboard.press('k');
      assert.equal(await focused(), t.select('Gamma'), 'k moves on from there');
    },
  },
  {
    name: "pages: an entry open in Today's side pane and in the entry sheet, deleted in both, comes back with its one Undo",
    async run({ page, url, assert }) {
      await openMain(page, url, 'en');
      await addEntries(page, [['Alpha', '08:00', '09:00'], ['Beta', '09:00', '10:00']]);
      const row = page.locator('[data-entry-row]', { hasText: 'Beta' });
      await row.click();
      const pane = page.getByRole('complementary', { name: 'Entry' });
      await pane.getByRole('button', { name: 'More actions' }).waitFor();
      // The palette's second action opens the same entry in the sheet, over the pane.
      await page.keyboard.press('Control+k');
      await page.getByRole('combobox', { name: 'Search and commands' }).fill('Beta');
      await page.getByRole('option', { name: /Beta/ }).first().waitFor();
      await page.keyboard.press('Shift+Enter');
      const sheet = page.getByRole('dialog', { name: 'Entry' });
      for (const editor of [sheet, pane]) {
        await editor.getByRole('button', { name: 'More actions' }).click();
        await page.getByRole('menuitem', { name: 'Delete entry' }).click();
        await editor.waitFor({ state: 'detached' });
      }
      await row.waitFor({ state: 'detached' });
      const deleted = () => page.evaluate(() => window.__rureMock.calls('delete_entry').length);
      assert.equal(await deleted(), 0, 'nothing deleted while the undo is offered');
      await page.getByRole('button', { name: 'Undo', exact: true }).click();
      await row.waitFor();
      assert.equal(await page.locator('.zv-toast').count(), 0, 'no second offer left');
      assert.equal(await deleted(), 0, 'nothing deleted');
    },
  },
  {
    name: 'pages: an entry deleted on Today is still offered for undo on the entries page, and its Undo brings it back there',
    async run({ page, url, assert }) {
      const t = texts.en;
      await openMain(page, url, 'en');
      await addEntries(page, [['Alpha', '08:00', '09:00'], ['Beta', '09:00', '10:00']]);
      await page.locator('[data-entry-row]', { hasText: 'Beta' }).click();
      const pane = page.getByRole('complementary', { name: 'Entry' });
      await pane.getByRole('button', { name: 'More actions' }).click();
      await page.getByRole('menuitem', { name: 'Delete entry' }).click();
      await pane.waitFor({ state: 'detached' });
      const grid = await openEntries(page, t);
      await entryRow(grid, t, 'Alpha').waitFor();
      assert.equal(await entryRow(grid, t, 'Beta').count(), 0, 'the deleted entry is not listed while its undo is offered');
      await page.getByRole('button', { name: 'Undo', exact: true }).click();
      await entryRow(grid, t, 'Beta').waitFor();
      assert.equal(await page.evaluate(() => window.__rureMock.calls('delete_entry').length), 0, 'nothing deleted');
    },
  },
  {
    name: 'pages: deleting an entry from Today\'s side pane leaves keyboard focus on the next row of the day, the one before the last, or the day\'s heading',
    async run({ page, url, assert }) {
      await openMain(page, url, 'en');
      await addEntries(page, [['Alpha', '08:00', '09:00'], ['Beta', '09:00', '10:00'], ['Gamma', '10:00', '11:00']]);
      const row = (name) => page.locator('[data-entry-row]', { hasText: name });
      const heading = page.getByRole('heading', { name: /^Timeline · / });
      await row('Gamma').waitFor();
      // Rows run from the day's first entry: Alpha, Beta, Gamma.
      for (const [gone, next] of [['Beta', row('Gamma')], ['Gamma', row('Alpha')], ['Alpha', heading]]) {
        await row(gone).focus();
        await page.keyboard.press('Enter');
        const pane = page.getByRole('complementary', { name: 'Entry' });
        await pane.getByRole('button', { name: 'More actions' }).click();
        await page.getByRole('menuitem', { name: 'Delete entry' }).click();
        await row(gone).waitFor({ state: 'detached' });
        await pane.waitFor({ state: 'detached' });
        await page.waitForFunction(() => document.activeElement !== document.body);
        assert.ok(await next.evaluate((el) => el === document.activeElement), `focus after ${gone}`);
      }
    },
  },
  {
    name: 'pages: moving a selection with a running entry to a project reports moved and left entries',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        const grid = await openThreeEntries(page, url, lang, t);
        await entryRow(grid, t, 'Alpha').focus();
        await page.keyboard.press('Control+a');
        const target = await page.evaluate(async () => {
          const catalog = await window.__rureMock.invoke('get_catalog');
          const active = catalog.projects.filter((p) => p.clientId !== 'RURE-INTERNAL' && p.isActive);
          return active[1];
        });
        await page.getByRole('toolbar', { name: t.editSelection }).getByRole('button', { name: t.projectButton }).click();
        await page.getByRole('option', { name: new RegExp(target.name) }).first().click();
        await page.getByText(t.moved).waitFor();
        const moved = await page.evaluate(async (id) => {
          const list = await window.__rureMock.invoke('list_entries', { period: 'allTime' });
          return list.filter((e) => e.projectId === id).map((e) => e.description).sort();
        }, target.id);
        assert.deepEqual(moved, ['Alpha', 'Beta']);
        assert.equal(await selectedCount(grid), 3, 'the selection stays');
      }
    },
  },
  {
    name: "pages: a held Enter on the selection's project picker opens its list and moves no entry to the project it highlights",
    async run({ page, url, assert }) {
      const t = texts.en;
      const grid = await openThreeEntries(page, url, 'en', t);
      await entryRow(grid, t, 'Alpha').focus();
      await page.keyboard.press('Control+a');
      await page.getByRole('toolbar', { name: t.editSelection }).getByRole('button', { name: t.projectButton }).focus();
      // The repeats come once the list's search field, its first row highlighted, holds the focus.
      await holdKey(page, 'Enter', { afterFirst: () => page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'combobox') });
      await page.waitForTimeout(300);
      assert.deepEqual(await page.evaluate(() => window.__rureMock.calls('update_entry')), []);
      assert.equal(await page.getByRole('listbox').count(), 1, 'the list stays open');
    },
  },
  {
    name: 'pages: a search loads all time, an empty result offers a reset, and a filter is saved under a name',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openMain(page, url, lang);
        await addEntries(page, [['Code review', '08:00', '09:00'], ['Planning', '09:00', '10:00']]);
        const grid = await openEntries(page, t);
        await page.getByLabel(t.search).fill('review');
        await page.getByRole('button', { name: t.allTime }).waitFor();
        // All time is read anew; the rows come once it answers.
        await entryRow(grid, t, 'Code review').waitFor();
        assert.equal(await entryRow(grid, t, 'Planning').count(), 0);
        assert.equal(await entryRow(grid, t, 'Code review').count(), 1);

        await page.getByRole('button', { name: t.allTime }).click();
        const field = page.getByLabel(t.saveLabel);
        await field.press('Enter');
        await page.getByText(t.nameMissing).waitFor();
        await field.fill('Review only');
        await page.getByRole('button', { name: t.save, exact: true }).click();
        await page.getByText(t.savedToast).waitFor();
        const saved = await page.evaluate(() => window.__rureMock.invoke('list_saved_filters'));
        const mine = saved.find((f) => f.name === 'Review only');
        assert.deepEqual({ chip: mine.chip, query: mine.query, clientId: mine.clientId, period: mine.period }, { chip: 'all', query: 'review', clientId: null, period: 'thisMonth' });
        await page.keyboard.press('Escape');

        await page.getByLabel(t.search).fill('nothing-like-this');
        await page.getByText(t.noHits).waitFor();
        await page.getByRole('button', { name: t.reset }).click();
        await entryRow(grid, t, 'Planning').waitFor();
        assert.equal(await page.getByLabel(t.search).inputValue(), '');
      }
    },
  },
  {
    name: "pages: a held Enter in the filter menu's name field saves the filter once and asks for no name in the field it emptied",
    async run({ page, url, assert }) {
      const t = texts.en;
      const field = await openFilterName(page, url, t, 'review');
      await field.fill('Review only');
      await holdKey(page, 'Enter', { afterFirst: () => page.getByText(t.savedToast).waitFor() });
      await page.waitForTimeout(300);
      assert.equal(await page.getByText(t.nameMissing).count(), 0);
      const saved = await page.evaluate(() => window.__rureMock.invoke('list_saved_filters'));
      assert.equal(saved.filter((f) => f.name === 'Review only').length, 1);
    },
  },
  {
    name: "pages: a name pasted into the filter menu's name field while a save is on its way stays there after the save",
    async run({ page, url, assert }) {
      const t = texts.en;
      const field = await openFilterName(page, url, t);
      await field.fill('Review only');
      await page.evaluate(() => window.__rureMock.holdAnswers('save_filter'));
      await field.press('Enter');
      await page.waitForFunction(() => window.__rureMock.heldAnswers('save_filter') === 1);
      await field.press('Control+a');
      await pasteText(page, 'Quarterly\nreview ');
      await page.evaluate(() => window.__rureMock.releaseAnswers('save_filter'));
      await page.getByText(t.savedToast).waitFor();
      assert.equal(await field.inputValue(), 'Quarterly review ', 'the pasted name, its line break a blank');
      await field.press('Enter');
      await page.getByText('Filter “Quarterly review” saved — also in Ctrl K.').waitFor();
      assert.equal(await field.inputValue(), '', 'a name saved as it stands leaves the field');
      const saved = await page.evaluate(() => window.__rureMock.invoke('list_saved_filters'));
      assert.deepEqual(saved.map((f) => f.name).filter((n) => n !== 'Unbilled').sort(), ['Quarterly review', 'Review only']);
    },
  },
  {
    name: 'pages: a saved filter of a long name keeps its delete button in the filter menu, which does not scroll sideways',
    async run({ page, url, assert }) {
      const t = texts.en;
      await openMain(page, url, 'en');
      // Names up to the store's 100 characters: one word, and two words that do not fit either.
      const long = 'Abrechnungsvorbereitung-Kundenprojekte-Quartalsabschluss-Vertriebsinnendienst-Zusammenfassung';
      const names = [long, 'x'.repeat(60) + ' ' + 'y'.repeat(39), 'Short'];
      await page.evaluate(async (names) => {
        for (const name of names)
          await window.__rureMock.invoke('save_filter', { input: { name, chip: 'all', query: '', period: 'thisMonth', clientId: null } });
      }, names);
      await addEntries(page, [['Alpha', '08:00', '09:00']]);
      await openEntries(page, t);
      await page.getByRole('button', { name: t.filter }).click();
      const menu = page.getByRole('dialog', { name: 'Filter' });
      await menu.getByRole('button', { name: 'Short', exact: true }).waitFor();
      const box = await menu.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, sideways: el.scrollWidth > el.clientWidth };
      });
      assert.equal(box.sideways, false, 'the menu scrolls sideways');
      for (const name of names) {
        const remove = menu.getByRole('button', { name: `Delete saved filter “${name}”`, exact: true });
        const r = await remove.boundingBox();
        assert.ok(r.x >= box.left && r.x + r.width <= box.right, `the delete button of ${name} lies at ${r.x}..${r.x + r.width}, the menu at ${box.left}..${box.right}`);
      }
      // The whole name stays the button's name and its hover text.
      assert.equal(await menu.getByRole('button', { name: long, exact: true }).getAttribute('title'), long);
      await menu.getByRole('button', { name: `Delete saved filter “${long}”`, exact: true }).click();
      await page.getByText(`Filter “${long}” deleted.`).waitFor();
      const left = await page.evaluate(() => window.__rureMock.invoke('list_saved_filters'));
      assert.ok(!left.some((f) => f.name === long), 'the long-named filter is deleted');
    },
  },
  {
    name: 'pages: the clients list of 2,000 projects draws the rows in view and its keys reach every row',
    async run({ page, url, assert }) {
      const { grid, first, count } = await openLongClientsList(page, url);
      assert.ok(count > 2000, `every row is counted: ${count}`);
      const drawn = () => grid.locator('[role="rowgroup"] [role="row"]').count();
      assert.ok((await drawn()) < 150, `rows drawn: ${await drawn()}`);
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          return el?.getAttribute('role') === 'row' ? { name: el.getAttribute('aria-label'), index: Number(el.getAttribute('aria-rowindex')) } : null;
        });

      await first.focus();
      await page.keyboard.press('End');
      const last = await focused();
      assert.equal(last?.index, count, `End reaches the last row: ${JSON.stringify(last)}`);
      assert.ok((await drawn()) < 150, `rows drawn at the end: ${await drawn()}`);
      await page.keyboard.press('k');
      assert.equal((await focused())?.index, count - 1, 'k moves up from the last row');
      await page.keyboard.press('j');
      assert.deepEqual(await focused(), last, 'j comes back to it');
      await page.keyboard.press('Home');
      assert.equal((await focused())?.index, 2, 'Home reaches the first row');
      for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowDown');
      assert.equal((await focused())?.index, 42, 'ArrowDown moves row by row past the first view');

      // The last project of the list, found by search, opens with Enter.
      await page.getByRole('searchbox').first().fill(last.name);
      const hit = grid.getByRole('row', { name: last.name, exact: true });
      await hit.focus();
      await page.keyboard.press('Enter');
      await page.getByRole('heading', { name: last.name }).first().waitFor();
    },
  },
  {
    name: 'pages: a focused row of the long clients list keeps the focus while Page Down, Page Up or the wheel scroll it out of view, and the arrows go on from it',
    async run({ page, url, assert }) {
      const { grid, first, count } = await openLongClientsList(page, url);
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          if (el?.getAttribute('role') !== 'row') return null;
          const box = el.getBoundingClientRect();
          return { index: Number(el.getAttribute('aria-rowindex')), inView: box.bottom > 0 && box.top < window.innerHeight };
        });
      const box = await grid.boundingBox();
      for (const [how, start, scroll, next, then] of [
        ['Page Down', 'Home', () => page.keyboard.press('PageDown').then(() => page.keyboard.press('PageDown')), 'ArrowDown', 3],
        ['Page Up', 'End', () => page.keyboard.press('PageUp').then(() => page.keyboard.press('PageUp')), 'ArrowUp', count - 1],
        ['the wheel', 'Home', async () => {
          await page.mouse.move(box.x + box.width / 2, 300);
          for (let i = 0; i < 10; i++) await page.mouse.wheel(0, 600);
        }, 'j', 3],
      ]) {
        await first.focus();
        await page.keyboard.press(start);
        const held = (await focused())?.index;
        await scroll();
        // A wheel's scroll glides on for a while: the row is out of view once it has come to rest.
        await page.evaluate(async () => {
          const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
          const at = () => document.activeElement?.getBoundingClientRect().top;
          for (let was = at(), still = 0; still < 5; ) {
            await frame();
            const now = at();
            still = now === was ? still + 1 : 0;
            was = now;
          }
        });
        assert.deepEqual(await focused(), { index: held, inView: false }, `${how}: the focus stays on the row scrolled away`);
        await page.keyboard.press(next);
        assert.deepEqual(await focused(), { index: then, inView: true }, `${how}: ${next} moves on from it`);
      }
    },
  },
  {
    name: 'pages: text pasted from a ticket or a web page into a one-line field reaches the store as one trimmed line',
    async run({ page, url, assert }) {
      // Line breaks inside become blanks, a trailing one goes with the paste, no-break spaces and
      // a byte-order mark around the text are trimmed; a tab inside is kept as it was pasted.
      const pasted = '\ufeff\u00a0Ticket 42:\tfix login\r\nSteps to reproduce\u00a0\n';
      const line = 'Ticket 42:\tfix login Steps to reproduce';
      await openMain(page, url, 'en');
      await page.getByRole('textbox', { name: 'Start a timer' }).focus();
      await pasteText(page, pasted);
      await page.keyboard.press('Shift+Enter');
      await page.waitForFunction(() => window.__rureMock.lastArgs('start_timer') !== null);
      assert.equal((await page.evaluate(() => window.__rureMock.lastArgs('start_timer'))).request.description, line);

      await page.keyboard.press('Control+4');
      await page.getByRole('button', { name: 'Client', exact: true }).click();
      const sheet = page.getByRole('dialog', { name: 'New client' });
      await sheet.getByRole('textbox', { name: 'Name' }).focus();
      await pasteText(page, pasted);
      await sheet.getByRole('button', { name: 'Add client', exact: true }).click();
      await sheet.waitFor({ state: 'detached' });
      assert.equal((await page.evaluate(() => window.__rureMock.lastArgs('create_client'))).input.name, line);
      // The client added opens its page once the catalog has it: the next page is asked for after.
      await page.getByRole('heading', { name: /^Ticket 42:\s+fix login Steps to reproduce$/ }).first().waitFor();

      const t = texts.en;
      await openEntries(page, t);
      await page.getByRole('button', { name: t.filter }).click();
      await page.getByLabel(t.saveLabel).focus();
      await pasteText(page, pasted);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__rureMock.lastArgs('save_filter') !== null);
      assert.equal((await page.evaluate(() => window.__rureMock.lastArgs('save_filter'))).input.name, line);
    },
  },
  {
    name: 'pages: a client added from the new client sheet opens its page without a flash of the notice that it is gone',
    async run({ page, url, assert }) {
      const gone = 'No longer there';
      await openMain(page, url, 'en', '&page=kunden');
      // Every text the page puts in, also one taken out again before the next frame.
      await page.evaluate((gone) => {
        window.__goneSeen = 0;
        new MutationObserver((records) => {
          for (const record of records) {
            for (const node of record.addedNodes) if ((node.textContent ?? '').includes(gone)) window.__goneSeen += 1;
          }
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      }, gone);
      await page.getByRole('button', { name: 'Client', exact: true }).click();
      const sheet = page.getByRole('dialog', { name: 'New client' });
      await sheet.getByRole('textbox', { name: 'Name' }).fill('Zeta Corp');
      await sheet.getByRole('button', { name: 'Add client', exact: true }).click();
      await page.getByRole('heading', { name: 'Zeta Corp' }).first().waitFor();
      assert.equal(await page.evaluate(() => window.__goneSeen), 0, `"${gone}" was shown for the client just added`);
      assert.equal(await page.getByText(gone).count(), 0);
    },
  },
  {
    name: 'pages: a client added while the catalog cannot be read says so on its page and opens once read again',
    async run({ page, url }) {
      await openMain(page, url, 'en', '&page=kunden');
      await page.getByRole('button', { name: 'Client', exact: true }).click();
      const sheet = page.getByRole('dialog', { name: 'New client' });
      await sheet.getByRole('textbox', { name: 'Name' }).fill('Zeta Corp');
      await page.evaluate(() => window.__rureMock.refuse('get_catalog', 'database is locked'));
      await sheet.getByRole('button', { name: 'Add client', exact: true }).click();
      await page.getByRole('alert').filter({ hasText: "Couldn't load data." }).waitFor();
      await sheet.waitFor({ state: 'detached' });
      await page.evaluate(() => window.__rureMock.refuse('get_catalog', null));
      // The next snapshot of the running mock reads the catalog again by itself, so the page may
      // open the client before "Try again" is pressed; either read opens it.
      const client = page.getByRole('heading', { name: 'Zeta Corp' }).first();
      const retry = page.getByRole('button', { name: 'Try again', exact: true });
      await Promise.race([client.waitFor(), retry.click({ timeout: 10_000 }).catch(() => client.waitFor())]);
      await client.waitFor();
    },
  },
  {
    name: 'pages: leaving a client page with an edited name asks to save, discard or stay',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = clientTexts[lang];
        await openMain(page, url, lang);
        await page.keyboard.press('Control+4');
        await page.getByRole('grid', { name: t.page }).getByRole('row', { name: 'Bergmann & Kolb' }).click();
        const name = page.getByLabel(t.name, { exact: true });
        await name.fill('Bergmann & Kolb GmbH');
        await page.keyboard.press('Control+3');
        const ask = page.getByRole('alertdialog', { name: t.unsaved });
        await ask.waitFor();
        const buttons = await ask.getByRole('button').allTextContents();
        for (const label of [t.save, t.discard, t.cancel]) assert.ok(buttons.some((b) => b.trim() === label), `${label} in ${buttons}`);
        await ask.getByRole('button', { name: t.cancel, exact: true }).click();
        assert.equal(await name.inputValue(), 'Bergmann & Kolb GmbH', 'Cancel stays with the edit');

        await page.keyboard.press('Control+3');
        await ask.getByRole('button', { name: t.save, exact: true }).click();
        await page.getByRole('main', { name: t.reports }).waitFor();
        const names = await page.evaluate(async () => (await window.__rureMock.invoke('get_catalog')).clients.map((c) => c.name));
        assert.ok(names.includes('Bergmann & Kolb GmbH'), 'Save stored the name before leaving');

        await page.keyboard.press('Control+4');
        await page.getByRole('grid', { name: t.page }).getByRole('row', { name: 'Bergmann & Kolb GmbH' }).click();
        await name.fill('Someone else');
        await page.keyboard.press('Control+1');
        await ask.getByRole('button', { name: t.discard, exact: true }).click();
        await page.locator('[data-view="main"] main').first().waitFor();
        const after = await page.evaluate(async () => (await window.__rureMock.invoke('get_catalog')).clients.map((c) => c.name));
        assert.ok(!after.includes('Someone else'), 'Discard stores nothing');
      }
    },
  },
  {
    name: "pages: a client page's save answered after the user discarded a further edit and left leaves the page reached free to leave",
    async run({ page, url, assert }) {
      const t = clientTexts.en;
      await saveRateHeld(page, url, t, '125');
      // The stored rate is shown; a rename typed while the save is still out is discarded on leaving.
      await page.getByText(`✓ ${t.saved}`).waitFor();
      await page.getByLabel(t.name, { exact: true }).fill('Bergmann & Kolb KG');
      await page.getByText(t.notSaved).waitFor();
      await page.keyboard.press('Control+3');
      const ask = page.getByRole('alertdialog', { name: t.unsaved });
      await ask.getByRole('button', { name: t.discard, exact: true }).click();
      await page.getByRole('main', { name: t.reports }).waitFor();
      await page.evaluate(() => window.__rureMock.releaseAnswers('update_client'));
      await nextFrames(page);
      // The reports page holds no edit: leaving it asks nothing.
      await page.keyboard.press('Control+2');
      await page.getByRole('main', { name: 'Entries' }).waitFor();
      assert.equal(await ask.count(), 0, 'nothing asks to save');
      assert.equal(await page.evaluate(() => window.__rureMock.lastArgs('main_set_dirty')?.dirty), false, 'the window reports nothing unsaved');
    },
  },
  {
    name: "pages: a client's rate is read with the language's marks; unreadable text shows why and stores nothing",
    async run({ page, url, assert }) {
      const rows = {
        en: { label: 'Hourly rate', own: '95.50', other: '95,50', message: 'Enter an amount such as 95.50' },
        de: { label: 'Stundensatz', own: '95,50', other: '95.50', message: 'Betrag wie 95,50 eingeben' },
      };
      for (const lang of langs) {
        const t = clientTexts[lang];
        const r = rows[lang];
        await openMain(page, url, lang);
        await page.keyboard.press('Control+4');
        await page.getByRole('grid', { name: t.page }).getByRole('row', { name: 'Bergmann & Kolb' }).click();
        const rate = page.getByLabel(r.label, { exact: true });
        const stored = () =>
          page.evaluate(async () => (await window.__rureMock.invoke('get_catalog')).clients.find((c) => c.name === 'Bergmann & Kolb').hourlyRate);

        await rate.fill(r.own);
        await rate.press('Tab');
        await page.getByRole('button', { name: t.save, exact: true }).click();
        await page.waitForFunction(
          async () => (await window.__rureMock.invoke('get_catalog')).clients.find((c) => c.name === 'Bergmann & Kolb').hourlyRate === 95.5,
        );

        await rate.fill(r.other);
        await rate.press('Enter');
        await page.getByText(r.message, { exact: true }).waitFor();
        assert.equal(await rate.inputValue(), r.other, 'the unreadable text stays to be mended');
        assert.equal(await rate.getAttribute('aria-invalid'), 'true');
        assert.equal(await stored(), 95.5, 'nothing stored, least of all 0');
        await rate.fill(r.own);
        await rate.press('Enter');
        assert.equal(await page.getByText(r.message, { exact: true }).count(), 0, 'the message goes with the mended text');
      }
    },
  },
  {
    name: "pages: a client renamed in another window while its page holds an unsaved rate shows the new name and keeps it when the rate is saved",
    async run({ page, url, assert }) {
      const t = clientTexts.en;
      await openMain(page, url, 'en');
      await page.keyboard.press('Control+4');
      await page.getByRole('grid', { name: t.page }).getByRole('row', { name: 'Bergmann & Kolb' }).click();
      const rate = page.getByLabel('Hourly rate', { exact: true });
      await rate.fill('123');
      await rate.press('Tab');
      await page.evaluate(async () => {
        const { clients } = await window.__rureMock.invoke('get_catalog');
        const c = clients.find((x) => x.name === 'Bergmann & Kolb');
        await window.__rureMock.invoke('update_client', { clientId: c.id, input: { name: 'Bergmann & Kolb AG' } });
      });
      const name = page.getByLabel(t.name, { exact: true });
      await page.waitForFunction(() => [...document.querySelectorAll('input')].some((i) => i.value === 'Bergmann & Kolb AG'));
      assert.equal(await rate.inputValue(), '123.00', 'the typed rate stays');
      assert.equal(await name.inputValue(), 'Bergmann & Kolb AG');
      await page.getByRole('button', { name: t.save, exact: true }).click();
      await page.waitForFunction(async () => (await window.__rureMock.invoke('get_catalog')).clients.some((c) => c.hourlyRate === 123));
      const stored = await page.evaluate(async () => (await window.__rureMock.invoke('get_catalog')).clients.find((c) => c.hourlyRate === 123).name);
      assert.equal(stored, 'Bergmann & Kolb AG', 'the rename stays');
    },
  },
  {
    name: "pages: a client renamed in another window while its page's save is still out keeps the new name once the save answers, with nothing left unsaved",
    async run({ page, url, assert }) {
      const t = clientTexts.en;
      // The rate is stored and its snapshot shown; the answer to the save is still on its way.
      const rate = await saveRateHeld(page, url, t, '124');
      await page.evaluate(async () => {
        const { clients } = await window.__rureMock.invoke('get_catalog');
        const c = clients.find((x) => x.hourlyRate === 124);
        await window.__rureMock.invoke('update_client', { clientId: c.id, input: { name: 'Bergmann & Kolb GmbH' } });
      });
      const name = page.getByLabel(t.name, { exact: true });
      await page.waitForFunction(() => [...document.querySelectorAll('input')].some((i) => i.value === 'Bergmann & Kolb GmbH'));
      await page.evaluate(() => window.__rureMock.releaseAnswers('update_client'));
      // The answer lands within the next frames.
      await nextFrames(page);
      assert.equal(await page.getByText(t.notSaved).count(), 0, 'nothing is left unsaved');
      assert.equal(await name.inputValue(), 'Bergmann & Kolb GmbH');
      assert.equal(await rate.inputValue(), '124.00');
    },
  },
  {
    name: "pages: a client's or project's archive or delete answered after the user went to another project's page leaves them there with their unsaved rate",
    async run({ page, url, assert }) {
      const t = clientTexts.en;
      const cases = [
        { record: 'project', menu: 'Archive', command: 'delete_project' },
        { record: 'project', menu: t.deleteMenu, confirm: 'Delete project', command: 'delete_project_and_entries' },
        { record: 'client', menu: 'Archive …', confirm: 'Archive client', command: 'delete_client' },
      ];
      for (const [i, c] of cases.entries()) {
        await openMain(page, url, 'en');
        const names = { client: `Late client ${i}`, project: `Late project ${i}` };
        const other = await page.evaluate(async (n) => {
          const clientId = await window.__rureMock.invoke('create_client', { input: { name: n.client } });
          await window.__rureMock.invoke('create_project', { input: { name: n.project, clientId } });
          const { projects } = await window.__rureMock.invoke('get_catalog');
          return projects.find((p) => p.isActive && p.clientId && p.clientId !== clientId && !p.id.startsWith('RURE-INTERNAL')).name;
        }, names);
        await page.keyboard.press('Control+4');
        const list = page.getByRole('grid', { name: t.page });
        await list.getByRole('row', { name: names[c.record], exact: true }).last().click();
        await page.evaluate((name) => window.__rureMock.holdAnswers(name), c.command);
        await page.getByRole('button', { name: t.more(names[c.record]) }).click();
        await page.getByRole('menuitem', { name: c.menu, exact: true }).click();
        if (c.confirm) await page.getByRole('alertdialog').getByRole('button', { name: c.confirm, exact: true }).click();
        await page.waitForFunction((name) => window.__rureMock.heldAnswers(name) === 1, c.command);
        // Meanwhile the user opens another project and types a rate.
        await page.keyboard.press('Control+4');
        await list.getByRole('row', { name: other, exact: true }).last().click();
        const rate = page.getByLabel('Hourly rate', { exact: true });
        await rate.fill('321');
        await rate.press('Tab');
        await page.getByText(t.notSaved).waitFor();
        await page.evaluate((name) => window.__rureMock.releaseAnswers(name), c.command);
        await page.getByText(`“${names[c.record]}”`).first().waitFor();
        await nextFrames(page);
        assert.equal(await rate.inputValue(), '321.00', `${c.command}: the other project's page stays with its typed rate`);
        assert.equal(await page.getByText(t.notSaved).count(), 1, `${c.command}: its rate is still unsaved`);
        assert.equal(await page.getByRole('alertdialog').count(), 0, `${c.command}: nothing asks to leave it`);
      }
    },
  },
  {
    name: "pages: saving a project's page after another window moved the project to another client keeps it there",
    async run({ page, url, assert }) {
      const t = clientTexts.en;
      await openMain(page, url, 'en');
      const { project, other } = await page.evaluate(async () => {
        const { clients, projects } = await window.__rureMock.invoke('get_catalog');
        const mine = projects.find((p) => p.isActive && p.clientId && !p.id.startsWith('RURE-INTERNAL'));
        const to = clients.find((c) => c.isActive && c.id !== mine.clientId && !c.id.startsWith('RURE-INTERNAL'));
        return { project: mine, other: to.id };
      });
      await page.keyboard.press('Control+4');
      await page.getByRole('grid', { name: t.page }).getByRole('row', { name: project.name, exact: true }).last().click();
      const rate = page.getByLabel('Hourly rate', { exact: true });
      await rate.fill('123');
      await rate.press('Tab');
      // Another window (or an AI client) moves the project while its page holds the unsaved rate.
      await page.evaluate(([projectId, clientId]) => window.__rureMock.invoke('update_project', { projectId, input: { clientId } }), [project.id, other]);
      await page.getByRole('button', { name: t.save, exact: true }).click();
      await page.waitForFunction(
        async (id) => (await window.__rureMock.invoke('get_catalog')).projects.find((p) => p.id === id).hourlyRate === 123,
        project.id,
      );
      const stored = await page.evaluate(async (id) => (await window.__rureMock.invoke('get_catalog')).projects.find((p) => p.id === id).clientId, project.id);
      assert.equal(stored, other, 'the move stays');
    },
  },
  {
    name: 'pages: deleting a project with billed entries deletes the unbilled ones and archives it',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = clientTexts[lang];
        await openMain(page, url, lang);
        const project = await addEntries(page, [
          ['One', '06:00', '07:00'], ['Two', '07:00', '08:00'], ['Billed A', '08:00', '09:00'], ['Billed B', '09:00', '10:00'], ['Billed C', '10:00', '11:00'],
        ]);
        await page.evaluate(async (projectId) => {
          const list = await window.__rureMock.invoke('get_project_entries', { projectId, period: 'allTime' });
          window.__rureMock.invoice(list.filter((e) => e.description?.startsWith('Billed')).map((e) => e.id));
        }, project.id);
        await page.keyboard.press('Control+4');
        await page.getByRole('grid', { name: t.page }).getByRole('row', { name: project.name }).click();
        await page.getByRole('button', { name: t.more(project.name) }).click();
        await page.getByRole('menuitem', { name: t.deleteMenu }).click();
        const ask = page.getByRole('alertdialog', { name: t.deleteTitle(project.name) });
        await ask.waitFor();
        assert.ok((await ask.textContent()).includes(t.plan));
        await ask.getByRole('button', { name: t.confirm }).click();
        await page.getByText(t.done(project.name)).waitFor();
        const left = await page.evaluate(async (projectId) => {
          const catalog = await window.__rureMock.invoke('get_catalog');
          const list = await window.__rureMock.invoke('get_project_entries', { projectId, period: 'allTime' });
          return { active: catalog.projects.find((p) => p.id === projectId)?.isActive, entries: list.map((e) => e.description).sort() };
        }, project.id);
        assert.deepEqual(left, { active: false, entries: ['Billed A', 'Billed B', 'Billed C'] });
      }
    },
  },
  {
    name: 'pages: a long entry list renders the rows in view, yet End, Ctrl+A and row counts cover them all',
    async run({ page, url, assert }) {
      const t = texts.en;
      await openMain(page, url, 'en', '&bulk=200');
      const grid = await openEntries(page, t);
      const first = entryRow(grid, t, 'Bulk entry 199');
      await first.focus();
      const rendered = await grid.locator('[role="row"][aria-selected]').count();
      assert.ok(rendered < 200, `only the rows in view are in the document (${rendered})`);
      const days = await page.evaluate(async () => {
        const list = await window.__rureMock.invoke('list_entries', { period: 'thisMonth' });
        return new Set(list.map((e) => new Date(e.startTime).toDateString())).size;
      });
      const count = Number(await grid.getAttribute('aria-rowcount'));
      assert.equal(count, 1 + 200 + days, 'aria-rowcount counts the header, every row and every day heading');
      await page.keyboard.press('End');
      await entryRow(grid, t, 'Bulk entry 0').and(page.locator(':focus')).waitFor();
      const index = Number(await page.evaluate(() => document.activeElement.getAttribute('aria-rowindex')));
      assert.equal(index, count, 'the last row carries the last row index');
      await page.keyboard.press('Control+a');
      await page.getByRole('toolbar', { name: t.editSelection }).getByText('200 selected · 66:40').waitFor();
      await page.keyboard.press('Home');
      await entryRow(grid, t, 'Bulk entry 199').and(page.locator(':focus')).waitFor();
    },
  },
  {
    name: 'pages: the selection bar coming above the entries and going again leaves the rows under the pointer, so a second click on a box takes its tick back',
    async run({ page, url, assert }) {
      const t = texts.en;
      await openMain(page, url, 'en', '&bulk=200');
      const grid = await openEntries(page, t);
      const scroller = page.locator('.entries-page .scroll');
      const bar = page.getByRole('toolbar', { name: t.editSelection });
      // At the top of the list, where the engine keeps nothing in place, and scrolled a little.
      for (const top of [0, 40]) {
        await scroller.evaluate((el, y) => (el.scrollTop = y), top);
        const row = entryRow(grid, t, 'Bulk entry 195');
        const box = row.getByRole('checkbox', { name: t.select('Bulk entry 195') });
        const at = async () => (await row.boundingBox()).y;
        const was = await at();
        const tick = await box.boundingBox();
        const point = [tick.x + tick.width / 2, tick.y + tick.height / 2];
        await page.mouse.click(...point);
        await bar.waitFor();
        assert.equal(await at(), was, `${top}: the row stays under the pointer as the bar comes`);
        await page.mouse.click(...point);
        await bar.waitFor({ state: 'detached' });
        assert.equal(await at(), was, `${top}: and as it goes`);
        assert.equal(await grid.locator('[role="row"][aria-selected="true"]').count(), 0, `${top}: the second click took the same tick back`);
      }
    },
  },
  {
    name: 'pages: Shift ranges reach rows scrolled into view; a snapshot without new data does not read the entries again',
    async run({ page, url, assert }) {
      const t = texts.en;
      await openMain(page, url, 'en', '&bulk=300');
      const grid = await openEntries(page, t);
      const row = (n) => entryRow(grid, t, `Bulk entry ${n}`);
      await row(299).focus();
      const firstIndex = Number(await row(299).getAttribute('aria-rowindex'));
      await page.keyboard.press('x');
      for (let i = 0; i < 40; i += 1) await page.keyboard.press('Shift+ArrowDown');
      await entryRow(grid, t, 'Bulk entry 259').and(page.locator(':focus')).waitFor();
      // x plus 40 rows, the later ones rendered as they came into view.
      await page.getByRole('toolbar', { name: t.editSelection }).getByText(/^41 selected/).waitFor();
      const focusedIndex = Number(await page.evaluate(() => document.activeElement.getAttribute('aria-rowindex')));
      assert.ok(focusedIndex >= firstIndex + 40, `the focused row keeps its place among all rows (${firstIndex} → ${focusedIndex})`);

      await page.keyboard.press('Escape');
      await page.keyboard.press('Home');
      await row(299).focus();
      await page.keyboard.press('x');
      await grid.evaluate((el) => el.closest('.scroll').scrollBy(0, 37 * 60));
      await row(230).evaluate((el) => el.scrollIntoView({ block: 'center' }));
      await row(230).click({ modifiers: ['Shift'] });
      await page.getByRole('toolbar', { name: t.editSelection }).getByText(/^70 selected/).waitFor();

      await page.evaluate(() => window.__rureMock.clearCalls());
      await page.evaluate(() => window.__rureMock.publish(false));
      await page.waitForTimeout(300);
      assert.deepEqual(await page.evaluate(() => window.__rureMock.calls('list_entries')), [], 'same data revision: no new read');
      await page.evaluate(() => window.__rureMock.publish(true));
      await page.waitForFunction(() => window.__rureMock.calls('list_entries').length === 1);
    },
  },
];

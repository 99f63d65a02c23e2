// The main window's palette against the development mock: opening, searching, running own and
// suite commands, suite hits, and requests in words that run only after confirmation.
import { openMain } from './main.tests.mjs';

const texts = {
  en: { label: 'Search and commands', search: 'Search …', today: 'Today', entries: 'Entries', suiteCommands: ['Plan a meeting', 'Draft an invoice', 'Refresh presence'] },
  de: { label: 'Suche und Befehle', search: 'Suchen …', today: 'Heute', entries: 'Einträge', suiteCommands: ['Meeting planen', 'Rechnung entwerfen', 'Anwesenheit aktualisieren'] },
};

function palette(page, lang = 'en') {
  return page.getByRole('combobox', { name: texts[lang].label });
}

async function openPalette(page) {
  await page.keyboard.press('Control+k');
  await palette(page).waitFor();
}

/** Types into the palette and waits until the row with `title` is shown. */
async function find(page, query, title) {
  await palette(page).fill(query);
  const row = page.getByRole('option', { name: title }).first();
  await row.waitFor();
  return row;
}

const lastArgs = (page, name) => page.evaluate((n) => window.__rureMock.lastArgs(n), name);
const toast = (page, text) => page.getByText(text, { exact: true }).waitFor();

export const tests = [
  {
    name: 'palette: a highlighted row that the next letter moves down the list is scrolled into view with it, where Enter runs it',
    async run({ page, url, assert }) {
      await page.setViewportSize({ width: 900, height: 500 });
      await openMain(page, url, 'en', '&timers=1');
      await openPalette(page);
      const active = page.locator('[role="listbox"] [role="option"][aria-selected="true"]');
      await active.waitFor();
      // Down the list of the empty search to the new task, which the letter N lists far lower.
      for (let i = 0; i < 20 && !/^New task/.test((await active.locator('.row-title').textContent()) ?? ''); i++) await page.keyboard.press('ArrowDown');
      const title = await active.locator('.row-title').textContent();
      assert.match(title, /^New task/);
      const before = await page.getByRole('option').evaluateAll((rows) => rows.findIndex((r) => r.getAttribute('aria-selected') === 'true'));
      await page.keyboard.type('N');
      await page.waitForFunction(([t, was]) => {
        const rows = [...document.querySelectorAll('[role="listbox"] [role="option"]')];
        const at = rows.findIndex((r) => r.getAttribute('aria-selected') === 'true');
        return at > was && rows[at].querySelector('.row-title')?.textContent === t;
      }, [title, before]);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const seen = await active.evaluate((row) => {
        const list = row.closest('[role="listbox"]');
        let box = list.getBoundingClientRect();
        for (let p = list; p; p = p.parentElement) if (p.scrollHeight > p.clientHeight && getComputedStyle(p).overflowY !== 'visible') {
          box = p.getBoundingClientRect();
          break;
        }
        const r = row.getBoundingClientRect();
        return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
      });
      assert.ok(seen, `“${title}” is in the list's view`);
    },
  },
  {
    name: 'palette: Ctrl+K and the sidebar open it, Escape closes it and focus returns',
    async run({ page, url, assert }) {
      for (const lang of ['en', 'de']) {
        const t = texts[lang];
        await openMain(page, url, lang);
        await page.keyboard.press('Control+k');
        const input = palette(page, lang);
        await input.waitFor();
        assert.equal(await input.evaluate((el) => el === document.activeElement), true, 'the search field has focus');
        // Empty text: the own commands are listed.
        await page.getByRole('option').first().waitFor();
        await page.keyboard.press('Escape');
        await input.waitFor({ state: 'detached' });

        const tool = page.getByRole('button', { name: new RegExp(`^${t.search.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`) });
        await tool.click();
        await input.waitFor();
        await page.keyboard.press('Escape');
        await input.waitFor({ state: 'detached' });
        assert.equal(await tool.evaluate((el) => el === document.activeElement), true, 'focus back on the search tool');
        // With text typed, Home and End still jump to the first and the last result (commands
        // only: no remote finds arrive later).
        await page.keyboard.press('Control+k');
        await input.fill('>');
        const options = page.getByRole('option');
        await options.first().waitFor();
        const highlighted = () => input.evaluate((el) => document.getElementById(el.getAttribute('aria-activedescendant'))?.textContent);
        // The suite's commands arrive after the palette opens: End and Home are tried once those of
        // each other app are listed.
        for (const command of t.suiteCommands) await options.filter({ hasText: command }).waitFor();
        assert.ok((await options.count()) > 2);
        await page.keyboard.press('End');
        assert.equal(await highlighted(), await options.last().textContent());
        await page.keyboard.press('Home');
        assert.equal(await highlighted(), await options.first().textContent());
        await page.keyboard.press('Escape');
        await input.waitFor({ state: 'detached' });
      }
      // The chord closes the open palette too; page chords do nothing while it is open.
      await openMain(page, url, 'en');
      await openPalette(page);
      await page.keyboard.press('Control+2');
      await page.keyboard.press('Control+k');
      await palette(page).waitFor({ state: 'detached' });
      assert.ok(await page.getByRole('main', { name: 'Today' }).isVisible(), 'Ctrl+2 did nothing over the palette');
      // A navigation with the section "palette" opens it at start, and later over the page shown.
      await openMain(page, url, 'en', '&page=berichte&section=palette');
      await palette(page).waitFor();
      await page.getByRole('main', { name: 'Reports' }).waitFor();
      await page.keyboard.press('Escape');
      await page.evaluate(() => window.__rureMock.invoke('open_main_window', { page: 'eintraege', section: 'palette' }));
      await palette(page).waitFor();
      await page.keyboard.press('Escape');
      await palette(page).waitFor({ state: 'detached' });
      assert.ok(await page.getByRole('main', { name: 'Reports' }).isVisible(), 'the page stays as it was');
    },
  },
  {
    name: 'palette: a catalog that cannot be read names projects and clients as not loaded, and the next opening lists them',
    async run({ page, url }) {
      await openMain(page, url, 'en', '&refuse=get_catalog');
      await openPalette(page);
      await page.getByText('Could not load: Projects & clients', { exact: true }).waitFor();
      await page.keyboard.press('Escape');
      await palette(page).waitFor({ state: 'detached' });
      await page.evaluate(() => window.__rureMock.refuse('get_catalog', null));
      await openPalette(page);
      await find(page, 'data migr', 'Data migration');
      await page.getByText('Could not load: Projects & clients', { exact: true }).waitFor({ state: 'detached' });
    },
  },
  {
    name: 'palette: a project name offers its start, Enter starts it, and then its stop comes first',
    async run({ page, url, assert }) {
      await openMain(page, url, 'en');
      await openPalette(page);
      await find(page, 'data migr', 'Start timer: Data migration');
      const first = page.getByRole('option').first();
      assert.match(await first.textContent(), /Start timer: Data migration/);
      await page.keyboard.press('Enter');
      await palette(page).waitFor({ state: 'detached' });
      await page.waitForFunction(() => window.__rureMock.snapshot().timers.length === 1);
      assert.equal((await lastArgs(page, 'start_timer')).request.mode, 'replace');

      await openPalette(page);
      await find(page, 'data migr', 'Stop timer: Working on Data migration');
      const titles = await page.getByRole('option').evaluateAll((rows) => rows.slice(0, 4).map((r) => r.querySelector('.row-title')?.textContent));
      assert.deepEqual(titles, ['Stop timer: Working on Data migration', 'Start timer: Data migration', 'Switch to Data migration', 'Add time for Data migration …']);
      // The page items: Entries is reached by its name.
      await find(page, 'entries', 'Entries');
      await page.keyboard.press('Escape');
    },
  },
  {
    name: 'palette: suite hits open their app link or say where they can be viewed; commands and knocks toast the outcome',
    async run({ page, url, assert }) {
      await openMain(page, url, 'en');
      await openPalette(page);
      await find(page, 'sprint review', 'Sprint review Acme');
      assert.ok(await page.getByRole('group', { name: 'Meetings' }).isVisible());
      await page.keyboard.press('Enter');
      await palette(page).waitFor({ state: 'detached' });
      await page.waitForFunction(() => window.__rureMock.lastArgs('open_external') !== null);
      assert.equal((await lastArgs(page, 'open_external')).target, 'riri://meeting?uuid=42');

      await openPalette(page);
      await find(page, 'kickoff', 'Kickoff web shop');
      await page.keyboard.press('Enter');
      await toast(page, 'Can only be viewed in riri');

      // Command mode lists only commands; a suite command runs in its app.
      await openPalette(page);
      await find(page, '>draft', 'Draft an invoice');
      assert.equal(await page.getByRole('group', { name: 'Meetings' }).count(), 0);
      await page.keyboard.press('Enter');
      await toast(page, 'zuruz: Draft invoice for Acme created.');
      assert.deepEqual(await lastArgs(page, 'invoke_suite_action'), { actionId: 'zuruz.createInvoice', paramsJson: '{"client":"Acme"}' });

      // A contact: Enter knocks, a contact without knock action cannot be run.
      await openPalette(page);
      await find(page, 'anna berger', 'Anna Berger');
      await page.keyboard.press('Enter');
      await toast(page, 'Zar: Knocked at Anna Berger');
      await openPalette(page);
      const mira = await find(page, 'mira', 'Mira Koch');
      assert.equal(await mira.getAttribute('aria-disabled'), 'true');
      await page.keyboard.press('Escape');
    },
  },
  {
    name: 'palette: a sentence offers at most three candidates and runs one only after confirmation',
    async run({ page, url, assert }) {
      await openMain(page, url, 'en');
      await openPalette(page);
      const row = await find(page, 'add two hours to data migration for the review', 'Do this as a request in words');
      assert.match(await row.textContent(), /sends the sentence to api\.anthropic\.com/);
      assert.equal(await row.getAttribute('aria-selected'), 'true', 'nothing else matches: the request row comes first');
      await page.keyboard.press('Enter');
      const choices = page.getByRole('listbox', { name: 'Which did you mean?' }).getByRole('option');
      await choices.first().waitFor();
      assert.equal(await choices.count(), 3);
      await page.keyboard.press('Enter');
      const run = page.getByRole('button', { name: 'Run' });
      await run.waitFor();
      assert.equal(await lastArgs(page, 'run_suite_own_action'), null, 'nothing runs before confirmation');
      await page.keyboard.press('Escape');
      await choices.first().waitFor();
      assert.equal(await choices.count(), 3, 'Escape goes back to the choice');
      await page.keyboard.press('Enter');
      await run.waitFor();
      await page.keyboard.press('Control+Enter');
      await palette(page).waitFor({ state: 'detached' });
      await toast(page, 'Rure: Time entry added.');
      const sent = await lastArgs(page, 'run_suite_own_action');
      assert.equal(sent.actionId, 'rure.addTimeEntry');
      assert.match(JSON.parse(sent.paramsJson).projectId, /^P2/);

      // Without a usable model the row says where to switch one on and cannot be run.
      await openMain(page, url, 'en', '&intent=none');
      await openPalette(page);
      const off = await find(page, 'add two hours to data migration', 'Do this as a request in words');
      assert.equal(await off.getAttribute('aria-disabled'), 'true');
      assert.match(await off.textContent(), /Settings › AI sessions/);
    },
  },
];

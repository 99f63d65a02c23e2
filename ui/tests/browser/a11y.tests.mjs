// Keyboard only: which key does what, where focus lands and what assistive technology reads, one row
// per behaviour. A row opens a page, puts focus on one control (or leaves it where the page put it), presses its keys (a key given as
// { key, focus } waits until focus has reached that role and name before the next key; one given as
// { layout } is sent as that keyboard layout reports it) and then
// compares the focused control (by its role and accessible name) and the change log of the kit page.

import { readFileSync } from 'node:fs';
import { afternoon, keyMods, pressAsLayout } from './harness.mjs';

const en = JSON.parse(readFileSync(new URL('../../../texts/en.json', import.meta.url), 'utf8'));
const kitEn = JSON.parse(readFileSync(new URL('../../src/kit/texts/en.json', import.meta.url), 'utf8'));
const kitPage = (url) => `${url}tests/browser/kit.html`;
const kitLog = (page) => page.evaluate(() => window.__kit.log);

/** Waits until the element with this role and accessible name has focus; answers it, or null. */
async function hasFocus(page, { role, name }) {
  const target = page.getByRole(role, { name, exact: true });
  for (let i = 0; i < 60; i += 1) {
    if ((await target.count()) === 1 && (await target.evaluate((el) => el === document.activeElement))) return target;
    await page.waitForTimeout(50);
  }
  return null;
}

/** Waits until the entries list's row of `entry` has the focus; answers whether it came. */
async function rowHasFocus(page, entry) {
  const box = page.getByRole('checkbox', { name: `Select “${entry}”`, exact: true });
  for (let i = 0; i < 60; i += 1) {
    if (await box.evaluate((el) => el.closest('[role="row"]') === document.activeElement)) return true;
    await page.waitForTimeout(50);
  }
  return false;
}

/** Every Tab and Shift+Tab keeps focus inside `inside` (or on nothing while it passes the browser's own stops). */
const tabsStayIn = (inside, presses = 8) => async (page, assert) => {
  for (const key of [...Array(presses).fill('Tab'), ...Array(presses).fill('Shift+Tab')]) {
    await page.keyboard.press(key);
    const where = await page.evaluate((sel) => {
      const el = document.activeElement;
      if (!el || el === document.body) return 'nothing';
      return el.closest(sel) ? 'inside' : `outside: ${el.outerHTML.slice(0, 120)}`;
    }, inside);
    assert.ok(where === 'inside' || where === 'nothing', `${key} moved focus ${where}`);
  }
};

const rows = [
  {
    name: 'segmented control: ArrowLeft on the first segment wraps to the last, selects it and takes focus',
    focus: (page) => page.getByRole('radio', { name: 'Day' }),
    keys: ['ArrowLeft'],
    want: { focus: { role: 'radio', name: 'Month', checked: 'true' }, log: [['seg', 'month']] },
  },
  {
    name: 'segmented control: End and Home jump to the ends; the current segment again changes nothing',
    focus: (page) => page.getByRole('radio', { name: 'Day' }),
    keys: ['End', 'End', 'Home'],
    want: { focus: { role: 'radio', name: 'Day', checked: 'true' }, log: [['seg', 'month'], ['seg', 'day']] },
  },
  {
    name: 'select: ArrowUp on the closed button opens its menu on the last row; Enter chooses and focus returns',
    focus: (page) => page.locator('#sel'),
    keys: [{ key: 'ArrowUp', focus: { role: 'menuitemradio', name: 'Weeks' } }, 'Enter'],
    want: { focus: { role: 'button', name: 'Unit' }, log: [['sel', 'w']] },
  },
  {
    name: 'select: ArrowDown opens on the first row; Escape closes without a choice and focus returns',
    focus: (page) => page.locator('#sel'),
    keys: [{ key: 'ArrowDown', focus: { role: 'menuitemradio', name: 'Hours' } }, 'Escape'],
    want: { focus: { role: 'button', name: 'Unit' }, log: [] },
  },
  // A popover sits in the top layer, away from its anchor in the tab order: opened from the
  // keyboard it takes the focus (on the chosen day or period, else its first control), and Escape
  // gives it back to the button that opened it.
  ...[
    ['a popover', (page) => page.locator('#open-pop'), { role: 'button', name: 'x' }, { role: 'button', name: 'Popover' }],
    ['the date field\'s calendar', (page) => page.getByRole('button', { name: 'Open calendar' }), { role: 'gridcell', name: 'Wednesday, March 5, 2025' }, { role: 'button', name: 'Open calendar' }],
    ['the period picker', (page) => page.locator('#period .zv-btn:not(.zv-btn-icon)'), { role: 'radio', name: 'March' }, { role: 'button', name: 'March 2025' }],
  ].map(([what, opener, inside, back]) => ({
    name: `${what}: Enter opens it with the focus inside, Escape closes it and focus returns`,
    focus: opener,
    keys: [{ key: 'Enter', focus: inside }, 'Escape'],
    want: { focus: back, log: [] },
  })),
  {
    name: "reports: the period picker opened on a week puts the focus on that week, scrolled into its list's view",
    open: (url) => `${url}?window=main&lang=en&page=berichte`,
    before: (page) => page.getByRole('radio', { name: 'Week', exact: true }).click(),
    focus: (page) => page.getByRole('group', { name: 'Period' }).getByRole('button').nth(1),
    keys: ['Enter'],
    want: {
      async after(page, assert) {
        await page.waitForFunction(() => document.activeElement?.getAttribute('aria-checked') === 'true');
        const shown = await page.evaluate(() => {
          const week = document.activeElement;
          const list = week.closest('[role="radiogroup"]').getBoundingClientRect();
          const box = week.getBoundingClientRect();
          return { week: week.textContent.trim(), inView: box.top >= list.top - 1 && box.bottom <= list.bottom + 1 };
        });
        assert.match(shown.week, /^W\d+$/);
        assert.ok(shown.inView, `${shown.week} lies outside the list's view`);
      },
    },
  },
  {
    name: 'date field: in the calendar opened by Enter, ArrowRight and Enter pick the next day',
    focus: (page) => page.getByRole('button', { name: 'Open calendar' }),
    keys: [{ key: 'Enter', focus: { role: 'gridcell', name: 'Wednesday, March 5, 2025' } }, 'ArrowRight', 'Enter'],
    want: { focus: { role: 'button', name: 'Open calendar' }, log: [['date', '2025-03-06']] },
  },
  {
    name: 'stepper: PageUp adds ten steps, End and Home jump to the bounds, ArrowDown at the minimum stays',
    focus: (page) => page.getByRole('spinbutton', { name: 'Retries' }),
    keys: ['PageUp', 'End', 'Home', 'ArrowDown'],
    want: { focus: { role: 'spinbutton', name: 'Retries', value: '0,0' }, log: [['steps', 7], ['steps', 10], ['steps', 0]] },
  },
  {
    name: 'colour swatches: ArrowLeft on the first wraps to the last, ArrowDown moves on, each choice takes focus',
    focus: (page) => page.getByRole('radio', { name: 'Ink' }),
    keys: ['ArrowLeft', 'ArrowDown'],
    want: { focus: { role: 'radio', name: 'Ink', checked: 'true' }, log: [['color', '#778899'], ['color', '#112233']] },
  },
  {
    name: 'time field: Shift+ArrowUp on a typed 23:50 wraps to 00:05 at once',
    focus: (page) => page.getByRole('textbox', { name: 'Start' }),
    keys: ['Control+a', { type: '23:50' }, 'Shift+ArrowUp'],
    want: { focus: { role: 'textbox', name: 'Start', value: '00:05' }, log: [['time', '00:05']] },
  },
  {
    name: 'time field: 9,30 typed on a German keypad, its decimal key typing a comma, and the keypad\'s Enter take 09:30',
    focus: (page) => page.getByRole('textbox', { name: 'Start' }),
    keys: [
      'Control+a',
      ...[['9', 'Numpad9'], [',', 'NumpadDecimal'], ['3', 'Numpad3'], ['0', 'Numpad0'], ['Enter', 'NumpadEnter', '\r']].map(([key, code, text]) => ({
        layout: { key, code, text: text ?? key },
      })),
    ],
    want: { focus: { role: 'textbox', name: 'Start', value: '09:30' }, log: [['time', '09:30']] },
  },
  {
    name: 'check box: named by its label alone (its description describes it); Space checks it',
    focus: (page) => page.getByRole('checkbox', { name: 'Billable', exact: true }),
    keys: ['Space'],
    want: { focus: { role: 'checkbox', name: 'Billable' }, log: [['billable', true]] },
  },
  {
    name: 'inline question: Ctrl+Enter confirms and Escape cancels from inside it',
    focus: (page) => page.getByRole('button', { name: 'Unpair' }),
    keys: ['Control+Enter', 'Escape'],
    want: { log: ['inline confirm', 'inline cancel'] },
  },
  {
    name: 'toast: the polite status region is there before the toast; Ctrl+Z outside a field undoes it',
    async before(page, assert) {
      const empty = await page.evaluate(() =>
        [...document.querySelectorAll('[role="status"][aria-live="polite"]')].some((r) => r.textContent.trim() === ''),
      );
      assert.ok(empty, 'an empty live region waits for the toast');
      await page.evaluate(() => window.__kit.showToast('Entry deleted', { undo: () => window.__kit.log.push('undone') }));
      const inRegion = await page.evaluate(() =>
        [...document.querySelectorAll('[role="status"][aria-live="polite"]')].some((r) => r.textContent.includes('Entry deleted')),
      );
      assert.ok(inRegion, 'the toast is read from the live region');
    },
    focus: (page) => page.locator('#outside'),
    keys: ['Control+z'],
    want: { log: ['undone'] },
  },
  {
    name: 'toast: Ctrl+Z on a Cyrillic layout, the key that types "я", undoes it',
    async before(page) {
      await page.evaluate(() => window.__kit.showToast('Entry deleted', { undo: () => window.__kit.log.push('undone') }));
    },
    focus: (page) => page.locator('#outside'),
    keys: [{ layout: { key: 'я', code: 'KeyZ', modifiers: keyMods.ctrl } }],
    want: { log: ['undone'] },
  },
  {
    name: 'main window: Ctrl+2 shows Entries and the content region takes the page name',
    open: (url) => `${url}?window=main&lang=en`,
    keys: ['Control+2'],
    want: { after: (page) => page.getByRole('main', { name: 'Entries', exact: true }).waitFor() },
  },
  {
    name: 'main window: the day review opened from its button takes the focus to its title, and Escape to Today\'s title',
    open: (url) => `${url}?window=main&lang=en`,
    focus: (page) => page.getByRole('button', { name: 'Review the day', exact: true }),
    keys: [{ key: 'Enter', focus: { role: 'heading', name: 'Review the day' } }, 'Escape'],
    want: { focus: { role: 'heading', name: 'Today' } },
  },
  {
    name: 'main window: the day review stays for an Escape an input method takes (key code 229)',
    open: (url) => `${url}?window=main&lang=en`,
    focus: (page) => page.getByRole('button', { name: 'Review the day', exact: true }),
    keys: [{ key: 'Enter', focus: { role: 'heading', name: 'Review the day' } }, { layout: { key: 'Escape', code: 'Escape', keyCode: 229 } }],
    want: { focus: { role: 'heading', name: 'Review the day' } },
  },
  // The day review's rows leave the list once accepted or hidden; the demo offers gaps
  // ("Backfill") and the meeting "Roadmap sync" after the first one.
  {
    name: 'day review: a row accepted from its button hands the focus to the accept button of the row taking its place',
    open: (url) => `${url}?window=main&lang=en&page=heute&section=review`,
    afternoon: true,
    focus: (page) => page.getByRole('button', { name: 'Accept “Backfill”', exact: true }).first(),
    keys: ['Enter'],
    want: { focus: { role: 'button', name: 'Accept “Roadmap sync”' } },
  },
  {
    name: 'day review: a row hidden from its menu hands the focus to the menu button of the row taking its place',
    open: (url) => `${url}?window=main&lang=en&page=heute&section=review`,
    afternoon: true,
    focus: (page) => page.getByRole('button', { name: 'More actions for Backfill', exact: true }).first(),
    keys: [{ key: 'Enter', focus: { role: 'menuitem', name: 'Edit …' } }, { key: 'End', focus: { role: 'menuitem', name: 'Hide for this day' } }, 'Enter'],
    want: { focus: { role: 'button', name: 'More actions for Roadmap sync' } },
  },
  // The last meeting assigned from its row or with "Apply 1", which then stays disabled.
  ...[
    ['the last meeting accepted from its button', 'Accept the project for “Roadmap sync”'],
    ['"Apply 1" on the last meeting', 'Apply 1'],
  ].map(([what, button]) => ({
    name: `assign meetings: ${what} hands the focus to the view's title`,
    open: (url) => `${url}?window=main&lang=en`,
    afternoon: true,
    before: (page) => page.getByRole('button', { name: 'Assign ›', exact: true }).click(),
    focus: (page) => page.getByRole('button', { name: button, exact: true }),
    keys: ['Enter'],
    want: { focus: { role: 'heading', name: 'Assign meetings' } },
  })),
  {
    name: "clients: a client added from the new client sheet puts the focus on its page's title, shown once the catalog holds it",
    open: (url) => `${url}?window=main&lang=en&page=kunden`,
    focus: (page) => page.getByRole('button', { name: 'Client', exact: true }),
    keys: [{ key: 'Enter', focus: { role: 'textbox', name: 'Name' } }, { type: 'Zeta Corp' }, 'Control+Enter'],
    want: { focus: { role: 'heading', name: 'Zeta Corp' } },
  },
  // A project's edit saved or discarded from its save bar: the bar's buttons go with the edit.
  ...[
    ['Save', 'Website relaunch X'],
    ['Discard changes', 'Website relaunch'],
  ].map(([button, title]) => ({
    name: `projects: "${button}" in a project's save bar hands the focus to the page's title`,
    open: (url) => `${url}?window=main&lang=en&page=kunden`,
    async before(page) {
      await page.getByText('Nordlicht Studio').first().click();
      await page.getByRole('button', { name: /^Website relaunch/ }).first().click();
      await page.getByRole('textbox', { name: 'Name', exact: true }).focus();
      await page.keyboard.press('End');
      await page.keyboard.type(' X');
    },
    focus: (page) => page.getByRole('button', { name: button, exact: true }),
    keys: ['Enter'],
    want: { focus: { role: 'heading', name: title } },
  })),
  {
    name: "clients: the last archived client restored from its row hands the focus to the view's title",
    open: (url) => `${url}?window=main&lang=en&page=kunden`,
    before: (page) => page.getByRole('button', { name: /^Archived/ }).click(),
    focus: (page) => page.getByRole('button', { name: 'Restore', exact: true }),
    keys: ['Enter'],
    want: { focus: { role: 'heading', name: 'Clients & projects' } },
  },
  {
    name: 'entries: Escape from the selection bar clears the selection and hands the focus to the first selected row, as its clear button does',
    open: (url) => `${url}?window=main&lang=en&page=eintraege`,
    async before(page) {
      for (const entry of ['Code review', 'Client meeting']) {
        await page.getByRole('checkbox', { name: `Select “${entry}”`, exact: true }).focus();
        await page.keyboard.press('Space');
      }
    },
    focus: (page) => page.getByRole('toolbar', { name: 'Edit selection' }).getByRole('button', { name: 'Billable', exact: true }),
    keys: ['Escape'],
    want: {
      async after(page, assert) {
        assert.ok(await rowHasFocus(page, 'Client meeting'), 'focus on the row of the first selected entry');
        assert.equal(await page.getByRole('toolbar', { name: 'Edit selection' }).count(), 0);
      },
    },
  },
  // A bulk action that takes the selected rows out of the list shown takes the selection bar with
  // them: the focus lands on the row after them, or on the page's title when none is left.
  ...[
    [
      'moved to a project while the list shows those without one', /^No project/, 'Roadmap sync', /^Project/,
      [{ key: 'Enter', focus: { role: 'combobox', name: 'Search projects' } }, 'ArrowDown', 'Enter'],
      { role: 'heading', name: 'Entries' },
    ],
    [
      'made not billable while the list shows those not invoiced', /^Not invoiced/, 'Bug fixing', 'Billable',
      [{ key: 'Enter', focus: { role: 'menuitem', name: 'Billable' } }, { key: 'ArrowDown', focus: { role: 'menuitem', name: 'Not billable (internal)' } }, 'Enter'],
      'Implementation',
    ],
  ].map(([what, chip, entry, button, keys, landing]) => ({
    name: `entries: rows ${what} hand the focus on from the selection bar`,
    open: (url) => `${url}?window=main&lang=en&page=eintraege`,
    afternoon: true,
    async before(page) {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('group', { name: 'Status filter' }).getByRole('button', { name: chip }).click();
      await page.getByRole('checkbox', { name: `Select “${entry}”`, exact: true }).focus();
      await page.keyboard.press('Space');
    },
    focus: (page) => page.getByRole('toolbar', { name: 'Edit selection' }).getByRole('button', { name: button, exact: true }),
    keys,
    want: typeof landing === 'string'
      ? { after: async (page, assert) => assert.ok(await rowHasFocus(page, landing), `focus on the row of “${landing}”`) }
      : { focus: landing },
  })),
  // The saved filters in the filter popover: the demo keeps one, "Unbilled"; "Mine" is saved first.
  ...[
    ['"Save" pressed from the keyboard hands the focus to the name field it cleared', 'Save', { role: 'textbox', name: 'Save current filter' }],
    ['a filter deleted from its button hands the focus to the delete button of the one taking its place', 'Delete saved filter “Mine”', { role: 'button', name: 'Delete saved filter “Unbilled”' }],
    ['the last filter deleted from its button hands the focus to the name field', 'Delete saved filter “Unbilled”', { role: 'textbox', name: 'Save current filter' }],
  ].map(([what, button, landing]) => ({
    name: `entries, saved filters: ${what}`,
    open: (url) => `${url}?window=main&lang=en&page=eintraege`,
    async before(page) {
      await page.getByRole('button', { name: /^Filter/ }).click();
      await page.getByRole('textbox', { name: 'Save current filter' }).fill('Mine');
      if (button !== 'Save') {
        await page.keyboard.press('Enter');
        await page.getByRole('button', { name: 'Delete saved filter “Mine”' }).waitFor();
      }
      if (button === 'Delete saved filter “Unbilled”') {
        await page.getByRole('button', { name: 'Delete saved filter “Mine”' }).click();
        await page.getByRole('button', { name: 'Delete saved filter “Mine”' }).waitFor({ state: 'detached' });
      }
    },
    focus: (page) => page.getByRole('button', { name: button, exact: true }),
    keys: ['Enter'],
    want: { focus: landing },
  })),
  ...[
    ['its button', 'Enter'],
    ['Ctrl+Z pressed on its button', 'Control+z'],
  ].map(([how, key]) => ({
    name: `entries: the undo toast gives the focus back to where it came from, once its undo is done by ${how}`,
    open: (url) => `${url}?window=main&lang=en&page=eintraege`,
    afternoon: true,
    async before(page) {
      const row = page.getByRole('checkbox', { name: 'Select “Bug fixing”', exact: true }).locator('xpath=ancestor::*[@role="row"]');
      await row.focus();
      await page.keyboard.press('Enter');
      const pane = page.getByRole('complementary', { name: en['main.entry.title'] });
      // Its Delete is offered once the entry is read.
      await pane.getByRole('textbox', { name: 'Description' }).waitFor();
      await pane.getByRole('button', { name: 'More actions', exact: true }).focus();
      await page.keyboard.press('Enter');
      await page.getByRole('menuitem', { name: 'Delete entry' }).waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem');
      await page.keyboard.press('Enter');
    },
    focus: (page) => page.getByRole('button', { name: 'Undo', exact: true }),
    keys: [key],
    want: {
      async after(page, assert) {
        assert.ok(await rowHasFocus(page, 'Implementation'), 'focus on the row the deletion had given it to');
        await page.getByRole('checkbox', { name: 'Select “Bug fixing”', exact: true }).waitFor();
      },
    },
  })),
  // "Accept N" stays disabled once nothing with a project is left: the focus goes to the view's title.
  {
    name: "day review: \"Accept N\" pressed until nothing is left to accept hands the focus to the view's title",
    open: (url) => `${url}?window=main&lang=en&page=heute&section=review`,
    afternoon: true,
    focus: (page) => page.getByRole('button', { name: /^Accept \d+$/ }),
    keys: [],
    want: {
      // Each accept fills a gap of the day and may leave a shorter one as the next proposal: Enter is
      // pressed again each time the accept is done and the focus back on the button, until it is not.
      async after(page, assert) {
        let where = 'button';
        for (let i = 0; i < 8 && where === 'button'; i += 1) {
          await page.keyboard.press('Enter');
          // Done once the mock has answered this accept and the focus is on the button or the title.
          const handle = await page.waitForFunction((asked) => {
            if (window.__rureMock.calls('accept_day_proposals').length < asked) return null;
            const el = document.activeElement;
            if (el?.matches('[data-zv-page-title]')) return 'title';
            return el?.matches('button:not(:disabled)') && /^Accept \d+$/.test(el.textContent.trim()) ? 'button' : null;
          }, i + 1, { timeout: 5_000 }).catch(() => null);
          where = handle ? await handle.jsonValue() : 'lost';
        }
        assert.equal(where, 'title');
        assert.ok(await hasFocus(page, { role: 'heading', name: 'Review the day' }));
      },
    },
  },
  // Questions of the backup and reset panes, closed without their action, give the focus back to the
  // button that asked them.
  ...[
    ['backup, the restore question', 'pane=backup', 'Restore…', { role: 'button', name: 'Restore' }, 'Escape'],
    ['reset, the confirmation', 'pane=reset', en['settings.general.data.resetButton'], { role: 'button', name: 'Cancel' }, 'Enter'],
  ].map(([where, pane, button, inside, key]) => ({
    name: `settings, ${where}: ${key === 'Escape' ? 'Escape' : `"${inside.name}"`} gives the focus back to "${button}"`,
    open: (url) => `${url}?window=main&lang=en&page=einstellungen&${pane}`,
    focus: (page) => page.getByRole('button', { name: button, exact: true }),
    keys: [{ key: 'Enter', focus: inside }, key],
    want: { focus: { role: 'button', name: button } },
  })),
  {
    name: 'settings, backup: the password prompt of an encrypted backup, closed with Escape, gives the focus back to "Restore…"',
    open: (url) => `${url}?window=main&lang=en&page=einstellungen&pane=backup&backupEncrypted=1`,
    focus: (page) => page.getByRole('button', { name: 'Restore…', exact: true }),
    keys: [{ key: 'Enter', focus: { role: 'button', name: 'Restore' } }, 'Control+Enter'],
    want: {
      async after(page, assert) {
        await page.waitForFunction(() => document.activeElement?.matches('input[type="password"]'), null, { timeout: 3_000 });
        await page.keyboard.press('Escape');
        assert.ok(await hasFocus(page, { role: 'button', name: 'Restore…' }));
      },
    },
  },
  {
    name: "palette: a command that opens a sheet puts the focus in it, and Escape gives it back to what held it before the palette",
    open: (url) => `${url}?window=main&lang=en`,
    focus: (page) => page.getByRole('main').locator('[data-zv-page-title]'),
    keys: [{ key: 'Control+k', focus: { role: 'combobox', name: 'Search and commands' } }],
    want: {
      async after(page, assert) {
        await page.keyboard.type('Add entry');
        await page.getByRole('option', { name: /Add entry …/, selected: true }).waitFor();
        await page.keyboard.press('Enter');
        assert.ok(await hasFocus(page, { role: 'textbox', name: 'Description' }), 'the sheet has the focus');
        await page.keyboard.press('Escape');
        assert.ok(await hasFocus(page, { role: 'heading', name: 'Today' }), 'focus back on the title');
      },
    },
  },
  // A button disabled while its own action runs drops the focus; enabled again it takes it back.
  ...[
    ['settings, About', 'pane=about', 'Check for updates'],
    ['settings, Backup', 'pane=backup', 'Back Up Now…'],
  ].map(([where, pane, button]) => ({
    name: `${where}: "${button}" pressed from the keyboard has the focus again once its action is done`,
    open: (url) => `${url}?window=main&lang=en&page=einstellungen&${pane}`,
    focus: (page) => page.getByRole('button', { name: button, exact: true }),
    keys: ['Enter'],
    want: { focus: { role: 'button', name: button } },
  })),
  // A webhook's stored secret: its remove button turns into its undo, and goes once the removal is stored.
  ...[
    ['"Remove" turns into "Undo", which turns back, the focus staying on it', [{ key: 'Enter', focus: { role: 'button', name: 'Undo' } }, 'Enter'], { role: 'button', name: 'Remove' }],
    ['"Remove" once stored hands the focus to the secret\'s field', ['Enter'], null],
  ].map(([what, keys, focus]) => ({
    name: `settings, webhooks: the secret's ${what}`,
    open: (url) => `${url}?window=main&lang=en&page=einstellungen&pane=webhooks`,
    before: (page) => page.getByRole('button', { name: /^Invoicing bridge/ }).click(),
    focus: (page) => page.getByRole('button', { name: 'Remove', exact: true }),
    keys,
    // A password field has no role of its own: it is found by its id.
    want: focus ? { focus } : { after: (page) => page.waitForFunction(() => document.activeElement?.id === 'webhook-secret', null, { timeout: 3_000 }) },
  })),
  {
    name: "settings, webhooks: a webhook removed from its editor's menu leaves the focus on the pane's title",
    open: (url) => `${url}?window=main&lang=en&page=einstellungen&pane=webhooks`,
    before: (page) => page.getByRole('button', { name: /^Invoicing bridge/ }).click(),
    focus: (page) => page.getByRole('button', { name: 'More actions', exact: true }),
    keys: [
      { key: 'Enter', focus: { role: 'menuitem', name: 'Remove webhook …' } },
      { key: 'Enter', focus: { role: 'button', name: 'Cancel' } },
      { key: 'Tab', focus: { role: 'button', name: 'Delete' } },
      'Enter',
    ],
    want: { focus: { role: 'heading', name: en['settings.pane.webhooks'] } },
  },
  // The phones pane: the button that opens the QR code or the unpair question is disabled while it
  // shows, so the focus goes into it and back to the button when it closes.
  ...[
    ['the QR code opened by "Pair a phone …" has the focus on its Cancel, which gives it back', 'Pair a phone …', 'Cancel', 'Enter', { role: 'button', name: 'Pair a phone …' }],
    ['the unpair question has the focus on its Cancel, and Escape gives it back to Unpair', 'Unpair', 'Cancel', 'Escape', { role: 'button', name: 'Unpair' }],
    ['a phone unpaired from its question leaves the focus on the pane\'s title', 'Unpair', 'Cancel', 'Control+Enter', { role: 'heading', name: en['settings.pane.companion'] }],
  ].map(([what, button, inside, key, back]) => ({
    name: `settings, phones: ${what}`,
    open: (url) => `${url}?window=main&lang=en&page=einstellungen&pane=companion`,
    focus: (page) => page.getByRole('button', { name: button, exact: true }),
    keys: [{ key: 'Enter', focus: { role: 'button', name: inside } }, key],
    want: { focus: back },
  })),
  // Stopping the first of the demo's three timers from its button, then the ones that took its place.
  ...[
    ['panel', 'panel', 'What are you working on?'],
    ['main', 'main window, Today', 'Start a timer'],
  ].map(([window, where, field]) => ({
    name: `${where}: each timer stopped from its button hands the focus to the next stop button, the last to the start field`,
    open: (url) => `${url}?window=${window}&lang=en`,
    focus: (page) => page.getByRole('button', { name: 'Stop Documentation', exact: true }),
    keys: [
      { key: 'Enter', focus: { role: 'button', name: 'Stop Code review' } },
      { key: 'Enter', focus: { role: 'button', name: 'Stop Client meeting' } },
      'Enter',
    ],
    want: { focus: { role: 'textbox', name: field } },
  })),
  {
    name: 'panel: a suggestion started from its button hands the focus to the suggestion taking its place',
    open: (url) => `${url}?window=panel&lang=en&timers=0`,
    focus: (page) => page.getByRole('button', { name: 'Start Website relaunch · Nordlicht Studio', exact: true }),
    keys: ['Enter'],
    want: { focus: { role: 'button', name: 'Start Data migration · Bergmann & Kolb' } },
  },
  // The demo's one meeting without a project: the flow's last step goes on to its end.
  ...[en['meetings.flow.skip'], en['main.meetings.ignore']].map((button) => ({
    name: `panel, meeting flow: "${button}" on the last meeting hands the focus to the end's "${en['meetings.flow.done.close']}"`,
    open: (url) => `${url}?window=panel&lang=en`,
    afternoon: true,
    async before(page) {
      await page.getByRole('button', { name: new RegExp(`^${en['panel.riri.one'].replace('%lld', '1')}`) }).click();
    },
    focus: (page) => page.getByRole('dialog', { name: en['meetings.flow.title'] }).getByRole('button', { name: button, exact: true }),
    keys: ['Enter'],
    want: { focus: { role: 'button', name: en['meetings.flow.done.close'] } },
  })),
  {
    name: 'panel, meeting flow: "Save and next" onto a meeting with no project proposed hands the focus to its project picker',
    open: (url) => `${url}?window=panel&lang=en`,
    afternoon: true,
    async before(page) {
      // A second meeting, from seven this morning, that nothing proposes a project for.
      await page.evaluate(async () => {
        const start = new Date();
        start.setHours(7, 0, 0, 0);
        const end = new Date(start.getTime() + 15 * 60_000);
        await window.__rureMock.invoke('add_manual_entry', { input: { description: 'Standup', startTime: start.toISOString(), endTime: end.toISOString() } });
        window.__rureMock.snapshotWith({ unassigned: window.__rureMock.snapshot().unassigned.map((u) => ({ ...u, origin: 'riri' })) });
      });
      await page.getByRole('button', { name: new RegExp(`^${en['panel.riri.other'].replace('%lld', '2')}`) }).click();
      const flow = page.getByRole('dialog', { name: en['meetings.flow.title'] });
      await flow.getByRole('button', { name: 'Choose a project' }).click();
      await page.getByRole('option').first().click();
    },
    focus: (page) => page.getByRole('button', { name: en['meetings.flow.saveNext'], exact: true }),
    keys: ['Enter'],
    want: {
      // The picker, named by its label and its value, is the flow's own: the panel's start form has one too.
      async after(page) {
        const picker = page.getByRole('dialog', { name: en['meetings.flow.title'] }).getByRole('button', { name: /Choose a project$/ });
        await page.waitForFunction((el) => el === document.activeElement, await picker.elementHandle(), { timeout: 3_000 });
      },
    },
  },
  {
    name: "panel, meeting flow: \"Done\" after the last meeting was ignored hands the focus to the control in the place of the panel's meetings line, gone with it",
    open: (url) => `${url}?window=panel&lang=en`,
    afternoon: true,
    async before(page) {
      await page.getByRole('button', { name: new RegExp(`^${en['panel.riri.one'].replace('%lld', '1')}`) }).click();
      await page.getByRole('dialog', { name: en['meetings.flow.title'] }).getByRole('button', { name: en['main.meetings.ignore'], exact: true }).click();
    },
    focus: (page) => page.getByRole('button', { name: en['meetings.flow.done.close'], exact: true }),
    keys: ['Enter'],
    // The line goes with the last meeting: the running timers' heading stands first in its place.
    want: { focus: { role: 'button', name: 'Running · 3' } },
  },
  // The entry sheet closes after the block or row it was opened from has gone.
  {
    name: "panel: an entry deleted from the sheet opened from its day strip block hands the focus to the strip's block in its place",
    open: (url) => `${url}?window=panel&lang=en`,
    afternoon: true,
    async before(page) {
      await page.locator('[tabindex][aria-label^="Bug fixing ·"]').focus();
      await page.keyboard.press('Enter');
      await page.getByRole('dialog', { name: en['main.entry.title'] }).waitFor();
    },
    focus: (page) => page.getByRole('dialog', { name: en['main.entry.title'] }).getByRole('button', { name: en['main.entry.more'], exact: true }),
    keys: [{ key: 'Enter', focus: { role: 'menuitem', name: en['main.entry.delete'] } }, 'Enter'],
    want: { after: (page) => page.waitForFunction(() => document.activeElement?.getAttribute('aria-label')?.startsWith('Implementation ·'), null, { timeout: 3_000 }) },
  },
  {
    name: "panel: the sheet of a running entry stopped in it, closed with Escape, hands the focus to the control at the top of the panel's content",
    open: (url) => `${url}?window=panel&lang=en&timers=1`,
    async before(page) {
      await page.locator(`button[title="${en['main.entry.openRunning']}"]`).click();
    },
    focus: (page) => page.getByRole('dialog', { name: en['main.entry.title'] }).getByRole('button', { name: en['main.entry.stop'], exact: true }),
    keys: ['Enter'],
    want: {
      async after(page, assert) {
        // Stopped once the sheet no longer offers to stop at another time.
        await page.getByRole('button', { name: en['main.entry.stopAt'], exact: true }).waitFor({ state: 'detached' });
        await page.keyboard.press('Escape');
        assert.ok(await hasFocus(page, { role: 'button', name: en['a11y.timeline.previousDay'] }));
      },
    },
  },
  // The panel's nudge card, opened while the start field holds the focus: each answer gives it back.
  ...[en['nudgePanel.later'], en['nudgePanel.muteToday'], en['nudgePanel.primary.track'], 'Close'].map((answer) => ({
    name: `panel, nudge card: "${answer}" gives the focus back to the start field`,
    open: (url) => `${url}?window=panel&lang=en`,
    async before(page) {
      await page.getByRole('textbox', { name: 'What are you working on?' }).focus();
      await page.evaluate(() => {
        window.__rureMock.setNudge({ id: 'P1', surface: 'panelCard', dismissAfterSeconds: 600 }, true);
        window.__rureMock.overlay('nudgeCard');
      });
      await page.getByRole('alertdialog').waitFor();
    },
    focus: (page) => page.getByRole('alertdialog').getByRole('button', { name: answer, exact: true }),
    keys: ['Enter'],
    want: { focus: { role: 'textbox', name: 'What are you working on?' } },
  })),
  {
    name: 'panel: "Stop all" pressed from the keyboard hands the focus to the start field',
    open: (url) => `${url}?window=panel&lang=en`,
    focus: (page) => page.getByRole('button', { name: 'Stop all', exact: true }),
    keys: ['Enter'],
    want: { focus: { role: 'textbox', name: 'What are you working on?' } },
  },
  {
    name: "mini timer: each timer stopped from its list hands the focus to the next stop button, the last to the list's first project",
    open: (url) => `${url}?window=mini&lang=en`,
    async before(page) {
      await page.getByRole('button', { name: 'Timers and projects', exact: true }).click();
    },
    focus: (page) => page.getByRole('group', { name: 'Timers and projects' }).getByRole('button', { name: 'Stop Documentation', exact: true }),
    keys: [{ key: 'Enter', focus: { role: 'button', name: 'Stop Code review' } }, 'Enter'],
    want: {
      // The last timer's stop button is named as the bar's own: the one in the list is waited for.
      async after(page, assert) {
        const inList = page.getByRole('group', { name: 'Timers and projects' }).getByRole('button', { name: 'Stop Client meeting', exact: true });
        await page.waitForFunction((el) => el === document.activeElement, await inList.elementHandle(), { timeout: 3_000 });
        await page.keyboard.press('Enter');
        assert.ok(await hasFocus(page, { role: 'button', name: 'Website relaunch' }), 'focus on the first project to start');
      },
    },
  },
  {
    name: "sidebar: a timer stopped from the running card's list hands the focus to the next stop button, then to the card left for one timer",
    open: (url) => `${url}?window=main&lang=en`,
    async before(page) {
      await page.keyboard.press('Control+2');
      await page.getByRole('main', { name: 'Entries', exact: true }).waitFor();
      await page.getByRole('navigation', { name: 'Areas' }).getByRole('button', { name: /^3 running/ }).click();
    },
    focus: (page) => page.getByRole('button', { name: 'Stop Documentation', exact: true }),
    keys: [{ key: 'Enter', focus: { role: 'button', name: 'Stop Code review' } }, 'Enter'],
    want: { focus: { role: 'button', name: 'Stop Client meeting' } },
  },
  {
    name: 'sidebar: Ctrl+\\ folds it; the toggle then reads "Expand sidebar" and reports it folded',
    open: (url) => `${url}?window=main&lang=en`,
    keys: ['Control+Backslash'],
    want: {
      async after(page, assert) {
        const toggle = page.getByRole('navigation', { name: 'Areas' }).getByRole('button', { name: 'Expand sidebar', exact: true });
        await toggle.waitFor();
        assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
      },
    },
  },
  {
    name: 'sidebar: keyboard focus entering the folded sidebar opens it over the page, leaving it folds it again',
    open: (url) => `${url}?window=main&lang=en`,
    keys: ['Control+Backslash', 'Tab'],
    want: {
      async after(page, assert) {
        await page.waitForFunction(() => document.querySelector('nav.zv-sidebar')?.contains(document.activeElement));
        // The sidebar opens over the page once the focus is in; on a busy machine the frame that shows it can come late.
        const opened = await page
          .waitForFunction(() => {
            const nav = document.querySelector('nav.zv-sidebar');
            return nav?.classList.contains('overlay') && !nav.classList.contains('collapsed');
          }, null, { timeout: 10_000 })
          .then(() => true, () => false);
        assert.equal(opened, true, 'the folded sidebar opens over the page while it holds the focus');
        await page.getByRole('main').locator('[data-zv-page-title]').focus();
        await page.waitForFunction(() => document.querySelector('nav.zv-sidebar')?.classList.contains('collapsed'));
      },
    },
  },
  {
    name: "onboarding: \"Back\" on the setup's first step hands the focus to the welcome page's title",
    open: (url) => `${url}?window=panel&lang=en&onboarding=1&empty=1`,
    focus: (page) => page.getByRole('button', { name: en['onboarding.tour.back'], exact: true }),
    keys: ['Enter'],
    want: { focus: { role: 'heading', name: en['main.first.welcome'] } },
  },
  {
    name: 'onboarding finish: "Done" hands the focus to the first control of the panel it uncovers',
    open: (url) => `${url}?window=panel&lang=en&onboarding=1&empty=1`,
    focus: (page) => page.getByRole('button', { name: en['onboarding.tour.close'] }),
    keys: [{ key: 'Enter', focus: { role: 'button', name: en['onboarding.finish.done'] } }, 'Enter'],
    want: { focus: { role: 'button', name: en['panel.search'] } },
  },
  {
    name: 'onboarding finish: Tab and Shift+Tab never reach the panel the finish page covers',
    open: (url) => `${url}?window=panel&lang=en&onboarding=1&empty=1`,
    focus: (page) => page.getByRole('button', { name: en['onboarding.tour.close'] }),
    keys: [{ key: 'Enter', focus: { role: 'button', name: en['onboarding.finish.done'] } }],
    want: { after: tabsStayIn('[role="dialog"][aria-modal="true"]') },
  },
];

// An edit in the entry editor is saved after its pause and answered with a new snapshot, which loads
// the entry again and draws the form anew: the control the edit was made with keeps the focus.
const openEditor = {
  'the entries page': {
    open: (url) => `${url}?window=main&lang=en&page=eintraege`,
    async show(page) {
      await page.getByRole('checkbox', { name: 'Select “Bug fixing”', exact: true }).locator('xpath=ancestor::*[@role="row"]').click();
      return page.getByRole('complementary', { name: en['main.entry.title'] });
    },
  },
  "Today's pane": {
    open: (url) => `${url}?window=main&lang=en&page=heute`,
    async show(page) {
      await page.locator('[tabindex][aria-label^="Bug fixing ·"]').first().focus();
      await page.keyboard.press('Enter');
      return page.getByRole('complementary', { name: en['main.entry.title'] });
    },
  },
  "the panel's sheet": {
    open: (url) => `${url}?window=panel&lang=en`,
    async show(page) {
      await page.locator('[tabindex][aria-label^="Bug fixing ·"]').first().focus();
      await page.keyboard.press('Enter');
      return page.getByRole('dialog', { name: en['main.entry.title'] });
    },
  },
};
const editorEdits = [
  ['Billable clicked', (pane) => pane.getByRole('switch', { name: en['entry.billable'] }), async (control) => control.click()],
  ['Billable flipped with Space', (pane) => pane.getByRole('switch', { name: en['entry.billable'] }), async (control, page) => {
    await control.focus();
    await page.keyboard.press('Space');
  }],
  ['a project chosen from the keyboard', (pane) => pane.locator('button[aria-haspopup="listbox"]').first(), async (control, page) => {
    await control.focus();
    await page.keyboard.press('ArrowDown');
    await page.getByRole('listbox').waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'combobox');
    await page.keyboard.type('General');
    await page.getByRole('option', { name: /General/, selected: true }).waitFor();
    await page.keyboard.press('Enter');
  }],
  ['the end typed and Enter pressed', (pane) => pane.getByRole('textbox', { name: en['main.entry.end'] }), async (control, page) => {
    await control.fill('17:05');
    await page.keyboard.press('Enter');
  }],
  ['the day moved with an arrow', (pane) => pane.getByRole('textbox', { name: en['main.entry.day'] }), async (control, page) => {
    await control.focus();
    await page.keyboard.press('ArrowDown');
  }],
  ['the notes typed', (pane) => pane.getByRole('textbox', { name: en['entry.notes.title'] }), async (control, page) => {
    await control.focus();
    await page.keyboard.type('x');
  }],
];
rows.push(
  ...Object.entries(openEditor).flatMap(([where, { open, show }]) =>
    editorEdits.map(([what, control, act]) => ({
      name: `entry editor in ${where}: ${what} keeps the focus once the store has answered the save`,
      open,
      afternoon: true,
      keys: [],
      want: {
        async after(page, assert) {
          const pane = await show(page);
          await pane.getByRole('textbox', { name: en['entry.description.title'] }).waitFor();
          const target = control(pane);
          await act(target, page);
          const saves = () => page.evaluate(() => window.__rureMock.calls('update_entry').length);
          for (let i = 0; i < 100 && (await saves()) === 0; i += 1) await page.waitForTimeout(50);
          assert.ok((await saves()) > 0, 'the edit was saved');
          // The new snapshot, the entry loaded again and the form drawn with it.
          const loads = await page.evaluate(() => window.__rureMock.calls('get_entry').length);
          for (let i = 0; i < 100 && (await page.evaluate(() => window.__rureMock.calls('get_entry').length)) === loads; i += 1) {
            await page.waitForTimeout(50);
          }
          await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
          const active = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 160));
          assert.ok(await target.evaluate((el) => el === document.activeElement), `focus on the control used, is on ${active}`);
        },
      },
    })),
  ),
);

// "Try again" of a refused save goes while the save runs: the focus stays with the save state
// beside it, and comes back to "Try again" when the save is refused once more.
rows.push(
  ...[
    ['answered', false],
    ['refused once more', true],
  ].map(([how, refusedAgain]) => ({
    name: `entry editor: "Try again" for a refused save keeps the focus in the editor's foot once the save is ${how}`,
    open: (url) => `${url}?window=main&lang=en&page=eintraege`,
    afternoon: true,
    keys: [],
    want: {
      async after(page, assert) {
        const pane = await openEditor['the entries page'].show(page);
        await pane.getByRole('textbox', { name: en['entry.description.title'] }).waitFor();
        await page.evaluate(() => window.__rureMock.refuse('update_entry'));
        await pane.getByRole('textbox', { name: en['entry.notes.title'] }).fill('x');
        const retry = pane.getByRole('button', { name: en['common.retry'], exact: true });
        await retry.waitFor();
        if (!refusedAgain) await page.evaluate(() => window.__rureMock.refuse('update_entry', null));
        await retry.focus();
        await page.keyboard.press('Enter');
        const saves = () => page.evaluate(() => window.__rureMock.calls('update_entry').length);
        for (let i = 0; i < 100 && (await saves()) < 2; i += 1) await page.waitForTimeout(50);
        const status = pane.locator('.zv-save');
        await page.waitForFunction(
          (saved) => {
            const state = document.querySelector('.zv-save');
            return state?.textContent?.includes(saved) || state?.querySelector('button');
          },
          kitEn['save.saved'],
        );
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        const active = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 160));
        const landing = refusedAgain ? retry : status;
        assert.ok(await landing.evaluate((el) => el === document.activeElement), `focus on ${refusedAgain ? 'Try again' : 'the save state'}, is on ${active}`);
      },
    },
  })),
);

// "Try again" of an entry that could not be loaded goes with the form it brings.
rows.push({
  name: 'entry editor: "Try again" for an entry that could not be loaded hands the focus to its description once it loads',
  open: (url) => `${url}?window=main&lang=en&page=eintraege`,
  afternoon: true,
  keys: [],
  want: {
    async after(page, assert) {
      await page.getByRole('checkbox', { name: 'Select “Bug fixing”', exact: true }).waitFor();
      await page.evaluate(() => window.__rureMock.refuse('get_entry'));
      const pane = await openEditor['the entries page'].show(page);
      const retry = pane.getByRole('button', { name: en['common.retry'], exact: true });
      await retry.waitFor();
      await page.evaluate(() => window.__rureMock.refuse('get_entry', null));
      await retry.focus();
      await page.keyboard.press('Enter');
      const description = pane.getByRole('textbox', { name: en['entry.description.title'] });
      await description.waitFor();
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const active = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 160));
      assert.ok(await description.evaluate((el) => el === document.activeElement), `focus on the description, is on ${active}`);
    },
  },
});

export const tests = rows.map((row) => ({
  name: `keyboard: ${row.name}`,
  async run({ page, url, assert }) {
    // A row on the demo's day: its morning meetings and gaps lie in the past whenever the tests run.
    if (row.afternoon) await afternoon(page);
    await page.goto(row.open ? row.open(url) : kitPage(url));
    // A window's keys are heard once it has mounted, which comes after the mock on a busy machine.
    if (row.open) await page.locator('[data-view]').first().waitFor();
    else await page.waitForFunction(() => Boolean(window.__kit));
    if (row.before) await row.before(page, assert);
    if (row.focus) await row.focus(page).focus();
    for (const key of row.keys) {
      if (typeof key === 'string') await page.keyboard.press(key);
      else if (key.type) await page.keyboard.type(key.type);
      else if (key.layout) await pressAsLayout(page, key.layout);
      else {
        await page.keyboard.press(key.key);
        assert.ok(await hasFocus(page, key.focus), `${key.key} should move focus to ${key.focus.role} "${key.focus.name}"`);
      }
    }
    const { focus, log, after } = row.want;
    if (focus) {
      const target = await hasFocus(page, focus);
      const active = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 160));
      assert.ok(target, `after ${JSON.stringify(row.keys)} focus should be on ${focus.role} "${focus.name}", is on ${active}`);
      if (focus.checked) assert.equal(await target.getAttribute('aria-checked'), focus.checked);
      if (focus.value !== undefined) assert.equal(await target.inputValue(), focus.value);
    }
    if (log) assert.deepEqual(await kitLog(page), log);
    if (after) await after(page, assert);
  },
}));

// The reports page, the day review and the meeting proposals against the development mock, in
// English and German.

import { afternoon } from './harness.mjs';

const texts = {
  en: {
    locale: 'en-US',
    custom: 'Custom …',
    thisWeek: 'This week',
    quarter: 'Quarter',
    prevMonth: 'Previous month',
    done: 'Done',
    export: 'Export …',
    csv: 'CSV of all entries in the period …',
    saved: 'Saved: /home/demo/Documents/rure-report.csv',
    reveal: 'Show in folder',
    rowMore: (n) => `More actions for ${n}`,
    timesheet: 'Export timesheet as PDF…',
    bill: 'Bill',
    billInZuruz: 'Bill in zuruz',
    billing: /^Billing/,
    budgets: /^Budgets/,
    notBilled: 'Not billed',
    loadError: 'Report not loaded',
    retry: 'Try again',
    review: 'Review the day',
    accept: (t) => `Accept “${t}”`,
    accepted: '1 proposal accepted.',
    more: (t) => `More actions for ${t}`,
    hide: 'Hide for this day',
    hidden: (t) => `“${t}” is hidden for this day. Nothing was deleted.`,
    undo: 'Undo',
    nextDay: 'Next day',
    openEntry: 'Open entry',
    entry: 'Entry',
    previousDay: 'Previous day',
    today: 'Today',
    assign: 'Assign ›',
    meetings: 'Assign meetings',
    apply: 'Apply 1',
    assigned: '1 meeting assigned.',
    allAssigned: 'All assigned',
    ignore: 'Ignore in Rure',
    ignoredView: 'Ignored · 1',
    unignore: 'Stop ignoring',
    waitingAgain: (t) => `“${t}” is waiting for a project again.`,
    meeting: 'Roadmap sync',
  },
  de: {
    locale: 'de-DE',
    custom: 'Eigener …',
    thisWeek: 'Diese Woche',
    quarter: 'Quartal',
    prevMonth: 'Vorheriger Monat',
    done: 'Fertig',
    export: 'Exportieren …',
    csv: 'CSV aller Einträge im Zeitraum …',
    saved: 'Gespeichert: /home/demo/Documents/rure-report.csv',
    reveal: 'Im Ordner zeigen',
    rowMore: (n) => `Weitere Aktionen für ${n}`,
    timesheet: 'Stundenbeleg als PDF exportieren…',
    bill: 'Abrechnen',
    billInZuruz: 'In zuruz abrechnen',
    billing: /^Abrechnung/,
    budgets: /^Budgets/,
    notBilled: 'Nicht abgerechnet',
    loadError: 'Bericht nicht geladen',
    retry: 'Erneut versuchen',
    review: 'Tag durchgehen',
    accept: (t) => `„${t}“ annehmen`,
    accepted: '1 Vorschlag angenommen.',
    more: (t) => `Weitere Aktionen für ${t}`,
    hide: 'Für diesen Tag ausblenden',
    hidden: (t) => `„${t}“ ist für diesen Tag ausgeblendet. Gelöscht wurde nichts.`,
    undo: 'Rückgängig',
    nextDay: 'Nächster Tag',
    openEntry: 'Eintrag öffnen',
    entry: 'Eintrag',
    previousDay: 'Vorheriger Tag',
    today: 'Heute',
    assign: 'Zuordnen ›',
    meetings: 'Meetings zuordnen',
    apply: '1 übernehmen',
    assigned: '1 Meeting zugeordnet.',
    allAssigned: 'Alles zugeordnet',
    ignore: 'In Rure ignorieren',
    ignoredView: 'Ignoriert · 1',
    unignore: 'Nicht mehr ignorieren',
    waitingAgain: (t) => `„${t}“ wartet wieder auf ein Projekt.`,
    meeting: 'Abstimmung Roadmap',
  },
};
const langs = ['en', 'de'];

async function openMain(page, url, lang, query) {
  await page.addInitScript(() => localStorage.removeItem('rure.sidebarCollapsed'));
  await page.goto(`${url}?window=main&lang=${lang}&${query}`);
  await page.locator('[data-view="main"]').waitFor();
}

/** Books today's local `from`–`to` on the first client project through the mock. */
function book(page, from, to) {
  return page.evaluate(async ([from, to]) => {
    const mock = window.__rureMock;
    const { projects } = await mock.invoke('get_catalog');
    const project = projects.find((p) => p.clientId !== 'RURE-INTERNAL' && p.isActive);
    const at = (h) => {
      const d = new Date();
      d.setHours(h, 0, 0, 0);
      return d.toISOString();
    };
    await mock.invoke('add_manual_entry', {
      input: { clientId: project.clientId, projectId: project.id, description: 'Booked', notes: null, billable: true, startTime: at(from), endTime: at(to) },
    });
  }, [from, to]);
}
const lastArgs = (page, name) => page.evaluate((n) => window.__rureMock.lastArgs(n), name);
const toast = (page, text) => page.getByText(text, { exact: true }).waitFor();

export const tests = [
  {
    name: 'reports: a custom 10–19 May range compares with 30 April–9 May',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openMain(page, url, lang, 'page=berichte');
        await page.getByRole('radio', { name: t.custom }).click();
        const dialog = page.getByRole('dialog');
        await dialog.waitFor();
        // The latest 19 May that lies in the past.
        const now = new Date();
        const year = now.getMonth() > 4 || (now.getMonth() === 4 && now.getDate() > 19) ? now.getFullYear() : now.getFullYear() - 1;
        const title = new Intl.DateTimeFormat(t.locale, { month: 'long', year: 'numeric', timeZone: 'UTC' }).format(Date.UTC(year, 4, 1));
        for (let i = 0; i < 24 && !(await dialog.getByText(title, { exact: true }).isVisible()); i += 1) {
          await dialog.getByRole('button', { name: t.prevMonth }).click();
        }
        const day = (d) => new Intl.DateTimeFormat(t.locale, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' }).format(Date.UTC(year, 4, d));
        await dialog.getByRole('gridcell', { name: day(19) }).click();
        await dialog.getByRole('gridcell', { name: day(10) }).click();
        await dialog.getByRole('button', { name: t.done }).click();
        await dialog.waitFor({ state: 'detached' });
        await page.waitForFunction((y) => window.__rureMock.lastArgs('get_report')?.query?.customStart === `${y}-05-10`, year);
        const { query } = await lastArgs(page, 'get_report');
        assert.deepEqual(query, {
          period: 'custom',
          customStart: `${year}-05-10`,
          customEnd: `${year}-05-19`,
          compareStart: `${year}-04-30`,
          compareEnd: `${year}-05-09`,
          granularity: 'day',
          clientId: null,
        });
      }
    },
  },
  {
    name: 'reports: the custom range\'s "This week" starts on the locale\'s first weekday',
    async run({ page, url, assert }) {
      // The page picks the week when "This week" is clicked and the expected week is worked out
      // after it: with the clock running, the two fell either side of midnight at a week's start.
      await page.clock.setFixedTime(new Date());
      // en-US weeks start on Sunday, de-DE weeks on Monday (the kit numbers Sunday 0).
      for (const [lang, locale, first] of [['en', 'en-US', 0], ['de', 'de-DE', 1], ['en', 'en-GB', 1]]) {
        const t = texts[lang];
        await openMain(page, url, lang, `page=berichte&locale=${locale}`);
        await page.getByRole('radio', { name: t.custom }).click();
        const dialog = page.getByRole('dialog');
        await dialog.getByRole('button', { name: t.thisWeek }).click();
        await dialog.getByRole('button', { name: t.done }).click();
        await dialog.waitFor({ state: 'detached' });
        const expected = await page.evaluate((first) => {
          const iso = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
          const now = new Date();
          const start = new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() - first + 7) % 7));
          return [iso(start), iso(new Date(start.getFullYear(), start.getMonth(), start.getDate() + 6))];
        }, first);
        // The month shown first gives way to a week.
        await page.waitForFunction(() => {
          const q = window.__rureMock.lastArgs('get_report')?.query;
          return q && Date.parse(q.customEnd) - Date.parse(q.customStart) === 6 * 86_400_000;
        });
        const { query } = await lastArgs(page, 'get_report');
        assert.deepEqual([query.customStart, query.customEnd], expected, locale);
      }
    },
  },
  {
    name: 'reports: switching to quarter keeps the range start; tabs follow the arrow keys',
    async run({ page, url, assert }) {
      // The page's quarter and the one the test expects come from one reading of the clock: read
      // apart, the two fell either side of a quarter's (or the year's) turn.
      const now = new Date();
      await page.clock.setFixedTime(now);
      for (const lang of langs) {
        const t = texts[lang];
        await openMain(page, url, lang, 'page=berichte');
        await page.getByRole('radio', { name: t.quarter }).click();
        await page.waitForFunction(() => window.__rureMock.lastArgs('get_report')?.query?.granularity === 'week');
        const { query } = await lastArgs(page, 'get_report');
        const q = Math.floor(now.getMonth() / 3);
        const start = `${now.getFullYear()}-${String(q * 3 + 1).padStart(2, '0')}-01`;
        assert.equal(query.customStart, start);
        const period = page.getByRole('tab', { selected: true });
        await period.focus();
        await page.keyboard.press('ArrowRight');
        await page.getByRole('tab', { name: t.billing, selected: true }).waitFor();
        await page.getByText(t.notBilled, { exact: true }).waitFor();
        await page.keyboard.press('ArrowRight');
        await page.getByRole('tab', { name: t.budgets, selected: true }).waitFor();
        assert.ok((await page.locator('[data-state]').count()) > 0, 'budget rows are shown');
      }
    },
  },
  {
    name: 'reports: the billing tab of open time in a dozen currencies keeps to one line of the tab row',
    async run({ page, url, assert }) {
      await openMain(page, url, 'en', 'page=berichte');
      // A day of billable time yesterday for a client in each currency, at a rate of 99,999.
      await page.evaluate(async () => {
        const mock = window.__rureMock;
        const codes = ['USD', 'GBP', 'CHF', 'SEK', 'NOK', 'DKK', 'PLN', 'CZK', 'CAD', 'AUD', 'JPY', 'KWD'];
        const start = new Date();
        start.setDate(start.getDate() - 1);
        start.setHours(0, 0, 0, 0);
        for (const code of codes) {
          const input = { name: `Client ${code}`, hourlyRate: 99_999, color: '#A6A8C4', currencyCode: code, roundingIncrementMinutes: null, roundingMode: null };
          const clientId = await mock.invoke('create_client', { input });
          const project = { clientId, name: code, projectDescription: null, hourlyRate: 0, billableDefault: true, roundingIncrementMinutes: null, roundingMode: null, budgetType: null, budgetAmount: 0, budgetPeriod: null };
          const projectId = await mock.invoke('create_project', { input: project });
          const entry = { clientId, projectId, description: 'Day', notes: null, billable: true, startTime: start.toISOString(), endTime: new Date(start.getTime() + 86_400_000).toISOString() };
          await mock.invoke('add_manual_entry', { input: entry });
        }
      });
      const billing = page.getByRole('tab', { name: /^Billing · .*KWD/ });
      await billing.waitFor();
      // Each tab holds its label on one line of its own height, where the long one wrapped over
      // the period toolbar below and the header above.
      const tabs = await page.getByRole('tab').evaluateAll((ts) => ts.map((t) => [t.textContent.trim().slice(0, 12), t.scrollHeight, t.clientHeight]));
      for (const [label, scroll, client] of tabs) assert.ok(scroll <= client, `${label}: ${scroll} px of text in ${client} px`);
      assert.ok((await billing.textContent()).includes('KWD'), 'the whole label stays the tab\'s name');
    },
  },
  {
    name: 'reports: exports offer to show the file, billing opens zuruz, a failed report can be retried',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        // In the afternoon, so that this month holds booked time with clients whenever the test runs
        // (in the first minutes of a month even the running timers began the month before).
        await afternoon(page);
        await openMain(page, url, lang, 'page=berichte');
        const exportButton = page.getByRole('button', { name: t.export });
        await exportButton.click();
        // The menu ends where its button ends: it is placed by its laid-out width, not by the
        // smaller one its opening animation scales it to, which put it 8 px past the button.
        await page.waitForFunction(() => getComputedStyle(document.querySelector('.zv-popover')).visibility === 'visible');
        const buttonEnd = await exportButton.evaluate((b) => b.getBoundingClientRect().right);
        const menuEnd = await page.locator('.zv-popover').evaluate((m) => new Promise((done) => {
          // Measured once the opening animation has ended, so the box is the placed one.
          Promise.all(m.getAnimations().map((a) => a.finished)).then(() => done(m.getBoundingClientRect().right));
        }));
        assert.ok(Math.abs(menuEnd - buttonEnd) <= 1, `the export menu ends at ${menuEnd}, its button at ${buttonEnd}`);
        await page.getByRole('menuitem', { name: t.csv }).click();
        await toast(page, t.saved);
        await page.getByRole('button', { name: t.reveal }).click();
        await page.waitForFunction(() => window.__rureMock.lastArgs('reveal_path')?.path === '/home/demo/Documents/rure-report.csv');
        const exported = await lastArgs(page, 'export_report_csv');
        assert.equal(exported.query.period, 'custom');

        // A client's timesheet from its row, and billing in zuruz from the billing tab.
        const client = page.locator('tr.client').first();
        const clientId = await client.getAttribute('data-client');
        const clientName = (await client.locator('.client-name').textContent()).trim();
        await client.getByRole('button', { name: t.rowMore(clientName) }).click();
        await page.getByRole('menuitem', { name: t.timesheet }).click();
        await page.getByText(/timesheet\.pdf$/).waitFor();
        assert.equal((await lastArgs(page, 'export_timesheet_pdf')).clientId, clientId);
        await page.getByRole('tab', { name: t.billing }).click();
        await page.locator('tbody tr[data-client]').first().getByRole('button', { name: t.bill }).click();
        await page.getByRole('menuitem', { name: t.billInZuruz }).click();
        await page.waitForFunction(() => /^zuruz:\/\/bill\?org=[a-z0-9_-]+$/.test(window.__rureMock.lastArgs('open_external')?.target ?? ''));

        await openMain(page, url, lang, 'page=berichte&reportFail=1');
        await page.getByText(t.loadError, { exact: true }).waitFor();
        await page.getByRole('button', { name: t.retry }).click();
        await page.getByText(t.loadError, { exact: true }).waitFor();
      }
    },
  },
  {
    name: 'review: accepting one row books it, hiding offers undo, Escape returns to Today',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await afternoon(page);
        await openMain(page, url, lang, 'page=heute&entries=0');
        await book(page, 9, 10);
        await book(page, 11, 12);
        await page.getByRole('button', { name: t.review }).click();
        await page.getByRole('heading', { name: t.review }).waitFor();
        assert.equal(await page.getByRole('button', { name: t.nextDay }).isDisabled(), true);
        const activity = page.locator('[data-kind="activity"]');
        await activity.waitFor();
        const title = (await activity.locator('.title').textContent()).trim();
        const key = await activity.getAttribute('data-proposal');
        await activity.getByRole('button', { name: t.accept(title) }).click();
        await toast(page, t.accepted);
        assert.deepEqual((await lastArgs(page, 'accept_day_proposals')).choices, [{ key, projectId: null }]);
        await page.locator(`[data-proposal="${key}"]`).waitFor({ state: 'detached' });

        const gap = page.locator('[data-kind="gap"]').first();
        const gapKey = await gap.getAttribute('data-proposal');
        const gapTitle = (await gap.locator('.title').textContent()).trim();
        await gap.getByRole('button', { name: t.more(gapTitle) }).click();
        await page.getByRole('menuitem', { name: t.hide }).click();
        await toast(page, t.hidden(gapTitle));
        await page.locator(`[data-proposal="${gapKey}"]`).waitFor({ state: 'detached' });
        await page.getByRole('button', { name: t.undo }).click();
        await page.locator(`[data-proposal="${gapKey}"]`).waitFor();

        await page.getByRole('button', { name: t.previousDay }).click();
        assert.equal(await page.getByRole('button', { name: t.nextDay }).isDisabled(), false);
        await page.keyboard.press('Escape');
        await page.getByRole('heading', { name: t.review }).waitFor({ state: 'detached' });
        await page.getByRole('heading', { name: t.today, exact: true }).waitFor();
      }
    },
  },
  {
    name: 'review: two rows hidden one after the other whose answers come in the other order both stay hidden',
    async run({ page, url, assert }) {
      const t = texts.en;
      await afternoon(page);
      await openMain(page, url, 'en', 'page=heute&entries=0');
      await book(page, 9, 10);
      await book(page, 11, 12);
      await page.getByRole('button', { name: t.review }).click();
      await page.getByRole('heading', { name: t.review }).waitFor();
      const rows = page.locator('[data-proposal]');
      await rows.nth(1).waitFor();
      const keys = [await rows.nth(0).getAttribute('data-proposal'), await rows.nth(1).getAttribute('data-proposal')];
      await page.evaluate(() => window.__rureMock.holdAnswers('set_day_proposal_dismissed'));
      for (const [i, key] of keys.entries()) {
        const row = page.locator(`[data-proposal="${key}"]`);
        const title = (await row.locator('.title').first().textContent()).trim();
        await row.getByRole('button', { name: t.more(title) }).click();
        await page.getByRole('menuitem', { name: t.hide }).click();
        await page.waitForFunction((n) => window.__rureMock.heldAnswers('set_day_proposal_dismissed') === n, i + 1);
      }
      // The second hide answers first, the first one last.
      await page.evaluate(() => window.__rureMock.releaseAnswers('set_day_proposal_dismissed', [1]));
      await page.locator(`[data-proposal="${keys[1]}"]`).waitFor({ state: 'detached' });
      await page.evaluate(() => window.__rureMock.releaseAnswers('set_day_proposal_dismissed'));
      await page.locator(`[data-proposal="${keys[0]}"]`).waitFor({ state: 'detached' });
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      for (const key of keys) assert.equal(await page.locator(`[data-proposal="${key}"]`).count(), 0, `the row ${key} stays hidden`);
    },
  },
  {
    name: 'review: Escape closes an entry opened from a meeting row first, then the review',
    async run({ page, url }) {
      for (const lang of langs) {
        const t = texts[lang];
        await afternoon(page);
        await openMain(page, url, lang, 'page=heute&section=review');
        const meeting = page.locator('[data-kind="meeting"]');
        await meeting.getByRole('button', { name: t.more(t.meeting) }).click();
        await page.getByRole('menuitem', { name: t.openEntry }).click();
        const sheet = page.getByRole('dialog', { name: t.entry });
        await sheet.waitFor();
        await page.keyboard.press('Escape');
        await sheet.waitFor({ state: 'detached' });
        await page.getByRole('heading', { name: t.review }).waitFor();
        await page.keyboard.press('Escape');
        await page.getByRole('heading', { name: t.review }).waitFor({ state: 'detached' });
      }
    },
  },
  {
    name: 'meetings: the riri card opens them; apply books the suggestion; ignored ones come back',
    async run({ page, url }) {
      for (const lang of langs) {
        const t = texts[lang];
        await afternoon(page);
        await openMain(page, url, lang, 'page=heute');
        await page.getByRole('button', { name: t.assign }).click();
        await page.getByRole('heading', { name: t.meetings }).waitFor();
        const row = page.locator('[data-entry^="riri-"]');
        await row.getByRole('button', { name: t.more(t.meeting) }).click();
        await page.getByRole('menuitem', { name: t.ignore }).click();
        await page.getByRole('radio', { name: t.ignoredView }).click();
        await page.getByRole('button', { name: t.unignore }).click();
        await toast(page, t.waitingAgain(t.meeting));
        await page.getByRole('button', { name: t.apply }).click();
        await toast(page, t.assigned);
        await page.getByRole('heading', { name: t.allAssigned }).waitFor();
      }
    },
  },
];

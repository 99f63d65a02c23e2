// The interface language switched while a window shows: what is already on screen takes the new
// language without a reload.
import { addEntry, openMain } from './main.tests.mjs';

/** Stores `language` as the settings pane does; the snapshot that follows carries it to the page. */
const switchTo = (page, language) =>
  page.evaluate((language) => window.__rureMock.invoke('update_settings', { patch: { language } }), language);

/** Every text the page shows or names (text, labels, titles, placeholders) and its language. */
const shownTexts = (page) =>
  page.evaluate(() => {
    const out = new Set([`lang ${document.documentElement.lang}`]);
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walk.nextNode()) {
      const text = walk.currentNode.textContent.trim();
      if (text) out.add(text);
    }
    for (const el of document.querySelectorAll('[aria-label], [title], [placeholder]')) {
      for (const name of ['aria-label', 'title', 'placeholder']) if (el.hasAttribute(name)) out.add(`${name} ${el.getAttribute(name)}`);
    }
    return [...out].sort();
  });

export const tests = [
  {
    name: 'language: the settings page switched to another language in its language choice reads as the page opened in that language',
    async run({ page, url, assert }) {
      const pane = '?window=main&page=einstellungen&pane=general&entries=0';
      for (const [from, to, name] of [['en', 'de', 'Deutsch'], ['de', 'en', 'English']]) {
        // The companion's pane joins the list once the mock answers whether the feature is on.
        const companion = (p) => p.getByRole('button', { name: 'Rozad Azozar', exact: true }).waitFor();
        await page.goto(`${url}${pane}&lang=${to}`);
        await companion(page);
        const fresh = await shownTexts(page);
        await page.goto(`${url}${pane}&lang=${from}`);
        await companion(page);
        await page.locator('#settings-language').click();
        await page.getByRole('menuitemradio', { name }).click();
        await page.waitForFunction((to) => document.documentElement.lang === to, to);
        await page.locator('#settings-language', { hasText: name }).waitFor();
        const switched = await shownTexts(page);
        assert.deepEqual(
          { kept: switched.filter((t) => !fresh.includes(t)), missing: fresh.filter((t) => !switched.includes(t)) },
          { kept: [], missing: [] },
          `${from} to ${to}`,
        );
      }
    },
  },
  {
    name: "language: an entry's undo toast shown at the switch reads in the new language and still undoes",
    async run({ page, url, assert }) {
      await openMain(page, url, 'en');
      await addEntry(page, 'Review', '09:00', '10:00');
      const block = page.getByRole('group', { name: 'Day timeline' }).getByRole('button', { name: /^Review · / });
      await block.waitFor();
      const box = await block.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
      await page.getByRole('menu', { name: 'Day timeline' }).getByRole('menuitem', { name: 'Delete entry' }).click();
      const toast = page.locator('.zv-toast');
      await toast.getByText('Entry “Review” deleted').waitFor();
      // The focus on its button holds the toast while the language changes.
      await toast.getByRole('button', { name: 'Undo' }).focus();

      await switchTo(page, 'de');
      await page.waitForFunction(() => document.documentElement.lang === 'de');
      await toast.getByText('Eintrag „Review“ gelöscht').waitFor();
      assert.deepEqual(await toast.getByRole('button').allInnerTexts(), ['Rückgängig']);
      await toast.getByRole('button', { name: 'Rückgängig' }).click();
      await page.getByRole('group', { name: 'Tagesverlauf' }).getByRole('button', { name: /^Review · / }).waitFor();
    },
  },
  {
    name: 'language: the entries filter opened after a switch on the entries page lists its periods in the new language',
    async run({ page, url, assert }) {
      await openMain(page, url, 'en');
      await addEntry(page, 'Review', '09:00', '10:00');
      await page.keyboard.press('Control+2');
      await page.getByRole('grid', { name: 'Entries' }).waitFor();
      await switchTo(page, 'de');
      await page.getByRole('grid', { name: 'Einträge' }).waitFor();
      await page.getByRole('button', { name: /^Filter · / }).click();
      const period = page.getByRole('button', { name: 'Zeitraum' });
      assert.equal((await period.innerText()).trim(), 'Dieser Monat');
      await period.click();
      assert.deepEqual(await page.getByRole('menuitemradio').allInnerTexts(), [
        'Diese Woche',
        'Letzte Woche',
        'Dieser Monat',
        'Letzter Monat',
        'Dieses Jahr',
        'Gesamter Zeitraum',
      ]);
    },
  },
  {
    name: "language: the mini timer's page takes the language of the texts the program writes for it, at its start and after a switch",
    async run({ page, url, assert }) {
      const lang = () => page.evaluate(() => document.documentElement.lang);
      // The browser speaks English; the program writes the German texts of a German setting.
      await page.goto(`${url}?window=mini&lang=de&timers=0`);
      await page.getByRole('button', { name: 'Timer und Projekte' }).waitFor();
      assert.equal(await lang(), 'de');
      const english = { running: 'Running', start: 'Start', parallelHint: 'Ctrl-click starts in parallel', open: 'Open Rure', toggle: 'Timers and projects' };
      await page.evaluate((labels) => window.__rureMock.miniState({ labels, a11yHint: 'Click to open or close Rure.' }), english);
      await page.getByRole('button', { name: 'Timers and projects' }).waitFor();
      assert.equal(await lang(), 'en');
    },
  },
  // A message a view writes beside a field or a button, still shown when the language changes.
  ...[
    {
      what: "the entries filter's note that a filter to save needs a name",
      open: '?window=main&page=eintraege&entries=0',
      async show(page) {
        await page.getByRole('button', { name: /^Filter/ }).click();
        await page.getByRole('textbox', { name: 'Save current filter' }).fill('   ');
        await page.keyboard.press('Enter');
      },
      texts: ['Give the filter a name.', 'Gib dem Filter einen Namen.'],
    },
    {
      what: "the entry editor's note that a running timer cannot stop before its start",
      open: '?window=panel&timers=1',
      async show(page) {
        await page.locator('[data-view="panel"] .timer-row button.body').first().click();
        const sheet = page.locator('.entry-sheet .entry-editor');
        await sheet.waitFor();
        const start = await sheet.getByRole('textbox', { name: 'Start', exact: true }).inputValue();
        await sheet.getByRole('button', { name: 'Stop at …' }).click();
        const end = sheet.locator('.stop-at').getByRole('textbox', { name: 'End' });
        await end.fill(start);
        await end.press('Tab');
        await sheet.locator('.stop-at').getByRole('button', { name: 'Stop', exact: true }).click();
      },
      texts: ["The end must be after the timer's start.", 'Das Ende muss nach dem Start des Timers liegen.'],
    },
    {
      what: "the backup pane's note of a backup just saved",
      open: '?window=main&page=einstellungen&pane=backup&entries=0',
      async show(page) {
        await page.getByRole('button', { name: 'Back Up Now…' }).click();
      },
      texts: ['Backup saved: rure-demo.rurebackup', 'Sicherung gespeichert: rure-demo.rurebackup'],
    },
    {
      what: "the webhook pane's answer to a sample sent",
      open: '?window=main&page=einstellungen&pane=webhooks&entries=0',
      async show(page) {
        await page.locator('.zv-webhook-row', { hasText: 'Invoicing bridge' }).click();
        await page.getByRole('button', { name: 'Send sample' }).click();
      },
      texts: ['Success (200)', 'Erfolg (200)'],
    },
  ].map(({ what, open, show, texts: [en, de] }) => ({
    name: `language: ${what}, shown at the switch, reads in the new language`,
    async run({ page, url }) {
      await page.goto(`${url}${open}&lang=en`);
      await show(page);
      await page.getByText(en).waitFor();
      await switchTo(page, 'de');
      await page.waitForFunction(() => document.documentElement.lang === 'de');
      await page.getByText(de).waitFor();
    },
  })),
];

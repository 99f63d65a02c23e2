// The window-wide layers against the development mock: the update question's rendered release
// notes, in English and German.

const texts = {
  en: {
    check: 'Check for updates',
    available: 'Update available',
    notesTitle: 'New in 2.0.0',
    later: 'Later',
    strip: 'Day timeline',
    open: 'Open entry',
    remove: 'Delete entry',
    entry: 'Entry',
    description: 'Description',
    deleted: 'Entry “Review” deleted',
  },
  de: {
    check: 'Nach Updates suchen',
    available: 'Update verfügbar',
    notesTitle: 'Neu in 2.0.0',
    later: 'Später',
    strip: 'Tagesverlauf',
    open: 'Eintrag öffnen',
    remove: 'Eintrag löschen',
    entry: 'Eintrag',
    description: 'Beschreibung',
    deleted: 'Eintrag „Review“ gelöscht',
  },
};
const langs = ['en', 'de'];

// Markup that must become elements, beside markup that must stay inert text.
const notes = [
  '## Fixes',
  '- **Faster** reports and `csv` exports',
  '- Read the [guide](https://example.invalid/guide), not [this](javascript:window.pwned=1)',
  '<script>window.pwned = 2</script><img src="x" onerror="window.pwned = 3">',
  '| Area | Change |',
  '| --- | --- |',
  '| Panel | Quicker |',
].join('\n');

export const tests = [
  {
    name: 'layers: the update question renders its release notes as elements; scripts and javascript: links stay text',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        const query = `&page=einstellungen&pane=about&update=2.0.0&updateNotes=${encodeURIComponent(notes)}`;
        await page.goto(`${url}?window=main&lang=${lang}&entries=0${query}`);
        await page.getByRole('button', { name: t.check }).click();
        const dialog = page.getByRole('alertdialog', { name: t.available });
        const region = dialog.getByRole('region', { name: t.notesTitle });
        await region.waitFor();

        assert.equal(await dialog.getByRole('heading', { name: t.notesTitle }).count(), 1);
        assert.equal(await region.locator('p.heading').innerText(), 'Fixes');
        assert.equal(await region.locator('ul > li').count(), 2);
        assert.equal(await region.locator('li strong').innerText(), 'Faster');
        assert.equal(await region.locator('li code').innerText(), 'csv');
        assert.deepEqual(await region.locator('table th').allInnerTexts(), ['Area', 'Change']);
        assert.deepEqual(await region.locator('table tbody td').allInnerTexts(), ['Panel', 'Quicker']);

        const links = await region.locator('a').evaluateAll((as) => as.map((a) => [a.getAttribute('href'), a.dataset.external, a.textContent]));
        assert.deepEqual(links, [['https://example.invalid/guide', '1', 'guide']], 'only the https link is a link');
        assert.ok((await region.innerText()).includes('[this](javascript:window.pwned=1)'), 'the javascript: link stays as typed');
        assert.equal(await region.locator('script, img').count(), 0);
        assert.ok((await region.innerText()).includes('<script>window.pwned = 2</script>'), 'HTML shows as text');

        await region.getByText('[this](javascript:', { exact: false }).click();
        await region.getByRole('link', { name: 'guide' }).click();
        await page.waitForFunction(() => window.__rureMock.lastArgs('open_external') !== null);
        assert.deepEqual(await page.evaluate(() => window.__rureMock.lastArgs('open_external')), { target: 'https://example.invalid/guide' });
        assert.equal(await page.evaluate(() => window.pwned), undefined, 'nothing in the notes ran');
        assert.ok(page.url().startsWith(url), 'the window did not navigate');

        await dialog.getByRole('button', { name: t.later }).click();
        await dialog.waitFor({ state: 'detached' });
      }
    },
  },
];

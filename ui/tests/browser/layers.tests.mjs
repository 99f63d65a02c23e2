// The window-wide layers against the development mock: the update question's rendered release
// notes and the day strip's context menu, in English and German.
import { addEntry, openMain } from './main.tests.mjs';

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

/** Where the context menu's one-pixel anchor stands, rounded. */
const anchorOf = (page) =>
  page.locator('.zv-ctx-point').evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top) };
  });
/** The English main window with a finished entry "Review" from 09:00 to 10:00: its strip block. */
async function reviewBlock(page, url) {
  await openMain(page, url, 'en');
  await addEntry(page, 'Review', '09:00', '10:00');
  const done = page.getByRole('group', { name: texts.en.strip }).getByRole('button', { name: /^Review · / });
  await done.waitFor();
  return done;
}
const near = (box, point) => Math.abs(box.x - point.x) <= 16 && Math.abs(box.y - point.y) <= 16;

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
  {
    name: 'layers: the strip opens its context menu on a finished block at the pointer or below the focused block, never on a running one',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        const t = texts[lang];
        await openMain(page, url, lang);
        await addEntry(page, 'Review', '09:00', '10:00');
        await addEntry(page, 'Live', '', null);
        const band = page.getByRole('group', { name: t.strip });
        const done = band.getByRole('button', { name: /^Review · / });
        const running = band.locator('[data-running]');
        await done.waitFor();
        const menu = page.getByRole('menu', { name: t.strip });

        const box = await done.boundingBox();
        const at = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
        await page.mouse.click(at.x, at.y, { button: 'right' });
        await menu.waitFor();
        assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), [t.open, t.remove]);
        assert.deepEqual(await anchorOf(page), at, 'anchored at the pointer');
        assert.ok(near(await menu.boundingBox(), at), 'the menu opens beside its anchor');
        await menu.getByRole('menuitem', { name: t.open }).click();
        const pane = page.getByRole('complementary', { name: t.entry });
        assert.equal(await pane.getByLabel(t.description).inputValue(), 'Review');
        await page.keyboard.press('Escape');
        await pane.waitFor({ state: 'detached' });

        await done.focus();
        await page.keyboard.press('Shift+F10');
        await menu.waitFor();
        assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), [t.open, t.remove], 'the menu key opens it too');
        await page.keyboard.press('Escape');
        await menu.waitFor({ state: 'detached' });
        // A menu key press without a pointer position (as the desktop's web view reports it).
        await done.evaluate((el) => el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, detail: 0, clientX: 0, clientY: 0 })));
        await menu.waitFor();
        const block = await done.boundingBox();
        const corner = { x: Math.round(block.x), y: Math.round(block.y + block.height) };
        assert.deepEqual(await anchorOf(page), corner, 'anchored at the block\'s lower left corner');
        assert.ok(near(await menu.boundingBox(), corner));
        await page.keyboard.press('Escape');
        await menu.waitFor({ state: 'detached' });

        const rb = await running.boundingBox();
        await page.mouse.click(rb.x + rb.width / 2, rb.y + rb.height / 2, { button: 'right' });
        await page.waitForTimeout(150);
        assert.equal(await menu.count(), 0, 'no menu on a running block');

        await page.mouse.click(at.x, at.y, { button: 'right' });
        await menu.getByRole('menuitem', { name: t.remove }).click();
        await page.getByText(t.deleted).waitFor();
        await done.waitFor({ state: 'detached' });
      }
    },
  },
  {
    name: "layers: a finger's or a pen's long press on a finished strip block opens its context menu there, and lifting it opens no entry",
    async run({ page, url, assert }) {
      const t = texts.en;
      const done = await reviewBlock(page, url);
      const menu = page.getByRole('menu', { name: t.strip });
      const pane = page.getByRole('complementary', { name: t.entry });
      const cdp = await page.context().newCDPSession(page);
      const box = await done.boundingBox();
      const at = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
      const tools = [
        {
          pointerType: 'touch',
          down: () => cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ id: 1, ...at }] }),
          up: () => cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] }),
        },
        {
          pointerType: 'pen',
          down: () => cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', pointerType: 'pen', button: 'left', buttons: 1, clickCount: 1, ...at }),
          up: () => cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', pointerType: 'pen', button: 'left', buttons: 0, clickCount: 1, ...at }),
        },
      ];
      for (const tool of tools) {
        await tool.down();
        // The menu the browser asks for once the finger or pen has been held still, while it is still down.
        await done.evaluate((el, [p, pointerType]) => {
          el.dispatchEvent(new PointerEvent('contextmenu', { bubbles: true, cancelable: true, detail: 1, clientX: p.x, clientY: p.y, pointerType }));
        }, [at, tool.pointerType]);
        await menu.waitFor();
        assert.deepEqual(await anchorOf(page), at, `${tool.pointerType}: anchored where it is held`);
        await tool.up();
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.equal(await pane.count(), 0, `${tool.pointerType}: lifting it opens no entry`);
        assert.equal(await menu.count(), 1, `${tool.pointerType}: the menu stays up`);
        await page.keyboard.press('Escape');
        await menu.waitFor({ state: 'detached' });
      }
    },
  },
  {
    name: "layers: a right press during a drag across the strip onto an entry opens no menu, and the drag's release asks for its span",
    async run({ page, url, assert }) {
      const t = texts.en;
      const done = await reviewBlock(page, url);
      const box = await done.boundingBox();
      const y = Math.round(box.y + box.height / 2);
      await page.mouse.move(Math.round(box.x - 40), y);
      await page.mouse.down();
      await page.mouse.move(Math.round(box.x + box.width / 2), y, { steps: 4 });
      await page.mouse.down({ button: 'right' });
      await page.mouse.up({ button: 'right' });
      // The menu would come up at once: the desktop's browsers send it with the right button's press.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.equal(await page.getByRole('menu').count(), 0, 'no menu while the drag goes on');
      await page.mouse.up();
      await page.getByRole('dialog').waitFor();
    },
  },
];

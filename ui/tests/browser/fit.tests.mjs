// The windows at the sizes the native program opens them with, in English and German: labels and
// placeholders show whole, or cut by design (an ellipsis, with the whole text as the hover title and
// the accessible name); the close button of every sheet and dialog draws its icon.

import { readFileSync } from 'node:fs';
import { afternoon } from './harness.mjs';
import { openMain } from './main.tests.mjs';

const read = (path) => JSON.parse(readFileSync(new URL(path, import.meta.url), 'utf8'));
const texts = {
  en: { ...read('../../src/kit/texts/en.json'), ...read('../../../texts/en.json') },
  de: { ...read('../../src/kit/texts/de.json'), ...read('../../../texts/de.json') },
};
const t = (lang, key, ...args) => {
  let i = 0;
  return texts[lang][key].replace(/%(?:(\d)\$)?(?:@|lld)/g, (_m, n) => String(args[n ? Number(n) - 1 : i++]));
};
const langs = ['en', 'de'];

// Inner sizes of the native windows when they open (logical pixels): the main window, and the panel
// at its width with the height it asks for.
const mainSize = { width: 1100, height: 680 };
const panelSize = { width: 380, height: 600 };

async function openPanel(page, url, lang, query = '') {
  await page.setViewportSize(panelSize);
  await page.goto(`${url}?window=panel&lang=${lang}${query}`);
  await page.locator('[data-view="panel"]').waitFor({ state: 'attached' });
  await page.waitForFunction(() => Boolean(window.__rureMock));
}

async function openMainAt(page, url, lang, query = '') {
  await page.setViewportSize(mainSize);
  await openMain(page, url, lang, query);
}

/**
 * Noon, on the page's clock, of the day of 2027 whose text in the date format `options` is widest
 * in `lang`, in the font of the element `locator` finds. The days from the 15th to the 28th of each
 * month hold every weekday of every month with two-digit days; a format of the month alone gives
 * the 15th. A text that changes with the date fits on any day only when it fits on this one.
 */
function widestDay(locator, lang, options) {
  return locator.evaluate(
    async (el, [lang, options]) => {
      await document.fonts.ready;
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = getComputedStyle(el).font;
      const format = new Intl.DateTimeFormat(lang, options);
      const days = Array.from({ length: 12 }, (_, m) => Array.from({ length: 14 }, (_, d) => new Date(2027, m, 15 + d, 12))).flat();
      const widths = days.map((day) => ctx.measureText(format.format(day)).width);
      return days[widths.indexOf(Math.max(...widths))].getTime();
    },
    [lang, options],
  );
}

/** The day in the month whose long name is widest in the clients list's heading font: the list's
 * month column is headed by the current month's name. */
async function widestMonth(page, url, lang) {
  await openMainAt(page, url, lang, '&page=kunden');
  const heading = page.getByRole('grid', { name: t(lang, 'main.page.kunden') }).getByRole('columnheader').first();
  return widestDay(heading, lang, { month: 'long' });
}

/** Picks the project with the longest name (the last option creates a project) in the panel's start row. */
async function chooseLongestProject(page) {
  await page.locator('form .zv-picker button[aria-haspopup="listbox"]').click();
  const options = page.getByRole('listbox').getByRole('option');
  await options.first().waitFor();
  const names = await options.allInnerTexts();
  const longest = names.slice(0, -1).reduce((a, b) => (b.length > a.length ? b : a));
  await options.filter({ hasText: longest }).first().click();
}

/**
 * How a text shows in its element: `fits` when none of it is hidden (the placeholder of an input is
 * measured with the input's font against its content box); `byDesign` when it is cut with an
 * ellipsis and the whole text is both the hover title and the accessible name.
 */
function shown(locator) {
  return locator.evaluate(async (el) => {
    await document.fonts.ready;
    const style = getComputedStyle(el);
    const input = el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement;
    const text = input ? el.placeholder : (el.textContent ?? '').trim();
    let fits;
    if (input) {
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = style.font;
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      fits = ctx.measureText(text).width <= room;
    } else {
      fits = el.scrollWidth <= el.clientWidth;
    }
    const titled = el.closest('[title]');
    const labelled = el.closest('[aria-label], [aria-labelledby]');
    let name = labelled?.getAttribute('aria-label') ?? '';
    if (labelled?.hasAttribute('aria-labelledby')) {
      name = labelled
        .getAttribute('aria-labelledby')
        .split(/\s+/)
        .map((id) => document.getElementById(id)?.textContent?.trim() ?? '')
        .join(' ');
    }
    const byDesign = !fits && style.textOverflow === 'ellipsis' && titled?.getAttribute('title') === text && name.includes(text);
    return { text, fits, byDesign, width: el.clientWidth };
  });
}

/**
 * The page's own size in a window of `size` logical pixels under a page zoom of `zoom`, as large
 * text shows it: the page lays out in the window's size divided by the zoom.
 */
const zoomed = (size, zoom) => ({ width: Math.round(size.width / zoom), height: Math.round(size.height / zoom) });

// The main window at its least size, on a work area below it, and a web view's zoom for large text.
const smallMain = [
  { width: 940, height: 600 },
  { width: 800, height: 560 },
];
const zooms = [1, 1.5, 2];

/**
 * Each language with each of the main window's least sizes and each zoom that `keep` accepts, and
 * the words that name them in a failure.
 */
const layouts = (keep = () => true) =>
  langs.flatMap((lang) =>
    smallMain.flatMap((size) =>
      zooms.filter((zoom) => keep(size, zoom)).map((zoom) => ({ lang, size, zoom, where: `${lang}, ${size.width} × ${size.height} at ${zoom * 100}%` })),
    ),
  );

/** Opens a window at `size` with `open`, then lays it out as under the page zoom `zoom`. */
async function openZoomed(page, size, zoom, open) {
  await page.setViewportSize(size);
  await open();
  await page.setViewportSize(zoomed(size, zoom));
}

/** The settings page in the main window at its least size under the page zoom `zoom`. */
const openSettingsZoomed = (page, url, lang, zoom) =>
  openZoomed(page, smallMain[0], zoom, () => openMain(page, url, lang, '&page=einstellungen'));

/** The columns of the main window that scroll sideways: something in them is wider than they are. */
function sidewaysColumns(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll('[data-view="main"] *'))
      .filter((el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowX) && el.scrollWidth > el.clientWidth + 1)
      .map((el) => `${el.className}: ${el.scrollWidth} in ${el.clientWidth}`),
  );
}

/** Whether two boxes share more than half a pixel both ways. */
const meet = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

/** The number of lines an element's text takes. */
function linesOf(locator) {
  return locator.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size;
  });
}

/**
 * The texts in the first cell of each row that take more lines than their length needs in the
 * cell's width: squeezed beside another text instead of wrapping only when longer than the cell.
 */
function squeezedNames(grid) {
  return grid.getByRole('row').evaluateAll((rows) =>
    rows.flatMap((row) => {
      const cell = row.querySelector('[role="gridcell"]');
      if (!cell || row.querySelector('[role="columnheader"]')) return [];
      const style = getComputedStyle(cell);
      const room = cell.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const texts = Array.from(cell.querySelectorAll('*')).filter((el) =>
        Array.from(el.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()),
      );
      return texts.flatMap((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const lines = new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size;
        const saved = el.getAttribute('style');
        el.style.whiteSpace = 'nowrap';
        el.style.width = 'max-content';
        const whole = el.getBoundingClientRect().width;
        if (saved === null) el.removeAttribute('style');
        else el.setAttribute('style', saved);
        const needed = Math.max(1, Math.ceil((whole - 0.5) / room));
        return lines > needed ? [`"${el.textContent.trim()}" in ${lines} lines, needs ${needed}`] : [];
      });
    }),
  );
}

/** The drawn size of the icon of the button named `name` in `scope`. */
function iconSize(scope, name) {
  return scope
    .getByRole('button', { name, exact: true })
    .locator('svg')
    .evaluateAll((svgs) => svgs.map((s) => s.getBoundingClientRect()).map((r) => ({ width: r.width, height: r.height })));
}

export const tests = [
  {
    name: 'fit: the close button in the header of sheets and dialogs draws its icon',
    async run({ page, url, assert }) {
      const lang = 'en';
      const rows = [
        {
          what: 'the new client sheet of the main window',
          async open() {
            await openMainAt(page, url, lang, '&page=kunden');
            await page.getByRole('button', { name: t(lang, 'main.kunden.addClient'), exact: true }).click();
            return page.getByRole('dialog', { name: t(lang, 'main.kunden.new.client') });
          },
        },
        {
          what: 'the new project sheet of the panel',
          async open() {
            await openPanel(page, url, lang);
            await page.locator('form .zv-picker button[aria-haspopup="listbox"]').click();
            await page.getByRole('option', { name: t(lang, 'main.picker.newProject') }).click();
            return page.getByRole('dialog', { name: t(lang, 'main.kunden.new.project') });
          },
        },
        {
          what: "the panel's question when timers are running",
          async open() {
            await openPanel(page, url, lang);
            await chooseLongestProject(page);
            await page.getByRole('button', { name: t(lang, 'main.start.button'), exact: true }).click();
            return page.getByRole('alertdialog', { name: /running/ });
          },
        },
      ];
      for (const row of rows) {
        const dialog = await row.open();
        await dialog.waitFor();
        const icons = await iconSize(dialog, t(lang, 'common.close'));
        assert.equal(icons.length, 1, `${row.what}: one icon in the close button`);
        assert.ok(icons[0].width >= 12 && icons[0].height >= 12, `${row.what}: the icon is drawn (${JSON.stringify(icons[0])})`);
      }
    },
  },
  {
    name: "fit: the buttons of the panel's question when timers are running stay inside it",
    async run({ page, url, assert }) {
      for (const lang of langs) {
        await openPanel(page, url, lang);
        await chooseLongestProject(page);
        await page.getByRole('button', { name: t(lang, 'main.start.button'), exact: true }).click();
        const dialog = page.getByRole('alertdialog');
        await dialog.waitFor();
        const box = await dialog.boundingBox();
        const buttons = await dialog.getByRole('button').evaluateAll((els) =>
          els.map((el) => ({ text: el.textContent.trim(), box: el.getBoundingClientRect().toJSON() })),
        );
        for (const label of ['common.cancel', 'main.start.choice.parallel', 'main.start.choice.stop']) {
          const b = buttons.find((x) => x.text === t(lang, label));
          assert.ok(b, `${lang}: "${t(lang, label)}" is a button`);
          assert.ok(b.box.left >= box.x && b.box.right <= box.x + box.width, `${lang}: "${b.text}" within the dialog`);
        }
      }
    },
  },
  {
    name: "fit: the panel's recovery questions and the nudge window's answers show each label whole inside the window, under large text too",
    async run({ page, url, assert }) {
      const nudgeSize = { width: 300, height: 600 };
      const suggestion = { clientId: 'C1', projectId: 'P1', projectName: 'Website-Relaunch' };
      // The question or card, the answers it must show, and how to bring it up in a fresh window.
      const question = (kind, args) => ({
        what: `the ${kind} question`,
        size: panelSize,
        labels: kind === 'recovery'
          ? ['menu.recovery.resume', 'menu.recovery.stopAtHeartbeat', 'menu.recovery.discard']
          : ['menu.idleRecovery.asBreak', 'menu.idleRecovery.keep', 'menu.idleRecovery.discardStop'],
        async open(lang) {
          await openPanel(page, url, lang);
          await page.evaluate(
            ([k, a]) => window.__rureMock.alert({ kind: k, titleKey: `menu.${k}.title`, messageKey: `menu.${k}.messageMultiple`, args: a, promptId: 'R1' }),
            [kind, args],
          );
          return page.getByRole('alertdialog');
        },
      });
      const card = (kind, labels, extra = {}) => ({
        what: `the ${kind} nudge`,
        size: nudgeSize,
        labels,
        async open(lang) {
          await page.setViewportSize(nudgeSize);
          await page.goto(`${url}?window=nudge&lang=${lang}`);
          await page.locator('[data-view="nudge"]').waitFor({ state: 'attached' });
          await page.waitForFunction(() => Boolean(window.__rureMock));
          await page.evaluate(
            (n) => window.__rureMock.setNudge(n, true),
            { id: `W-${kind}`, surface: 'window', kind, suggestion: kind === 'endOfDayReview' ? null : suggestion, dismissAfterSeconds: 600, ...extra },
          );
          return page.locator('[data-view="nudge"] [role="region"]');
        },
      });
      const rows = [
        question('recovery', ['3', '09:14']),
        question('idleRecovery', ['3', '09:14', '42']),
        card('forgotToStart', ['nudgePanel.muteToday', 'nudgePanel.later', 'nudgePanel.primary.track'], { dominantAppName: 'Visual Studio Code' }),
        card('dayStart', ['nudgePanel.muteToday', 'nudgePanel.later', 'nudgePanel.primary.track']),
        card('endOfDayReview', ['nudgePanel.later', 'nudgePanel.primary.review'], { review: { untrackedMinutes: 74, blockCount: 3 } }),
        card('aiSession', ['nudgePanel.aiSession.discard']),
      ];
      for (const lang of langs) {
        for (const row of rows) {
          for (const zoom of zooms) {
            const where = `${lang} at ${zoom * 100}%`;
            const scope = await row.open(lang);
            await scope.waitFor();
            await page.setViewportSize(zoomed(row.size, zoom));
            await page.evaluate(() => document.fonts.ready);
            const { edge, buttons } = await scope.evaluate((el) => {
              const box = el.getBoundingClientRect();
              return {
                edge: { left: Math.max(box.left, 0), right: Math.min(box.right, document.documentElement.clientWidth) },
                buttons: Array.from(el.querySelectorAll('button'), (b) => ({
                  text: b.textContent.trim(),
                  whole: b.scrollWidth <= b.clientWidth,
                  left: b.getBoundingClientRect().left,
                  right: b.getBoundingClientRect().right,
                })),
              };
            });
            for (const key of row.labels) {
              const b = buttons.find((x) => x.text === t(lang, key));
              assert.ok(b, `${where}, ${row.what}: "${t(lang, key)}" is a button`);
            }
            for (const b of buttons) {
              assert.ok(b.whole, `${where}, ${row.what}: "${b.text}" whole`);
              assert.ok(b.left >= edge.left - 0.5 && b.right <= edge.right + 0.5, `${where}, ${row.what}: "${b.text}" inside (${b.left}..${b.right} of ${edge.left}..${edge.right})`);
            }
          }
        }
      }
    },
  },
  {
    name: "fit: the onboarding's finish page shows each switch's label on one line beside the switch",
    async run({ page, url, assert }) {
      for (const lang of langs) {
        await openPanel(page, url, lang, '&onboarding=1&empty=1');
        await page.setViewportSize({ width: panelSize.width, height: 540 });
        await page.getByRole('button', { name: t(lang, 'onboarding.tour.close') }).click();
        const finish = page.getByRole('dialog', { name: t(lang, 'onboarding.finish.titleReady') });
        await finish.waitFor();
        const labels = await finish.getByRole('switch').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
        assert.ok(labels.includes(t(lang, 'settings.tray.miniTimer.show')), `${lang}: the mini timer's switch is shown`);
        assert.ok(labels.includes(t(lang, 'settings.tracking.capture.toggle')), `${lang}: the capture switch is shown`);
        for (const label of labels) {
          const text = finish.getByText(label, { exact: true });
          assert.equal(await linesOf(text), 1, `${lang}: "${label}" on one line`);
          const r = await shown(text);
          assert.ok(r.fits, `${lang}: "${label}" whole (${r.width} px)`);
        }
      }
    },
  },
  {
    name: "fit: the panel's task field shows its whole placeholder beside a chosen project",
    async run({ page, url, assert }) {
      for (const lang of langs) {
        await openPanel(page, url, lang);
        const task = page.getByRole('textbox', { name: t(lang, 'main.start.placeholder') });
        await task.waitFor();
        await chooseLongestProject(page);
        const project = page.locator('form .zv-picker button[aria-haspopup="listbox"]:not(.empty) .value');
        await project.waitFor();
        const field = await shown(task);
        assert.ok(field.fits, `${lang}: "${field.text}" fits in ${field.width} px`);
        const chosen = await shown(project);
        assert.ok(chosen.fits || chosen.byDesign, `${lang}: "${chosen.text}" whole or cut by design`);
      }
    },
  },
  {
    name: 'fit: the settings search shows its placeholder whole or cut by design',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        await openMainAt(page, url, lang, '&page=einstellungen');
        const search = page.getByRole('search').getByRole('searchbox', { name: t(lang, 'settings.search') });
        await search.waitFor();
        const r = await shown(search);
        assert.equal(r.text, t(lang, 'settings.search'));
        assert.ok(r.fits || r.byDesign, `${lang}: "${r.text}" in ${r.width} px`);
      }
    },
  },
  {
    name: 'fit: the clients list shows each client\'s name and meta unsqueezed',
    async run({ page, url, assert }) {
      for (const lang of langs) {
        await openMainAt(page, url, lang, '&page=kunden');
        const grid = page.getByRole('grid', { name: t(lang, 'main.page.kunden') });
        await grid.getByRole('row', { name: 'Bergmann & Kolb' }).waitFor();
        assert.deepEqual(await squeezedNames(grid), [], lang);
      }
    },
  },
  {
    name: "fit: the clients page's archive list keeps each name and its meta in the name column, at the main window's least sizes and under large text",
    async run({ page, url, assert }) {
      // Under 200% on the small work area the expanded sidebar leaves the list about 100 px.
      for (const { lang, size, zoom, where } of layouts((size, zoom) => size.width >= 940 || zoom < 2)) {
        // The archive's chip opens it in the window's opening size, where every chip shows.
        await openMainAt(page, url, lang, '&page=kunden');
        await page.locator('.filter-bar [role="group"] button:not([inert] *)', { hasText: t(lang, 'main.kunden.chip.archived') }).click();
        await page.setViewportSize(zoomed(size, zoom));
        const grid = page.getByRole('grid', { name: t(lang, 'main.kunden.chip.archived') });
        await grid.locator('.meta').first().waitFor();
        // The name and its meta line end inside the name's cell, before the kind column, each
        // word whole on its line.
        const overlaps = await grid.getByRole('row').evaluateAll((rows) =>
          rows.flatMap((row) => {
            const cells = row.querySelectorAll('[role="gridcell"]');
            if (cells.length < 2) return [];
            const name = cells[0];
            const room = name.getBoundingClientRect();
            return Array.from(name.querySelectorAll('strong, .meta')).flatMap((el) => {
              const range = document.createRange();
              range.selectNodeContents(el);
              const r = range.getBoundingClientRect();
              const lines = new Set(Array.from(range.getClientRects(), (l) => Math.round(l.top))).size;
              const words = el.textContent.trim().split(/\s+/).length;
              return r.right > room.right + 0.5 || r.width < 1 || lines > words
                ? [`"${el.textContent.trim()}" ${Math.round(r.left)}–${Math.round(r.right)} in ${lines} lines, in a cell ${Math.round(room.left)}–${Math.round(room.right)}`]
                : [];
            });
          }),
        );
        assert.deepEqual(overlaps, [], where);
      }
    },
  },
  {
    name: "fit: the cells and row actions of the lists stay inside the list, at the main window's least sizes and under large text",
    async run({ page, url, assert }) {
      // A chip opens its list in the window's opening size, where every chip shows.
      const chosen = (lang, chip) => page.locator('.filter-bar [role="group"] button:not([inert] *)', { hasText: t(lang, chip) }).click();
      // Each list with row actions, how it opens, its box and a button that shows once its rows
      // are drawn. Under 200% on the small work area the expanded sidebar leaves the clients
      // lists about 100 px, narrower than a single button, and the settings' two sidebars leave
      // a pane about 120 px under 200% on either.
      // The clients list in the month with the widest name, which heads its month column.
      const widest = {};
      const lists = [
        {
          what: 'the clients list',
          keep: (size, zoom) => size.width >= 940 || zoom < 2,
          async open(lang) {
            widest[lang] ??= await widestMonth(page, url, lang);
            await page.clock.setFixedTime(widest[lang]);
            await openMainAt(page, url, lang, '&page=kunden');
          },
          list: (lang) => page.getByRole('grid', { name: t(lang, 'main.page.kunden') }),
          button: 'main.kunden.start',
        },
        {
          what: 'the archive',
          keep: (size, zoom) => size.width >= 940 || zoom < 2,
          async open(lang) {
            await openMainAt(page, url, lang, '&page=kunden');
            await chosen(lang, 'main.kunden.chip.archived');
          },
          list: (lang) => page.getByRole('grid', { name: t(lang, 'main.kunden.chip.archived') }),
          button: 'common.restore',
        },
        {
          what: 'the AI clients of the MCP settings',
          keep: (_size, zoom) => zoom < 2,
          open: (lang) => openMainAt(page, url, lang, '&page=einstellungen&pane=mcp'),
          list: (lang) => page.getByRole('region', { name: t(lang, 'mcp.clients') }).locator('.card'),
          button: 'mcp.addAgain',
        },
      ];
      for (const list of lists)
      for (const { lang, size, zoom, where: at } of layouts(list.keep)) {
        const where = `${list.what}, ${at}`;
        await list.open(lang);
        await page.setViewportSize(zoomed(size, zoom));
        const box = list.list(lang);
        await box.getByRole('button', { name: t(lang, list.button), exact: true }).first().waitFor();
        // The buttons, and up to 150% the cells with their headings too: under 200% the clients
        // list is some 170 px, where the name's longest word, the rate and the month's figure need
        // about 200.
        const cells = zoom < 2;
        const outside = await box.evaluate(async (el, cells) => {
          await document.fonts.ready;
          const edge = el.getBoundingClientRect();
          return Array.from(el.querySelectorAll(cells ? 'button, [role="columnheader"], [role="gridcell"]' : 'button'))
            .filter((b) => b.getClientRects().length > 0)
            .flatMap((b) => {
              const r = b.getBoundingClientRect();
              return r.left >= edge.left - 0.5 && r.right <= edge.right + 0.5
                ? []
                : [`"${b.getAttribute('aria-label') || b.textContent.trim()}" at ${Math.round(r.left)}..${Math.round(r.right)} of ${Math.round(edge.left)}..${Math.round(edge.right)}`];
            });
        }, cells);
        assert.deepEqual(outside, [], `${where}: cells or buttons past the list's edge`);
      }
    },
  },
  {
    name: 'fit: the clients list closed up in the least window at 150 % opens up again as it was once the window is wide again',
    async run({ page, url, assert }) {
      const lang = 'de';
      const list = () => page.getByRole('grid', { name: t(lang, 'main.page.kunden') });
      // The list's columns, gaps and edge padding, and those of its first row.
      const layout = () =>
        list().evaluate(async (el) => {
          await document.fonts.ready;
          await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
          const of = (node) => {
            const style = getComputedStyle(node);
            return { columns: style.gridTemplateColumns, gap: style.columnGap, padding: [style.paddingLeft, style.paddingRight] };
          };
          return { list: of(el), row: of(el.querySelector('.row')) };
        });
      await page.clock.setFixedTime(await widestMonth(page, url, lang));
      await openMainAt(page, url, lang, '&page=kunden');
      await list().getByRole('button', { name: t(lang, 'main.kunden.start'), exact: true }).first().waitFor();
      const wide = await layout();
      // In the least window on a small work area at 150 % the month's name runs past the list's edge
      // until its columns close up.
      await page.setViewportSize(zoomed(smallMain[1], 1.5));
      const narrow = await layout();
      assert.notDeepEqual(narrow.list.gap, wide.list.gap, 'the list did not close up in the least window');
      await page.setViewportSize(mainSize);
      assert.deepEqual(await layout(), wide, 'the list stayed closed up in the wide window');
    },
  },
  {
    name: "fit: the entries page's day headings show whole or cut by design on the day with the widest date, at the main window's least sizes and under large text",
    async run({ page, url, assert }) {
      // A month's entries make the list long enough to be drawn in part, where each day's heading
      // keeps to one line of a fixed height.
      const query = '&page=eintraege&bulk=200';
      const widest = {};
      for (const { lang, size, zoom, where } of layouts((_size, zoom) => zoom < 2)) {
        if (!widest[lang]) {
          await openMainAt(page, url, lang, query);
          const heading = page.locator('[role="grid"] .group [role="gridcell"]').first();
          await heading.waitFor();
          widest[lang] = await widestDay(heading, lang, { weekday: 'long', day: 'numeric', month: 'short' });
        }
        await page.clock.setFixedTime(widest[lang]);
        await openZoomed(page, size, zoom, () => openMain(page, url, lang, query));
        const headings = page.locator('[role="grid"] .group [role="gridcell"]');
        await headings.first().waitFor();
        const wrong = await headings.evaluateAll(async (els) => {
          await document.fonts.ready;
          return els.flatMap((el) => {
            const text = el.textContent.trim();
            const cut = el.scrollWidth > el.clientWidth || el.getBoundingClientRect().right > el.parentElement.getBoundingClientRect().right + 0.5;
            const byDesign = getComputedStyle(el).textOverflow === 'ellipsis' && el.getAttribute('title') === text;
            const range = document.createRange();
            range.selectNodeContents(el);
            const needs = Math.ceil(range.getBoundingClientRect().width);
            return cut && !byDesign ? [`"${text}" needs ${needs} px in ${el.parentElement.clientWidth}`] : [];
          });
        });
        assert.deepEqual(wrong, [], `${where}, on ${new Date(widest[lang]).toDateString()}: day headings cut without an ellipsis and their text as the hover title`);
      }
    },
  },
  {
    name: "fit: the Today page's day heading keeps each word inside it and clear of its buttons on the day with the widest date, at the main window's least sizes and under large text",
    async run({ page, url, assert }) {
      const day = 24 * 3_600_000;
      const widest = {};
      for (const { lang, size, zoom, where } of layouts((_size, zoom) => zoom < 2)) {
        if (!widest[lang]) {
          await openMainAt(page, url, lang);
          widest[lang] = await widestDay(page.locator('#day-heading'), lang, { weekday: 'long', day: 'numeric', month: 'short' });
        }
        // Two days on, stepped back twice: the heading names the day by its date from the third day back.
        await page.clock.setFixedTime(widest[lang] + 2 * day);
        await openZoomed(page, size, zoom, () => openMain(page, url, lang));
        const previous = page.getByRole('button', { name: t(lang, 'a11y.timeline.previousDay'), exact: true }).first();
        await previous.click();
        await previous.click();
        await page.waitForFunction(() => /\d/.test(document.getElementById('day-heading')?.textContent ?? ''));
        const wrong = await page.locator('#day-heading').evaluate(async (h) => {
          await document.fonts.ready;
          const box = h.getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(h);
          const past = Array.from(range.getClientRects()).filter((r) => r.right > box.right + 0.5 || r.left < box.left - 0.5);
          const covered = Array.from(h.parentElement.querySelectorAll('button')).filter((b) => {
            const r = b.getBoundingClientRect();
            return r.left < box.right - 0.5 && box.left < r.right - 0.5 && r.top < box.bottom - 0.5 && box.top < r.bottom - 0.5;
          });
          return [
            ...(past.length ? [`"${h.textContent.trim()}" runs ${Math.round(Math.max(...past.map((r) => r.right)) - box.right)} px past its ${Math.round(box.width)} px`] : []),
            ...covered.map((b) => `the heading meets "${b.getAttribute('aria-label') || b.textContent.trim()}"`),
          ];
        });
        assert.deepEqual(wrong, [], `${where}, on ${new Date(widest[lang]).toDateString()}`);
      }
    },
  },
  {
    name: 'fit: a list whose row actions stand below its cells keeps the page where it was scrolled when its rows change',
    async run({ page, url, assert }) {
      const lang = 'de';
      await openZoomed(page, smallMain[1], 1.5, () => openMain(page, url, lang, '&page=kunden'));
      const grid = page.getByRole('grid', { name: t(lang, 'main.page.kunden') });
      await grid.getByRole('button', { name: t(lang, 'main.kunden.start'), exact: true }).first().waitFor();
      const scrolled = () => page.evaluate(() => document.querySelector('section.page').scrollTop);
      await page.evaluate(() => {
        const p = document.querySelector('section.page');
        p.scrollTop = p.scrollHeight;
      });
      const before = await scrolled();
      assert.ok(before > 0, 'the page scrolls');
      // A new colour for a client redraws the list's rows.
      await page.evaluate(async () => {
        const mock = window.__rureMock;
        const { clients } = await mock.invoke('get_catalog');
        const client = clients.find((c) => c.id !== 'RURE-INTERNAL');
        await mock.invoke('update_client', { clientId: client.id, input: { color: '#445566' } });
      });
      await page.waitForFunction(() =>
        [...document.querySelectorAll('[role="grid"] .zv-dot')].some((d) => getComputedStyle(d).backgroundColor === 'rgb(68, 85, 102)'),
      );
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      assert.equal(await scrolled(), before);
    },
  },
  {
    name: "fit: the panel's running timers and the mini timer's list hold their ellipsized names whole in the hover title",
    async run({ page, url, assert }) {
      const titles = (locator) =>
        locator.evaluateAll((els) => els.map((el) => ({ text: el.textContent.trim(), title: el.getAttribute('title') })));
      for (const lang of langs) {
        await openPanel(page, url, lang, '&timers=2');
        const subs = page.locator('.timer-row .sub');
        await subs.first().waitFor();
        for (const { text, title } of await titles(subs)) assert.equal(title, text, `${lang}: the panel's "${text}"`);

        await page.setViewportSize({ width: 320, height: 480 });
        await page.goto(`${url}?window=mini&lang=${lang}&timers=2`);
        await page.locator('[data-view="mini"] button[aria-expanded]').click();
        const names = page.locator('[data-view="mini"] .list .name');
        await names.first().waitFor();
        const rows = await titles(names);
        assert.ok(rows.length >= 2, `${lang}: the mini timer lists its timers`);
        for (const { text, title } of rows) assert.equal(title, text, `${lang}: the mini timer's "${text}"`);
      }
    },
  },
  {
    name: "fit: a running timer's long task in the panel ends before its time, cut by design",
    async run({ page, url, assert }) {
      const task = 'Abstimmung mit dem Kundenteam über die nächsten Schritte der Migration';
      for (const lang of langs) {
        await openPanel(page, url, lang, '&timers=1');
        await page.evaluate(async (description) => {
          const mock = window.__rureMock;
          const [timer] = mock.snapshot().timers;
          await mock.invoke('update_running_entry', { entryId: timer.entryId, input: { description } });
        }, task);
        const label = page.locator('.timer-row .body > :first-child', { hasText: task });
        await label.waitFor();
        // The row's button is named by its content, so only the cut and the hover are the label's own.
        const r = await label.evaluate((el) => ({
          cut: el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === 'ellipsis',
          title: el.getAttribute('title'),
        }));
        assert.deepEqual(r, { cut: true, title: task }, `${lang}: the task cut with an ellipsis, whole in the hover title`);
        const [text, time] = [await label.boundingBox(), await page.locator('.timer-row .elapsed').boundingBox()];
        assert.ok(text.x + text.width <= time.x, `${lang}: the task ends at ${text.x + text.width}, before the time at ${time.x}`);
      }
    },
  },
  {
    name: "fit: the client page labels its colour swatches",
    async run({ page, url, assert }) {
      for (const lang of langs) {
        await openMainAt(page, url, lang, '&page=kunden');
        await page.getByRole('grid').getByRole('row', { name: 'Bergmann & Kolb' }).click();
        const swatches = page.getByRole('radiogroup', { name: t(lang, 'main.kunden.field.color'), exact: true });
        await swatches.waitFor();
        const label = page.getByText(t(lang, 'main.kunden.field.color'), { exact: true });
        assert.equal(await label.count(), 1, `${lang}: one visible label`);
        assert.ok(await label.isVisible(), `${lang}: the label is shown`);
        const [l, s] = [await label.boundingBox(), await swatches.boundingBox()];
        assert.ok(l.y + l.height <= s.y + 1 && Math.abs(l.x - s.x) <= 1, `${lang}: the label stands above the swatches`);
      }
    },
  },
  {
    name: 'fit: the start row keeps its task field wide enough to type in and its project and Start apart and inside the window, at the least sizes and under large text',
    async run({ page, url, assert }) {
      const windows = [
        {
          what: 'the main window',
          sizes: smallMain,
          taskName: 'main.start.label',
          open: (lang) => openMain(page, url, lang),
        },
        {
          what: 'the panel with three timers and a long project chosen',
          sizes: [{ width: panelSize.width, height: 720 }],
          taskName: 'main.start.placeholder',
          async open(lang) {
            await openPanel(page, url, lang, '&timers=3');
            await chooseLongestProject(page);
          },
        },
      ];
      for (const win of windows) {
        for (const lang of langs) {
          for (const size of win.sizes) {
            for (const zoom of zooms) {
              const where = `${win.what}, ${lang}, ${size.width} × ${size.height} at ${zoom * 100}%`;
              await openZoomed(page, size, zoom, () => win.open(lang));
              const form = page.getByRole('form', { name: t(lang, 'main.start.label') });
              const task = form.getByRole('textbox', { name: t(lang, win.taskName) });
              await task.waitFor();
              await task.scrollIntoViewIfNeeded();
              const r = await form.evaluate(async (el) => {
                await document.fonts.ready;
                const input = el.querySelector('input');
                const face = el.querySelector('.zv-picker button[aria-haspopup="listbox"]');
                const start = Array.from(el.querySelectorAll('button')).at(-1);
                const onTop = (e) => {
                  e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
                  const b = e.getBoundingClientRect();
                  const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
                  return hit === e || e.contains(hit);
                };
                const formStyle = getComputedStyle(el);
                const outer = el.getBoundingClientRect();
                const row = {
                  left: outer.left + parseFloat(formStyle.paddingLeft),
                  right: Math.min(outer.right - parseFloat(formStyle.paddingRight), document.documentElement.clientWidth),
                };
                const style = getComputedStyle(input);
                const ctx = document.createElement('canvas').getContext('2d');
                ctx.font = style.font;
                const covered = { task: onTop(input), face: onTop(face), start: onTop(start) };
                return {
                  row: { ...row, width: row.right - row.left },
                  task: input.getBoundingClientRect().toJSON(),
                  face: face.getBoundingClientRect().toJSON(),
                  start: start.getBoundingClientRect().toJSON(),
                  faceFont: parseFloat(getComputedStyle(face).fontSize),
                  placeholder: ctx.measureText(input.placeholder).width + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight),
                  onTop: covered,
                };
              });
              const room = Math.min(r.placeholder, r.row.width - 4);
              assert.ok(r.task.width >= room, `${where}: the task field is ${r.task.width} px wide, its placeholder needs ${r.placeholder}`);
              assert.ok(r.face.width >= 5 * r.faceFont, `${where}: the project picker is ${r.face.width} px wide`);
              assert.deepEqual(r.onTop, { task: true, face: true, start: true }, `${where}: nothing lies over the task, the project or Start`);
              for (const [name, b] of [['the task field', r.task], ['the project', r.face], ['Start', r.start]]) {
                assert.ok(b.left >= r.row.left - 0.5 && b.right <= r.row.right + 0.5, `${where}: ${name} inside the row (${b.left}..${b.right} of ${r.row.left}..${r.row.right})`);
              }
              assert.ok(!meet(r.task, r.face) && !meet(r.task, r.start) && !meet(r.face, r.start), `${where}: the task, the project and Start apart`);
            }
          }
        }
      }
    },
  },
  {
    name: "fit: the panel's period total shows its money and hours whole inside the window beside or below the period, under large text",
    async run({ page, url, assert }) {
      const size = { width: panelSize.width, height: 720 };
      for (const lang of langs) {
        // The period is this month, named with its year: laid out in the month whose name is widest.
        await openPanel(page, url, lang, '&timers=3');
        const label = page.getByRole('group', { name: t(lang, 'reports.period') }).locator('button[aria-haspopup="dialog"]');
        const widest = await widestDay(label, lang, { month: 'long', year: 'numeric' });
        await page.clock.setFixedTime(widest);
        for (const zoom of zooms) {
          const where = `${lang} at ${zoom * 100}% in ${new Date(widest).toDateString()}`;
          await openZoomed(page, size, zoom, () => openPanel(page, url, lang, '&timers=3'));
          const period = page.getByRole('group', { name: t(lang, 'reports.period') });
          await period.waitFor();
          const r = await period.evaluate(async (el) => {
            await document.fonts.ready;
            const sum = el.parentElement.querySelector('strong').parentElement;
            const box = (e) => e.getBoundingClientRect().toJSON();
            return {
              period: box(el),
              figures: Array.from(sum.children, (e) => ({ text: e.textContent.trim(), box: box(e), whole: e.scrollWidth <= e.clientWidth })),
              width: document.documentElement.clientWidth,
            };
          });
          assert.equal(r.figures.length, 2, `${where}: the money and the hours`);
          for (const f of r.figures) {
            assert.ok(f.whole && f.box.left >= 0 && f.box.right <= r.width + 0.5, `${where}: "${f.text}" whole inside the window (${f.box.left}..${f.box.right} of ${r.width})`);
            const apart = f.box.left >= r.period.right - 0.5 || f.box.top >= r.period.bottom - 0.5;
            assert.ok(apart, `${where}: "${f.text}" beside or below the period`);
          }
        }
      }
    },
  },
  {
    name: "fit: the filter rows of the entries and clients pages keep their chips, search and filter inside the column, at the main window's least sizes and under large text",
    async run({ page, url, assert }) {
      for (const [what, query] of [['entries', '&page=eintraege'], ['clients', '&page=kunden']]) {
        for (const lang of langs) {
          for (const size of smallMain) {
            // Under 200% on the small work area the expanded sidebar leaves the page a column of
            // about 100 px, narrower than the filter button's label.
            for (const zoom of zooms.filter((z) => size.width >= 940 || z < 2)) {
              const where = `${what}, ${lang}, ${size.width} × ${size.height} at ${zoom * 100}%`;
              await openZoomed(page, size, zoom, () => openMain(page, url, lang, query));
              const bar = page.locator('.filter-bar');
              await bar.getByRole('searchbox').waitFor();
              const r = await bar.evaluate(async (el) => {
                await document.fonts.ready;
                const group = el.querySelector('[role="group"]');
                const inside = (b, box) => b.left >= box.left - 0.5 && b.right <= box.right + 0.5;
                const column = el.getBoundingClientRect();
                const width = document.documentElement.clientWidth;
                const controls = Array.from(el.querySelectorAll('button, input'))
                  .filter((c) => !c.closest('[inert]'))
                  .map((c) => ({ c, b: c.getBoundingClientRect() }));
                const g = group.getBoundingClientRect();
                return {
                  chips: controls.filter(({ c }) => group.contains(c)).map(({ c, b }) => ({ text: c.textContent.trim(), shown: b.width > 0 && inside(b, g) })),
                  outside: controls
                    .filter(({ b }) => !(inside(b, column) && b.right <= width + 0.5))
                    .map(({ c, b }) => `${c.textContent.trim() || c.placeholder} at ${b.left}..${b.right} of ${column.left}..${Math.min(column.right, width)}`),
                };
              });
              assert.ok(r.chips.some((c) => c.shown), `${where}: a chip or the chips' menu shows (${JSON.stringify(r.chips)})`);
              assert.deepEqual(r.chips.filter((c) => !c.shown), [], `${where}: no chip clipped`);
              assert.deepEqual(r.outside, [], `${where}: every control inside the column`);
            }
          }
        }
      }
    },
  },
  {
    name: "fit: the day strip's hour labels stand apart inside the strip in the panel and on the Today page, under large text",
    async run({ page, url, assert }) {
      const windows = [
        { what: 'the panel', size: { width: panelSize.width, height: 720 }, open: (lang) => openPanel(page, url, lang, '&timers=3') },
        { what: 'the Today page', size: smallMain[0], open: (lang) => openMain(page, url, lang, '&entries=1') },
      ];
      for (const win of windows) {
        for (const lang of langs) {
          for (const zoom of zooms) {
            const where = `${win.what}, ${lang} at ${zoom * 100}%`;
            await openZoomed(page, win.size, zoom, () => win.open(lang));
            const band = page.getByRole('group', { name: t(lang, 'main.heute.strip') });
            await band.waitFor();
            await page.evaluate(() => document.fonts.ready);
            // Two frames: the strip lays out its labels again in the frame after it learns its
            // new width from the zoom.
            await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
            const r = await band.evaluate((el) => {
              const strip = el.getBoundingClientRect();
              const labels = Array.from(el.parentElement.querySelectorAll('[aria-hidden="true"] > span'))
                .filter((s) => getComputedStyle(s).visibility !== 'hidden')
                .map((s) => ({ text: s.textContent.trim(), box: s.getBoundingClientRect().toJSON() }));
              return { strip: { left: strip.left, right: strip.right }, labels };
            });
            assert.ok(r.labels.length >= 2, `${where}: hour labels shown (${r.labels.length})`);
            for (const [i, l] of r.labels.entries()) {
              assert.ok(l.box.left >= r.strip.left - 0.5 && l.box.right <= r.strip.right + 0.5, `${where}: "${l.text}" inside the strip`);
              const prev = r.labels[i - 1];
              if (prev) assert.ok(l.box.left >= prev.box.right, `${where}: "${prev.text}" ends at ${prev.box.right}, "${l.text}" starts at ${l.box.left}`);
            }
          }
        }
      }
    },
  },
  {
    name: "fit: a settings pane's title and its save state never draw over each other, under large text",
    async run({ page, url, assert }) {
      for (const lang of langs) {
        for (const zoom of zooms) {
          const where = `${lang} at ${zoom * 100}%`;
          await openSettingsZoomed(page, url, lang, zoom);
          const title = page.locator('[data-zv-page-title]');
          await title.waitFor({ state: 'attached' });
          const header = title.locator('xpath=ancestor::header[1]');
          await header.getByRole('status').waitFor();
          await page.evaluate(() => document.fonts.ready);
          const r = await header.evaluate((el) => {
            const rects = (node) => {
              const range = document.createRange();
              range.selectNodeContents(node);
              return Array.from(range.getClientRects(), (b) => b.toJSON());
            };
            return { title: rects(el.querySelector('h2')), status: rects(el.querySelector('[role="status"]')) };
          });
          const overlaps = r.title.flatMap((a) => r.status.filter((b) => meet(a, b)));
          assert.ok(r.title.length > 0 && r.status.length > 0, `${where}: the title and the save state are drawn`);
          assert.deepEqual(overlaps, [], `${where}: the save state clear of the title`);
        }
      }
    },
  },
  {
    name: "fit: the settings rows keep their controls and texts inside the row, at the main window's least sizes and under large text",
    async run({ page, url, assert }) {
      // Each pane with a control of another kind: the theme's segments, the backup password's field
      // and its buttons, a long destructive button, the update check, the shortcut recorder. Under
      // 200% the settings' two sidebars leave a pane about 120 px, narrower than these controls.
      const panes = ['general', 'backup', 'reset', 'about', 'shortcuts'];
      for (const pane of panes)
      for (const { lang, size, zoom, where: at } of layouts((_size, z) => z < 2)) {
        const where = `${pane}, ${at}`;
        await openZoomed(page, size, zoom, () => openMain(page, url, lang, `&page=einstellungen&pane=${pane}`));
        const rows = page.locator('[data-settings-row]');
        await rows.first().waitFor();
        await page.evaluate(() => document.fonts.ready);
        const outside = await rows.evaluateAll((els) =>
          els.flatMap((row) => {
            const edge = row.getBoundingClientRect();
            return Array.from(row.querySelectorAll('*'))
              .filter((el) => el.getClientRects().length > 0 && !el.closest('.sr-only'))
              .flatMap((el) => {
                const r = el.getBoundingClientRect();
                return r.width < 1 || (r.left >= edge.left - 0.5 && r.right <= edge.right + 0.5)
                  ? []
                  : [`${row.dataset.settingsRow}: "${(el.getAttribute('aria-label') || el.textContent).trim().slice(0, 40)}" at ${Math.round(r.left)}..${Math.round(r.right)} of ${Math.round(edge.left)}..${Math.round(edge.right)}`];
              });
          }),
        );
        assert.deepEqual([...new Set(outside)], [], `${where}: past the row's edge`);
      }
    },
  },
  {
    name: "fit: a segment's label cut short in a narrow settings pane under large text reads whole in its hover title",
    async run({ page, url, assert }) {
      for (const lang of langs) {
        // Under 200% in the least window the pane leaves the theme's three segments about 30 px each.
        await openSettingsZoomed(page, url, lang, 2);
        const labels = page.locator('[data-settings-row="appearance"] [role="radio"] .line-1');
        await labels.first().waitFor();
        await page.evaluate(() => document.fonts.ready);
        const found = await labels.evaluateAll((els) =>
          els.map((el) => ({ text: el.textContent.trim(), cut: el.scrollWidth > el.clientWidth, title: el.closest('[title]')?.getAttribute('title') })),
        );
        assert.ok(found.some((r) => r.cut), `${lang}: a segment's label is cut`);
        const unreadable = found.filter((r) => r.cut && r.title !== r.text).map((r) => r.text);
        assert.deepEqual(unreadable, [], `${lang}: cut labels without their whole text`);
      }
    },
  },
  {
    name: "fit: a select list and a shortcut's field keep their usual width in a row wide enough, the shortcut's field also while it records",
    async run({ page, url, assert }) {
      // At the main window's opening size every row has room for them: a select is at least 140 px
      // wide whatever its value, the field of a shortcut's keys 144 px whether it shows keys or asks
      // for them.
      const cases = [
        ['general', '.zv-select > button', 140],
        ['tray', '.zv-select > button', 140],
        ['tracking', '.zv-select > button', 140],
        ['shortcuts', '.zv-recorder', 144],
      ];
      for (const [pane, control, least] of cases)
      for (const lang of langs) {
        const where = `${pane}, ${lang}`;
        await openMainAt(page, url, lang, `&page=einstellungen&pane=${pane}`);
        const controls = page.locator(`[data-settings-row] ${control}`);
        await controls.first().waitFor();
        await page.evaluate(() => document.fonts.ready);
        const widths = () => controls.evaluateAll((els) => els.map((el) => Math.round(el.getBoundingClientRect().width)));
        const shown = await widths();
        assert.ok(shown.length > 0, `${where}: controls shown`);
        assert.deepEqual(shown.filter((w) => w < least), [], `${where}: narrower than ${least} px`);
        if (pane !== 'shortcuts') continue;
        await controls.first().click();
        await page.locator('.zv-recorder.recording').waitFor();
        assert.deepEqual(await widths(), shown, `${where}: while recording`);
        await page.keyboard.press('Escape');
      }
    },
  },
  {
    name: "fit: a select list or a shortcut's field in a narrow settings pane under large text narrows to its row, its value whole or in its hover title and its keys inside it",
    async run({ page, url, assert }) {
      // Under 200% in the least window a row leaves its control about 90 px, less than the usual
      // width of a select or of the field of a shortcut's keys.
      const cases = [
        ['general', '.zv-select'],
        ['tray', '.zv-select'],
        ['tracking', '.zv-select'],
        ['shortcuts', '.zv-recorder'],
      ];
      for (const [pane, control] of cases)
      for (const lang of langs) {
        const where = `${pane}, ${lang}`;
        await openZoomed(page, smallMain[0], 2, () => openMain(page, url, lang, `&page=einstellungen&pane=${pane}`));
        const controls = page.locator(`[data-settings-row] ${control}`);
        await controls.first().waitFor();
        await page.evaluate(() => document.fonts.ready);
        const found = await controls.evaluateAll((els) =>
          els.map((el) => {
            const row = el.closest('[data-settings-row]');
            const edge = row.getBoundingClientRect();
            const style = getComputedStyle(row);
            const box = el.getBoundingClientRect();
            const value = el.querySelector('.line-1');
            const within = (b, r) => b.left >= r.left - 0.5 && b.right <= r.right + 0.5 && b.top >= r.top - 0.5 && b.bottom <= r.bottom + 0.5;
            return {
              row: row.dataset.settingsRow,
              inside: box.left >= edge.left + parseFloat(style.paddingLeft) - 0.5 && box.right <= edge.right - parseFloat(style.paddingRight) + 0.5,
              window: box.right <= document.documentElement.clientWidth + 0.5,
              readable: !value || value.scrollWidth <= value.clientWidth || value.closest('[title]')?.getAttribute('title') === value.textContent.trim(),
              keys: Array.from(el.querySelectorAll('kbd'), (k) => k.getBoundingClientRect()).every((k) => within(k, box)),
            };
          }),
        );
        assert.ok(found.length > 0, `${where}: controls shown`);
        for (const f of found) assert.deepEqual(f, { row: f.row, inside: true, window: true, readable: true, keys: true }, where);
        assert.deepEqual(await sidewaysColumns(page), [], `${where}: columns that scroll sideways`);
      }
    },
  },
  {
    name: "fit: a settings pane's button beside its title wraps its label in a narrow pane under large text",
    async run({ page, url, assert }) {
      for (const lang of langs) {
        // The webhook pane's "Add webhook" is wider than the pane's column under 200% in the least window in German.
        await openZoomed(page, smallMain[0], 2, () => openMain(page, url, lang, '&page=einstellungen&pane=webhooks'));
        const add = page.getByRole('button', { name: t(lang, 'webhook.add') });
        await add.waitFor();
        await page.evaluate(() => document.fonts.ready);
        assert.deepEqual(await sidewaysColumns(page), [], `${lang}: columns that scroll sideways`);
      }
    },
  },
  {
    name: "fit: the settings rows keep their labels clear of their controls, under large text",
    async run({ page, url, assert }) {
      for (const lang of langs) {
        for (const zoom of zooms) {
          const where = `${lang} at ${zoom * 100}%`;
          await openSettingsZoomed(page, url, lang, zoom);
          const rows = page.locator('[data-settings-row]');
          await rows.first().waitFor({ state: 'attached' });
          await page.evaluate(() => document.fonts.ready);
          const found = await rows.evaluateAll((els) =>
            els.map((row) => {
              const [text, control] = row.children;
              const range = document.createRange();
              range.selectNodeContents(text);
              return {
                label: text.textContent.trim(),
                lines: Array.from(range.getClientRects(), (b) => b.toJSON()),
                controls: Array.from(control.querySelectorAll('button, input, select, [role="switch"], [role="radio"]'), (c) => c.getBoundingClientRect().toJSON()).filter((b) => b.width > 0),
              };
            }),
          );
          assert.ok(found.some((r) => r.controls.length > 0), `${where}: rows with controls`);
          const over = found.filter((r) => r.lines.some((l) => r.controls.some((c) => meet(l, c)))).map((r) => r.label);
          assert.deepEqual(over, [], `${where}: labels under a control`);
        }
      }
    },
  },
  {
    name: "fit: the reports' budgets keep each name's words whole and their figures inside the page, at the main window's least sizes and under large text",
    async run({ page, url, assert }) {
      for (const { lang, size, zoom, where } of layouts()) {
      await openZoomed(page, size, zoom, async () => {
        // With the demo's entries, which the main window's usual opening leaves out.
        await page.goto(`${url}?window=main&lang=${lang}&page=berichte`);
        // The report first: its answer widens the tabs (the open amounts, the number of warnings),
        // which moves the budgets tab under a click still on its way, between the press and the
        // release, so that no tab takes it.
        await page.locator('#report-panel:not(:has(.skeleton))').waitFor({ state: 'attached' });
        // The budgets tab adds the number of warnings to its label when it has one.
        const budgets = page.getByRole('tab', { name: new RegExp(`^${t(lang, 'main.berichte.tab.budgets')}`) });
        await budgets.click();
        await budgets.and(page.locator('[aria-selected="true"]')).waitFor();
      });
      const panel = page.locator('#report-panel');
      // The budgets' own names: the period's clients table holds names of the same class.
      await panel.locator('.budget .zv-name-lines').first().waitFor({ state: 'attached' });
      assert.deepEqual(await brokenNames(panel, '.zv-name-lines'), [], `${where}: names broken inside a word`);
      const heads = await panel.locator('.budget .head').evaluateAll((els) =>
        els.map((head) => {
          const box = head.getBoundingClientRect();
          return Array.from(head.children, (c) => ({ text: c.textContent.trim(), box: c.getBoundingClientRect().toJSON(), whole: c.scrollWidth <= c.clientWidth, right: box.right }));
        }),
      );
      for (const parts of heads) {
        for (const [i, p] of parts.entries()) {
          assert.ok(p.whole && p.box.right <= p.right + 0.5, `${where}: "${p.text}" whole inside its budget (${p.box.right} of ${p.right})`);
          for (const q of parts.slice(i + 1)) assert.ok(!meet(p.box, q.box), `${where}: "${p.text}" clear of "${q.text}"`);
        }
      }
      }
    },
  },
  {
    name: "fit: the rows of the day review and of the assign-meetings view keep their texts apart and each word whole, at the main window's least sizes and under large text",
    async run({ page, url, assert }) {
      const views = [
        ['day review', (lang) => page.goto(`${url}?window=main&lang=${lang}&page=heute&section=review`)],
        [
          'assign meetings',
          async (lang) => {
            // The demo's meetings of the day, which the today page offers to assign.
            await afternoon(page);
            await page.goto(`${url}?window=main&lang=${lang}&page=heute`);
            await page.getByRole('button', { name: t(lang, 'main.heute.riri.assign'), exact: true }).click();
          },
        ],
      ];
      for (const [view, open] of views)
      for (const { lang, size, zoom, where: at } of layouts()) {
      const where = `${view}, ${at}`;
      await openZoomed(page, size, zoom, () => open(lang));
      const rows = page.locator('.review-frame .rows > .row');
      await rows.first().waitFor();
      const header = await page.locator('.review-frame .zv-page-header').evaluate((el) =>
        Array.from(el.querySelectorAll('h1, .sub'))
          .filter((e) => e.scrollWidth > e.clientWidth + 0.5)
          .map((e) => `"${e.textContent.trim().slice(0, 30)}" needs ${e.scrollWidth} px in ${e.clientWidth}`),
      );
      assert.deepEqual(header, [], `${where}: the header's title and subtitle cut`);
      assert.deepEqual(await brokenNames(page.locator('.review-frame'), '.rows > .row .title'), [], `${where}: titles broken inside a word`);
      const over = await rows.evaluateAll(async (els) => {
        await document.fonts.ready;
        // The drawn lines of an element's texts, each cut to the box that clips it (an
        // ellipsis), a label only for assistive technology left out.
        const rects = (node) => {
          const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
          const lines = [];
          while (walker.nextNode()) {
            const parent = walker.currentNode.parentElement;
            if (parent.closest('.sr-only')) continue;
            let clip = parent;
            while (clip !== node && getComputedStyle(clip).overflowX === 'visible') clip = clip.parentElement;
            const c = clip === node ? null : clip.getBoundingClientRect();
            const range = document.createRange();
            range.selectNodeContents(walker.currentNode);
            for (const b of range.getClientRects()) {
              const line = c ? { left: Math.max(b.left, c.left), right: Math.min(b.right, c.right), top: b.top, bottom: b.bottom } : b.toJSON();
              if (line.right > line.left) lines.push(line);
            }
          }
          return lines;
        };
        return els.flatMap((row) => {
          const parts = Array.from(row.children, (c) => ({ text: c.textContent.trim().slice(0, 30), lines: rects(c) }));
          return parts.flatMap((a, i) => parts.slice(i + 1).filter((b) => a.lines.some((x) => b.lines.some((y) => x.left < y.right - 0.5 && y.left < x.right - 0.5 && x.top < y.bottom - 0.5 && y.top < x.bottom - 0.5))).map((b) => `"${a.text}" over "${b.text}"`));
        });
      });
      assert.deepEqual(over, [], `${where}: texts of a row over each other`);
      }
    },
  },
  {
    name: "fit: the webhook editor keeps its fields and buttons inside it and each delivery's state whole on one line, at the main window's least sizes and under large text",
    async run({ page, url, assert }) {
      // Under 200% the two sidebars leave the pane a column narrower than a long German word.
      for (const { lang, size, zoom, where } of layouts((_size, z) => z < 2)) {
      await openZoomed(page, size, zoom, async () => {
        await openMain(page, url, lang, '&page=einstellungen&pane=webhooks');
        await page.locator('.zv-webhook-row').first().click();
      });
      const editor = page.getByRole('region', { name: t(lang, 'webhook.edit') });
      const log = page.getByRole('region', { name: t(lang, 'webhook.log') });
      await log.getByRole('table').waitFor();
      await page.evaluate(() => document.fonts.ready);
      const outside = [];
      for (const group of [editor, log]) {
        outside.push(
          ...(await group.evaluate((el) => {
            const card = el.querySelector('.card').getBoundingClientRect();
            return Array.from(el.querySelectorAll('.card input, .card button'))
              .filter((c) => c.getClientRects().length > 0 && !c.closest('[inert]'))
              .flatMap((c) => {
                const b = (c.closest('.zv-field') ?? c).getBoundingClientRect();
                return b.left >= card.left - 0.5 && b.right <= card.right + 0.5 ? [] : [`${c.textContent.trim() || c.id} at ${b.left}..${b.right} of ${card.left}..${card.right}`];
              });
          })),
        );
      }
      assert.deepEqual(outside, [], `${where}: controls past the editor's edge`);
      const states = await log.locator('.zv-tag').evaluateAll((tags) =>
        tags.map((tag) => ({ text: tag.textContent.trim(), whole: tag.scrollWidth <= tag.clientWidth && tag.scrollHeight <= tag.clientHeight })),
      );
      assert.ok(states.length > 0, `${where}: the log shows its deliveries' states`);
      assert.deepEqual(states.filter((s) => !s.whole), [], `${where}: states cut inside their tag`);
      }
    },
  },
  {
    name: "fit: the reports' export menu stays inside the window when its timesheets arrive while it is open, at the main window's least sizes and under large text",
    async run({ page, url, assert }) {
      // Mid-month, when this month's report holds the demo's clients: on the first of a month
      // before the day's entries, or across a month's turn, it held none and offered no timesheet.
      await page.clock.setFixedTime(new Date(2027, 0, 15, 12));
      for (const { lang, size, zoom, where } of layouts()) {
      // The page's figures held back, so the menu opens with the CSV export alone.
      await openZoomed(page, size, zoom, async () => {
        await page.goto(`${url}?window=main&lang=${lang}&page=berichte&refuse=get_report`);
        await page.locator('[data-view="main"]').waitFor();
      });
      await page.getByRole('button', { name: t(lang, 'main.berichte.export'), exact: true }).click();
      const menu = page.getByRole('menu');
      await menu.getByRole('menuitem', { name: t(lang, 'main.berichte.export.csv') }).waitFor();
      await page.evaluate(() => {
        window.__rureMock.refuse('get_report', null);
        window.__rureMock.publish();
      });
      const pdf = menu.getByRole('group', { name: t(lang, 'main.berichte.export.pdf') });
      await pdf.waitFor();
      const r = await menu.evaluate(
        (el) =>
          new Promise((done) =>
            // Two frames: the menu is placed again in the frame after it grew.
            requestAnimationFrame(() =>
              requestAnimationFrame(() => {
                const box = el.closest('.zv-popover').getBoundingClientRect();
                done({ top: box.top, bottom: box.bottom, height: document.documentElement.clientHeight });
              }),
            ),
          ),
      );
      assert.ok(r.top >= -0.5 && r.bottom <= r.height + 0.5, `${where}: the menu at ${r.top}..${r.bottom} of a window ${r.height} high`);
      await page.keyboard.press('Escape');
      }
    },
  },
  {
    name: "fit: the entries page's selection bar keeps each of its controls whole, uncovered and inside the bar, at the main window's least sizes and under large text",
    async run({ page, url, assert }) {
      // Under 200% on the small work area the expanded sidebar leaves the page a column of
      // about 100 px, narrower than the billable button's one word.
      for (const { lang, size, zoom, where } of layouts((s, z) => s.width >= 940 || z < 2)) {
      await openZoomed(page, size, zoom, async () => {
        // The demo's entries of today, which the main window's usual opening leaves out.
        await afternoon(page);
        await page.goto(`${url}?window=main&lang=${lang}&page=eintraege`);
      });
      const row = page.getByRole('grid').locator('[role="row"][aria-selected]').first();
      await row.waitFor();
      await row.focus();
      await page.keyboard.press('Control+a');
      const bar = page.getByRole('toolbar', { name: t(lang, 'main.batch.label') });
      await bar.waitFor();
      const r = await bar.evaluate(async (el) => {
        await document.fonts.ready;
        el.scrollIntoView({ block: 'nearest' });
        const edge = el.getBoundingClientRect();
        return Array.from(el.querySelectorAll('button'), (b) => {
          const box = b.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return {
            name: b.getAttribute('aria-label') || b.textContent.trim(),
            onTop: hit === b || b.contains(hit),
            inside: box.left >= edge.left - 0.5 && box.right <= edge.right + 0.5,
            whole: b.scrollWidth <= b.clientWidth + 0.5,
          };
        });
      });
      assert.ok(r.length >= 4, `${where}: the project, billable, more and clear buttons`);
      const bad = r.filter((b) => !(b.onTop && b.inside && b.whole));
      assert.deepEqual(bad, [], `${where}: controls covered, cut or past the bar's edge`);
      }
    },
  },
];

/**
 * The names in `scope` that break inside a word although the word fits the window: each name with
 * the width of its longest word (a hyphen ends one) in its own font and the room its box leaves it.
 */
function brokenNames(scope, selector) {
  return scope.evaluate(async (el, sel) => {
    await document.fonts.ready;
    const ctx = document.createElement('canvas').getContext('2d');
    const width = document.documentElement.clientWidth;
    return Array.from(el.querySelectorAll(sel)).flatMap((name) => {
      const style = getComputedStyle(name);
      ctx.font = style.font;
      const text = name.textContent.trim();
      const word = Math.max(...text.split(/\s+|(?<=-)/).map((w) => ctx.measureText(w).width));
      const room = name.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return word > room + 0.5 && word < width / 2 ? [`"${text}": a word of ${Math.round(word)} px in ${Math.round(room)} px`] : [];
    });
  }, selector);
}

// Each test gets a fresh page, the server's address and node's assert.
import { openMain } from './main.tests.mjs';

const open = async (page, url, query) => {
  await page.goto(`${url}?${query}`);
};
const attr = (page, name) => page.evaluate((n) => document.documentElement.getAttribute(n), name);
const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
// The panel draws its own rounded frame on a transparent page; the frame carries the theme.
const panelBackground = (page) =>
  page.evaluate(() => getComputedStyle(document.querySelector('[data-view="panel"] [data-zv-popover]')).backgroundColor);

// The contrast of an element's text with what lies beneath it (its own and its ancestors'
// backgrounds laid over the white page), as WCAG 2 computes it.
const textContrast = (locator) =>
  locator.evaluate((el) => {
    const rgba = (text) => {
      const parts = text.match(/[\d.]+/g).map(Number);
      return [parts[0], parts[1], parts[2], parts[3] ?? 1];
    };
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.unshift(c);
      if (c[3] >= 1) break;
    }
    const under = layers.reduce((base, l) => base.map((v, i) => v * (1 - l[3]) + l[i] * l[3]), [255, 255, 255]);
    const ink = rgba(getComputedStyle(el).color);
    const fore = under.map((v, i) => ink[i] * ink[3] + v * (1 - ink[3]));
    const luminance = (rgb) =>
      rgb
        .map((v) => v / 255)
        .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
        .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
    const [a, b] = [luminance(fore), luminance(under)];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  });

export const tests = [
  {
    name: 'without a window parameter the panel view is shown',
    async run({ page, url, assert }) {
      await page.goto(url);
      await page.waitForSelector('[data-view="panel"]');
      assert.equal(await attr(page, 'data-window'), 'panel');
      assert.notEqual(await panelBackground(page), 'rgba(0, 0, 0, 0)');
    },
  },
  {
    name: 'window=main mounts the main window against the mock',
    async run({ page, url, assert }) {
      await open(page, url, 'window=main&lang=en');
      await page.waitForSelector('[data-view="main"]');
      assert.equal(await attr(page, 'data-window'), 'main');
      assert.equal(await page.locator('h1[data-zv-page-title]').textContent(), 'Today');
      assert.equal(await attr(page, 'lang'), 'en');
    },
  },
  {
    name: 'an unknown label shows the panel view',
    async run({ page, url, assert }) {
      await open(page, url, 'window=settings');
      await page.waitForSelector('[data-view="panel"]');
      assert.equal(await attr(page, 'data-window'), 'settings');
    },
  },
  {
    name: 'window=mini shows the mini timer, transparent and never themed',
    async run({ page, url, assert }) {
      await open(page, url, 'window=mini&theme=light&timers=2');
      await page.waitForSelector('[data-view="mini"] .tabular');
      assert.equal(await attr(page, 'data-window'), 'mini');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('transparent')), true);
      assert.equal(await bodyBackground(page), 'rgba(0, 0, 0, 0)');
      assert.equal(await attr(page, 'data-theme'), null);
    },
  },
  {
    name: 'window=nudge shows the nudge card on a transparent page',
    async run({ page, url, assert }) {
      await open(page, url, 'window=nudge&nudge=forgotToStart&lang=en');
      await page.waitForSelector('[data-view="nudge"] .zv-glyph[data-app="rure"][data-motion="reminder"]');
      assert.equal(await bodyBackground(page), 'rgba(0, 0, 0, 0)');
      // The window's title puts the application first, then the time without a timer.
      assert.match(await page.locator('[data-view="nudge"] #nudge-title').textContent(), /^Code · 2\d min without a timer$/);
    },
  },
  {
    name: 'the appearance setting themes the window and follows snapshots',
    async run({ page, url, assert }) {
      await page.emulateMedia({ colorScheme: 'dark' });
      await open(page, url, 'window=panel&theme=light');
      await page.waitForSelector('[data-view="panel"]');
      assert.equal(await attr(page, 'data-theme'), 'light');
      assert.equal(await panelBackground(page), 'rgb(244, 243, 239)');
      await page.evaluate(() => window.__rureMock.invoke('update_settings', { patch: { appearance: 'dark' } }));
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      assert.equal(await panelBackground(page), 'rgb(22, 21, 19)');
    },
  },
  {
    name: "the palette's shortcuts link and a picker's extra action are readable in the light and the dark theme",
    async run({ page, url, assert }) {
      const places = [
        {
          what: "the palette's shortcuts link",
          async open(theme) {
            await openMain(page, url, 'en', `&theme=${theme}`);
            await page.keyboard.press('Control+k');
            return page.getByRole('button', { name: 'Keyboard shortcuts' });
          },
        },
        {
          what: "the panel's project picker's new-project action",
          async open(theme) {
            await open(page, url, `window=panel&lang=en&theme=${theme}`);
            await page.locator('form .zv-picker button[aria-haspopup="listbox"]').click();
            return page.getByRole('option', { name: 'New project …' });
          },
        },
      ];
      for (const theme of ['light', 'dark']) {
        for (const place of places) {
          const shown = await place.open(theme);
          await shown.waitFor();
          const ratio = await textContrast(shown);
          assert.ok(ratio >= 4.5, `${place.what} in the ${theme} theme: contrast ${ratio.toFixed(2)}`);
        }
      }
    },
  },
  {
    name: 'the system appearance follows the system scheme without a new snapshot',
    async run({ page, url, assert }) {
      await page.emulateMedia({ colorScheme: 'light' });
      await open(page, url, 'window=main&theme=system');
      await page.waitForSelector('[data-view="main"]');
      assert.equal(await attr(page, 'data-theme'), 'light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    },
  },
  {
    name: 'a failing first snapshot shows the start-up error screen with a working retry',
    async run({ page, url, assert }) {
      await open(page, url, 'window=main&lang=en&failSnapshot=database%20is%20locked');
      const screen = page.locator('[role="alert"]');
      await screen.waitFor();
      assert.match(await screen.textContent(), /Rure could not start/);
      assert.match(await screen.locator('pre').textContent(), /database is locked/);
      await page.evaluate(() => window.__rureMock.failSnapshot('disk is full'));
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.waitForFunction(() => document.querySelector('[role="alert"] pre')?.textContent === 'disk is full');
      // The mock's clock publishes after every full minute; one falling between lifting the
      // failure and the click would end the failed state by itself. Both happen in one task here.
      await page.evaluate(() => {
        window.__rureMock.failSnapshot(null);
        [...document.querySelectorAll('[role="alert"] button')].find((b) => b.textContent.trim() === 'Try again').click();
      });
      await page.waitForSelector('[data-view="main"]');
      assert.equal(await page.locator('[role="alert"]').count(), 0);
    },
  },
  {
    name: 'a later snapshot event ends the failed state',
    async run({ page, url, assert }) {
      await open(page, url, 'window=panel&failSnapshot=boom');
      await page.locator('[role="alert"]').waitFor();
      await page.evaluate(() => window.__rureMock.publish());
      await page.waitForSelector('[data-view="panel"]');
      assert.equal(await page.locator('[role="alert"]').count(), 0);
    },
  },
  {
    name: 'a snapshot whose view piece cannot load leaves the window empty, not on the error screen',
    async run({ page, url, assert }) {
      await page.route(/\/assets\/MainWindow-[^/]*\.js$/, (route) => route.abort());
      await open(page, url, 'window=main&failSnapshot=boom');
      await page.locator('[role="alert"]').waitFor();
      await page.evaluate(() => window.__rureMock.publish());
      await page.locator('[role="alert"]').waitFor({ state: 'detached' });
      assert.equal(await page.locator('#app').evaluate((el) => el.children.length), 0);
    },
  },
  {
    name: 'the context menu is suppressed except in text fields and selectable text',
    async run({ page, url, assert }) {
      await open(page, url, 'window=panel');
      await page.waitForSelector('[data-view="panel"]');
      const prevented = await page.evaluate(() => {
        const fire = (el) => {
          const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
          el.dispatchEvent(ev);
          return ev.defaultPrevented;
        };
        const input = document.createElement('input');
        const sel = document.createElement('p');
        sel.className = 'selectable';
        sel.innerHTML = '<span>x</span>';
        document.body.append(input, sel);
        return { body: fire(document.querySelector('[data-view="panel"]')), input: fire(input), selectable: fire(sel.firstChild) };
      });
      assert.deepEqual(prevented, { body: true, input: false, selectable: false });
    },
  },
  {
    name: 'German texts follow the language setting and the lang attribute',
    async run({ page, url, assert }) {
      await open(page, url, 'window=main&lang=de');
      await page.waitForSelector('[data-view="main"]');
      assert.equal(await page.locator('h1[data-zv-page-title]').textContent(), 'Heute');
      assert.equal(await attr(page, 'lang'), 'de');
      await page.evaluate(() => window.__rureMock.invoke('update_settings', { patch: { language: 'en' } }));
      await page.waitForFunction(() => document.querySelector('h1[data-zv-page-title]')?.textContent === 'Today');
      assert.equal(await attr(page, 'lang'), 'en');
    },
  },
  {
    name: 'fonts come from our own assets and no request leaves the machine',
    async run({ page, url, assert }) {
      const outside = [];
      page.on('request', (r) => {
        if (!r.url().startsWith(url)) outside.push(r.url());
      });
      await open(page, url, 'window=main');
      await page.waitForSelector('[data-view="main"]');
      await page.evaluate(() => document.fonts.ready);
      const families = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family));
      assert.ok(families.some((f) => f.includes('Hanken Grotesk')), `loaded: ${families}`);
      assert.deepEqual(outside, []);
    },
  },
];

// The window views against the development mock: what assistive technology reads from them.

const open = (page, url, query) => page.goto(`${url}?${query}`);

export const tests = [
  {
    name: 'views: the collapsed sidebar shows the whole mark, not a cut wordmark',
    async run({ page, url, assert }) {
      await open(page, url, 'window=main&lang=en');
      const brand = page.locator('[data-view="main"] nav [role="img"]').first();
      await brand.waitFor();
      assert.equal(await brand.getAttribute('aria-label'), 'Rure');
      assert.equal(await brand.locator('.name').count(), 1);
      await page.getByRole('button', { name: 'Collapse sidebar' }).click();
      await page.locator('[data-view="main"] nav.collapsed').waitFor();
      // Wait out the width transition, then the mark must lie wholly inside the sidebar.
      await page.waitForFunction(() => {
        const nav = document.querySelector('[data-view="main"] nav');
        return nav && Math.abs(nav.getBoundingClientRect().width - 64) < 1;
      });
      assert.equal(await brand.getAttribute('aria-label'), 'Rure');
      assert.equal(await brand.locator('.name').count(), 0);
      const [mark, nav] = await Promise.all([
        brand.boundingBox(),
        page.locator('[data-view="main"] nav').boundingBox(),
      ]);
      assert.ok(mark.width >= 20 && mark.x >= nav.x && mark.x + mark.width <= nav.x + nav.width, JSON.stringify({ mark, nav }));
    },
  },
  {
    name: 'views: the collapsed sidebar opens over the page with its names, and the page stays where it is',
    async run({ page, url, assert }) {
      await open(page, url, 'window=main&lang=en');
      await page.getByRole('button', { name: 'Collapse sidebar' }).click();
      // Narrowed and done: the width eases in over its last pixel, and the page measured before
      // the end would move by a fraction of one.
      await page.waitForFunction(() => {
        const nav = document.querySelector('[data-view="main"] nav');
        return nav && Math.abs(nav.getBoundingClientRect().width - 64) < 1 && nav.getAnimations().length === 0;
      });
      await page.mouse.move(600, 300);
      const content = page.locator('[data-view="main"] main.content');
      const before = await content.boundingBox();
      const nav = await page.locator('[data-view="main"] nav').boundingBox();
      await page.mouse.move(nav.x + 30, nav.y + 200);
      await page.locator('[data-view="main"] nav.overlay').waitFor();
      const entries = page.locator('[data-view="main"] nav .zv-side-item', { hasText: 'Entries' }).locator('.lbl');
      // The names come as the sidebar widens, which a loaded machine may not have painted yet.
      await entries.waitFor({ state: 'visible', timeout: 10_000 }).catch(() => {});
      assert.ok(await entries.isVisible(), 'the page names show in the open sidebar');
      const [after, opened] = await Promise.all([content.boundingBox(), page.locator('[data-view="main"] nav').boundingBox()]);
      assert.equal(after.x, before.x, 'the page keeps its place under the open sidebar');
      assert.equal(opened.x, nav.x, 'the sidebar opens from where it was');
    },
  },
  {
    name: 'views: each stop button of the panel is named after its own timer',
    async run({ page, url, assert }) {
      for (const [lang, name] of [['en', (t) => `Stop ${t}`], ['de', (t) => `${t} stoppen`]]) {
        await open(page, url, `window=panel&timers=2&lang=${lang}`);
        await page.waitForSelector('[data-view="panel"] .timer-row');
        const rows = page.locator('[data-view="panel"] .timer-row');
        assert.equal(await rows.count(), 2);
        const labels = [];
        for (let i = 0; i < 2; i += 1) {
          const title = (await rows.nth(i).locator('.line-1').textContent()).trim();
          assert.ok(title.length > 0);
          await page.getByRole('button', { name: name(title), exact: true }).waitFor();
          labels.push(title);
        }
        assert.notEqual(labels[0], labels[1]);
      }
    },
  },
  {
    name: 'views: the mini timer bar and its button have names of their own',
    async run({ page, url, assert }) {
      await open(page, url, 'window=mini&timers=1&lang=en');
      const bar = page.getByRole('group', { name: /^Rure: .+ - \d{2,}:\d\d$/ });
      await bar.waitFor();
      const label = (await bar.getAttribute('aria-label')).replace(/^Rure: (.+) - .*$/, '$1');
      assert.equal(await bar.getAttribute('aria-describedby') !== null, true);
      await bar.getByRole('button', { name: `Stop ${label}`, exact: true }).waitFor();

      // Several timers: no start or stop on the bar, only the list of them.
      await open(page, url, 'window=mini&timers=2&lang=en');
      const multi = page.getByRole('group', { name: /^Rure: \d{2,}:\d\d$/ });
      await multi.waitFor();
      assert.deepEqual(await multi.getByRole('button').allTextContents(), ['']);
      await multi.getByRole('button', { name: 'Timers and projects', exact: true }).waitFor();

      await open(page, url, 'window=mini&timers=0&lang=de');
      const idle = page.getByRole('group', { name: 'Rure – kein Timer läuft' });
      await idle.waitFor();
      await idle.getByRole('button', { name: /^Timer für .+ starten$/ }).click();
      await page.getByRole('group', { name: /^Rure: / }).waitFor();
    },
  },
  {
    name: 'views: each window marks the arrival of its view as "rure:first-render", once',
    async run({ page, url, assert }) {
      for (const query of ['window=main', 'window=panel', 'window=mini', 'window=nudge&nudge=forgotToStart']) {
        await page.goto(`${url}?${query}&lang=en`);
        await page.locator('[data-view]').waitFor();
        await page.waitForFunction(() => performance.getEntriesByName('rure:first-render').length > 0);
        await page.waitForTimeout(200);
        const marks = await page.evaluate(() => performance.getEntriesByName('rure:first-render').map((m) => m.startTime));
        assert.equal(marks.length, 1, query);
        assert.ok(marks[0] > 0, query);
      }
    },
  },
  {
    name: 'views: keyboard focus stays on a control in the entry editor as its stop-at panel opens and closes and the timer stops',
    async run({ page, url, assert }) {
      await open(page, url, 'window=panel&timers=1&lang=en');
      await page.locator('[data-view="panel"] .timer-row').first().waitFor();
      await page.locator('[data-view="panel"] .timer-row button.body').first().click();
      const sheet = page.locator('.entry-sheet .entry-editor');
      await sheet.waitFor();
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return 'body';
          return el.labels?.[0]?.textContent?.trim() || el.getAttribute('aria-label') || el.textContent?.trim() || el.tagName;
        });
      await sheet.getByRole('button', { name: 'Stop at …' }).focus();
      await page.keyboard.press('Enter');
      await sheet.locator('.stop-at').waitFor();
      assert.equal(await focused(), 'End', 'the panel takes the focus of the button that went');
      await sheet.locator('.stop-at').getByRole('button', { name: 'Cancel' }).focus();
      await page.keyboard.press('Enter');
      await sheet.locator('.stop-at').waitFor({ state: 'detached' });
      assert.equal(await focused(), 'Stop at …', 'the focus goes back to the button that opened the panel');
      await sheet.locator('.notice').getByRole('button', { name: 'Stop', exact: true }).focus();
      await page.keyboard.press('Enter');
      await sheet.locator('.notice').waitFor({ state: 'detached' });
      await page.waitForFunction(() => document.activeElement !== document.body);
      assert.equal(await focused(), 'End', 'the stopped entry takes the focus on its end');
    },
  },
];

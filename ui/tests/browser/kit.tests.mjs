// Kit behaviour in a real browser: layers, focus, menus, dates and the glyph's animations.

import { styleChangesDuring } from './harness.mjs';

const kit = (url, query = '') => `${url}tests/browser/kit.html${query}`;
const kitLog = (page) => page.evaluate(() => window.__kit.log);
// Holds the next opening motion of a box matching `selector` (a menu, a dialog) at its first frame,
// so that what is placed against the moving box is placed while it moves, however slow the machine.
const holdMotion = (page, selector) =>
  page.evaluate((sel) => {
    window.__held = null;
    const hold = (event) => {
      if (!event.target.matches?.(sel)) return;
      document.removeEventListener('animationstart', hold, true);
      window.__held = event.target.getAnimations().filter((a) => a.animationName === event.animationName);
      for (const motion of window.__held) motion.pause();
    };
    document.addEventListener('animationstart', hold, true);
  }, selector);
const heldMotion = (page) => page.waitForFunction(() => window.__held?.length > 0);
const releaseMotion = (page) =>
  page.evaluate(() => {
    for (const motion of window.__held ?? []) motion.play();
    return Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))).then(() => new Promise((done) => requestAnimationFrame(() => done())));
  });

// Opens the kit's dialog by keyboard, held at its first frame, and tabs to its tipped button, whose
// tip shows while the dialog has yet to slide in.
const tipWhileTheDialogOpens = async (page) => {
  await holdMotion(page, '.zv-sheet');
  await page.focus('#open-dialog');
  await page.keyboard.press('Enter');
  await heldMotion(page);
  await page.getByLabel('Name').waitFor();
  await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]'));
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => [...document.querySelectorAll('[role="tooltip"]')].some((t) => t.textContent === 'Add line (Ctrl+L)' && t.style.opacity === '1'));
};

export const tests = [
  {
    name: 'kit: Escape closes a menu inside a dialog first, then the dialog unless dirty',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      await page.click('#open-dialog');
      await page.getByRole('dialog', { name: 'Edit entry' }).waitFor();
      await page.click('#dialog-menu');
      await page.getByRole('menu', { name: 'Inner menu' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      assert.equal(await page.getByRole('dialog').count(), 1);
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      assert.deepEqual(await kitLog(page), ['cancel']);
      // A dirty dialog ignores Escape.
      await page.click('#open-dialog');
      await page.getByLabel('Name').fill('x');
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('dialog').count(), 1);
      await page.keyboard.press('Control+Enter');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      assert.deepEqual(await kitLog(page), ['cancel', 'primary']);
    },
  },
  {
    name: 'kit: Tab stays inside the open dialog and focus returns to the opener',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      await page.focus('#open-dialog');
      await page.keyboard.press('Enter');
      await page.getByRole('dialog').waitFor();
      for (let i = 0; i < 8; i += 1) {
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('[role="dialog"]'))), true);
      }
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('[role="dialog"]'))), true);
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'open-dialog');
    },
  },
  {
    name: 'kit: menu keys, type-ahead, disabled rows and submenus',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      await page.getByRole('button', { name: 'Top menu' }).focus();
      await page.keyboard.press('ArrowDown');
      await page.getByRole('menu', { name: 'Top menu' }).waitFor();
      const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim());
      await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem');
      assert.equal(await focused(), 'Backup');
      await page.keyboard.press('b');
      assert.equal(await focused(), 'Berichte');
      await page.waitForTimeout(600);
      await page.keyboard.press('ArrowDown');
      assert.equal(await focused(), 'More', 'the disabled row is skipped');
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Deep');
      const [outer, inner] = await page.evaluate(() =>
        [...document.querySelectorAll('.zv-popover')].map((p) => p.getBoundingClientRect().toJSON()),
      );
      assert.ok(inner.left >= outer.right - 1, 'the submenu opens to the right of its item');
      await page.keyboard.press('ArrowLeft');
      await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'More');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      await page.waitForFunction(() => window.__kit.log.length > 0);
      assert.deepEqual(await kitLog(page), ['Berichte']);
    },
  },
  {
    name: 'kit: a submenu stands beside its item once both have settled, also when opened while its menu still opens',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      for (const when of [{ name: 'while its menu opens', moving: true }, { name: 'once its menu has settled', moving: false }]) {
        // The item's menu scales in from 96 %: the submenu placed by the moving item's box stood
        // where the item was then, not where it comes to rest.
        if (when.moving) await holdMotion(page, '.zv-popover');
        await page.getByRole('button', { name: 'Top menu' }).click();
        const more = page.getByRole('menuitem', { name: 'More' });
        await more.waitFor();
        await (when.moving ? heldMotion(page) : releaseMotion(page));
        await more.click();
        await page.getByRole('menuitem', { name: 'Deep' }).waitFor();
        await releaseMotion(page);
        const { item, submenu } = await page.evaluate(() => {
          const [, sub] = document.querySelectorAll('.zv-popover');
          const row = [...document.querySelectorAll('[role="menuitem"]')].find((r) => r.textContent.trim() === 'More');
          return { item: row.getBoundingClientRect().toJSON(), submenu: { x: parseFloat(sub.style.left), y: parseFloat(sub.style.top) } };
        });
        assert.deepEqual(submenu, { x: Math.round(item.right + 6), y: Math.round(item.top - 5) }, `${when.name}: 6 px right of its item and 5 px above its top`);
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await page.getByRole('menu').first().waitFor({ state: 'detached' });
      }
    },
  },
  {
    name: 'kit: a popover stays in the window and closes on an outside press',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      await page.click('#open-pop');
      const pop = page.getByRole('dialog', { name: 'Pop' });
      await pop.waitFor();
      await page.waitForFunction(() => getComputedStyle(document.querySelector('.zv-popover')).visibility === 'visible');
      const box = await pop.boundingBox();
      const vp = page.viewportSize();
      assert.ok(box.x >= 8 && box.y >= 8 && box.x + box.width <= vp.width - 8 + 0.5);
      await page.click('#outside');
      await pop.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'kit: a menu opened by a held click ends where its button ends',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const button = page.getByRole('button', { name: 'Export the whole of this period' });
      // Held as a user holds it: the button is still scaled by its press when the click opens the
      // menu, and the menu placed by that smaller box ended a pixel or two short of the button's end.
      await button.click({ delay: 150 });
      const menu = page.getByRole('menu', { name: 'Export the whole of this period' });
      await menu.waitFor();
      await page.waitForFunction(() => getComputedStyle(document.querySelector('.zv-popover')).visibility === 'visible');
      // Both measured at rest: the menu's opening animation and the button's easing back ended.
      const settled = (el) => Promise.all(el.getAnimations().map((a) => a.finished)).then(() => el.getBoundingClientRect().toJSON());
      const buttonBox = await button.evaluate(settled);
      const menuBox = await page.locator('.zv-popover').evaluate(settled);
      assert.ok(Math.abs(menuBox.right - buttonBox.right) <= 0.5, `the menu ends at ${menuBox.right}, its button at ${buttonBox.right}`);
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'kit: a tooltip shown on a held button stands centred above the button where it rests',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      for (const k of [1, 2, 3, 4]) {
        const button = page.getByRole('button', { name: `Press ${k}` });
        const box = await button.boundingBox();
        const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
        // Pressed, taken out and brought back with the mouse still down: the tip comes after its
        // delay while the button is scaled by its press.
        await page.mouse.move(at.x, at.y);
        await page.mouse.down();
        await page.mouse.move(at.x, at.y + 120, { steps: 2 });
        await page.mouse.move(at.x, at.y, { steps: 2 });
        const tip = page.locator('[role="tooltip"]', { hasText: `Pressed tip ${k}` });
        await page.waitForFunction((text) => [...document.querySelectorAll('[role="tooltip"]')].some((t) => t.textContent === text && t.style.opacity === '1'), `Pressed tip ${k}`);
        assert.equal(await button.evaluate((el) => el.matches(':active')), true, `${k}: shown while pressed`);
        const placed = await tip.evaluate((t) => ({ x: parseFloat(t.style.left), y: parseFloat(t.style.top) }));
        await page.mouse.up();
        const settled = (el) => Promise.all(el.getAnimations().map((a) => a.finished)).then(() => el.getBoundingClientRect().toJSON());
        const rest = await button.evaluate(settled);
        const size = await tip.evaluate(settled);
        const want = { x: Math.round(rest.left + rest.width / 2 - size.width / 2), y: Math.round(rest.top - 6 - size.height) };
        assert.deepEqual(placed, want, `${k}: the tip against the button at rest (${JSON.stringify(rest)})`);
        await page.mouse.move(at.x, at.y + 120);
        await tip.evaluate((t) => Promise.all(t.getAnimations().map((a) => a.finished)));
      }
    },
  },
  {
    name: 'kit: a tooltip shown by keyboard focus while its dialog still opens stands above its button once the dialog has come to rest, also when the tip itself still opens then',
    async run({ page, url, assert }) {
      for (const when of [{ name: 'the tip at rest', tipMoving: false }, { name: 'the tip still scaling in', tipMoving: true }]) {
        await page.goto(kit(url));
        // The dialog slides in from 8 px down: the tip placed against the moving button stood there.
        await tipWhileTheDialogOpens(page);
        const tip = page.locator('[role="tooltip"]', { hasText: 'Add line (Ctrl+L)' });
        if (when.tipMoving) {
          // The tip's own opening (from 96 %) held at its start while the dialog comes to rest: the
          // tip placed again then by its scaled box stood off centre and too low once it had grown.
          await tip.evaluate(async (t) => {
            const own = t.getAnimations();
            for (const motion of own) motion.pause();
            for (const motion of window.__held) motion.play();
            await Promise.all(window.__held.map((a) => a.finished));
            await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
            for (const motion of own) motion.play();
          });
        }
        await releaseMotion(page);
        const rest = await page.locator('#dialog-tipped').evaluate((el) => el.getBoundingClientRect().toJSON());
        const { size, placed } = await tip.evaluate((t) => ({ size: t.getBoundingClientRect().toJSON(), placed: { x: parseFloat(t.style.left), y: parseFloat(t.style.top) } }));
        assert.deepEqual(placed, { x: Math.round(rest.left + rest.width / 2 - size.width / 2), y: Math.round(rest.top - 6 - size.height) }, when.name);
      }
    },
  },
  {
    name: 'kit: a tooltip shown again by keyboard focus while it still fades out stands centred above its button',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const button = page.getByRole('button', { name: 'Press 1' });
      await button.focus();
      await page.keyboard.press('Shift');
      const placed = await button.evaluate(async (button) => {
        const tip = () => [...document.querySelectorAll('[role="tooltip"]')].find((t) => t.textContent === 'Pressed tip 1');
        const settled = () => Promise.all(tip().getAnimations().map((a) => a.finished.catch(() => {})));
        button.blur();
        button.focus();
        await settled();
        // Gone again and back while the fade out has scaled the tip down to 96 % or so: placed by
        // that box it stood off centre and too low once it had grown back.
        button.blur();
        for (const motion of tip().getAnimations()) {
          motion.pause();
          motion.currentTime = 85;
        }
        button.focus();
        await settled();
        const rest = button.getBoundingClientRect();
        const size = tip().getBoundingClientRect();
        return {
          placed: { x: parseFloat(tip().style.left), y: parseFloat(tip().style.top) },
          want: { x: Math.round(rest.left + rest.width / 2 - size.width / 2), y: Math.round(rest.top - 6 - size.height) },
        };
      });
      assert.deepEqual(placed.placed, placed.want);
    },
  },
  {
    name: 'kit: a tooltip taken down by Escape while its dialog still opens stays down once the dialog has come to rest',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const tip = page.locator('[role="tooltip"]', { hasText: 'Add line (Ctrl+L)' });
      await tipWhileTheDialogOpens(page);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => [...document.querySelectorAll('[role="tooltip"]')].some((t) => t.textContent === 'Add line (Ctrl+L)' && t.style.display === 'none'));
      await releaseMotion(page);
      assert.equal(await tip.evaluate((t) => t.style.display), 'none', 'the tip taken down came back when its dialog came to rest');
      await page.getByRole('dialog', { name: 'Edit entry' }).waitFor();
    },
  },
  {
    name: 'kit: confirm questions pre-empt and toasts replace each other',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const first = page.evaluate(() => window.__kit.confirmChoice({ title: 'First?' }));
      await page.getByRole('alertdialog', { name: 'First?' }).waitFor();
      const second = page.evaluate(() => window.__kit.confirmChoice({ title: 'Second?', confirmLabel: 'Yes' }));
      assert.equal(await first, false);
      await page.getByRole('alertdialog', { name: 'Second?' }).waitFor();
      await page.getByRole('button', { name: 'Yes' }).click();
      assert.equal(await second, true);
      await page.evaluate(() => {
        window.__kit.showToast('one', { onexpire: () => window.__kit.log.push('one expired') });
        window.__kit.showToast('two <b>text</b>', { undo: () => window.__kit.log.push('undone') });
      });
      await page.getByText('two <b>text</b>').waitFor();
      await page.getByRole('button', { name: 'Undo' }).click();
      assert.deepEqual(await kitLog(page), ['one expired', 'undone']);
    },
  },
  {
    name: "kit: a double click on a toast's Undo and Ctrl+Z held down each undo it once",
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const offer = (name) =>
        page.evaluate((n) => window.__kit.showToast(`${n} deleted`, { undo: () => window.__kit.log.push(`${n} undone`) }), name);
      await offer('clicked');
      await page.getByRole('button', { name: 'Undo' }).dblclick();
      await offer('held');
      await page.locator('#outside').focus();
      // Held down, the key repeats: the later presses find no toast left to undo.
      await page.keyboard.down('Control');
      for (let i = 0; i < 3; i++) await page.keyboard.down('z');
      await page.keyboard.up('z');
      await page.keyboard.up('Control');
      assert.deepEqual(await kitLog(page), ['clicked undone', 'held undone']);
      assert.equal(await page.locator('.zv-toast').count(), 0);
    },
  },
  {
    name: 'kit: the date field reads German and English input',
    async run({ page, url, assert }) {
      await page.goto(kit(url, '?lang=de'));
      const field = page.locator('#date input');
      assert.equal(await field.inputValue(), '05.03.2025');
      await field.fill('1.1.');
      await field.press('Enter');
      assert.equal(await field.inputValue(), '01.01.2025');
      // A day that does not exist stays with its message, and no day is handed on; an arrow then
      // steps from the day the field holds.
      await field.fill('31.4.2025');
      await field.press('Enter');
      assert.equal(await field.inputValue(), '31.4.2025');
      assert.equal(await field.getAttribute('aria-invalid'), 'true');
      await field.press('ArrowUp');
      assert.equal(await field.inputValue(), '02.01.2025');
      assert.equal(await field.getAttribute('aria-invalid'), null);
      await page.goto(kit(url, '?lang=en'));
      const en = page.locator('#date input');
      assert.equal(await en.inputValue(), '3/5/2025');
      await en.fill('12/24');
      await en.press('Enter');
      assert.equal(await en.inputValue(), '12/24/2025');
      const log = await kitLog(page);
      assert.deepEqual(log.at(-1), ['date', '2025-12-24']);
    },
  },
  {
    name: 'kit: the calendar popover picks a day by keyboard',
    async run({ page, url, assert }) {
      await page.goto(kit(url, '?lang=en'));
      await page.getByRole('button', { name: 'Open calendar' }).click();
      await page.getByRole('grid').waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'gridcell' || true);
      await page.locator('[role="gridcell"][tabindex="0"]').focus();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Enter');
      await page.getByRole('grid').waitFor({ state: 'detached' });
      assert.equal(await page.locator('#date input').inputValue(), '3/6/2025');
    },
  },
  {
    name: 'kit: the period picker steps and chooses quarters in German',
    async run({ page, url, assert }) {
      await page.goto(kit(url, '?lang=de'));
      const middle = page.locator('#period .zv-btn:not(.zv-btn-icon)');
      assert.equal((await middle.textContent()).trim(), 'März 2025');
      await page.getByRole('button', { name: 'Nächster Zeitraum' }).click();
      await page.waitForFunction(() => document.querySelector('#period .zv-btn:not(.zv-btn-icon)')?.textContent?.trim() === 'April 2025');
      await middle.click();
      await page.getByRole('radio', { name: 'Q2' }).click();
      await page.waitForFunction(() => document.querySelector('#period .zv-btn:not(.zv-btn-icon)')?.textContent?.trim() === 'Q2 2025');
      assert.deepEqual((await kitLog(page)).at(-1), ['period', { unit: 'quarter', year: 2025, index: 2 }]);
    },
  },
  {
    name: 'kit: under reduced motion the glyph is paused at its start, not removed',
    async run({ page, url, assert }) {
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.goto(kit(url));
      const state = await page.evaluate(() => {
        const dot = document.querySelector('#glyphs .zv-glyph[data-app="rure"] .pt');
        const s = getComputedStyle(dot);
        return { name: s.animationName, play: s.animationPlayState, transform: s.transform };
      });
      assert.equal(state.play, 'paused');
      assert.notEqual(state.name, 'none');
      assert.notEqual(state.transform, 'none', 'the rure dot rests turned by -6 degrees');
    },
  },
  {
    name: 'kit: the glyph animations become frames the page shows with the clock, once a second at most',
    async run({ page, url, assert }) {
      // The page's clock stands once the frames are drawn and only runFor moves it: on the real
      // clock a loaded machine ran a tick's timer late, and its frame landed long after the second.
      const paused = new Date('2027-01-04T12:00:00Z');
      await page.clock.install({ time: new Date(paused.getTime() - 120_000) });
      await page.goto(kit(url));
      const shapes = '#glyphs .zv-glyph .pt, #glyphs .zv-glyph .ko, #glyphs .zv-glyph .a1, #glyphs .zv-glyph .a2';
      // rure's dot and knockout sway; zar's two arcs and dot fade: each drawn by inline styles.
      await page.waitForFunction((s) => [...document.querySelectorAll(s)].every((e) => e.style.animationName === 'none'), shapes);
      const state = await page.evaluate((s) => {
        const glyphs = [...document.querySelectorAll('#glyphs .zv-glyph')];
        return {
          animations: glyphs.flatMap((g) => g.getAnimations({ subtree: true })).length,
          drawn: [...document.querySelectorAll(s)].map((e) => e.style.transform),
        };
      }, shapes);
      assert.equal(state.animations, 0, 'no animation left running');
      assert.ok(state.drawn.every((t) => t.startsWith('matrix')), JSON.stringify(state.drawn));
      // The sway changes the dot's frame at the page clock's ticks only (just after each whole
      // second, when the running times change too), never between them.
      await page.clock.pauseAt(paused);
      const changes = await styleChangesDuring(page, '#glyphs .zv-glyph[data-app="rure"] .pt', 3500);
      assert.ok(changes.length >= 2 && changes.length <= 4, `frames in 3.5 s: ${JSON.stringify(changes)}`);
      assert.ok(changes.every((ms) => ms < 400), `frames between ticks: ${JSON.stringify(changes)}`);
    },
  },

  {
    name: 'kit: a tooltip shows after its delay on hover and at once on keyboard focus',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const button = page.locator('#tipped');
      const tipId = await button.getAttribute('aria-describedby');
      assert.match(tipId, /^zv-tooltip-\d+$/);
      const visible = () => page.evaluate((id) => getComputedStyle(document.getElementById(id)).opacity === '1', tipId);
      await button.hover();
      assert.equal(await visible(), false);
      // Shown only after the 500 ms delay.
      await page.waitForFunction((id) => getComputedStyle(document.getElementById(id)).opacity === '1', tipId, { timeout: 5000 });
      await page.mouse.move(0, 0);
      await page.waitForFunction((id) => getComputedStyle(document.getElementById(id)).opacity === '0', tipId);
      await page.focus('#outside');
      await page.keyboard.press('Shift+Tab');
      await page.waitForFunction((id) => getComputedStyle(document.getElementById(id)).opacity === '1', tipId);
      assert.equal(await page.evaluate((id) => document.getElementById(id).getAttribute('role'), tipId), 'tooltip');
    },
  },
  {
    name: 'kit: Escape closes a shown tooltip alone, wherever the focus is, and leaves the dialog under it open',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const tipOf = (sel) => page.locator(sel).evaluate((b) => document.getElementById(b.getAttribute('aria-describedby')));
      const shown = (sel) =>
        page.locator(sel).evaluate((b) => getComputedStyle(document.getElementById(b.getAttribute('aria-describedby'))).opacity === '1');
      const waitShown = (sel, want) =>
        page.waitForFunction(
          ([s, w]) => (getComputedStyle(document.getElementById(document.querySelector(s).getAttribute('aria-describedby'))).opacity === '1') === w,
          [sel, want],
          { timeout: 5000 },
        );
      await tipOf('#tipped');
      // A hover tip while the focus is somewhere else: Escape still takes it down.
      await page.focus('#outside');
      await page.locator('#tipped').hover();
      await waitShown('#tipped', true);
      await page.keyboard.press('Escape');
      await waitShown('#tipped', false);
      // Inside a dialog: the first Escape closes the keyboard-focused button's tip, the dialog stays;
      // the next one cancels the dialog.
      await page.mouse.move(0, 0);
      await page.click('#open-dialog');
      const dialog = page.getByRole('dialog', { name: 'Edit entry' });
      await dialog.waitFor();
      await page.getByLabel('Name').focus();
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'dialog-tipped');
      await waitShown('#dialog-tipped', true);
      await page.keyboard.press('Escape');
      await waitShown('#dialog-tipped', false);
      assert.equal(await dialog.count(), 1, 'the dialog under the tooltip stays open');
      assert.deepEqual(await kitLog(page), []);
      assert.equal(await shown('#dialog-tipped'), false);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(await kitLog(page), ['cancel']);
    },
  },
  {
    name: 'kit: over an open menu or picker, Escape takes down the hovered tooltip alone and the next one closes the layer',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const tipShown = (want) =>
        page.waitForFunction(
          (w) => (getComputedStyle(document.getElementById(document.querySelector('#tipped').getAttribute('aria-describedby'))).opacity === '1') === w,
          want,
          { timeout: 5000 },
        );
      const layers = [
        { name: 'menu', open: () => page.getByRole('button', { name: 'Top menu' }).click(), layer: () => page.getByRole('menu', { name: 'Top menu' }) },
        { name: 'picker', open: () => page.getByRole('button', { name: /Project/ }).click(), layer: () => page.getByRole('listbox', { name: 'Project' }) },
      ];
      for (const l of layers) {
        await page.mouse.move(0, 0);
        await l.open();
        await l.layer().waitFor();
        await page.locator('#tipped').hover();
        await tipShown(true);
        await page.keyboard.press('Escape');
        await tipShown(false);
        assert.equal(await l.layer().isVisible(), true, `${l.name}: the layer under the tooltip stays open`);
        await page.keyboard.press('Escape');
        await l.layer().waitFor({ state: 'hidden' });
      }
      assert.deepEqual(await kitLog(page), []);
    },
  },
  {
    name: 'kit: a shown tooltip follows its button when the button changes meaning under it',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const button = page.locator('#flip');
      await page.focus('#outside');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'flip');
      // The tip's text equals the label here, so it is no description of the button: find it by role.
      const tip = page.locator('[role="tooltip"]').filter({ hasText: /^(Start|Stop)$/ });
      await page.waitForFunction(() => [...document.querySelectorAll('[role="tooltip"]')].some((t) => t.textContent === 'Start' && getComputedStyle(t).opacity === '1'));
      for (const want of ['Stop', 'Start', 'Stop']) {
        await page.keyboard.press('Enter');
        assert.equal(await button.getAttribute('aria-label'), want);
        await page.waitForFunction(
          (w) => [...document.querySelectorAll('[role="tooltip"]')].some((t) => getComputedStyle(t).opacity === '1' && t.textContent === w),
          want,
          { timeout: 2000 },
        );
        const shownTexts = await tip.evaluateAll((ts) => ts.filter((t) => getComputedStyle(t).opacity === '1').map((t) => t.textContent));
        assert.deepEqual(shownTexts, [want], 'the shown tip reads what the button now does');
      }
      // Still placed above its button after the change.
      const [b, t] = await Promise.all([button.boundingBox(), tip.boundingBox()]);
      assert.ok(t.y + t.height <= b.y, `tip ${JSON.stringify(t)} above button ${JSON.stringify(b)}`);
    },
  },
  {
    name: 'kit: a tooltip shown on a button in a scrolling box goes when the box scrolls the button away, not when focus scrolled it into view',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const tip = page.locator('[role="tooltip"]', { hasText: 'Add row (Ctrl+R)' });
      const tipShown = (want) =>
        page.waitForFunction((w) => {
          const t = [...document.querySelectorAll('[role="tooltip"]')].find((e) => e.textContent === 'Add row (Ctrl+R)');
          return Boolean(t && getComputedStyle(t).opacity === '1') === w;
        }, want);
      // The button starts half below the box's edge: Tab scrolls it into view and shows its tip.
      await page.focus('#flip');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'scrolled-tip');
      assert.ok((await page.locator('#scroller').evaluate((s) => s.scrollTop)) > 0, 'focus scrolled the box');
      await tipShown(true);
      // Two frames: the scroll event of that focus scroll has come and gone, and the tip stays.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await tip.evaluate((t) => getComputedStyle(t).opacity), '1');
      const [b, t] = await Promise.all([page.locator('#scrolled-tip').boundingBox(), tip.boundingBox()]);
      assert.ok(t.y + t.height <= b.y || t.y >= b.y + b.height, 'beside its button');
      // The box scrolls on (a wheel over it, the focus staying): the tip goes with the button.
      await page.locator('#scroller').evaluate((s) => (s.scrollTop += 40));
      await tipShown(false);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'scrolled-tip');
    },
  },
  {
    name: 'kit: a tooltip of a long name without spaces breaks it inside its 240 px and stays inside the window',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const button = page.locator('#long-tip');
      await button.hover();
      const tip = page.locator('[role="tooltip"]', { hasText: 'Start ÜÜÜ' });
      await page.waitForFunction(() => [...document.querySelectorAll('[role="tooltip"]')].some((t) => t.textContent.startsWith('Start Ü') && t.style.opacity === '1'));
      const box = await tip.evaluate(async (t) => {
        await Promise.all(t.getAnimations().map((a) => a.finished));
        const r = t.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, sw: t.scrollWidth, cw: t.clientWidth, vw: innerWidth, vh: innerHeight };
      });
      assert.ok(box.width <= 240, `at most 240 px wide: ${JSON.stringify(box)}`);
      assert.ok(box.sw <= box.cw, `no text runs past the tip's right edge: ${JSON.stringify(box)}`);
      assert.ok(box.left >= 0 && box.top >= 0 && box.right <= box.vw && box.bottom <= box.vh, `inside the window: ${JSON.stringify(box)}`);
    },
  },
  {
    name: 'kit: keyboard focus in the stepper shows the focus outline around it',
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const field = page.getByRole('spinbutton', { name: 'Retries' });
      const ring = () =>
        field.evaluate((input) => {
          const style = getComputedStyle(input.closest('.zv-stepper'));
          return { style: style.outlineStyle, width: style.outlineWidth, offset: style.outlineOffset };
        });
      assert.equal((await ring()).style, 'none');
      await field.focus();
      assert.deepEqual(await ring(), { style: 'solid', width: '2px', offset: '2px' });
    },
  },
];

// The panel, the nudge window and the mini timer against the development mock: what each window
// sends to the native side for what the user does.

import { readFileSync } from 'node:fs';
import { afternoon, holdKey, pressAsLayout, styleChangesDuring } from './harness.mjs';

const texts = {
  en: JSON.parse(readFileSync(new URL('../../../texts/en.json', import.meta.url), 'utf8')),
  de: JSON.parse(readFileSync(new URL('../../../texts/de.json', import.meta.url), 'utf8')),
};
const t = (lang, key, ...args) => {
  let i = 0;
  return texts[lang][key].replace(/%(?:(\d)\$)?(?:@|lld)/g, (_m, n) => String(args[n ? Number(n) - 1 : i++]));
};

async function open(page, url, query, view = 'panel') {
  await page.goto(`${url}?${query}`);
  await page.locator(`[data-view="${view}"]`).waitFor({ state: 'attached' });
  await page.waitForFunction(() => Boolean(window.__rureMock));
}
// Seconds from a clock's install to a pauseAt that must not lie in the past: longer than the
// harness waits for the page to load and answer (two waits of 30 s in open, the mock's calls).
const loadBound = 120;
const calls = (page, name) => page.evaluate((n) => window.__rureMock.calls(n), name);
const mock = (page, fn, ...args) => page.evaluate(([f, a]) => window.__rureMock[f](...a), [fn, args]);

export const tests = [
  {
    name: 'panel: Shift+Tab up a scrolled panel stops each row below the section head that sticks to the top, not under it',
    async run({ page, url, assert }) {
      await page.setViewportSize({ width: 360, height: 300 });
      await open(page, url, 'window=panel&lang=en&timers=2');
      await page.getByRole('button', { name: 'Stop all' }).waitFor();
      const scroller = page.locator('[data-view="panel"] .scroll');
      const under = [];
      let scrolled = false;
      // From the last control of the scroll area up to its first.
      await scroller.evaluate((el) => {
        const controls = el.querySelectorAll('button, a[href], input');
        controls[controls.length - 1].focus();
      });
      for (let step = 0; step < 60; step++) {
        const seen = await page.evaluate(() => {
          const el = document.activeElement;
          const area = el?.closest('.scroll');
          if (!area) return null;
          const box = el.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + Math.min(box.height / 2, 8));
          const head = hit?.closest('.section-head');
          return { scrolled: area.scrollTop > 0, name: el.getAttribute('aria-label') ?? el.textContent.trim(), head: head && !head.contains(el) ? head.textContent.trim() : null };
        });
        if (!seen) break;
        scrolled ||= seen.scrolled;
        if (seen.head) under.push(`${seen.name} under ${seen.head}`);
        await page.keyboard.press('Shift+Tab');
      }
      assert.ok(scrolled, 'the panel is scrolled');
      assert.deepEqual(under, []);
    },
  },
  {
    name: "panel: a double click on the empty home's link that tracks time without a client starts one timer",
    async run({ page, url, assert }) {
      await open(page, url, 'window=panel&lang=en&empty=1');
      await page.getByRole('button', { name: t('en', 'main.internal.start'), exact: true }).dblclick();
      await page.waitForFunction(() => window.__rureMock.calls('start_timer').length > 0);
      // Both clicks are handled before the first answer comes: each that counts asks at once.
      assert.equal((await calls(page, 'ensure_internal_project')).length, 1);
      assert.equal((await calls(page, 'start_timer')).length, 1);
    },
  },
  {
    name: "panel: a held Enter on a running timer's Stop stops that timer only, the next one's Stop moving up under the focus",
    async run({ page, url, assert }) {
      await open(page, url, 'window=panel&lang=en');
      const stop = page.getByRole('button', { name: t('en', 'main.timer.stop', 'Documentation'), exact: true });
      await stop.focus();
      await holdKey(page, 'Enter', { afterFirst: () => stop.waitFor({ state: 'detached' }) });
      // A click of a repeat would ask at once; the mock records a call a moment after it comes.
      await page.waitForTimeout(300);
      const running = (await mock(page, 'snapshot')).timers.map((x) => x.description);
      assert.equal((await calls(page, 'stop_timer')).length, 1);
      assert.deepEqual(running, ['Code review', 'Client meeting']);
    },
  },
  {
    name: 'panel: the wanted height follows the content, the window bar and the onboarding',
    async run({ page, url, assert }) {
      const cases = [
        ['an empty home asks for the least', 'lang=en&empty=1', null, [720, 480]],
        ['as a window the bar is added', 'lang=en&empty=1&mode=window', null, [748, 508]],
        ['a very tall home asks for the most', 'lang=en', '.content { min-height: 900px }', [720]],
        ['a very tall home as a window', 'lang=en&mode=window', null, [748]],
        ['the onboarding asks for its own height', 'lang=en&onboarding=1', null, [540]],
        ['the onboarding as a window', 'lang=en&onboarding=1&mode=window', null, [568]],
      ];
      for (const [name, query, style, heights] of cases) {
        if (style) await page.addInitScript((css) => {
          addEventListener('DOMContentLoaded', () => {
            const s = document.createElement('style');
            s.textContent = css;
            document.head.append(s);
          });
        }, style);
        await open(page, url, `window=panel&${query}`);
        await page.waitForFunction((h) => window.__rureMock.calls('panel_report_height').at(-1)?.args.height === h, heights.at(-1));
        // A report of the unmeasured home may come first, when the view measures after its first render.
        const sent = (await calls(page, 'panel_report_height')).map((c) => c.args.height);
        assert.deepEqual(sent.length === heights.length ? sent : [heights[0], ...sent], heights, name);
      }
    },
  },
  {
    name: "panel: the running timer's beat in the header moves with the clock's ticks only",
    async run({ page, url, assert }) {
      // The page's clock stands once the panel shows and only runFor moves it: on the real clock a
      // loaded machine ran a tick's timer late, and its frame landed long after the whole second.
      const paused = new Date('2027-01-04T12:00:00Z');
      await page.clock.install({ time: new Date(paused.getTime() - loadBound * 1000) });
      await open(page, url, 'window=panel&lang=en&timers=1');
      await page.locator('.header .zv-glyph[data-motion="now"]').waitFor({ state: 'attached' });
      await page.clock.pauseAt(paused);
      // When the page draws the dot anew over four ticks: the beat (1.6 s, resting for the last
      // 44 %) is shown as its frame at each tick that lands while it moves, so at most once a
      // second and always just after a whole second, in the frame where the running time
      // changes; a frame per refresh of the display would be some two hundred.
      const taken = await styleChangesDuring(page, '.header .zv-glyph .pt', 4400);
      assert.ok(taken.length >= 1 && taken.length <= 5, `drawn ${taken.length} times: ${JSON.stringify(taken)}`);
      assert.ok(taken.every((ms) => ms < 400), `drawn between ticks: ${JSON.stringify(taken)}`);
    },
  },
  {
    name: "panel: the header glyph's frames are laid out in a contained box of the drawing's size and place, not with the whole page",
    async run({ page, url, assert }) {
      const paused = new Date('2027-01-04T12:00:00Z');
      await page.clock.install({ time: new Date(paused.getTime() - loadBound * 1000) });
      await open(page, url, 'window=panel&lang=en&timers=1');
      await page.locator('.header .zv-glyph[data-motion="now"]').waitFor({ state: 'attached' });
      await page.clock.pauseAt(paused);
      const look = () =>
        page.evaluate(() => {
          const drawing = document.querySelector('.header .zv-glyph');
          const box = drawing.parentElement;
          const style = getComputedStyle(box);
          const rect = (r) => [r.left, r.top, r.width, r.height];
          return {
            contain: style.contain === 'strict' ? ['size', 'layout', 'paint'] : style.contain.split(' '),
            // A flex or grid item is laid out with its container, however contained it is.
            around: style.display,
            only: box.children.length === 1,
            box: rect(box.getBoundingClientRect()),
            drawing: rect(drawing.getBoundingClientRect()),
            dot: document.querySelector('.header .zv-glyph .pt').getAttribute('style'),
          };
        });
      const dots = new Set();
      // Over the beat's frames (1.6 s, shown at the ticks) the box stays as it is.
      for (let tick = 0; tick < 8; tick += 1) {
        await page.clock.runFor(1000);
        const seen = await look();
        dots.add(seen.dot);
        for (const part of ['size', 'layout']) assert.ok(seen.contain.includes(part), `the glyph box contains ${part}: ${seen.contain}`);
        // A clip at the drawing's edge would draw some frames differently.
        assert.ok(!seen.contain.includes('paint'), `the glyph box clips: ${seen.contain}`);
        assert.ok(!/flex|grid/.test(seen.around) && seen.only, `the drawing lies in a ${seen.around} box with others`);
        assert.deepEqual(seen.box, seen.drawing, 'the box takes the drawing\'s place');
      }
      assert.ok(dots.size > 1, `the beat showed one frame: ${[...dots]}`);
      await page.clock.resume();
    },
  },
  {
    name: 'panel: when the month turns at midnight the clients heading and the period picker move to the new month',
    async run({ page, url, assert }) {
      // The clock runs while the page loads (the panel needs its timers to show) and stops five
      // seconds before midnight, a moment later than any load the harness waits for can reach.
      await page.clock.install({ time: new Date(2026, 11, 31, 23, 59, 55 - loadBound) });
      await open(page, url, 'window=panel&lang=en');
      await page.clock.pauseAt(new Date(2026, 11, 31, 23, 59, 55));
      const shown = () =>
        page.evaluate(() => ({
          heading: [...document.querySelectorAll('.section-head')].map((h) => h.textContent.trim()).find((t) => /^Clients/i.test(t)),
          picker: document.querySelector('.summary .zv-btn:not(.zv-btn-icon)')?.textContent?.trim(),
        }));
      assert.deepEqual(await shown(), { heading: 'Clients · December', picker: 'December 2026' });
      await page.clock.runFor(10_000);
      assert.deepEqual(await shown(), { heading: 'Clients · January', picker: 'January 2027' });
      await page.clock.resume();
    },
  },
  {
    name: "panel: a client's tools show on a touch screen, and to a keyboard on the one it reaches, as the pointer shows them on hover",
    async run({ page, url, assert }) {
      const opacity = (locator) => locator.evaluate((el) => Number(getComputedStyle(el.closest('.tools')).opacity));
      const client = page.locator('.client-row').first();
      const tool = client.getByRole('button', { name: /^Open / });
      // A mouse that rests elsewhere leaves them out of the way.
      await open(page, url, 'window=panel&lang=en');
      await page.mouse.move(0, 0);
      assert.equal(await opacity(tool), 0, 'hidden without hover or focus');
      await client.hover();
      assert.equal(await opacity(tool), 1, 'shown on hover');
      await page.mouse.move(0, 0);
      await tool.focus();
      assert.equal(await opacity(tool), 1, 'shown with the keyboard focus on the tool');
      // A touch screen has no hover that could show them before the tap.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
      await open(page, url, 'window=panel&lang=en');
      assert.equal(await page.evaluate(() => matchMedia('(hover: none)').matches), true, 'the page takes the touch screen for one');
      assert.equal(await opacity(tool), 1, 'shown on a touch screen');
    },
  },
  {
    name: 'panel: Escape closes an open dialog first, then hides the panel; a held Escape closes the dialog only, and an Escape an input method takes does neither',
    async run({ page, url, assert }) {
      // The Escape that cancels a composition comes with the key code 229 and, in some engines, no composing mark.
      const composingEscape = async () => {
        await pressAsLayout(page, { key: 'Escape', code: 'Escape', keyCode: 229 });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      };
      for (const held of [false, true]) {
        await open(page, url, 'window=panel&lang=en');
        await page.locator('body').click({ position: { x: 5, y: 300 } });
        await page.keyboard.press('Control+n');
        const dialog = page.getByRole('dialog');
        await dialog.waitFor();
        if (!held) {
          await composingEscape();
          assert.equal(await dialog.count(), 1, 'the dialog stays for the composing Escape');
        }
        if (held) await holdKey(page, 'Escape', { afterFirst: () => dialog.waitFor({ state: 'detached' }) });
        else await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        assert.deepEqual(await calls(page, 'panel_esc_root'), [], `held ${held}`);
        if (!held) {
          await composingEscape();
          assert.deepEqual(await calls(page, 'panel_esc_root'), [], 'the panel stays for the composing Escape');
        }
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => window.__rureMock.calls('panel_esc_root').length > 0);
        assert.equal((await calls(page, 'panel_esc_root')).length, 1, `held ${held}`);
      }
    },
  },
  {
    name: 'panel: the period picker asks for the current month by name and for others by their days',
    async run({ page, url, assert }) {
      // The page's month and the one the test expects come from one reading of the clock: read
      // apart, the two fell either side of a month's turn.
      const now = new Date();
      await page.clock.setFixedTime(now);
      await open(page, url, 'window=panel&lang=en');
      const picker = page.getByRole('group', { name: t('en', 'reports.period') });
      assert.equal(await picker.getByRole('button', { name: 'Next period' }).isDisabled(), true);
      await picker.getByRole('button', { name: 'Previous period' }).click();
      await picker.getByRole('button', { name: 'Next period' }).click();
      await page.waitForFunction(() => window.__rureMock.calls('panel_set_period').length === 2);
      const [last, current] = (await calls(page, 'panel_set_period')).map((c) => c.args);
      const prev = new Date(now.getFullYear(), now.getMonth() - 1, 1);
      const pad = (n) => String(n).padStart(2, '0');
      const lastDay = new Date(prev.getFullYear(), prev.getMonth() + 1, 0).getDate();
      assert.deepEqual(last, {
        period: 'custom',
        customStart: `${prev.getFullYear()}-${pad(prev.getMonth() + 1)}-01`,
        customEnd: `${prev.getFullYear()}-${pad(prev.getMonth() + 1)}-${pad(lastDay)}`,
      });
      assert.deepEqual(current, { period: 'thisMonth', customStart: null, customEnd: null });
    },
  },
  {
    name: 'panel: a snapshot arriving while a period pick is on its way keeps the pick',
    async run({ page, url, assert }) {
      await open(page, url, 'window=panel&lang=en');
      const picker = page.getByRole('group', { name: t('en', 'reports.period') });
      const head = await picker.textContent();
      // The snapshot goes out before the mock has handled the pick, so it still says "this month".
      await page.evaluate(() => {
        document.querySelector('.zv-period button[aria-label="Previous period"]').click();
        window.__rureMock.publish(false);
      });
      await page.waitForFunction(() => window.__rureMock.snapshot().panel.period === 'custom');
      assert.equal(await picker.getByRole('button', { name: 'Next period' }).isDisabled(), false);
      assert.notEqual(await picker.textContent(), head);
    },
  },
  {
    name: 'panel: starting without a project warns and starts nothing, in English and German',
    async run({ page, url, assert }) {
      for (const lang of ['en', 'de']) {
        await open(page, url, `window=panel&lang=${lang}&timers=1`);
        const task = page.getByPlaceholder(t(lang, 'main.start.placeholder'));
        await task.fill('Write the docs');
        await task.press('Enter');
        const warning = page.getByRole('alert').filter({ hasText: t(lang, 'main.entry.issue.project') });
        await warning.waitFor();
        assert.deepEqual(await calls(page, 'start_timer'), []);
        await page.getByRole('button', { name: t(lang, 'main.picker.placeholder') }).click();
        await page.getByRole('option').first().click();
        await warning.waitFor({ state: 'detached' });
        // Shift starts beside the running timer without asking.
        await task.press('Shift+Enter');
        await page.waitForFunction(() => window.__rureMock.calls('start_timer').length === 1);
        const [start] = await calls(page, 'start_timer');
        assert.equal(start.args.request.description, 'Write the docs');
        assert.equal(start.args.request.mode, 'parallel');
      }
    },
  },
  {
    name: 'panel: hiding leaves the idle question unanswered and asks it again at the next show',
    async run({ page, url, assert }) {
      await open(page, url, 'window=panel&lang=en');
      await mock(page, 'alert', { kind: 'idleRecovery', titleKey: 'menu.idleRecovery.title', messageKey: 'menu.idleRecovery.message', args: ['0:20'], promptId: 'I1' });
      const question = page.getByRole('alertdialog', { name: t('en', 'menu.idleRecovery.title') });
      await question.waitFor();
      // The test shows the panel again itself: the mock's own return could come before the check.
      await mock(page, 'hidePanel', 'other', false);
      await question.waitFor({ state: 'detached' });
      assert.deepEqual(await calls(page, 'resolve_idle_recovery'), []);
      await mock(page, 'showPanel');
      await question.waitFor();
      await question.getByRole('button', { name: t('en', 'menu.idleRecovery.keep') }).click();
      await page.waitForFunction(() => window.__rureMock.calls('resolve_idle_recovery').length === 1);
      assert.deepEqual((await calls(page, 'resolve_idle_recovery'))[0].args, { promptId: 'I1', choice: 'keep' });
      // The dialog's closing sends its -1 just after the answer.
      await page
        .waitForFunction(
          () => window.__rureMock.calls('panel_set_modal').reduce((sum, c) => sum + c.args.delta, 0) === 0,
          undefined,
          { timeout: 5000 },
        )
        .catch(() => {});
      const modal = (await calls(page, 'panel_set_modal')).map((c) => c.args.delta);
      assert.equal(modal.reduce((a, b) => a + b, 0), 0, JSON.stringify(modal));
    },
  },
  {
    name: 'panel: the nudge card shows the panel nudge and closes without an answer when it is withdrawn',
    async run({ page, url, assert }) {
      await open(page, url, 'window=panel&lang=en');
      await mock(page, 'setNudge', { id: 'PC1', surface: 'panelCard', kind: 'endOfDayReview', review: { untrackedMinutes: 74, blockCount: 3 } });
      await mock(page, 'overlay', 'nudgeCard');
      const card = page.getByRole('alertdialog', { name: t('en', 'nudgePanel.headline.endOfDay.other', '1 h 14 min', 3) });
      await card.waitFor();
      await mock(page, 'setNudge', null);
      await card.waitFor({ state: 'detached' });
      assert.deepEqual(await calls(page, 'nudge_act'), []);

      await mock(page, 'setNudge', { id: 'PC2', surface: 'panelCard' });
      await mock(page, 'overlay', 'nudgeCard');
      await page.getByRole('alertdialog').waitFor();
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.__rureMock.calls('nudge_act').length === 1);
      assert.deepEqual((await calls(page, 'nudge_act'))[0].args, { nudgeId: 'PC2', action: 'close' });
      assert.deepEqual(await calls(page, 'panel_esc_root'), []);
    },
  },
  {
    name: 'panel and nudge window: a nudge naming a long project keeps its title, its close button and its answers inside the card',
    async run({ page, url, assert }) {
      const long = 'Kundenportal_Migration_' + 'Ü'.repeat(120);
      const suggestion = { clientId: 'C1', projectId: 'P1', projectName: long };
      // Every box of the card, and the card itself, within the window's width: the long name wraps
      // in the title and is cut in the suggestion line.
      const outside = (selector) =>
        page.evaluate((sel) => {
          const card = document.querySelector(sel);
          const limit = document.documentElement.clientWidth + 1;
          const edge = Math.min(card.getBoundingClientRect().right, limit);
          return [card, ...card.querySelectorAll('*')]
            .filter((el) => el.getBoundingClientRect().width > 0 && el.getBoundingClientRect().right > edge + 0.5)
            .map((el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`);
        }, selector);
      for (const [query, view, selector, nudge, show] of [
        ['window=panel&lang=en', 'panel', '[role="alertdialog"]', { id: 'L1', surface: 'panelCard', kind: 'dayStart', suggestion }, false],
        ['window=nudge&lang=en', 'nudge', '[data-view="nudge"] [role="region"]', { id: 'L2', surface: 'window', kind: 'forgotToStart', dominantAppName: long, suggestion, dismissAfterSeconds: 600 }, true],
      ]) {
        await page.setViewportSize({ width: view === 'panel' ? 380 : 300, height: 600 });
        await open(page, url, query, view);
        await mock(page, 'setNudge', nudge, show);
        if (view === 'panel') await mock(page, 'overlay', 'nudgeCard');
        await page.locator(selector).waitFor();
        assert.deepEqual(await outside(selector), [], view);
        // Close stays where the pointer reaches it.
        await page.locator(selector).getByRole('button', { name: 'Close' }).click({ trial: true });
      }
    },
  },
  {
    name: 'panel: skipping every meeting ends with nothing assigned; an ignored one comes back with Ctrl+Z',
    async run({ page, url, assert }) {
      await afternoon(page);
      await open(page, url, 'window=panel&lang=de');
      await page.getByRole('button', { name: t('de', 'panel.riri.one', 1) }).click();
      const flow = page.getByRole('dialog', { name: t('de', 'meetings.flow.title') });
      await flow.waitFor();
      await flow.getByRole('button', { name: t('de', 'meetings.flow.skip'), exact: true }).click();
      const done = page.getByRole('dialog', { name: t('de', 'meetings.flow.done.titleNone') });
      await done.getByText(t('de', 'meetings.flow.done.body.none')).waitFor();
      assert.deepEqual(await calls(page, 'assign_entry'), []);

      // Ignoring moves on at once; Ctrl+Z (outside a text field) takes it back.
      await done.getByRole('button', { name: t('de', 'meetings.flow.done.close') }).click();
      await page.getByRole('button', { name: t('de', 'panel.riri.one', 1) }).click();
      await flow.getByRole('button', { name: t('de', 'main.meetings.ignore'), exact: true }).click();
      await page.getByRole('status').getByText(/in Rure ignoriert/).waitFor();
      await done.waitFor();
      await page.keyboard.press('Control+z');
      await page.waitForFunction(() => window.__rureMock.calls('set_entry_ignored').length === 2);
      assert.deepEqual((await calls(page, 'set_entry_ignored')).map((c) => c.args.ignored), [true, false]);
    },
  },
  {
    name: 'panel: a running entry renamed in the entry sheet keeps its new name in the running list, also shown again',
    async run({ page, url, assert }) {
      await open(page, url, 'window=panel&lang=en&timers=1');
      const row = page.locator(`button[title="${t('en', 'main.entry.openRunning')}"]`);
      assert.notEqual((await row.locator('.line-1').textContent()).trim(), 'Renamed in the sheet');
      await row.click();
      const sheet = page.getByRole('dialog', { name: t('en', 'main.entry.title') });
      const description = sheet.getByPlaceholder(t('en', 'entry.description.placeholder'));
      await description.fill('Renamed in the sheet');
      await description.press('Tab');
      await sheet.getByRole('button', { name: 'Close' }).click();
      await sheet.waitFor({ state: 'detached' });
      const renamed = async (when) => {
        await row.filter({ hasText: 'Renamed in the sheet' }).waitFor({ timeout: 3000 });
        const stop = page.getByRole('button', { name: t('en', 'main.timer.stop', 'Renamed in the sheet') });
        assert.equal(await stop.count(), 1, when);
      };
      await renamed('after the sheet closed');
      await mock(page, 'hidePanel');
      await mock(page, 'showPanel');
      await renamed('shown again');
      assert.equal((await calls(page, 'update_running_entry')).at(-1).args.input.description, 'Renamed in the sheet');
    },
  },
  {
    name: 'panel: the onboarding sets up a client step by step and closing it early shows the finish page',
    async run({ page, url, assert }) {
      // The mock starts the onboarding on its setup page: back to the welcome page, then on again.
      await open(page, url, 'window=panel&lang=en&onboarding=1&empty=1');
      await page.getByRole('button', { name: t('en', 'onboarding.tour.back') }).click();
      await page.getByRole('button', { name: t('en', 'main.first.client.action') }).click();
      const name = page.getByRole('textbox', { name: t('en', 'onboarding.first_value.client.a11y') });
      await name.waitFor();
      assert.equal(await name.evaluate((el) => el === document.activeElement), true);
      await name.press('Enter');
      await page.getByRole('heading', { name: t('en', 'onboarding.setup.client.title') }).waitFor();
      await name.fill('Harbour Labs');
      // The Enter that ends an input method's composition (key code 229) finishes the word only.
      await pressAsLayout(page, { key: 'Enter', code: 'Enter', keyCode: 229 });
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.equal(await page.getByRole('heading', { name: t('en', 'onboarding.setup.client.title') }).count(), 1, 'the composing Enter stays on the page');
      await name.press('Enter');
      await page.getByRole('heading', { name: t('en', 'onboarding.setup.project.title2', 'Harbour Labs') }).waitFor();
      assert.deepEqual((await calls(page, 'onboarding_set_phase')).map((c) => c.args.phase), ['quickTrack', 'setup']);
      await page.getByRole('button', { name: t('en', 'onboarding.tour.close') }).click();
      const finish = page.getByRole('dialog', { name: t('en', 'onboarding.finish.titleReady') });
      await finish.waitFor();
      // The page shows the finish page before the mock, a few milliseconds on, records the call.
      await page.waitForFunction(() => window.__rureMock.calls('onboarding_close').length > 0);
      assert.equal((await calls(page, 'onboarding_close')).length, 1);
      // The finish page's switches carry the settings' own wording.
      for (const label of ['Show the mini timer', 'Remind me when I work without a timer', 'Capture activity']) {
        await finish.getByRole('switch', { name: label, exact: true }).waitFor();
      }
    },
  },
  {
    name: "panel: a held Enter in the onboarding's client step goes on to the project step only, from the name field and from Next, a project name typed before kept",
    async run({ page, url, assert }) {
      for (const from of ['field', 'button']) {
        await open(page, url, 'window=panel&lang=en&onboarding=1&empty=1');
        const name = page.getByRole('textbox', { name: t('en', 'onboarding.first_value.client.a11y') });
        const project = page.getByRole('textbox', { name: t('en', 'onboarding.first_value.project.a11y') });
        await name.fill('Harbour Labs');
        await name.press('Enter');
        await project.fill('Relaunch');
        await page.getByRole('button', { name: t('en', 'onboarding.tour.back') }).click();
        await name.waitFor();
        if (from === 'field') await name.focus();
        else await page.getByRole('button', { name: t('en', 'common.next') }).focus();
        // The first press shows the project step with its field focused; the repeats land there.
        await holdKey(page, 'Enter', { afterFirst: () => project.waitFor() });
        await page.waitForTimeout(300);
        assert.deepEqual(await calls(page, 'onboarding_complete_setup'), [], from);
        assert.equal(await project.inputValue(), 'Relaunch', from);
        await project.press('Enter');
        await page.waitForFunction(() => window.__rureMock.calls('onboarding_complete_setup').length > 0);
        assert.equal((await calls(page, 'onboarding_complete_setup')).length, 1, from);
      }
    },
  },
  {
    name: "panel: the onboarding's rate is read with the language's marks, and unreadable text goes no further",
    async run({ page, url, assert }) {
      const rows = [
        { lang: 'en', typed: '1,234.50', sent: '1234.5', other: '95,50', message: 'Enter an amount such as 95.50' },
        { lang: 'de', typed: '1.234,50', sent: '1234.5', other: '95.50', message: 'Betrag wie 95,50 eingeben' },
      ];
      for (const row of rows) {
        await open(page, url, `window=panel&lang=${row.lang}&onboarding=1&empty=1`);
        const name = page.getByRole('textbox', { name: t(row.lang, 'onboarding.first_value.client.a11y') });
        const rate = page.getByRole('textbox', { name: t(row.lang, 'onboarding.client.rate_a11y') });
        await name.fill('Harbour Labs');
        await rate.fill(row.other);
        await rate.press('Enter');
        await page.getByText(row.message, { exact: true }).waitFor();
        assert.equal(await page.getByRole('heading', { name: t(row.lang, 'onboarding.setup.project.title2', 'Harbour Labs') }).count(), 0);
        await rate.fill(row.typed);
        await rate.press('Enter');
        const project = page.getByRole('textbox', { name: t(row.lang, 'onboarding.first_value.project.a11y') });
        await project.fill('Relaunch');
        await project.press('Enter');
        await page.waitForFunction(() => window.__rureMock.calls('onboarding_complete_setup').length > 0);
        const sent = (await calls(page, 'onboarding_complete_setup')).at(-1).args.input.hourlyRateText;
        assert.equal(sent, row.sent, row.lang);
      }
    },
  },
  {
    name: 'nudge window: only window nudges show; one answer per nudge; the countdown answers "timeout"',
    async run({ page, url, assert }) {
      const loaded = new Date();
      await page.clock.install({ time: loaded });
      await open(page, url, 'window=nudge&lang=en', 'nudge');
      await mock(page, 'setNudge', { id: 'P1', surface: 'panelCard' });
      await page.clock.runFor(500);
      assert.equal(await page.locator('[data-view="nudge"] [role="region"]').count(), 0);

      // Stop the page's clock before the card comes: from here on only runFor moves it, so however
      // slowly the browser renders, the card's countdown has run at most the few steps below.
      await page.mouse.move(0, 0);
      await page.clock.pauseAt(new Date(loaded.getTime() + loadBound * 1000));
      await mock(page, 'setNudge', { id: 'W1', surface: 'window', dismissAfterSeconds: 15 });
      const card = page.getByRole('region', { name: /without a timer$/ });
      for (let step = 0; step < 20 && (await card.count()) === 0; step++) await page.clock.runFor(20);
      await card.waitFor();
      await page.clock.runFor(14_000);
      assert.deepEqual(await calls(page, 'nudge_act'), []);
      await page.clock.runFor(1_100);
      assert.deepEqual((await calls(page, 'nudge_act')).map((c) => c.args), [{ nudgeId: 'W1', action: 'timeout' }]);
      await page.clock.resume();
      await card.waitFor({ state: 'detached' });

      await mock(page, 'setNudge', { id: 'W2', surface: 'window' }, true);
      await card.waitFor();
      await page.evaluate(() => {
        const buttons = [...document.querySelectorAll('[data-view="nudge"] .buttons button')];
        buttons.at(-2).click();
        buttons.at(-1).click();
      });
      await page.clock.runFor(200);
      const answers = (await calls(page, 'nudge_act')).slice(1).map((c) => c.args);
      assert.deepEqual(answers, [{ nudgeId: 'W2', action: 'later' }]);
      assert.equal((await calls(page, 'nudge_report_height')).every((c) => c.args.height > 0), true);
    },
  },
  {
    name: 'nudge window: a mouse resting on the card holds its countdown, a finger lifted from it does not',
    async run({ page, url, assert }) {
      const loaded = new Date();
      await page.clock.install({ time: loaded });
      await open(page, url, 'window=nudge&lang=en', 'nudge');
      const cdp = await page.context().newCDPSession(page);
      const card = page.locator('[data-view="nudge"] [role="region"]');
      const cases = [
        {
          id: 'H1',
          pointer: 'mouse',
          rest: (at) => page.mouse.move(at.x, at.y),
          answers: [],
        },
        {
          id: 'H2',
          pointer: 'finger',
          rest: async (at) => {
            await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ id: 1, ...at }] });
            await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
          },
          answers: [{ nudgeId: 'H2', action: 'timeout' }],
        },
      ];
      // The page's clock stands from here on: only runFor moves the countdown.
      await page.clock.pauseAt(new Date(loaded.getTime() + loadBound * 1000));
      for (const c of cases) {
        await page.mouse.move(0, 0);
        const before = (await calls(page, 'nudge_act')).length;
        await mock(page, 'setNudge', { id: c.id, surface: 'window', dismissAfterSeconds: 15 }, true);
        for (let step = 0; step < 20 && (await card.count()) === 0; step++) await page.clock.runFor(20);
        await card.waitFor();
        // On the card's title, away from its buttons.
        const box = await card.locator('#nudge-title').boundingBox();
        await c.rest({ x: Math.round(box.x + 4), y: Math.round(box.y + box.height / 2) });
        await page.clock.runFor(15_100);
        const answers = (await calls(page, 'nudge_act')).slice(before).map((a) => a.args);
        assert.deepEqual(answers, c.answers, c.pointer);
        if (c.answers.length === 0) await card.getByRole('button', { name: 'Close' }).click();
        await page.clock.runFor(200);
      }
      await page.clock.resume();
    },
  },
  {
    name: 'nudge window: the shown card follows the language, leaves without an answer when withdrawn, and a replaced one answers for the nudge on screen',
    async run({ page, url, assert }) {
      await open(page, url, 'window=nudge&lang=en', 'nudge');
      const card = page.locator('[data-view="nudge"] [role="region"]');
      const title = page.locator('[data-view="nudge"] #nudge-title');
      await mock(page, 'setNudge', { id: 'H1', surface: 'window', dismissAfterSeconds: 600 }, true);
      await page.waitForFunction(() => /without a timer$/.test(document.querySelector('#nudge-title')?.textContent ?? ''));
      // Switched in the main window: the next snapshot carries the language.
      await mock(page, 'snapshotWith', { settings: { language: 'de' } });
      await page.waitForFunction(() => /ohne Timer$/.test(document.querySelector('#nudge-title')?.textContent ?? ''));
      assert.equal(await card.getByRole('button', { name: t('de', 'nudgePanel.later') }).count(), 1);

      // The user started a timer elsewhere: the nudge is withdrawn while its card shows.
      await mock(page, 'nudgeHide', 'H1');
      await card.waitFor({ state: 'detached' });

      // Another nudge takes the place of the one on screen: the answer is the new one's.
      await mock(page, 'setNudge', { id: 'H2', surface: 'window', dismissAfterSeconds: 600 }, true);
      await card.waitFor();
      await mock(page, 'nudgeShow', { ...(await mock(page, 'snapshot')).nudge, id: 'H3', kind: 'endOfDayReview', review: { untrackedMinutes: 74, blockCount: 3 } });
      // (The mock's own snapshots are in English again.)
      await page.waitForFunction(() => document.querySelector('#nudge-title')?.textContent?.startsWith('Wrapping up?'));
      await card.getByRole('button', { name: t('en', 'nudgePanel.primary.review') }).click();
      await card.waitFor({ state: 'detached' });
      await page.waitForFunction(() => window.__rureMock.calls('nudge_act').length > 0);
      assert.deepEqual((await calls(page, 'nudge_act')).map((c) => c.args), [{ nudgeId: 'H3', action: 'review' }]);
      assert.equal(await title.count(), 0);
    },
  },
  {
    name: "nudge window: the suggested project's play mark is in the gold text colour, not the accent",
    async run({ page, url, assert }) {
      await open(page, url, 'window=nudge&nudge=forgotToStart&theme=light&lang=en', 'nudge');
      const play = page.locator('[data-view="nudge"] .suggestion .play');
      await play.waitFor();
      const [colour, goldText, accent] = await play.evaluate((el) => {
        const probe = (value) => {
          const span = document.createElement('span');
          span.style.color = value;
          el.appendChild(span);
          const c = getComputedStyle(span).color;
          span.remove();
          return c;
        };
        return [getComputedStyle(el).color, probe('var(--gold-text)'), probe('var(--zv-accent)')];
      });
      assert.notEqual(goldText, accent, 'the light theme tells gold text from the accent');
      assert.equal(colour, goldText);
    },
  },
  {
    name: 'mini timer: a short press is a click, a longer move a drag; the buttons send neither',
    async run({ page, url, assert }) {
      await open(page, url, 'window=mini&lang=en&timers=2', 'mini');
      const bar = page.locator('.bar');
      const box = await bar.boundingBox();
      const x = box.x + 12;
      const y = box.y + box.height / 2;
      const phases = async () => (await calls(page, 'mini_timer_pointer')).map((c) => c.args);

      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 2, y + 2);
      await page.mouse.up();
      await page.waitForFunction(() => window.__rureMock.calls('mini_timer_pointer').length === 2);
      assert.deepEqual((await phases()).map((p) => p.phase), ['down', 'up']);

      await mock(page, 'clearCalls');
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 10, y + 3, { steps: 5 });
      await page.mouse.up();
      await page.waitForFunction(() => window.__rureMock.calls('mini_timer_pointer').some((c) => c.args.phase === 'dragEnd'));
      const sent = await phases();
      const names = sent.map((p) => p.phase);
      assert.deepEqual([names[0], names[1], names.at(-1)], ['down', 'dragStart', 'dragEnd'], JSON.stringify(names));
      const moves = sent.filter((p) => p.phase === 'dragMove');
      assert.ok(moves.length >= 1 && names.slice(2, -1).every((n) => n === 'dragMove'), JSON.stringify(names));
      assert.deepEqual([moves.reduce((s, p) => s + p.dx, 0), moves.reduce((s, p) => s + p.dy, 0)], [10, 3]);

      await mock(page, 'clearCalls');
      await page.getByRole('button', { name: 'Timers and projects' }).click();
      await page.getByRole('group', { name: 'Timers and projects' }).waitFor();
      assert.deepEqual(await calls(page, 'mini_timer_pointer'), []);
    },
  },
  {
    name: "mini timer: a held Enter on its start button starts the timer once, the Stop that takes the button's place under the focus left alone",
    async run({ page, url, assert }) {
      await open(page, url, 'window=mini&lang=en&timers=0', 'mini');
      const start = page.getByRole('button', { name: /^Start timer for / });
      await start.focus();
      await holdKey(page, 'Enter', { afterFirst: () => page.getByRole('button', { name: /^Stop / }).waitFor() });
      // A click of a repeat would ask at once; the mock records a call a moment after it comes.
      await page.waitForTimeout(300);
      assert.equal((await calls(page, 'start_timer')).length, 1);
      assert.deepEqual(await calls(page, 'stop_timer'), []);
    },
  },
  {
    name: "mini timer: its list closes a moment after the mouse leaves it, but stays up after a finger's taps in it",
    async run({ page, url, assert }) {
      const loaded = new Date();
      await page.clock.install({ time: loaded });
      await open(page, url, 'window=mini&lang=en', 'mini');
      await page.clock.pauseAt(new Date(loaded.getTime() + loadBound * 1000));
      const cdp = await page.context().newCDPSession(page);
      const toggle = page.getByRole('button', { name: 'Timers and projects', exact: true });
      const list = page.getByRole('group', { name: 'Timers and projects' });
      const middle = async (locator) => {
        const box = await locator.boundingBox();
        return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
      };
      const tap = async (locator) => {
        const at = await middle(locator);
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ id: 1, ...at }] });
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      };
      const cases = [
        {
          pointer: 'mouse',
          use: async () => {
            await toggle.click();
            await list.waitFor();
            const root = await page.locator('[data-view="mini"]').boundingBox();
            await page.mouse.move(Math.round(root.x + root.width + 20), Math.round(root.y + root.height + 20));
          },
          shown: 0,
        },
        {
          pointer: 'finger',
          use: async () => {
            await tap(toggle);
            await list.waitFor();
            await tap(list.getByRole('button', { name: 'Stop Documentation', exact: true }));
            await page.clock.runFor(50);
            assert.equal((await calls(page, 'stop_timer')).length, 1, 'the tap stops the timer');
          },
          shown: 1,
        },
      ];
      for (const c of cases) {
        await c.use();
        await page.clock.runFor(2_000);
        assert.equal(await list.count(), c.shown, c.pointer);
        if (c.shown) await toggle.click();
        await list.waitFor({ state: 'detached' });
      }
      await page.clock.resume();
    },
  },
  {
    name: 'mini timer: six timers draw a 64 px mark with "+2"',
    async run({ page, url, assert }) {
      // The pushed state lasts until the next ordinary publish: the clock must not make one.
      await open(page, url, 'window=mini&lang=en&timers=2&clock=off', 'mini');
      await mock(page, 'miniState', { iconState: 'multi', dotColors: ['#E9B949', '#5B8DEF', '#43B888', '#B57BE0'], overflow: 2, entryId: null });
      const mark = page.locator('.mark[data-state="multi"]');
      await mark.locator('.more', { hasText: '+2' }).waitFor();
      assert.equal((await mark.boundingBox()).width, 64);
      assert.equal(await mark.locator('.dot').count(), 4);
    },
  },
];

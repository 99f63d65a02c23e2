// Motion in the windows against the development mock: what moves with motion allowed, and that
// nothing is left moving or waiting when the system asks for reduced motion, also when the system
// changes its preference while a window is shown.

/** The animations still running inside the elements `selector` finds, two frames after now; the
 * hundredth of a millisecond that reduced motion leaves a transition is no motion. */
async function moving(page, selector) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.evaluate(
    (s) =>
      [...document.querySelectorAll(s)]
        .flatMap((e) => e.getAnimations({ subtree: true }))
        .filter((a) => a.playState === 'running' && !(a.effect?.getComputedTiming().duration <= 0.01))
        .map((a) => ({ name: a.animationName ?? a.transitionProperty ?? 'script', duration: a.effect?.getComputedTiming().duration })),
    selector,
  );
}

const kit = (url) => `${url}tests/browser/kit.html`;
const easeZv = 'cubic-bezier(0.2, 0.8, 0.2, 1)';

/** How the style sheet animates the first element `selector` finds: the animation's name, duration,
 * easing and count, the start its keyframes name, and what the element shows now. */
function entrance(page, selector) {
  return page.evaluate((s) => {
    const el = document.querySelector(s);
    const style = getComputedStyle(el);
    const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]);
    const frames = rules.find((r) => r instanceof CSSKeyframesRule && r.name === style.animationName);
    const from = frames ? [...frames.cssRules].find((k) => k.keyText === '0%' || k.keyText === 'from') : null;
    return {
      name: style.animationName,
      duration: style.animationDuration,
      easing: style.animationTimingFunction,
      count: style.animationIterationCount,
      from: from ? { opacity: from.style.opacity, transform: from.style.transform } : null,
      now: { opacity: style.opacity, transform: style.transform },
    };
  }, selector);
}

/** The kit's entrances: what opens each, where it shows, and the animation the style sheet gives it. */
const entrances = [
  { layer: 'popover', open: (page) => page.click('#open-pop'), selector: '.zv-popover', name: 'zv-pop', duration: '0.16s', from: { opacity: '0', transform: 'translateY(-4px) scale(0.96)' } },
  { layer: 'menu', open: (page) => page.getByRole('button', { name: 'Top menu' }).click(), selector: '.zv-popover', name: 'zv-pop', duration: '0.16s', from: { opacity: '0', transform: 'translateY(-4px) scale(0.96)' } },
  { layer: 'sheet', open: (page) => page.click('#open-dialog'), selector: '.zv-sheet', name: 'zv-sheet', duration: '0.2s', from: { opacity: '0', transform: 'translateY(8px) scale(0.99)' } },
  { layer: 'backdrop', open: (page) => page.click('#open-dialog'), selector: '.zv-backdrop', name: 'zv-fade', duration: '0.16s', from: { opacity: '0', transform: '' } },
  { layer: 'toast', open: (page) => page.evaluate(() => window.__kit.showToast('Entry deleted')), selector: '.zv-toast', name: 'zv-toast', duration: '0.2s', from: { opacity: '0', transform: 'translateY(12px)' } },
  { layer: 'tick', open: (page) => page.getByText('Billable', { exact: true }).click(), selector: '.zv-check .zv-anim-tick', name: 'zv-tick', duration: '0.16s', from: { opacity: '0', transform: 'scale(0.6)' } },
  { layer: 'disclosure', open: (page) => page.getByRole('button', { name: 'Advanced' }).click(), selector: '#disclosure .zv-anim-reveal', name: 'zv-reveal', duration: '0.18s', from: { opacity: '0', transform: '' } },
];
const atRest = { opacity: '1', transform: 'none' };
/** The horizontal middle of the first element `selector` finds, as drawn. */
const box = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { middle: r.left + r.width / 2 };
  }, selector);

/** Records what the page animates from scripts: keyframes and duration of each `animate` call. */
function recordScriptedAnimations(page) {
  return page.addInitScript(() => {
    window.__animated = [];
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (keyframes, options) {
      window.__animated.push({
        target: this.className,
        keyframes: keyframes.map((k) => ({ opacity: String(k.opacity), transform: k.transform })),
        duration: typeof options === 'number' ? options : options?.duration,
      });
      return animate.call(this, keyframes, options);
    };
  });
}

export const tests = [
  {
    name: "motion: with motion allowed each layer enters with the kit's animation, duration, easing and start, once, and ends at rest",
    async run({ page, url, assert }) {
      for (const row of entrances) {
        await page.goto(kit(url));
        // Held at their start, so that the start can be seen whatever the machine's pace.
        const hold = await page.addStyleTag({ content: '*, ::before, ::after { animation-play-state: paused !important; }' });
        await row.open(page);
        // A disclosure's body starts with no height, which is not taken for visible.
        await page.locator(row.selector).first().waitFor({ state: 'attached' });
        await page.waitForFunction((s) => getComputedStyle(document.querySelector(s)).visibility === 'visible', row.selector);
        const { now: start, ...animation } = await entrance(page, row.selector);
        const startBox = await box(page, row.selector);
        assert.deepEqual(animation, { name: row.name, duration: row.duration, easing: easeZv, count: '1', from: row.from }, row.layer);
        assert.equal(start.opacity, '0', `${row.layer} starts unseen`);
        await hold.evaluate((tag) => tag.remove());
        await page.waitForFunction((s) => document.querySelector(s).getAnimations().length === 0, row.selector);
        // Rising, dropping and growing about its middle: nothing slides sideways on its way in.
        const restBox = await box(page, row.selector);
        assert.ok(Math.abs(startBox.middle - restBox.middle) < 0.5, `${row.layer} enters from ${startBox.middle}, rests at ${restBox.middle}`);
        assert.deepEqual((await entrance(page, row.selector)).now, atRest, `${row.layer} at rest`);
      }
    },
  },
  {
    name: "motion: a disclosure's body grows from no height with its content cut at its edges, and at rest shows it whole and uncut",
    async run({ page, url, assert }) {
      await page.goto(kit(url));
      const hold = await page.addStyleTag({ content: '*, ::before, ::after { animation-play-state: paused !important; }' });
      await page.getByRole('button', { name: 'Advanced' }).click();
      const body = page.locator('#disclosure .zv-anim-reveal');
      await body.waitFor({ state: 'attached' });
      const seen = () =>
        body.evaluate((el) => ({
          height: Math.round(el.getBoundingClientRect().height),
          content: Math.round(el.firstElementChild.scrollHeight),
          clip: getComputedStyle(el).clipPath,
        }));
      const start = await seen();
      assert.deepEqual([start.height, start.clip], [0, 'inset(0px -8px)'], `at its start (${JSON.stringify(start)})`);
      await hold.evaluate((tag) => tag.remove());
      await page.waitForFunction((el) => el.getAnimations().length === 0, await body.elementHandle());
      const rest = await seen();
      assert.ok(rest.height > 0 && rest.height === rest.content, `at rest as high as its content (${JSON.stringify(rest)})`);
      assert.equal(rest.clip, 'none', 'at rest nothing cut');
    },
  },
  {
    name: 'motion: under reduced motion, asked before the window opens or while it is shown, every layer appears at rest at once',
    async run({ page, url, assert }) {
      for (const when of ['before', 'while shown']) {
        for (const row of entrances) {
          if (when === 'before') await page.emulateMedia({ reducedMotion: 'reduce' });
          else await page.emulateMedia({ reducedMotion: 'no-preference' });
          await page.goto(kit(url));
          if (when === 'while shown') await page.emulateMedia({ reducedMotion: 'reduce' });
          await row.open(page);
          await page.locator(row.selector).first().waitFor();
          const label = `${row.layer}, asked ${when}`;
          assert.deepEqual(await moving(page, row.selector), [], label);
          await page.waitForFunction((s) => document.querySelector(s).getAnimations().length === 0, row.selector);
          const seen = await entrance(page, row.selector);
          assert.deepEqual([seen.duration, seen.count, seen.now], ['1e-05s', '1', atRest], label);
        }
      }
    },
  },
  {
    name: 'motion: a tooltip fades in over 120 ms and out over 90 ms from 2 px down, without motion under reduced motion, and leaves no layer behind',
    async run({ page, url, assert }) {
      await recordScriptedAnimations(page);
      const start = { opacity: '0', transform: 'translateY(2px) scale(0.96)' };
      const rest = { opacity: '1', transform: 'none' };
      for (const row of [
        { motion: 'no-preference', show: 120, hide: 90 },
        { motion: 'reduce', show: 0, hide: 0 },
      ]) {
        await page.emulateMedia({ reducedMotion: row.motion });
        await page.goto(kit(url));
        const tipId = await page.locator('#tipped').getAttribute('aria-describedby');
        const tip = page.locator(`[id="${tipId}"]`);
        await page.hover('#tipped');
        await page.waitForFunction((id) => getComputedStyle(document.getElementById(id)).opacity === '1', tipId);
        await page.mouse.move(0, 0);
        await tip.waitFor({ state: 'hidden' });
        const animated = await page.evaluate(() => window.__animated.filter((a) => a.target === 'zv-tooltip'));
        assert.deepEqual(
          animated,
          [
            { target: 'zv-tooltip', keyframes: [start, rest], duration: row.show },
            { target: 'zv-tooltip', keyframes: [rest, start], duration: row.hide },
          ],
          row.motion,
        );
        assert.equal(await tip.evaluate((t) => getComputedStyle(t).display), 'none', `${row.motion}: the hidden tooltip is out of the layout`);
      }
    },
  },
  {
    name: "motion: a segmented control's highlight stands under the chosen segment when its page opens and slides only to a new choice",
    async run({ page, url, assert }) {
      await page.addInitScript(() => {
        window.__slides = [];
        // The slide's timing is read as it begins: a loaded machine may have ended a 150 ms slide
        // before the test gets to look at it.
        window.__slideTimings = [];
        document.addEventListener(
          'transitionrun',
          (e) => {
            if (!e.target.matches('.zv-seg .hl')) return;
            window.__slides.push(e.propertyName);
            window.__slideTimings = e.target.getAnimations().map((a) => [a.transitionProperty, a.effect.getComputedTiming().duration]);
          },
          true,
        );
      });
      await page.goto(`${url}?window=main&lang=en`);
      await page.locator('[data-view="main"]').waitFor();
      await page.evaluate(() => document.fonts.ready);
      await page.getByRole('link', { name: 'Reports' }).first().click();
      // The report's answer widens the tabs before the last one (the open amounts), which moves
      // the last one from under a click still between its press and its release.
      await page.locator('#report-panel:not(:has(.skeleton))').waitFor({ state: 'attached' });
      const tabs = page.locator('.zv-seg[role="tablist"]');
      const under = () =>
        tabs.evaluate((g) => {
          const seg = g.querySelector('[aria-selected="true"]').getBoundingClientRect();
          const hl = g.querySelector('.hl').getBoundingClientRect();
          // Measured in whole pixels.
          return Math.abs(seg.left - hl.left) <= 1 && Math.abs(seg.width - hl.width) <= 1;
        });
      await page.waitForFunction(() => document.querySelector('.zv-seg[role="tablist"] .hl')?.getBoundingClientRect().width > 0);
      // Two frames on, anything that was to slide has begun.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      assert.deepEqual(await page.evaluate(() => window.__slides), [], 'nothing slides as the page opens');
            assert.equal(await under(), true, 'under the chosen tab');
      await tabs.getByRole('tab').last().click();
      await page.waitForFunction(() => window.__slides.length > 0);
      const slide = await page.evaluate(() => window.__slideTimings);
      assert.deepEqual(slide.find(([p]) => p === 'transform'), ['transform', 150], JSON.stringify(slide));
      await page.waitForFunction(() => document.querySelector('.zv-seg[role="tablist"] .hl').getAnimations().length === 0);
      assert.equal(await under(), true, 'under the new tab');
    },
  },
  {
    name: 'motion: the collapsed sidebar opened over the page by the pointer folds back over it, and the page stays where it is',
    async run({ page, url, assert }) {
      await page.goto(`${url}?window=main&lang=en`);
      await page.locator('[data-view="main"]').waitFor();
      await page.locator('.zv-sidebar .toggle').click();
      await page.waitForFunction(() => document.querySelector('.zv-sidebar').getAnimations().length === 0);
      const pageLeft = () => page.evaluate(() => document.querySelector('main').getBoundingClientRect().left);
      const folded = await pageLeft();
      // Away from the sidebar and back over it: after its pause the sidebar opens over the page.
      await page.mouse.move(600, 300);
      await page.mouse.move(30, 300);
      await page.locator('.zv-sidebar:not(.collapsed)').waitFor();
      await page.waitForFunction(() => document.querySelector('.zv-sidebar').getAnimations().length === 0);
      assert.equal(await pageLeft(), folded, 'opened over the page');
      await page.mouse.move(600, 300);
      // Where the page stands at every frame until the sidebar has folded.
      const lefts = await page.evaluate(async () => {
        const nav = document.querySelector('.zv-sidebar');
        const seen = [];
        do {
          seen.push(document.querySelector('main').getBoundingClientRect().left);
          await new Promise((frame) => requestAnimationFrame(frame));
        } while (nav.getAnimations().length > 0);
        await new Promise((frame) => requestAnimationFrame(frame));
        seen.push(document.querySelector('main').getBoundingClientRect().left);
        return seen;
      });
      assert.deepEqual([...new Set(lefts)], [folded], `the page stood at ${lefts.join(', ')}`);
      assert.equal(await page.locator('.zv-sidebar-keep').count(), 0, 'folded, the sidebar is back in the row');
      assert.equal(await page.locator('.zv-sidebar.overlay').count(), 0);
    },
  },
  {
    name: 'motion: the folded sidebar unfolded by a click on its toggle as the pointer arrives stays in the row, not over the page',
    async run({ page, url, assert }) {
      await page.goto(`${url}?window=main&lang=en`);
      await page.locator('[data-view="main"]').waitFor();
      const toggle = page.locator('.zv-sidebar .toggle');
      await toggle.click();
      await page.waitForFunction(() => document.querySelector('.zv-sidebar').getAnimations().length === 0);
      await page.mouse.move(600, 300);
      // Straight onto the toggle and clicked, before the resting pointer's pause has passed.
      await toggle.click();
      await page.locator('.zv-sidebar:not(.collapsed)').waitFor();
      // Past that pause: the pointer rests on the unfolded sidebar.
      await page.waitForTimeout(400);
      await page.waitForFunction(() => document.querySelector('.zv-sidebar').getAnimations().length === 0);
      assert.equal(await page.locator('.zv-sidebar.overlay, .zv-sidebar-keep').count(), 0, 'unfolded in the row');
      const [side, main] = await page.evaluate(() => [document.querySelector('.zv-sidebar').getBoundingClientRect().right, document.querySelector('main').getBoundingClientRect().left]);
      assert.ok(main >= side, `the page at ${main} beside the sidebar ending at ${side}`);
    },
  },
  {
    name: "motion: the nudge card's bar runs down with motion allowed and stands full under reduced motion, also asked while it runs, and the card still times out",
    async run({ page, url, assert }) {
      const mock = (fn, ...args) => page.evaluate(([f, a]) => window.__rureMock[f](...a), [fn, args]);
      const bar = () => page.evaluate(() => document.querySelector('[data-view="nudge"] .countdown').style.transform);
      for (const row of [
        { before: 'no-preference', halfway: 'scaleX(0.5)', after: 'no-preference', late: 'scaleX(0.2)' },
        { before: 'no-preference', halfway: 'scaleX(0.5)', after: 'reduce', late: 'scaleX(1)' },
        { before: 'reduce', halfway: 'scaleX(1)', after: 'reduce', late: 'scaleX(1)' },
      ]) {
        const loaded = new Date();
        await page.clock.install({ time: loaded });
        await page.emulateMedia({ reducedMotion: row.before });
        await page.goto(`${url}?window=nudge&lang=en`);
        await page.locator('[data-view="nudge"]').waitFor({ state: 'attached' });
        await page.waitForFunction(() => Boolean(window.__rureMock));
        await page.mouse.move(0, 0);
        // Only runFor moves the page's clock from here on, however slowly the browser renders.
        await page.clock.pauseAt(new Date(loaded.getTime() + 120_000));
        await mock('setNudge', { id: 'W1', surface: 'window', dismissAfterSeconds: 10 });
        const card = page.getByRole('region', { name: /without a timer$/ });
        for (let step = 0; step < 20 && (await card.count()) === 0; step++) await page.clock.runFor(20);
        await card.waitFor();
        const shownAt = await page.evaluate(() => Date.now());
        const runTo = async (ms) => page.clock.runFor(Math.max(0, shownAt + ms - (await page.evaluate(() => Date.now()))));
        await runTo(5_000);
        const halfway = await bar();
        if (row.after !== row.before) {
          // The system's change reaches the page as an event at its next frame: on after the card's own listener.
          await page.evaluate(() => {
            window.__motionChanged = false;
            matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', () => (window.__motionChanged = true), { once: true });
          });
          await page.emulateMedia({ reducedMotion: row.after });
          await page.waitForFunction(() => window.__motionChanged);
        }
        await runTo(8_000);
        const late = await bar();
        const answered = await page.evaluate(() => window.__rureMock.calls('nudge_act').length);
        await runTo(10_100);
        const label = `${row.before} then ${row.after}`;
        assert.deepEqual([halfway, late, answered], [row.halfway, row.late, 0], label);
        assert.deepEqual(await page.evaluate(() => window.__rureMock.calls('nudge_act').map((c) => c.args)), [{ nudgeId: 'W1', action: 'timeout' }], label);
        await page.clock.resume();
      }
    },
  },
  {
    name: "motion: the panel's projects slide in and out with motion allowed and appear and leave at once under reduced motion, also after a change of the preference",
    async run({ page, url, assert }) {
      // The page's clock held at one moment: the panel orders the clients by this month's time,
      // and a month's turn while the test ran put another client first, under the toggle.
      await page.clock.setFixedTime(new Date());
      await page.goto(`${url}?window=panel&lang=en`);
      const toggle = page.locator('.client .toggle').first();
      await toggle.waitFor();
      // The page's animations at a tenth of their speed: a loaded machine can take longer than the
      // 180 ms slide from the click to the look at what moves. The durations read stay the page's.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Animation.setPlaybackRate', { playbackRate: 0.1 });
      const projects = page.locator('.client .projects');
      // Each row: the preference the system reports, then what expanding and collapsing a client shows.
      for (const row of [
        { motion: 'no-preference', slides: true },
        { motion: 'reduce', slides: false },
        { motion: 'no-preference', slides: true },
      ]) {
        await page.emulateMedia({ reducedMotion: row.motion });
        await toggle.click();
        const opening = await moving(page, '.client .projects');
        await page.waitForFunction(() => document.querySelector('.client .projects')?.getAnimations().length === 0);
        await toggle.click();
        const closing = await moving(page, '.client .projects');
        const leftAfterClosing = await projects.count();
        await projects.waitFor({ state: 'detached' });
        if (row.slides) {
          assert.deepEqual(opening.map((a) => a.duration), [180], `${row.motion}: opening ${JSON.stringify(opening)}`);
          assert.deepEqual(closing.map((a) => a.duration), [180], `${row.motion}: closing ${JSON.stringify(closing)}`);
        } else {
          assert.deepEqual([opening, closing], [[], []], row.motion);
          assert.equal(leftAfterClosing, 0, 'a closed client keeps no project rows while nothing moves');
        }
      }
    },
  },
];

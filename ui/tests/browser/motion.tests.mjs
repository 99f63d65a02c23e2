// Motion in the windows against the development mock: what moves with motion allowed, and that
// nothing is left moving or waiting when the system asks for reduced motion, also when the system
// changes its preference while a window is shown.

/** The animations still running inside the elements `selector` finds, two frames after now. */
async function moving(page, selector) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.evaluate(
    (s) =>
      [...document.querySelectorAll(s)]
        .flatMap((e) => e.getAnimations({ subtree: true }))
        .filter((a) => a.playState === 'running')
        .map((a) => ({ name: a.animationName ?? a.transitionProperty ?? 'script', duration: a.effect?.getComputedTiming().duration })),
    selector,
  );
}

export const tests = [
  {
    name: "motion: the panel's projects slide in and out with motion allowed and appear and leave at once under reduced motion, also after a change of the preference",
    async run({ page, url, assert }) {
      await page.goto(`${url}?window=panel&lang=en`);
      const toggle = page.locator('.client .toggle').first();
      await toggle.waitFor();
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

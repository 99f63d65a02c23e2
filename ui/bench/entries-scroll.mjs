// Measures scrolling the entries page with 10,000 entries in Chromium against the development mock
// (demo build: minified like the shipped bundle, with the mock): frame times while the list scrolls at
// a steady pace, and the tasks over 50 ms meanwhile. Two raw baselines beside it: a static page of the
// same height (what the browser does for a scroll alone) and a plain-DOM list of the same rows that
// swaps rows in and out of view exactly like the page (what any virtual list of these rows costs on
// this machine). Not part of the tests.
//   node bench/entries-scroll.mjs [entries] [seconds] [pixels per frame, default 60: a fast wheel scroll]
import { launchBrowser, startServer } from '../tests/browser/harness.mjs';

const count = Number(process.argv[2] ?? 10_000);
const seconds = Number(process.argv[3] ?? 4);
const pace = Number(process.argv[4] ?? 60);

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${server.url}?window=main&lang=en&bulk=${count}${process.env.BENCH_QUERY ?? ""}`);
  await page.locator('[data-view="main"]').waitFor();
  const opened = Date.now();
  await page.keyboard.press('Control+2');
  await page.getByRole('grid', { name: 'Entries' }).waitFor({ timeout: 60_000 });
  await page.getByRole('row', { name: /Bulk entry/ }).first().waitFor({ timeout: 60_000 });
  const shown = Date.now() - opened;
  await page.waitForTimeout(1500);
  const measure = async (selector, seconds, pace) => {
    const scroller = document.querySelector(selector);
    const tasks = [];
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) tasks.push(e.duration);
    });
    observer.observe({ type: 'longtask', buffered: false });
    const frames = [];
    const step = pace;
    await new Promise((resolve) => {
      let last = performance.now();
      const end = last + seconds * 1000;
      const tick = (t) => {
        frames.push(t - last);
        last = t;
        scroller.scrollTop += step;
        if (t < end) requestAnimationFrame(tick);
        else resolve();
      };
      requestAnimationFrame(tick);
    });
    observer.disconnect();
    const sorted = frames.slice(1).sort((a, b) => a - b);
    return {
      frames: sorted.length,
      p50: sorted[Math.floor(sorted.length / 2)],
      p95: sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)],
      max: sorted.at(-1),
      longTasks: tasks.length,
      longestTask: tasks.length ? Math.max(...tasks) : 0,
      rows: document.querySelectorAll('[role="row"]').length,
    };
  };
  const result = await page.evaluate(`(${measure})('.entries-page .scroll', ${seconds}, ${pace})`);
  const height = await page.evaluate(() => document.querySelector('.entries-page .scroll').scrollHeight);
  const raw = await browser.context.newPage();
  await raw.setViewportSize({ width: 1280, height: 800 });
  await raw.setContent(
    `<div id="s" style="height:800px;overflow:auto;background:#fff"><div style="height:${height}px;position:relative">` +
      Array.from({ length: 40 }, (_, i) => `<div role="row" style="position:sticky;top:${i * 20}px;height:20px">row ${i}</div>`).join('') +
      '</div></div>',
  );
  const baseline = await raw.evaluate(`(${measure})('#s', ${seconds}, ${pace})`);
  // The same window of rows (37 px each, 8 more on either side, spacers above and below), built and
  // dropped with plain DOM calls on every scroll event.
  await raw.setContent(`<div id="v" style="height:800px;overflow:auto;background:#fff;font:13px sans-serif"></div>`);
  await raw.evaluate((total) => {
    const scroller = document.getElementById('v');
    const before = scroller.appendChild(document.createElement('div'));
    const body = scroller.appendChild(document.createElement('div'));
    const after = scroller.appendChild(document.createElement('div'));
    const shown = new Map();
    const row = (i) => {
      const el = document.createElement('div');
      el.setAttribute('role', 'row');
      el.style.cssText = 'display:grid;grid-template-columns:28px 104px 1fr 120px 132px 88px 52px;gap:12px;height:37px;padding:0 16px;align-items:center;border-top:1px solid #eee';
      for (const text of ['☐', '09:00 – 10:00', `Bulk entry ${i} · Client · Project`, 'Timer', 'Open', '€ 85.00', '1:00']) {
        const cell = el.appendChild(document.createElement('span'));
        cell.setAttribute('role', 'gridcell');
        cell.textContent = text;
      }
      return el;
    };
    const update = () => {
      const start = Math.max(0, Math.floor(scroller.scrollTop / 37) - 8);
      const end = Math.min(total, Math.ceil((scroller.scrollTop + 800) / 37) + 8);
      for (const [i, el] of shown) if (i < start || i >= end) (el.remove(), shown.delete(i));
      for (let i = start; i < end; i += 1) if (!shown.has(i)) shown.set(i, row(i));
      for (let i = start; i < end; i += 1) body.appendChild(shown.get(i));
      before.style.height = `${start * 37}px`;
      after.style.height = `${(total - end) * 37}px`;
    };
    scroller.addEventListener('scroll', update);
    update();
  }, Math.round(height / 37));
  const churn = await raw.evaluate(`(${measure})('#v', ${seconds}, ${pace})`);
  const f = (n) => n.toFixed(1);
  console.log(`Entries page, ${count} entries: list shown after ${shown} ms; ${result.rows} rows in the document`);
  console.log(`  scrolling ${seconds} s at ${pace} px per frame: ${result.frames} frames, p50 ${f(result.p50)} ms, p95 ${f(result.p95)} ms, max ${f(result.max)} ms`);
  console.log(`  tasks over 50 ms while scrolling: ${result.longTasks} (longest ${f(result.longestTask)} ms)`);
  console.log(`  raw baseline, static page: p50 ${f(baseline.p50)} ms, p95 ${f(baseline.p95)} ms; ratio of p95 ${f(result.p95 / baseline.p95)}`);
  console.log(`  raw baseline, plain-DOM list: p50 ${f(churn.p50)} ms, p95 ${f(churn.p95)} ms, tasks over 50 ms ${churn.longTasks}; ratio of p95 ${f(result.p95 / churn.p95)}`);
} finally {
  await browser.close();
  await server.close();
}

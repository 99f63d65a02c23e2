// Measures the main palette in Chromium against the development mock (demo build, minified): the time
// from a key press in the search field to the frame that shows the new results, with 10,000 entries
// and 2,000 projects. Beside it the raw baseline: the same key presses in a plain text field without
// any of the UI. Also counts the `list_entries` calls (one per data revision). Not part of the tests.
//   node bench/palette-keystroke.mjs [entries] [projects] [rounds]
import { launchBrowser, startServer } from '../tests/browser/harness.mjs';

const entries = Number(process.argv[2] ?? 10_000);
const projects = Number(process.argv[3] ?? 2_000);
const rounds = Number(process.argv[4] ?? 5);
const words = ['website', 'audit 12', 'bulk entry 99', 'migration', 'support retainer', 'workshop 3'];

// Installed in the page: times every key press to the frame after the next paint.
// Also times the key press to the first change of the result list in the document (script only).
const probe = `(() => {
  window.__keyTimes = [];
  window.__domTimes = [];
  let pending = null;
  new MutationObserver(() => {
    if (pending !== null) {
      window.__domTimes.push(performance.now() - pending);
      pending = null;
    }
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
  document.addEventListener('keydown', (e) => {
    if (e.key.length !== 1 && e.key !== 'Backspace') return;
    const t0 = performance.now();
    pending = t0;
    requestAnimationFrame(() => setTimeout(() => window.__keyTimes.push(performance.now() - t0), 0));
  }, true);
})()`;

async function typeAll(page, field) {
  for (let r = 0; r < rounds; r += 1) {
    for (const word of words) {
      await field.fill('');
      await page.waitForTimeout(60);
      for (const ch of word) {
        await page.keyboard.type(ch);
        await page.waitForTimeout(40);
      }
      await page.waitForTimeout(150);
    }
  }
  await page.waitForTimeout(200);
  return page.evaluate(() => window.__keyTimes.splice(0));
}

function stats(times) {
  const sorted = times.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * q) - 1)];
  return { n: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted.at(-1) };
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${server.url}?window=main&lang=en&bulk=${entries}&bulkProjects=${projects}`);
  await page.locator('[data-view="main"]').waitFor();
  await page.evaluate(probe);
  await page.keyboard.press('Control+k');
  const field = page.getByRole('combobox', { name: 'Search and commands' });
  await field.waitFor();
  // Wait until the entries have loaded: an entry of the bulk is found.
  await field.fill('bulk entry 9999');
  await page.getByRole('option', { name: /Bulk entry 9999/ }).first().waitFor({ timeout: 120_000 });
  await page.evaluate(() => window.__keyTimes.splice(0) && window.__domTimes.splice(0));
  const palette = stats(await typeAll(page, field));
  const inDocument = stats(await page.evaluate(() => window.__domTimes.splice(0)));
  // Close and open again at the same data revision: the entries are not read again.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+k');
  await field.fill('bulk');
  await page.waitForTimeout(500);
  const entryCalls = await page.evaluate(() => window.__rureMock.calls('list_entries').filter((c) => c.args.period === 'allTime').length);

  const raw = await browser.context.newPage();
  await raw.setContent('<input id="f" style="font-size:16px" />');
  await raw.evaluate(probe);
  const rawField = raw.locator('#f');
  await rawField.focus();
  const baseline = stats(await typeAll(raw, rawField));
  const f = (n) => n.toFixed(1);
  console.log(`Palette, ${entries} entries and ${projects} more projects: ${palette.n} key presses`);
  console.log(`  key press to results shown: p50 ${f(palette.p50)} ms, p95 ${f(palette.p95)} ms, max ${f(palette.max)} ms`);
  console.log(`  key press to results in the document: p50 ${f(inDocument.p50)} ms, p95 ${f(inDocument.p95)} ms, max ${f(inDocument.max)} ms`);
  console.log(`  raw baseline (plain field): p50 ${f(baseline.p50)} ms, p95 ${f(baseline.p95)} ms; ratio of p95 ${f(palette.p95 / baseline.p95)}`);
  console.log(`  list_entries "allTime" asked ${entryCalls} time(s) over two openings at one data revision`);
} finally {
  await browser.close();
  await server.close();
}

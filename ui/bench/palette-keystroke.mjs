// Measures the main palette in Chromium against the development mock (demo build, minified): the time
// from a key press in the search field to the frame that shows the new results, with 10,000 entries
// and 2,000 projects. Beside it the raw baseline: the same key presses in a plain text field without
// any of the UI. Also counts the `list_entries` calls (one per data revision), and times the first
// character typed after a data change has loaded the entries again. Not part of the tests.
//   node bench/palette-keystroke.mjs [entries] [projects] [rounds]
import { launchBrowser, startServer } from '../tests/browser/harness.mjs';

const entries = Number(process.argv[2] ?? 10_000);
const projects = Number(process.argv[3] ?? 2_000);
const rounds = Number(process.argv[4] ?? 5);
const words = ['website', 'audit 12', 'bulk entry 99', 'migration', 'support retainer', 'workshop 3'];

// One typed character, in the page: the text field gets it as an input event; the time to the results
// in the document (the view updates in the microtasks after the event) and to the next painted frame.
async function typeChar(page, ch) {
  return page.evaluate(async (c) => {
    const field = document.activeElement;
    const t0 = performance.now();
    field.value += c;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
    const inDocument = performance.now() - t0;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return [inDocument, performance.now() - t0];
  }, ch);
}

async function typeAll(page, clear) {
  const inDocument = [];
  const shown = [];
  for (let r = 0; r < rounds; r += 1) {
    for (const word of words) {
      await clear();
      await page.waitForTimeout(150);
      for (const ch of word) {
        const [d, s] = await typeChar(page, ch);
        inDocument.push(d);
        shown.push(s);
        await page.waitForTimeout(30);
      }
      await page.waitForTimeout(200);
    }
  }
  return { inDocument: stats(inDocument), shown: stats(shown) };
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
  // BENCH_CHORD (for example "Control+,") opens another page first, to see what the page behind costs.
  if (process.env.BENCH_CHORD) {
    await page.keyboard.press(process.env.BENCH_CHORD);
    await page.waitForTimeout(1000);
  }
  await page.keyboard.press('Control+k');
  const field = page.getByRole('combobox', { name: 'Search and commands' });
  await field.waitFor();
  // Wait until the entries have loaded: an entry of the bulk is found.
  await field.fill('bulk entry 9999');
  await page.getByRole('option', { name: /Bulk entry 9999/ }).first().waitFor({ timeout: 120_000 });
  const palette = await typeAll(page, () => field.fill(''));
  // Close and open again at the same data revision: the entries are not read again.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+k');
  await field.fill('bulk');
  await page.waitForTimeout(500);
  const entryCalls = await page.evaluate(() => window.__rureMock.calls('list_entries').filter((c) => c.args.period === 'allTime').length);
  // A data change while the palette is open: the entries come again as new items, mostly unchanged;
  // the first character typed after they have loaded ranks them all.
  const afterChange = [];
  for (let r = 0; r < rounds; r += 1) {
    await field.fill('');
    const asked = await page.evaluate(() => window.__rureMock.calls('list_entries').length);
    await page.evaluate(() => window.__rureMock.publish(true));
    await page.waitForFunction((n) => window.__rureMock.calls('list_entries').length > n, asked, { timeout: 120_000 });
    await page.waitForTimeout(Math.max(1000, entries / 20));
    afterChange.push((await typeChar(page, 'w'))[1]);
  }

  const raw = await browser.context.newPage();
  await raw.setContent('<input id="f" style="font-size:16px" />');
  const rawField = raw.locator('#f');
  await rawField.focus();
  const baseline = await typeAll(raw, () => rawField.fill(''));
  const f = (n) => n.toFixed(1);
  const line = (name, m) => `  ${name}: p50 ${f(m.p50)} ms, p95 ${f(m.p95)} ms, max ${f(m.max)} ms`;
  console.log(`Palette, ${entries} entries and ${projects} more projects: ${palette.shown.n} typed characters`);
  console.log(line('character to results in the document', palette.inDocument));
  console.log(line('character to the next painted frame', palette.shown));
  console.log(line('raw baseline, plain field, to the document', baseline.inDocument));
  console.log(line('raw baseline, plain field, to the next frame', baseline.shown));
  console.log(`  ratio of p95 to the next frame: ${f(palette.shown.p95 / baseline.shown.p95)}`);
  console.log(line('first character after a data change, to the next frame', stats(afterChange)));
  console.log(`  list_entries "allTime" asked ${entryCalls} time(s) over two openings at one data revision`);
} finally {
  await browser.close();
  await server.close();
}

// Measures what a heavy user feels on the main window's lists in Chromium against the development mock
// (demo build, minified): one row per action, ms from the key or click to the next painted frame.
//   - selection: on the entries page, x on the first row, Shift+End (all), then Shift+ArrowUp;
//   - search: each typed character in the entries search once the first one has loaded all time;
//   - bulk delete: all entries of a smaller list deleted at once, with the `list_entries` calls made;
//   - clients: opening the clients and projects page and typing in its search;
//   - picker: opening the project picker of the bulk bar and moving in it with the arrow keys;
//   - review: opening the day review, a project picker in each of its rows, and a snapshot that
//     changes no data (the minute's) on the Today page and with the review open.
// Not part of the tests.
//   node bench/heavy-user.mjs [entries, default 20000] [entries deleted, default 500] [projects, default 2000]
import { launchBrowser, startServer } from '../tests/browser/harness.mjs';

const entries = Number(process.argv[2] ?? 20_000);
const deleted = Number(process.argv[3] ?? 500);
const projects = Number(process.argv[4] ?? 2_000);
const only = process.env.BENCH_ONLY?.split(',');
const wanted = (name) => !only || only.includes(name);

const f = (n) => n.toFixed(0);
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
const timed = async (page, fn) => {
  const t = Date.now();
  await fn();
  await settle(page);
  return Date.now() - t;
};

async function entriesPage(browser, url, count) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${url}?window=main&lang=en&bulk=${count}`);
  await page.locator('[data-view="main"]').waitFor();
  await page.keyboard.press('Control+2');
  await page.getByRole('row', { name: /Bulk entry/ }).first().waitFor({ timeout: 120_000 });
  await page.waitForTimeout(1000);
  return page;
}

const server = await startServer();
const browser = await launchBrowser();
try {
  if (wanted('selection')) {
    const page = await entriesPage(browser, server.url, entries);
    await page.getByRole('row', { name: /Bulk entry/ }).first().focus();
    const toggle = await timed(page, () => page.keyboard.press('x'));
    const all = await timed(page, () => page.keyboard.press('Shift+End'));
    const up = await timed(page, () => page.keyboard.press('Shift+ArrowUp'));
    console.log(`Selection, ${entries} entries: x ${f(toggle)} ms, Shift+End ${f(all)} ms, then Shift+ArrowUp ${f(up)} ms`);
    await page.close();
  }
  if (wanted('search')) {
    const page = await entriesPage(browser, server.url, entries);
    await page.getByRole('searchbox', { name: 'Search entries' }).focus();
    // The first character widens the period to all time and loads again.
    await page.keyboard.type('b');
    await page.waitForTimeout(3000);
    const times = await page.evaluate(async () => {
      const field = document.activeElement;
      const out = [];
      for (const c of 'ulk entr') {
        const t0 = performance.now();
        field.value += c;
        field.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        out.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 50));
      }
      return out;
    });
    const sorted = times.slice().sort((a, b) => a - b);
    console.log(`Entries search, ${entries} entries: per character p50 ${f(sorted[Math.floor(sorted.length / 2)])} ms, max ${f(sorted.at(-1))} ms (${times.map(f).join(' ')})`);
    await page.close();
  }
  if (wanted('delete')) {
    const page = await entriesPage(browser, server.url, deleted);
    await page.getByRole('row', { name: /Bulk entry/ }).first().focus();
    await page.keyboard.press('Control+a');
    await settle(page);
    const calls = (name) => page.evaluate((n) => window.__rureMock.calls(n).length, name);
    const before = await calls('list_entries');
    const t = Date.now();
    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: /Delete/ }).click();
    const dialog = page.getByRole('alertdialog').or(page.getByRole('dialog')).first();
    await dialog.getByRole('button', { name: /^Delete \d+ entries/ }).click();
    await page.getByText(/entries deleted|deleted, /).first().waitFor({ timeout: 600_000 });
    const took = Date.now() - t;
    await page.waitForTimeout(1000);
    const loads = (await calls('list_entries')) - before;
    console.log(`Bulk delete of ${await calls('delete_entry')} entries: ${f(took)} ms, list_entries asked ${loads} time(s) during and after the run`);
    await page.close();
  }
  if (wanted('clients')) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${server.url}?window=main&lang=en&bulkProjects=${projects}`);
    await page.locator('[data-view="main"]').waitFor();
    await page.waitForTimeout(800);
    const open = await timed(page, async () => {
      await page.keyboard.press('Control+4');
      await page.getByRole('grid').first().waitFor();
    });
    await page.waitForTimeout(500);
    await page.getByRole('searchbox').first().focus();
    const keys = [];
    for (const k of ['w', 'e', 'Backspace', 'Backspace']) {
      keys.push(await timed(page, () => (k.length === 1 ? page.keyboard.type(k) : page.keyboard.press(k))));
    }
    console.log(`Clients and projects, ${projects} more projects: open ${f(open)} ms, keys w, e, Backspace, Backspace: ${keys.map(f).join(' ')} ms`);
    await page.close();
  }
  if (wanted('picker')) {
    // The project picker of the entries page's bulk bar, with 2,000 projects under 200 clients:
    // opening it, and ArrowUp to the last project and back to the first.
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${server.url}?window=main&lang=en&bulk=200&bulkProjects=${projects}`);
    await page.locator('[data-view="main"]').waitFor();
    await page.keyboard.press('Control+2');
    await page.getByRole('row', { name: /Bulk entry/ }).first().waitFor({ timeout: 120_000 });
    await page.waitForTimeout(800);
    await page.getByRole('row', { name: /Bulk entry/ }).first().focus();
    await page.keyboard.press('x');
    await settle(page);
    const open = await timed(page, async () => {
      await page.getByRole('button', { name: /Project …/ }).click();
      await page.getByRole('combobox').waitFor();
    });
    const drawn = await page.getByRole('option').count();
    const active = () => page.evaluate(() => document.getElementById(document.activeElement?.getAttribute('aria-activedescendant') ?? '')?.textContent?.trim());
    const keys = [];
    for (const k of ['ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown']) keys.push(await timed(page, () => page.keyboard.press(k)));
    const last = await active();
    console.log(`Project picker, ${projects} more projects: open ${f(open)} ms with ${drawn} options drawn, keys Up, Up, Down, Down: ${keys.map(f).join(' ')} ms (active: ${last})`);
    await page.close();
  }
  if (wanted('review')) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${server.url}?window=main&lang=en&clock=off&bulk=110&bulkProjects=${projects}`);
    await page.locator('[data-view="main"]').waitFor();
    await page.waitForTimeout(1500);
    const pushes = () =>
      page.evaluate(async () => {
        const out = [];
        for (let i = 0; i < 5; i += 1) {
          const t0 = performance.now();
          window.__rureMock.publish(false);
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          out.push(performance.now() - t0);
          await new Promise((r) => setTimeout(r, 100));
        }
        return out.sort((a, b) => a - b)[2];
      });
    const today = await pushes();
    const open = await timed(page, async () => {
      await page.getByRole('button', { name: 'Review the day', exact: true }).click();
      await page.locator('[data-proposal]').first().waitFor();
    });
    await page.waitForTimeout(1500);
    const rows = await page.locator('[data-proposal]').count();
    const review = await pushes();
    console.log(`Day review of ${rows} rows, ${projects} more projects: open ${f(open)} ms; a snapshot without a data change on Today ${f(today)} ms, with the review open ${f(review)} ms (median of 5)`);
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}

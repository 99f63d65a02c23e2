// Measures what each second of rest costs a window showing one running timer, in Chromium against
// the development mock (demo build, minified): the panel, the mini timer and the main window's Today
// page with 1, 20, 60 and 360 more entries today, the clock's minute publish stopped ("clock=off")
// so that only the second's tick is measured. Per second over the stretch: layouts and style
// recalculations (CDP Performance.getMetrics), script and task milliseconds, the timer callbacks
// run (each a task of its own), nodes added and removed, texts changed, and the attributes changed
// per element kind. The raw baseline beside them: a bare page of the same size whose only change
// is one label's text each second. The main window's other pages (entries, reports, clients) are
// read beside them with the same timer running. Not part of the tests.
//   node bench/idle-tick.mjs [seconds, default 10] [entries today, default 1,20,60,360]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afternoon, launchBrowser, startServer } from '../tests/browser/harness.mjs';

const seconds = Number(process.argv[2] ?? 10);
const sizes = (process.argv[3] ?? '1,20,60,360').split(',').map(Number);

const folder = mkdtempSync(join(tmpdir(), 'rure-idle-tick-'));
const bare = join(folder, 'bare.html');
writeFileSync(
  bare,
  `<!doctype html><body style="margin:0">${'<p>A line of text that stays as it is</p>'.repeat(30)}<span id="t">0:00:00</span>
<script>let n = 0; const t = document.getElementById('t');
function tick() { n += 1; t.textContent = '0:00:' + String(n % 60).padStart(2, '0'); setTimeout(tick, 1005 - (Date.now() % 1000)); }
tick();</script></body>`,
);

const kept = ['LayoutCount', 'RecalcStyleCount', 'ScriptDuration', 'TaskDuration'];
const metrics = async (cdp) =>
  Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.filter((m) => kept.includes(m.name)).map((m) => [m.name, m.value]));

// Counts the timer callbacks the page runs: each is a task of its own, after which the web view
// may draw a frame.
function countTimers() {
  const set = window.setTimeout;
  window.__timersFired = 0;
  window.setTimeout = (fn, ...rest) =>
    set((...args) => {
      window.__timersFired += 1;
      return typeof fn === 'function' ? fn(...args) : undefined;
    }, ...rest);
}

async function measure(browser, name, url, ready, key) {
  const page = await browser.context.newPage();
  await page.addInitScript(countTimers);
  await afternoon(page);
  await page.goto(url);
  if (ready) await page.locator(ready).waitFor();
  if (key) await page.keyboard.press(key);
  await page.waitForTimeout(3000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.evaluate(() => {
    const log = { added: 0, removed: 0, texts: 0, attributes: {} };
    window.__tickLog = log;
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'childList') {
          log.added += r.addedNodes.length;
          log.removed += r.removedNodes.length;
        } else if (r.type === 'characterData') log.texts += 1;
        else {
          const kind = `${r.target.localName}.${(r.target.getAttribute('class') ?? '').split(' ')[0]}@${r.attributeName}`;
          log.attributes[kind] = (log.attributes[kind] ?? 0) + 1;
        }
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const blocks = await page.locator('.block').count();
  const before = await metrics(cdp);
  const timersBefore = await page.evaluate(() => window.__timersFired);
  await page.waitForTimeout(seconds * 1000);
  const after = await metrics(cdp);
  const timers = (await page.evaluate(() => window.__timersFired)) - timersBefore;
  const log = await page.evaluate(() => window.__tickLog);
  await page.close();
  const per = (key, scale = 1) => (((after[key] - before[key]) * scale) / seconds).toFixed(2);
  const attributes = Object.entries(log.attributes)
    .sort((a, b) => b[1] - a[1])
    .map(([kind, n]) => `${kind} ${(n / seconds).toFixed(1)}`)
    .join(', ');
  console.log(
    `${name.padEnd(16)} blocks ${String(blocks).padStart(4)}  layouts/s ${per('LayoutCount')}  styles/s ${per('RecalcStyleCount')}  ` +
      `script ${per('ScriptDuration', 1000)} ms/s  tasks ${per('TaskDuration', 1000)} ms/s  timers/s ${(timers / seconds).toFixed(2)}  ` +
      `nodes +${(log.added / seconds).toFixed(1)} -${(log.removed / seconds).toFixed(1)}/s  texts ${(log.texts / seconds).toFixed(1)}/s` +
      (attributes ? `  attributes/s: ${attributes}` : ''),
  );
}

const server = await startServer();
const browser = await launchBrowser();
try {
  await measure(browser, 'bare page', `file://${bare}`);
  for (const n of sizes) {
    const query = `lang=en&timers=1&today=${n}&clock=off`;
    await measure(browser, `panel, ${n}`, `${server.url}?window=panel&${query}`, '[data-view="panel"]');
    await measure(browser, `mini, ${n}`, `${server.url}?window=mini&${query}`, '[data-view="mini"]');
    await measure(browser, `Today, ${n}`, `${server.url}?window=main&${query}`, '[data-view="main"]');
    for (const [page, key] of [['Entries', 'Control+2'], ['Reports', 'Control+3'], ['Clients', 'Control+4']]) {
      await measure(browser, `${page}, ${n}`, `${server.url}?window=main&${query}`, '[data-view="main"]', key);
    }
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(folder, { recursive: true, force: true });
}

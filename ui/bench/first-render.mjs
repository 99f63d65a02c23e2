// Measures the shell's first render in Chromium: from navigation start to the mark
// "rure:first-render" (set once the window's view is in the document) against the development
// mock (demo build, served locally). Not part of the tests. app/tests/webdriver/first_render.py
// reads the same mark inside the program's own web views.
//   npm run bench [-- runs]
import { launchBrowser, startServer } from '../tests/browser/harness.mjs';

const runs = Number(process.argv[2] ?? 15);
const labels = ['panel', 'main', 'mini', 'nudge'];

const server = await startServer();
const browser = await launchBrowser();
try {
  console.log(`First render in Chromium (${runs} runs each, ms from navigation start):`);
  console.log('  window   median     p95     min   first-contentful-paint(median)');
  for (const label of labels) {
    const times = [];
    const fcps = [];
    for (let i = 0; i < runs; i += 1) {
      const page = await browser.context.newPage();
      const extra = label === 'nudge' ? '&nudge=forgotToStart' : '';
      await page.goto(`${server.url}?window=${label}${extra}`);
      const mark = () => performance.getEntriesByName('rure:first-render')[0]?.startTime;
      await page.waitForFunction(mark, null, { timeout: 10_000 });
      times.push(await page.evaluate(mark));
      fcps.push(
        await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN),
      );
      await page.close();
    }
    const sorted = [...times].sort((a, b) => a - b);
    const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const p95 = sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)];
    const f = (n) => (Number.isFinite(n) ? n.toFixed(1) : '—').padStart(7);
    console.log(`  ${label.padEnd(7)}${f(med(times))} ${f(p95)} ${f(sorted[0])}   ${f(med(fcps))}`);
  }
} finally {
  await browser.close();
  await server.close();
}

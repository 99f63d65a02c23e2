// Browser tests of the shell, the theme and the kit against the development mock.
//
// The tests run in several workers at once, each with a browser of its own, taking the next test
// from one queue: a test mostly waits for the page (loads, transitions, answers of the mock), so
// a worker per core and one more keep the cores busy. RURE_BROWSER_WORKERS sets their number.
import assert from 'node:assert/strict';
import { availableParallelism } from 'node:os';
import { launchBrowser, startServer } from './harness.mjs';
import { tests as shellTests } from './shell.tests.mjs';
import { tests as kitTests } from './kit.tests.mjs';
import { tests as viewTests } from './views.tests.mjs';
import { tests as productionTests } from './production.tests.mjs';
import { tests as heavyTests } from './heavy.tests.mjs';
import { tests as mainTests } from './main.tests.mjs';
import { tests as reportsTests } from './reports.tests.mjs';
import { tests as pageTests } from './pages.tests.mjs';
import { tests as settingsTests } from './settings.tests.mjs';
import { tests as panelTests } from './panel.tests.mjs';
import { tests as paletteTests } from './palette.tests.mjs';
import { tests as layerTests } from './layers.tests.mjs';
import { tests as keyboardTests } from './a11y.tests.mjs';
import { tests as hostileTests } from './hostile.tests.mjs';
import { tests as refusalTests } from './refusals.tests.mjs';
import { tests as fitTests } from './fit.tests.mjs';
import { tests as motionTests } from './motion.tests.mjs';
import { tests as languageTests } from './language.tests.mjs';

const suites = [
  { mode: 'demo', tests: [...shellTests, ...viewTests, ...mainTests, ...reportsTests, ...pageTests, ...settingsTests, ...panelTests, ...paletteTests, ...layerTests, ...hostileTests, ...refusalTests, ...fitTests, ...motionTests, ...languageTests, ...kitTests, ...keyboardTests] },
  { mode: 'production', tests: [...productionTests, ...heavyTests] },
];

const filter = process.argv[2] ?? '';
const queue = suites.flatMap((suite) =>
  suite.tests.filter((t) => !filter || t.name.includes(filter)).map((t) => ({ ...t, mode: suite.mode })),
);
const workers = Math.min(queue.length, Number(process.env.RURE_BROWSER_WORKERS) || availableParallelism() + 1);

let passed = 0;
let failed = 0;
let skipped = 0;

/** Runs one test in a context of its own and prints its outcome. */
async function runTest(browser, t, url) {
  // Each test in a context of its own: the windows keep choices in storage (a collapsed sidebar,
  // open sections) and a test may install a fake clock, neither of which may reach the next test.
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // The mock logs every call the native side would refuse from this window.
  page.on('console', (m) => {
    if (m.type() === 'error' && m.text().includes('not allowed by ACL')) errors.push(m.text());
  });
  const started = Date.now();
  let skipReason = null;
  const skip = (reason) => {
    skipReason = reason;
  };
  try {
    await t.run({ page, url, assert, skip });
    assert.deepEqual(errors, [], 'no uncaught page errors');
    if (skipReason !== null) {
      skipped += 1;
      console.log(`  - ${t.name}: skipped, ${skipReason}`);
    } else {
      passed += 1;
      console.log(`  ✓ ${t.name} (${Date.now() - started} ms)`);
    }
  } catch (error) {
    failed += 1;
    console.log(`  ✗ ${t.name}\n    ${String(error?.stack ?? error).split('\n').slice(0, 6).join('\n    ')}`);
  } finally {
    await context.close().catch(() => {});
  }
}

const servers = {};
const browsers = [];
try {
  // One server per bundle that a chosen test needs, shared by the workers.
  for (const mode of new Set(queue.map((t) => t.mode))) servers[mode] = await startServer({ mode });
  await Promise.all(
    Array.from({ length: workers }, async () => {
      const browser = await launchBrowser();
      browsers.push(browser);
      for (let t = queue.shift(); t; t = queue.shift()) await runTest(browser, t, servers[t.mode].url);
    }),
  );
} catch (error) {
  failed += 1;
  console.error('browser tests could not run:', error);
} finally {
  await Promise.all(browsers.map((b) => b.close()));
  await Promise.all(Object.values(servers).map((s) => s.close()));
}
console.log(`browser: ${passed} passed, ${failed} failed${skipped > 0 ? `, ${skipped} skipped` : ''}`);
process.exit(failed > 0 ? 1 : 0);

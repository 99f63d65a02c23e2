// Browser tests of the shell, the theme and the kit against the development mock.
import assert from 'node:assert/strict';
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

const suites = [
  { mode: 'demo', tests: [...shellTests, ...viewTests, ...mainTests, ...reportsTests, ...pageTests, ...settingsTests, ...panelTests, ...paletteTests, ...layerTests, ...hostileTests, ...refusalTests, ...kitTests, ...keyboardTests] },
  { mode: 'production', tests: [...productionTests, ...heavyTests] },
];

const filter = process.argv[2] ?? '';
let server;
let browser;
let passed = 0;
let failed = 0;
let skipped = 0;
try {
  browser = await launchBrowser();
  for (const suite of suites) {
  const tests = suite.tests.filter((t) => !filter || t.name.includes(filter));
  if (tests.length === 0) continue;
  server = await startServer({ mode: suite.mode });
  for (const t of tests) {
    if (filter && !t.name.includes(filter)) continue;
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
      await t.run({ page, url: server.url, assert, skip });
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
  await server.close();
  server = null;
  }
} catch (error) {
  failed += 1;
  console.error('browser tests could not run:', error);
} finally {
  await browser?.close();
  await server?.close();
}
console.log(`browser: ${passed} passed, ${failed} failed${skipped > 0 ? `, ${skipped} skipped` : ''}`);
process.exit(failed > 0 ? 1 : 0);

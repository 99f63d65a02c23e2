// A small browser-test harness: builds the demo bundle, serves it on a free local port, drives
// Debian's Chromium through playwright-core and prints "N passed, N failed".

import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build, preview } from 'vite';
import { chromium } from 'playwright-core';

export const uiRoot = new URL('../../', import.meta.url).pathname;

export function chromiumPath() {
  for (const p of [process.env.CHROMIUM_PATH, '/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    if (p && existsSync(p)) return p;
  }
  return null;
}

export async function startServer({ rebuild = true, mode = 'demo' } = {}) {
  // RURE_UI_DIST: a production build of these sources made just before (scripts/test.sh passes the
  // native build's copy), served as it is instead of building the same bundle a second time.
  const prebuilt = mode === 'production' && process.env.RURE_UI_DIST && existsSync(join(process.env.RURE_UI_DIST, 'index.html'))
    ? process.env.RURE_UI_DIST
    : null;
  // A bundle built here goes to a folder of this run's own: a second run from the same checkout
  // (a second `npm test`, a benchmark beside the tests) empties and rewrites the checkout's
  // dist-demo while this run's server still reads from it, which answered its pages with errors
  // and ended the run on a file gone from under the server.
  const own = rebuild && !prebuilt ? mkdtempSync(join(tmpdir(), `rure-ui-${mode}-`)) : null;
  const outDir = prebuilt ?? own ?? (mode === 'demo' ? 'dist-demo' : 'dist');
  if (own) {
    try {
      await build({ root: uiRoot, mode, logLevel: 'warn', build: { outDir: own, emptyOutDir: true } });
    } catch (error) {
      rmSync(own, { recursive: true, force: true });
      throw error;
    }
  }
  const server = await preview({
    root: uiRoot,
    mode,
    logLevel: 'warn',
    build: { outDir },
    preview: { host: '127.0.0.1', port: 0, strictPort: false, open: false },
  });
  const address = server.httpServer.address();
  const url = `http://127.0.0.1:${address.port}/`;
  const close = () =>
    new Promise((r) => server.httpServer.close(() => r())).then(() => {
      if (own) rmSync(own, { recursive: true, force: true });
    });
  return { url, close };
}

const contextOptions = { viewport: { width: 900, height: 640 }, locale: 'en-US' };

/** Chromium with one shared context (`context`) and fresh ones on demand (`newContext`): a test in a
 * fresh context starts with empty storage and the real clock, whatever the tests before it did. */
export async function launchBrowser() {
  const exe = chromiumPath();
  if (!exe) throw new Error('chromium not found (install the Debian package "chromium")');
  const browser = await chromium.launch({
    executablePath: exe,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const context = await browser.newContext(contextOptions);
  return {
    context,
    newContext: () => browser.newContext(contextOptions),
    close: () => browser.close().catch(() => {}),
  };
}

// The zone is chosen once for the run: a page that a test sets twice (once per language) keeps the
// zone it has, where a second choice across the turn of an hour was refused as another override.
let afternoonZone = null;
function afternoonZoneId() {
  if (afternoonZone === null) {
    let offset = 15 - new Date().getUTCHours();
    if (offset > 14) offset -= 24;
    afternoonZone = `Etc/GMT${offset > 0 ? '-' : '+'}${Math.abs(offset)}`;
  }
  return afternoonZone;
}

/** Moves the page's clock to mid-afternoon through its time zone, so the demo's day (meetings and
 * blocks from the morning on) exists and fixed morning times lie in the past, whenever tests run. */
export async function afternoon(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTimezoneOverride', { timezoneId: afternoonZoneId() });
}

/** CDP's modifier bits of a key event. */
export const keyMods = { alt: 1, ctrl: 2, meta: 4, shift: 8 };

/** Presses one key as a keyboard layout reports it: its `key` (what it types there), its physical
 * `code`, the held modifiers (`keyMods`), the `text` it types, if any, and its `keyCode` (229 for a
 * key an input method takes). */
export async function pressAsLayout(page, { key, code, modifiers = 0, text, keyCode }) {
  const cdp = await page.context().newCDPSession(page);
  const event = { key, code, modifiers, ...(keyCode === undefined ? {} : { windowsVirtualKeyCode: keyCode }) };
  await cdp.send('Input.dispatchKeyEvent', text ? { type: 'keyDown', ...event, text, unmodifiedText: text } : { type: 'rawKeyDown', ...event });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...event });
  await cdp.detach();
}

/** Puts `text` into the focused field as a paste does: one insertion of the whole text, which a
 * one-line field takes with its line breaks as blanks. */
export async function pasteText(page, text) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.insertText', { text });
  await cdp.detach();
}

/**
 * Holds `key` down on the focused element as a user holding it does: one press, `afterFirst`
 * awaited (what the first press's answer brings), then `repeats` repeated presses (Playwright sends
 * a key pressed again while down with `repeat` set) and the release.
 */
export async function holdKey(page, key, { repeats = 10, afterFirst = async () => {} } = {}) {
  await page.keyboard.down(key);
  await afterFirst();
  for (let i = 0; i < repeats; i += 1) await page.keyboard.down(key);
  await page.keyboard.up(key);
}

/**
 * The page clock's milliseconds past the whole second at each change of the style of the element
 * matching `selector`, while the paused page clock is moved on by `ms` by hand; the clock runs on
 * again afterwards.
 */
export async function styleChangesDuring(page, selector, ms) {
  await page.evaluate((sel) => {
    window.drawnAt = [];
    new MutationObserver((list) => list.forEach(() => window.drawnAt.push(Date.now() % 1000))).observe(document.querySelector(sel), {
      attributes: true,
      attributeFilter: ['style'],
    });
  }, selector);
  await page.clock.runFor(ms);
  const at = await page.evaluate(() => window.drawnAt);
  await page.clock.resume();
  return at;
}

// The production build: no development backend; inside a web view it speaks the injected bridge.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const sizeReport = fileURLToPath(new URL('../../scripts/report-size.mjs', import.meta.url));

/** Runs the production build's size report on a folder `dist` below `parent` holding `files`. */
function checkBuild(parent, files) {
  const base = mkdtempSync(join(tmpdir(), 'rure-build-'));
  try {
    const root = join(base, parent, 'dist');
    for (const f of files) {
      mkdirSync(dirname(join(root, f)), { recursive: true });
      writeFileSync(join(root, f), 'x');
    }
    return spawnSync(process.execPath, [sizeReport, root, '--production'], { encoding: 'utf8' });
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
}

/** A stand-in for the native side's injected script: records calls, answers a snapshot. */
function fakeBridge({ label, failSnapshot = null }) {
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallback = 1;
  let nextEvent = 1;
  const calls = [];
  const snapshot = (revision, appearance) => ({
    revision,
    dataRevision: 1,
    settings: { language: 'en', appearance },
    timers: [],
    today: { baseMinutes: 0, baseEarnings: 0, currencyCode: 'EUR', running: [] },
    panel: { clients: [] },
    shell: {
      locale: 'en-US',
      firstWeekday: 1,
      hourCycle: 'h12',
      os: 'linux',
      hotkey: { accelerator: '', defaultAccelerator: '', status: 'unavailable', message: null, trigger: null, configurable: false },
      toggleCommand: 'rure toggle',
    },
    suite: { ririInstalled: false, zuruzInstalled: false },
    currencyCode: 'EUR',
    appBuild: '7',
  });
  const ipc = Object.freeze({
    invoke: (cmd, args = {}) => {
      calls.push([cmd, JSON.parse(JSON.stringify(args))]);
      if (cmd === 'plugin:event|listen') {
        const id = nextEvent++;
        listeners.set(id, { event: args.event, handler: args.handler });
        return Promise.resolve(id);
      }
      if (cmd === 'plugin:event|unlisten') return Promise.resolve(null);
      if (cmd === 'get_snapshot') {
        return failSnapshot ? Promise.reject(failSnapshot) : Promise.resolve(snapshot(3, 'light'));
      }
      if (cmd === 'panel_ready' || cmd === 'plugin:clipboard-manager|write_text') return Promise.resolve(null);
      return Promise.reject(`Command ${cmd} not allowed by ACL`);
    },
    transformCallback: (fn) => {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => callbacks.delete(id),
    metadata: { currentWindow: { label } },
  });
  Object.defineProperty(globalThis, '__RURE_WEBVIEW__', { value: true });
  Object.defineProperty(globalThis, '__RURE_IPC__', { value: ipc });
  globalThis.__fake = {
    calls,
    emit(event, payload) {
      for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
    },
    snapshot,
  };
}

export const tests = [
  {
    name: 'production: outside the web view the UI refuses to run and loads no demo data',
    async run({ page, url, assert }) {
      const requests = [];
      page.on('request', (r) => requests.push(r.url()));
      await page.goto(`${url}?window=main`);
      const alert = page.locator('[role="alert"]');
      await alert.waitFor();
      assert.match(await alert.textContent(), /inside its own window/);
      assert.equal(requests.some((u) => /mock/i.test(u)), false);
      assert.equal(await page.evaluate(() => '__rureMock' in window), false);
    },
  },
  {
    name: 'production: inside the web view it takes the label from the window and follows events',
    async run({ page, url, assert }) {
      await page.addInitScript(fakeBridge, { label: 'main' });
      await page.goto(`${url}?window=panel`);
      await page.waitForSelector('[data-view="main"]');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
      const calls = await page.evaluate(() => window.__fake.calls);
      const listens = calls.filter(([c]) => c === 'plugin:event|listen').map(([, a]) => [a.event, a.target.kind]);
      assert.deepEqual(listens.slice(0, 3), [
        ['rure://snapshot', 'Any'],
        ['panel://shown', 'Any'],
        ['panel://hidden', 'Any'],
      ]);
      const firstSnapshot = calls.findIndex(([c]) => c === 'get_snapshot');
      assert.ok(firstSnapshot > 2, 'subscribes before loading');
      // An older snapshot is ignored, a newer one re-themes.
      await page.evaluate(() => window.__fake.emit('rure://snapshot', window.__fake.snapshot(2, 'dark')));
      await page.waitForTimeout(50);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
      await page.evaluate(() => window.__fake.emit('rure://snapshot', window.__fake.snapshot(4, 'dark')));
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    },
  },
  {
    name: 'production: a failing first snapshot inside the web view shows the error screen',
    async run({ page, url, assert }) {
      await page.addInitScript(fakeBridge, { label: 'panel', failSnapshot: 'store unreadable' });
      await page.goto(url);
      await page.locator('[role="alert"]').waitFor();
      assert.equal(await page.locator('[role="alert"] pre').textContent(), 'store unreadable');
      await page.getByRole('button', { name: 'Show data folder' }).click();
      await page.getByRole('button', { name: 'Quit Rure' }).click();
      const cmds = await page.evaluate(() => window.__fake.calls.map(([c]) => c));
      assert.ok(cmds.includes('open_data_folder') && cmds.includes('quit_app'));
      await page.evaluate(() => window.__fake.emit('rure://snapshot', window.__fake.snapshot(5, 'dark')));
      await page.waitForSelector('[data-view="panel"]');
    },
  },
  {
    name: 'production: the clipboard wrappers load only when the main window first copies',
    async run({ page, url, assert }) {
      const scripts = [];
      page.on('response', (r) => {
        if (r.url().endsWith('.js')) scripts.push(r.text().catch(() => ''));
      });
      const clipboardLoaded = async () =>
        (await Promise.all(scripts)).some((body) => body.includes('plugin:clipboard-manager|write_text'));
      await page.addInitScript(fakeBridge, { label: 'main' });
      await page.goto(`${url}?page=einstellungen&pane=shortcuts`);
      const copy = page.getByRole('button', { name: 'Copy' });
      await copy.waitFor();
      assert.equal(await clipboardLoaded(), false, 'no clipboard wrappers before the first copy');
      // The button says "Copied" for a moment only, which a check polling from outside can miss
      // on a busy machine: the page notes it itself when it happens.
      const warnings = [];
      page.on('console', (m) => {
        if (m.type() === 'warning') warnings.push(m.text());
      });
      await page.evaluate(() => {
        window.__sawCopied = false;
        new MutationObserver(() => {
          if ([...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Copied')) window.__sawCopied = true;
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await copy.click();
      await page.waitForFunction(() => window.__sawCopied).catch((error) => {
        throw new Error(`${error.message}\n    warnings: ${warnings.join(' | ') || 'none'}`);
      });
      assert.equal(await clipboardLoaded(), true);
      const writes = await page.evaluate(() =>
        window.__fake.calls.filter(([c]) => c === 'plugin:clipboard-manager|write_text').map(([, a]) => a),
      );
      assert.deepEqual(writes, [{ text: 'rure toggle' }]);
    },
  },
  {
    name: 'production: the build check refuses the mock by the names inside the build, whatever its folder is called',
    async run({ assert }) {
      const cases = [
        { parent: 'mockingbird', files: ['index.html', 'assets/main-1a2b.js'], status: 0 },
        { parent: 'rure', files: ['index.html', 'assets/panel-3c4d.js'], status: 0 },
        { parent: 'rure', files: ['index.html', 'assets/mock-5e6f.js'], status: 1 },
      ];
      for (const c of cases) {
        const run = checkBuild(c.parent, c.files);
        assert.equal(run.status, c.status, `${c.parent}: ${c.files.join(', ')}\n${run.stderr}`);
        if (c.status === 1) assert.match(run.stderr, /assets\/mock-5e6f\.js/);
      }
    },
  },
];

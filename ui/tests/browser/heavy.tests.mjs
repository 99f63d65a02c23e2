// Every window of the production build mounts from the snapshot the native side writes for a
// heavy store (tens of thousands of entries, thousands of projects, five running timers, a
// waiting nudge), with no console error. The snapshot comes from the native build's
// rure-heavy-snapshot program; without that build the test says so and skips.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

function heavySnapshotProgram() {
  const build = process.env.RURE_TEST_BUILD_DIR ?? 'build/test';
  const program = join(resolve(repo, build), 'app/rure-heavy-snapshot');
  return existsSync(program) ? program : null;
}

let heavyText = null;
function heavySnapshot(program) {
  heavyText ??= execFileSync(program, [], { encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
  return heavyText;
}

/** The native side's injected script, answering the heavy snapshot and recording every call. */
function heavyBridge({ label, heavyText }) {
  const heavy = JSON.parse(heavyText);
  const callbacks = new Map();
  let nextCallback = 1;
  let nextEvent = 1;
  const calls = [];
  const ipc = Object.freeze({
    invoke: (cmd, args = {}) => {
      calls.push(cmd);
      if (cmd === 'plugin:event|listen') return Promise.resolve(nextEvent++);
      if (cmd === 'plugin:event|unlisten') return Promise.resolve(null);
      if (cmd === 'get_snapshot') return Promise.resolve(heavy.snapshot);
      if (cmd === 'mini_timer_ready') return Promise.resolve(heavy.miniTimer);
      return Promise.resolve(null);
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
  globalThis.__heavy = { calls };
}

export const tests = [
  {
    name: 'production: every window mounts from a heavy native snapshot without a console error',
    async run({ page, url, assert, skip }) {
      const program = heavySnapshotProgram();
      if (!program) return skip('no native test build (build/test/app/rure-heavy-snapshot): run scripts/test.sh');
      const heavyText = heavySnapshot(program);
      // One page per window: init scripts stay with the page they were added to.
      for (const label of ['main', 'panel', 'mini', 'nudge']) {
        const windowPage = await page.context().newPage();
        const messages = [];
        windowPage.on('console', (m) => {
          // The preview server has no icon; the web view asks for none.
          if (m.location().url.endsWith('/favicon.ico')) return;
          if (m.type() === 'error' || m.type() === 'warning') messages.push(`${m.type()}: ${m.text()} at ${m.location().url}`);
        });
        windowPage.on('pageerror', (e) => messages.push(`page error: ${e}`));
        try {
          await windowPage.addInitScript(heavyBridge, { label, heavyText });
          await windowPage.goto(url);
          await windowPage.waitForSelector(`[data-view="${label}"]`);
          const first = label === 'mini' ? 'mini_timer_ready' : 'get_snapshot';
          await windowPage.waitForFunction((cmd) => window.__heavy.calls.includes(cmd), first);
          await windowPage.waitForTimeout(300);
          assert.deepEqual(messages, [], `console of the ${label} window`);
        } finally {
          await windowPage.close();
        }
      }
    },
  },
];

import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { accessTablePlugin } from './scripts/access-table.mjs';

// Modes:
//   development (vite dev)  - the development mock answers commands outside the web view
//   demo (vite build --mode demo) - a production build that still carries the mock, for
//                                   browser tests and the first-render benchmark
//   production (vite build) - the shipped build; the mock is left out entirely
export default defineConfig(({ mode, command }) => {
  const withMock = command === 'serve' || mode === 'demo' || mode === 'test';
  return {
    base: './',
    plugins: [svelte(), accessTablePlugin()],
    define: {
      __RURE_WITH_MOCK__: JSON.stringify(withMock),
    },
    build: {
      outDir: mode === 'demo' ? 'dist-demo' : 'dist',
      emptyOutDir: true,
      target: 'es2022',
      assetsInlineLimit: 0,
      reportCompressedSize: true,
      modulePreload: { polyfill: false },
      rollupOptions: {
        ...(mode === 'demo' ? { input: { index: 'index.html', kit: 'tests/browser/kit.html' } } : {}),
        // Keep build logs quiet on busy machines.
        checks: { pluginTimings: false },
      },
    },
    server: { host: '127.0.0.1', fs: { allow: ['..'] } },
    preview: { host: '127.0.0.1' },
    test: {
      include: ['tests/unit/**/*.test.ts'],
      environment: 'jsdom',
      setupFiles: ['tests/unit/setup.ts'],
      // A test file per core. The default keeps one core for the main process, so a two-core
      // machine ran the files one after another while that process mostly waited.
      maxWorkers: '100%',
      // Module imports can take seconds on a loaded machine; a test's own work is fast.
      testTimeout: 30_000,
    },
    resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  };
});

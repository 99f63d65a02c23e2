// CTest's entry: runs the node tests, or skips (status 77) with the reason when their npm
// packages are not installed.
import { existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const modules = join(here, 'node_modules');
if (!existsSync(join(modules, '@modelcontextprotocol', 'sdk')) || !existsSync(join(modules, 'playwright-core'))) {
  console.log(`skipped: the npm packages are not installed; run "npm ci" in ${here} (scripts/setup-deps.sh does)`);
  process.exit(77);
}
const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', join(here, 'sdk_client.test.mjs'),
  join(here, 'views.test.mjs')], {
  stdio: 'inherit',
});
process.exit(run.status ?? 1);

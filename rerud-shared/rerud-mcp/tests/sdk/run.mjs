// CTest's entry: skips (status 77) with the reason when the SDK is not installed.
import { existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', '@modelcontextprotocol', 'sdk'))) {
  console.log(`skipped: the MCP SDK is not installed; run "npm ci" in ${here} (scripts/setup-deps.sh does)`);
  process.exit(77);
}
const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', join(here, 'sdk_client.test.mjs')], {
  stdio: 'inherit',
});
process.exit(run.status ?? 1);

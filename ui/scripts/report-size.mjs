// Reports the size of a production build: every file, raw and gzip, by kind, and the total.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, extname } from 'node:path';
import { gzipSync } from 'node:zlib';

const root = process.argv[2] ?? 'dist';
const files = [];
(function walk(dir) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) walk(p);
    else files.push(p);
  }
})(root);

const kinds = new Map();
let total = 0;
let totalGzip = 0;
for (const f of files) {
  const data = readFileSync(f);
  const gz = gzipSync(data, { level: 9 }).length;
  const kind = extname(f).slice(1) || 'other';
  const k = kinds.get(kind) ?? { count: 0, bytes: 0, gzip: 0 };
  k.count += 1;
  k.bytes += data.length;
  k.gzip += gz;
  kinds.set(kind, k);
  total += data.length;
  totalGzip += gz;
}
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
console.log(`\nBuild size of ${relative(process.cwd(), root) || root}:`);
for (const [kind, k] of [...kinds].sort()) {
  console.log(`  ${kind.padEnd(6)} ${String(k.count).padStart(3)} files  ${kb(k.bytes).padStart(10)}  (gzip ${kb(k.gzip)})`);
}
console.log(`  total  ${String(files.length).padStart(3)} files  ${kb(total).padStart(10)}  (gzip ${kb(totalGzip)})`);
// Only the names inside the build count: the folder the build lies in may be called anything.
const mock = files.filter((f) => /mock/i.test(relative(root, f)));
if (process.argv.includes('--production') && mock.length > 0) {
  console.error(`error: the production build contains the development mock: ${mock.join(', ')}`);
  process.exit(1);
}

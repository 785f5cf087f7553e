// The front end's size budget, checked after every build: the start script (the one the
// entry page loads) under 170 kB gzip, every other script (pages, shared pieces,
// catalogues) under 40 kB gzip (1 kB = 1000 bytes, as the build tool counts). Prints the sizes; exits 1 when one is over.
// Usage: node scripts/budget.mjs [dist folder]

import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';

const START_LIMIT = 170_000;
const CHUNK_LIMIT = 40_000;

const dist = resolve(process.argv[2] ?? new URL('../../build/ui-dist', import.meta.url).pathname);
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const start = html.match(/<script[^>]+src="\/assets\/([^"]+\.js)"/)?.[1];
if (!start) {
  console.error('budget: no start script in index.html');
  process.exit(1);
}

const kb = (n) => `${(n / 1000).toFixed(1)} kB`;
const rows = readdirSync(join(dist, 'assets'))
  .filter((f) => f.endsWith('.js'))
  .map((f) => ({ file: f, gzip: gzipSync(readFileSync(join(dist, 'assets', f))).length, limit: f === start ? START_LIMIT : CHUNK_LIMIT }))
  .sort((a, b) => b.gzip - a.gzip);

let over = false;
for (const r of rows) {
  const bad = r.gzip > r.limit;
  over ||= bad;
  if (bad || process.env.WEXA_UI_BUDGET_VERBOSE) console.log(`${bad ? 'OVER ' : ''}${r.file}: ${kb(r.gzip)} gzip (limit ${kb(r.limit)})`);
}
const biggest = rows.find((r) => r.file !== start);
console.log(`budget: start ${kb(rows.find((r) => r.file === start).gzip)} gzip, largest other ${biggest ? `${biggest.file} ${kb(biggest.gzip)}` : 'none'}`);
process.exit(over ? 1 : 0);

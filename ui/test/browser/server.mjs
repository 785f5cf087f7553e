// Serves a built front end on 127.0.0.1 the way the desktop shell serves its asset table:
// a path that is no file falls back to /index.html, and every HTML page carries the
// content security policy, completed with the hash of every script and a nonce.

import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, relative, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) walk(full, out);
    else out.push(full);
  }
  return out;
}

/** The asset table: key "/" + relative path -> bytes. */
export function assetTable(root) {
  const table = new Map();
  for (const file of walk(root)) table.set('/' + relative(root, file).split(sep).join('/'), readFileSync(file));
  return table;
}

export function scriptHashes(table) {
  const out = [];
  for (const [key, bytes] of table) {
    if (key.endsWith('.js')) out.push(`'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
  }
  return out.sort();
}

/** The directives of the configuration, completed for one HTML response. */
export function completedPolicy(directives, hashes, nonce) {
  const d = { ...directives };
  d['script-src'] = [d['script-src'], ...hashes, `'nonce-${nonce}'`].join(' ');
  return Object.entries(d).map(([k, v]) => `${k} ${v}`).join('; ');
}

export async function serve(root, directives) {
  const table = assetTable(root);
  const hashes = scriptHashes(table);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    const key = [path, `${path}.html`, `${path.replace(/\/$/, '')}/index.html`, '/index.html'].find((k) => table.has(k));
    const headers = { 'Content-Type': TYPES[extname(key)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (key.endsWith('.html')) {
      headers['Content-Security-Policy'] = completedPolicy(directives, hashes, randomBytes(16).toString('hex'));
    }
    res.writeHead(200, headers);
    res.end(table.get(key));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, table, close: () => new Promise((r) => server.close(r)) };
}

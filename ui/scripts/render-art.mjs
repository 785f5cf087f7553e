// Writes the SVG sources of art/draw.mjs into art/svg/ and renders them with Debian's
// chromium into the formats the asset table names: mascot poses and the mark as WebP,
// the favicon and the badges as PNG. Run with `npm run art` after changing a drawing.

import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { BADGES, MARK, POSES } from '../art/draw.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const src = join(ui, 'art/svg');
const pub = join(ui, 'public');

const jobs = [
  ...Object.entries(POSES).map(([pose, svg]) => ({ svg, name: `mascot-${pose}.svg`, out: `mascot/${pose}.webp`, size: 400, type: 'image/webp' })),
  { svg: MARK, name: 'mark.svg', out: 'brand/mark.webp', size: 128, type: 'image/webp' },
  { svg: MARK, name: 'mark.svg', out: 'brand/favicon.png', size: 64, type: 'image/png' },
  ...Object.entries(BADGES).map(([code, svg]) => ({ svg, name: `badge-${code}.svg`, out: `brand/badges/${code}.png`, size: 192, type: 'image/png' })),
];

mkdirSync(src, { recursive: true });
for (const dir of ['mascot', 'brand/badges']) mkdirSync(join(pub, dir), { recursive: true });

const browser = await chromium.launch({
  executablePath: process.env.WEXA_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>art</title>');
  for (const job of jobs) {
    writeFileSync(join(src, job.name), job.svg);
    const data = await page.evaluate(async ({ svg, size, type }) => {
      const img = new Image();
      img.src = `data:image/svg+xml;base64,${btoa(unescape(encodeURIComponent(svg)))}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = size;
      canvas.height = size;
      canvas.getContext('2d').drawImage(img, 0, 0, size, size);
      return canvas.toDataURL(type, 0.92).split(',')[1];
    }, job);
    writeFileSync(join(pub, job.out), Buffer.from(data, 'base64'));
    console.log(job.out);
  }
} finally {
  await browser.close();
}

// Draws the two logos of the front end (static/logo.png and
// static/proforma_logo.png) from plain SVG shapes with Debian's Chromium, so
// the pictures are our own and can be made again: `node tools/make_logos.mjs`.
// Both are square RGBA PNGs with a transparent background; the vouchers turn
// logo.png grey, so the mark must read in one tone as well.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { chromiumArgs, chromiumPath } from '../support/browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const staticDir = path.resolve(here, '..', '..', '..', 'static');
const SIZE = 256;

// A "K" of three bars and a curved arrow that comes back: the desk's mark.
function mark({ tile, letter, arrow }) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 256 256">
  ${tile ? `<rect x="8" y="8" width="240" height="240" rx="48" fill="${tile}"/>` : ''}
  <g fill="${letter}">
    <rect x="48" y="50" width="32" height="156" rx="4"/>
    <polygon points="80,120 134,50 172,50 104,138 80,162"/>
    <polygon points="100,136 122,112 172,206 138,206"/>
  </g>
  <path d="M 228 182 A 28 28 0 1 1 200 154" fill="none" stroke="${arrow}" stroke-width="12" stroke-linecap="round"/>
  <polygon points="195,139 216,154 195,169" fill="${arrow}"/>
</svg>`;
}

const logos = {
  'logo.png': mark({ tile: '#0f4c5c', letter: '#ffffff', arrow: '#f29e4c' }),
  // Printed on the voucher's HTML copy: black ink, no tile.
  'proforma_logo.png': mark({ tile: null, letter: '#111111', arrow: '#111111' }),
};

const browser = await chromium.launch({ executablePath: chromiumPath(), args: chromiumArgs() });
try {
  const page = await browser.newPage({ viewport: { width: SIZE, height: SIZE } });
  for (const [name, svg] of Object.entries(logos)) {
    await page.setContent(
      `<html><body style="margin:0;background:transparent">${svg}</body></html>`);
    const png = await page.locator('svg').screenshot({ omitBackground: true });
    fs.writeFileSync(path.join(staticDir, name), png);
    console.log(`escrito ${name} (${png.length} bytes)`);
  }
} finally {
  await browser.close();
}

'use strict';
// Renders the brand icon (app/tavrin-icon.svg) in Debian's Chromium to the
// 256 x 256 PNG that the page uses as its icon, and to the Windows icon
// (cmake/windows/tavrin.ico: seven PNG images, 16 to 256 px, each drawn at
// its own size rather than scaled from another):  node tools/icon.js
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const SIZES = [16, 24, 32, 48, 64, 128, 256];

// An .ico file whose images are PNG files, as Windows Vista and later read it.
function icoOf(pngs) {
  const head = Buffer.alloc(6 + 16 * pngs.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // an icon, not a cursor
  head.writeUInt16LE(pngs.length, 4);
  let offset = head.length;
  pngs.forEach(({ size, png }, i) => {
    const e = 6 + 16 * i;
    head.writeUInt8(size >= 256 ? 0 : size, e); // 0 stands for 256
    head.writeUInt8(size >= 256 ? 0 : size, e + 1);
    head.writeUInt8(0, e + 2); // no palette
    head.writeUInt8(0, e + 3);
    head.writeUInt16LE(1, e + 4); // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(png.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += png.length;
  });
  return Buffer.concat([head, ...pngs.map((p) => p.png)]);
}

(async () => {
  const root = path.join(__dirname, '..');
  const svg = fs.readFileSync(path.join(root, 'app', 'tavrin-icon.svg'), 'utf8');
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium' });
  try {
    const pngs = [];
    for (const size of SIZES) {
      const page = await browser.newPage({ viewport: { width: size, height: size } });
      const sized = svg.replace(/width="256" height="256"/, `width="${size}" height="${size}"`);
      await page.setContent('<html><body style="margin:0;background:transparent">' + sized + '</body></html>');
      pngs.push({ size, png: await page.locator('svg').screenshot({ omitBackground: true }) });
      await page.close();
    }
    fs.writeFileSync(path.join(root, 'app', 'tavrin-icon-256.png'), pngs[pngs.length - 1].png);
    fs.writeFileSync(path.join(root, 'cmake', 'windows', 'tavrin.ico'), icoOf(pngs));
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });

'use strict';
// Renders the brand icon (app/tavrin-icon.svg) to the 256 x 256 PNG that the
// page uses as its icon, in Debian's Chromium:  node tools/icon.js
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

(async () => {
  const root = path.join(__dirname, '..');
  const svg = fs.readFileSync(path.join(root, 'app', 'tavrin-icon.svg'), 'utf8');
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium' });
  try {
    const page = await browser.newPage({ viewport: { width: 256, height: 256 } });
    await page.setContent('<html><body style="margin:0;background:transparent">' + svg + '</body></html>');
    const png = await page.locator('svg').screenshot({ omitBackground: true });
    fs.writeFileSync(path.join(root, 'app', 'tavrin-icon-256.png'), png);
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });

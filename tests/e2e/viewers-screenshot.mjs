// Writes PNGs of the document viewers as the browser draws them: a PDF manual
// open at a page, and an HTML-zip manual beside its table of contents.
// Arguments: SOURCE BUILD OUT_PREFIX   (node tests/e2e/viewers-screenshot.mjs . build /tmp/viewer)
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const [source, build, prefix] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-shot-'));

function startGallery(open, page) {
  const args = [join(source, 'resources'), join(scratch, 'data'), '--open', open];
  if (page !== undefined) args.push('--page', String(page));
  const child = spawn(join(build, 'tests/corvane-viewers-gallery'), args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = new Promise((resolve, reject) => {
    let seen = '';
    child.stdout.on('data', (c) => { seen += c; const m = seen.match(/front end at (\S+)/); if (m) resolve(m[1]); });
    child.on('exit', (code) => reject(new Error(`the gallery ended (${code})`)));
  });
  return { child, url };
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', `--user-data-dir=${join(scratch, 'chromium')}`],
});
try {
  for (const [name, open, page, ready] of [
    ['pdf', 'Flight Operations Manual', 19, 'section.pdf[data-page-shown="19"] .textLayer span'],
    ['htmlzip', 'Cabin Crew Manual', undefined, '[data-identifier="toc.entries"] [role="row"]']]) {
    const gallery = startGallery(open, page);
    try {
      const tab = await browser.newPage();
      await tab.setViewport({ width: 1280, height: 900 });
      await tab.goto(await gallery.url);
      await tab.waitForSelector(ready, { timeout: 20000 });
      await new Promise((r) => setTimeout(r, 500));
      await tab.screenshot({ path: `${prefix}-${name}.png` });
      console.log(`saved ${prefix}-${name}.png`);
    } finally {
      gallery.child.kill('SIGTERM');
    }
  }
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}

// Writes PNGs of the home screen as the browser draws it, in the day and the
// night theme (the page in light and dark mode), and of the new-content
// overview over it. Arguments: SOURCE BUILD OUT_PREFIX
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const [source, build, prefix] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-shot-'));

function startGallery(mode) {
  const child = spawn(join(build, 'tests/corvane-homescreen-gallery'), [join(source, 'resources'), mode],
    { stdio: ['ignore', 'pipe', 'inherit'] });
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
  for (const [mode, scheme] of [['day', 'light'], ['night', 'dark']]) {
    const gallery = startGallery(mode);
    try {
      const page = await browser.newPage();
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      await page.setViewport({ width: 1024, height: 768 });
      await page.goto(await gallery.url);
      await page.waitForFunction(() => document.body.innerText.includes('New content available'), { timeout: 15000 });
      await new Promise((r) => setTimeout(r, 400));
      await page.screenshot({ path: `${prefix}-${scheme}.png` });
      const open = await page.$('[aria-label="Show new content"]');
      if (open) {
        await open.click();
        await page.waitForSelector('[role="dialog"]');
        await new Promise((r) => setTimeout(r, 400));
        await page.screenshot({ path: `${prefix}-${scheme}-new-content.png` });
      }
      await page.close();
    } finally {
      gallery.child.kill('SIGTERM');
    }
  }
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}

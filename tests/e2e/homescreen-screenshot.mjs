// Writes PNGs of the home screen as the browser draws it, in the day and the
// night theme (the page in light and dark mode), and of the new-content
// overview over it. Arguments: SOURCE BUILD OUT_PREFIX
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startHost } from './harness.mjs';

const [source, build, prefix] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-shot-'));

function startGallery(mode) {
  return startHost(join(build, 'tests/corvane-homescreen-gallery'), [join(source, 'resources'), mode]);
}

const browser = await launchBrowser(scratch);
try {
  for (const [mode, scheme] of [['day', 'light'], ['night', 'dark']]) {
    const gallery = await startGallery(mode);
    try {
      const page = await browser.newPage();
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      await page.setViewport({ width: 1024, height: 768 });
      await page.goto(gallery.url);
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

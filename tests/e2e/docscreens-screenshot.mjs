// Writes PNGs of the folder tree of the documentation tab as the browser
// draws it, in the day and the night theme: the root folders with the
// "Manuals" section open, and the "Aircraft" folder's own list.
// Arguments: SOURCE BUILD OUT_PREFIX
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startHost } from './harness.mjs';

const [source, build, prefix] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-shot-'));

function startGallery(args) {
  return startHost(join(build, 'tests/corvane-docscreens-gallery'), [source, ...args]);
}

const browser = await launchBrowser(scratch);
const text = (page, t) => page.waitForFunction((s) => document.body.innerText.includes(s), { timeout: 15000 }, t);
try {
  for (const [mode, scheme] of [['day', 'light'], ['night', 'dark']]) {
    const gallery = await startGallery(mode === 'night' ? ['--night'] : []);
    try {
      const page = await browser.newPage();
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      await page.setViewport({ width: 1280, height: 800 });
      await page.goto(gallery.url);
      await text(page, 'Documentation');
      await page.click('::-p-text(Documentation)');
      await text(page, 'Manuals');
      await page.click('::-p-aria([name="Manuals"][role="button"])');
      await text(page, 'Aircraft');
      await new Promise((r) => setTimeout(r, 500));
      await page.screenshot({ path: `${prefix}-${scheme}.png` });
      await page.close();
    } finally {
      gallery.child.kill('SIGTERM');
    }
  }
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}

// Writes PNGs of the document viewers as the browser draws them: a PDF manual
// open at a page, and an HTML-zip manual beside its table of contents.
// Arguments: SOURCE BUILD OUT_PREFIX   (node tests/e2e/viewers-screenshot.mjs . build /tmp/viewer)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startHost } from './harness.mjs';

const [source, build, prefix] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-shot-'));

function startGallery(open, page) {
  const args = [join(source, 'resources'), join(scratch, 'data'), '--open', open];
  if (page !== undefined) args.push('--page', String(page));
  return startHost(join(build, 'tests/corvane-viewers-gallery'), args);
}

const browser = await launchBrowser(scratch);
try {
  for (const [name, open, page, ready] of [
    ['pdf', 'Flight Operations Manual', 19, 'section.pdf[data-page-shown="19"] .textLayer span'],
    ['htmlzip', 'Cabin Crew Manual', undefined, '[data-identifier="toc.entries"] [role="row"]']]) {
    const gallery = await startGallery(open, page);
    try {
      const tab = await browser.newPage();
      await tab.setViewport({ width: 1280, height: 900 });
      await tab.goto(gallery.url);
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

// Writes PNGs of the shared screen parts as the browser draws them: the
// library screen, its context menu on a row and the popover menu of a bar
// button. Arguments: SOURCE BUILD OUT_PREFIX
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startHost } from './harness.mjs';

const [source, build, prefix] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-shot-'));
const gallery = await startHost(join(build, 'tests/corvane-uiparts-gallery'), [join(source, 'resources')]);
const browser = await launchBrowser(scratch);
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1024, height: 768 });
  await page.goto(gallery.url);
  await page.waitForSelector('[role="row"]');
  await new Promise((r) => setTimeout(r, 400));
  await page.screenshot({ path: `${prefix}-library.png` });
  await page.click('[role="row"]', { button: 'right' });
  await new Promise((r) => setTimeout(r, 600));
  await page.screenshot({ path: `${prefix}-context-menu.png` });
  await page.keyboard.press('Escape');
  await page.mouse.click(1000, 740);
  await new Promise((r) => setTimeout(r, 400));
  const sort = await page.$('[data-item-key="Sort"]');
  if (sort) await sort.click();
  await new Promise((r) => setTimeout(r, 600));
  await page.screenshot({ path: `${prefix}-popover.png` });
} finally {
  await browser.close();
  gallery.child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
}

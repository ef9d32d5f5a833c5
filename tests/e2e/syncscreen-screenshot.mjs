// Pictures of the synchronisation screen in the running app: before a run,
// during it (the card's back and the statistics page) and after it.
// Usage: node syncscreen-screenshot.mjs SOURCE_DIR BUILD_DIR OUT_DIR
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from './harness.mjs';

const [source, build, out] = process.argv.slice(2);
mkdirSync(out, { recursive: true });
const scratch = mkdtempSync(join(tmpdir(), 'corvane-syncshot-'));
const content = join(scratch, 'content');
cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
  ['--out', content, '--folders', '4', '--documents', '40', '--pages', '1'], { stdio: 'ignore' });
const id = (name) => `[data-identifier="${name}"]`;
const app = await startApp({ source, build, signIn: true, contentRoot: content, serverArgs: ['--delay', '0.08'] });
try {
  const page = await app.browser.newPage();
  await page.setViewport({ width: 1024, height: 768 });
  await page.goto(app.url);
  await page.waitForSelector(`${id('synchronize.button')}:not([disabled])`);
  const shot = async (name) => {
    await new Promise((r) => setTimeout(r, 300));
    await page.screenshot({ path: join(out, `${name}.png`) });
    console.log(`saved ${join(out, `${name}.png`)}`);
  };
  await shot('sync-front');
  await page.click(id('synchronize.button'));
  await page.waitForSelector(id('synchronize.back'));
  await page.waitForFunction((sel) => (document.querySelector(sel)?.value || 0) > 0.3, {}, `${id('synchronize.back')} progress`);
  await shot('sync-back');
  await page.click('[aria-label="Page 2 of 2"]');
  await page.waitForSelector(id('syncStatistics.CRSynchronizeDocuments'));
  await shot('sync-statistics');
  await page.click('[aria-label="Page 1 of 2"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'synchronization successfully finished',
    { timeout: 60000 }, id('synchronize.status'));
  await shot('sync-finished');
} finally {
  await app.stop();
  rmSync(scratch, { recursive: true, force: true });
}

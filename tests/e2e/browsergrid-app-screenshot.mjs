// Writes a PNG of the documentation tab of the running app, signed in
// against the sample server with a generated library synchronised at start:
// the folder tree beside the document grid, as a list and as tiles.
// Arguments: SOURCE BUILD OUT_PREFIX
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { byRole, startApp } from './harness.mjs';

const [source, build, prefix] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-shot-'));
const content = join(scratch, 'content');
cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
  ['--out', content, '--folders', '4', '--documents', '24', '--pages', '2'], { stdio: 'ignore' });
const app = await startApp({ source, build, signIn: true, contentRoot: content, container: join(scratch, 'container'),
  appArgs: ['--synchronize'] });
try {
  const page = await app.browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar li[data-tab-id="documentation"] [role="tab"]');
  await page.click('nav.sidebar li[data-tab-id="documentation"] [role="tab"]');
  await page.waitForSelector('[data-identifier="documents.grid"]', { timeout: 20000 });
  await new Promise((r) => setTimeout(r, 1500));
  await page.click('::-p-aria([name="Cabin"][role="button"])');
  await page.waitForSelector('[data-identifier="documents.grid"] [role=row]', { timeout: 20000 });
  await new Promise((r) => setTimeout(r, 1000));
  await page.screenshot({ path: `${prefix}-documentation.png` });
  const names = await page.$$eval('[data-identifier="documents.grid"] [role=row]', (rows) => rows.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
  console.log(names.slice(0, 10).join('\n'));
  await page.click(byRole('button', 'Filters'));
  await page.waitForSelector(byRole('dialog', 'Filters'));
  await page.click(byRole('radio', 'Symbol'));
  await page.click(byRole('button', 'Close'));
  await page.waitForFunction(() => document.querySelector('[data-identifier="documents.grid"]')?.classList.contains('tiles'));
  await new Promise((r) => setTimeout(r, 1000));
  await page.screenshot({ path: `${prefix}-tiles.png` });
} finally {
  await app.stop();
  rmSync(scratch, { recursive: true, force: true });
}

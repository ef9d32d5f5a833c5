// The favourites widget beside the running app: with no store it shows an
// empty list and makes no file; favourites added in the app show on its
// page, a tap opens the document in the app's page, and the store's bytes
// stay as the app left them.
// Usage: node favdock.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, byRole, launchBrowser, openPage, openTab, size, sizes, startApp, startHost, stopHost, tap, theme }
  from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-favdock-'));
const content = join(scratch, 'content');
const container = join(scratch, 'container');
const group = `${container}.group`;
const storeFile = join(group, 'CorvaneApp2.sqlite');
const widgetProgram = join(build, 'apps/favdock/corvane-favdock');
let browser;
let app;
let page;
let widget;
let widgetPage;

before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '4', '--documents', '8', '--pages', '2']);
});
after(async () => {
  await stopHost(widget);
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

function step(name, body) {
  test(name, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, 'e2e-favdock-failure.png') }).catch(() => {});
      await widgetPage?.screenshot({ path: join(build, 'e2e-favdock-failure-widget.png') }).catch(() => {});
      throw error;
    }
  });
}

async function startWidget(appURL) {
  await stopHost(widget);
  const args = ['--group', group, '--resources', join(source, 'resources')];
  // The app's address carries its token: it goes by the environment, not the command line.
  widget = await startHost(widgetProgram, args, { pattern: /widget at (\S+)/, env: appURL ? { CORVANE_APP_URL: appURL } : {} });
  widgetPage = await openPage(await browser);
  await widgetPage.goto(widget.url);
  await widgetPage.waitForSelector('[data-identifier="widget.mode"]');
}

const slotNames = () => widgetPage.$$eval('[data-identifier="widget.compact"] [data-identifier^="widget.slot."]',
  (buttons) => buttons.filter((b) => b.getClientRects().length).map((b) => b.getAttribute('aria-label') ?? b.textContent.trim()));
const digest = (path) => (existsSync(path) ? createHash('sha256').update(readFileSync(path)).digest('hex') : null);

step('with no store the widget shows no favourite and makes no file', async () => {
  await startWidget();
  assert.deepEqual(await slotNames(), []);
  assert.ok(!existsSync(group), 'no group container made');
  // The widget shows no document: its page does without the PDF viewer.
  const pdfViewer = await widgetPage.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name)
    .filter((name) => /\/vendor\/pdf(\.worker)?\.mjs/.test(name)));
  assert.deepEqual(pdfViewer, []);
  await audit(widgetPage, 'the empty widget');
  await widgetPage.screenshot({ path: join(build, `e2e-favdock-empty-${size}-${theme}.png`) });
});

step('a favourite added in the app shows in the widget, and a tap opens it in the app', async () => {
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content, container,
    appArgs: ['--synchronize'] });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await openTab(page, 'documentation', 'Documentation');
  await tap(page, '[data-identifier="folderTree"] ::-p-text(Cabin)');
  // Marked from the document's context menu.
  const cell = await page.waitForSelector(
    '::-p-xpath(//*[@data-identifier="documents.grid"]//*[normalize-space(text())="Manual 1"])');
  await new Promise((r) => setTimeout(r, 500));
  const box = await cell.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
  await page.waitForSelector(byRole('alertdialog', 'Context Menu'));
  await page.locator('::-p-xpath(//*[@role="alertdialog"]//button[normalize-space(text())="Add to favorites"])').click();
  await page.waitForSelector(byRole('alertdialog', 'Context Menu'), { hidden: true });

  await startWidget(app.url);
  await widgetPage.waitForFunction(() => document.body.innerText.includes('Manual 1'), { timeout: 15000 });
  assert.deepEqual(await slotNames(), ['Open Manual 1']);
  await audit(widgetPage, 'the widget');
  await widgetPage.screenshot({ path: join(build, `e2e-favdock-compact-${size}-${theme}.png`) });
  await tap(widgetPage, byRole('button', 'Show More'));
  await widgetPage.waitForSelector('[data-identifier="widget.table"] ::-p-text(Manual 1)');
  await audit(widgetPage, 'the expanded widget');
  await widgetPage.screenshot({ path: join(build, `e2e-favdock-expanded-${size}-${theme}.png`) });

  // The tap hands the favourite to the app, whose page opens it.
  const context = await browser;
  const known = new Set(await context.pages());
  await tap(widgetPage, '[data-identifier="widget.table"] ::-p-text(Manual 1)');
  const origin = new URL(app.url).origin;
  let appPage;
  for (let i = 0; i < 150 && !appPage; i += 1) {
    appPage = (await context.pages()).find((p) => !known.has(p) && p.url().startsWith(origin));
    if (!appPage) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(appPage, 'the tap opened the app\'s page');
  await appPage.waitForSelector('section.pdf', { timeout: 20000 });
  // The document's viewer offers the favourites, whose button unmarks and
  // marks again the document on screen.
  // The page the widget opened has the browser's default size; a crew member's is the device's.
  await appPage.setViewport(sizes[size]);
  const addButton = '[data-identifier="favorites.add"]';
  const addTitle = () => appPage.$eval(addButton, (e) => e.textContent.trim());
  await tap(appPage, '[data-identifier="pdf.favorites"]');
  await appPage.waitForSelector(addButton, { visible: true });
  assert.equal(await addTitle(), 'Remove favorite');
  await audit(appPage, 'the favourites over a document');
  await appPage.screenshot({ path: join(build, `e2e-favdock-viewer-favorites-${size}-${theme}.png`) });
  await tap(appPage, addButton);
  await appPage.waitForFunction((s) => document.querySelector(s)?.textContent.includes('Add favorite'), {}, addButton);
  await tap(appPage, addButton);
  await appPage.waitForFunction((s) => document.querySelector(s)?.textContent.includes('Remove favorite'), {}, addButton);
  await tap(appPage, '[data-identifier="favorites.dismiss"]');
  await appPage.waitForSelector(addButton, { hidden: true });
  // The bar keeps every tool on the screen with the favourites beside them.
  const { width, height } = sizes[size];
  for (const id of ['pdf.favorites', 'pdf.mode']) {
    const box = await (await appPage.waitForSelector(`[data-identifier="${id}"]`)).boundingBox();
    assert.ok(box && box.x >= 0 && box.x + box.width <= width && box.y >= 0 && box.y + box.height <= height, id);
  }
  await appPage.screenshot({ path: join(build, `e2e-favdock-viewer-${size}-${theme}.png`) });
  await appPage.close();
});

step('the widget leaves the store\'s bytes as the app wrote them', async () => {
  await app.stop();
  app = null;
  const before = [digest(storeFile), digest(`${storeFile}-wal`)];
  assert.ok(before[0], 'the app left its store');
  // Two of the host's updates and a reload: each reads the store again.
  await new Promise((r) => setTimeout(r, 4500));
  await widgetPage.reload();
  await widgetPage.waitForFunction(() => document.body.innerText.includes('Manual 1'), { timeout: 15000 });
  assert.deepEqual([digest(storeFile), digest(`${storeFile}-wal`)], before);
});

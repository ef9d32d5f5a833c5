// The documentation tab in headless Chromium, used as a person would: open
// the tab, open a folder, see its documents with their states, open a
// document's detail page, confirm a document that asks for it (the
// confirmation is kept for the next upload), and open a PDF manual from its
// folder in the document viewer.
// Usage: node docscreens.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, after, before, beforeEach } from 'node:test';
import { byRole, launchBrowser, startHost, tap, openPage, theme, audit, sizes } from './harness.mjs';

const [source, build] = process.argv.slice(2);
let gallery;
let browser;
let page;
let scratch;

function startGallery() {
  return startHost(join(build, 'tests/corvane-docscreens-gallery'), [source, ...(theme === 'night' ? ['--night'] : [])]);
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-docscreens-'));
  browser = await launchBrowser(scratch);
});
after(async () => {
  await browser?.close().catch(() => {});
  gallery?.child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
});

beforeEach(async () => {
  // The last test's page goes with its gallery: left open, its renderer
  // would live on beside every later test's page.
  await page?.close().catch(() => {});
  gallery?.child.kill('SIGTERM');
  gallery = await startGallery();
  page = await openPage(browser);
  await page.goto(gallery.url);
  await waitForText('Documentation');
});

const texts = () => page.evaluate(() => document.body.innerText);
async function waitForText(text, timeout = 10000) {
  await page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
}
async function waitForNoText(text, timeout = 10000) {
  await page.waitForFunction((t) => !document.body.innerText.includes(t), { timeout }, text);
}
async function waitForOutput(pattern, timeout = 10000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const m = gallery.output().match(pattern);
    if (m) return m;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no ${pattern} in: ${gallery.output()}`);
}
// Clicks a text; the page redraws while a screen is pushed.
const clickText = (text) => tap(page, `::-p-text(${text})`);
// Clicks a text and waits for the next screen to show what it should.
async function clickThrough(text, next) {
  await clickText(text);
  await waitForText(next, 15000);
}

async function openDocumentationTab() {
  await clickText('Documentation');
  await waitForText('Manuals');
  await waitForText('Training');
}

test('a folder opens with its subfolders and documents, each showing its state', async () => {
  await openDocumentationTab();
  // Root folders only until one is opened.
  let shown = await texts();
  assert.ok(!shown.includes('Aircraft'), shown);
  await page.click(byRole('button', 'Manuals'));
  await waitForText('Aircraft');
  await waitForText('Operations Manual Part A');
  shown = await texts();
  assert.match(shown, /Cabin Safety Procedures/);
  assert.match(shown, /Revision C of Cabin Safety Procedures/);
  // Only the document that asks for it offers the read confirmation.
  const confirms = await page.$$(byRole('button', 'Confirm'));
  assert.equal(confirms.length, 1);
  await audit(page, 'a folder with its subfolders and documents');

  // Opening another root folder closes the first.
  await page.click(byRole('button', 'Training'));
  await waitForText('CRM Guide');
  await waitForNoText('Aircraft');
});

test('on a phone the folder list covers the screen until a folder of documents takes it, and comes back', async () => {
  await page.setViewport(sizes.phone);
  const tree = '[data-identifier="folderTree"]';
  const fits = () => page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
  const paneWidth = () => page.$eval(tree, (e) => e.closest('.pane').getBoundingClientRect().width);
  await openDocumentationTab();
  assert.ok(Math.abs((await paneWidth()) - sizes.phone.width) < 2, 'the folder list covers the screen');
  assert.ok(!(await texts()).includes('CRM Guide'), 'no documents beside the list');
  // A folder that holds only documents: its documents take the screen.
  await page.click(byRole('button', 'Training'));
  await waitForText('CRM Guide');
  await page.waitForSelector(tree, { hidden: true });
  assert.ok(await fits(), 'the documents fit the phone');
  await audit(page, 'the documents of a folder on a phone', { otherSize: false });
  // The bar's way back to the folders brings the folder list back over the whole screen.
  await page.click(byRole('button', 'Folders'));
  await page.waitForSelector(tree, { visible: true });
  await waitForNoText('CRM Guide');
  assert.ok(Math.abs((await paneWidth()) - sizes.phone.width) < 2, 'the folder list covers the screen again');
  assert.ok(await fits(), 'the folder list fits the phone');
  // The folder open before, tapped again, shows its documents again.
  await page.click(byRole('button', 'Training'));
  await waitForText('CRM Guide');
  await page.waitForSelector(tree, { hidden: true });
  await waitForNoText('Choose a folder to see its documents.');
});

test('the detail page lists the document and its versions', async () => {
  await openDocumentationTab();
  await page.click(byRole('button', 'Manuals'));
  await waitForText('Operations Manual Part A');
  await clickText('Operations Manual Part A');
  await waitForText('One Revision');
  const shown = await texts();
  assert.match(shown, /Manuals/);
  assert.match(shown, /Exportable:/);
  assert.match(shown, /Searchable:/);
  assert.match(shown, /48\.0 KB/);
  await audit(page, 'the detail page of a document');
});

test('confirming a document keeps the confirmation for upload and the row shows it pending', async () => {
  await openDocumentationTab();
  await page.click(byRole('button', 'Manuals'));
  await waitForText('Operations Manual Part A');
  await page.click(byRole('button', 'Confirm'));
  await waitForText('Read Confirmation');
  assert.match(await texts(), /Please confirm that you have read the document/);
  await audit(page, 'the read-confirmation prompt');
  // "Later" leaves it unconfirmed.
  await page.click(byRole('button', 'Later'));
  await waitForNoText('Read Confirmation');
  assert.ok(!gallery.output().includes('confirmed:'));

  await page.click(byRole('button', 'Confirm'));
  await waitForText('Read Confirmation');
  const dialogButtons = await page.$$('[role="dialog"] button, [role="alertdialog"] button');
  let confirmed = false;
  for (const b of dialogButtons) {
    if ((await b.evaluate((e) => e.innerText.trim())) === 'Confirm') { await b.click(); confirmed = true; break; }
  }
  assert.ok(confirmed, 'the alert offers Confirm');
  const m = await waitForOutput(/confirmed: (.*) \(waiting for upload: (\w+)\)/);
  assert.equal(m[1], 'Operations Manual Part A');
  assert.equal(m[2], 'yes');
  await waitForText('pending');
  assert.equal((await page.$$(byRole('button', 'Confirm'))).length, 0);
});

test('a PDF manual opens from its folder in the document viewer', async () => {
  await openDocumentationTab();
  await page.click(byRole('button', 'Manuals'));
  await waitForText('Aircraft');
  // Aircraft's own list, with its subfolder.
  await clickThrough('Aircraft', 'A320');
  await clickThrough('A320', 'A320 FCOM');
  // The folder's row already names the revision: wait for the detail page itself.
  await clickThrough('A320 FCOM', 'Exportable:');
  await clickText('Revision A of A320 FCOM');
  await page.waitForSelector('[data-identifier="pdf.document"]', { timeout: 15000 });
  await page.waitForFunction(
    () => document.querySelector('[data-identifier="pdf.document"]')?.getAttribute('data-page-shown') !== null,
    { timeout: 15000 });
  await audit(page, 'a PDF manual in the document viewer');
});

// The document grid's search and the document links in headless Chromium,
// used as a person would: a title and a phrase inside documents are
// searched, the recent searches are offered again, and links of the app's
// scheme open a document at a page, run a search, or name what is missing.
// Usage: node browsersearch.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startHost, openPage, audit, themeIndependent } from './harness.mjs';
import { test, after, before, beforeEach } from 'node:test';

const [source, build] = process.argv.slice(2);
let gallery;
let browser;
let page;
let scratch;

function startGallery() {
  return startHost(join(build, 'tests/corvane-browsersearch-gallery'), [join(source, 'resources')], { stdin: 'pipe' });
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-browsersearch-'));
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
  await page.waitForSelector(`${grid} [role=row]`);
});

const grid = '[data-identifier="documents.grid"]';
const field = '[role=search] input';
const shownNames = () => page.$$eval(`${grid} [role=row]`, (rows) => rows.map((r) =>
  (r.querySelector('[data-identifier="row.title"],[data-identifier="tile.title"]') || r).innerText.trim()).sort());
async function waitForNames(names) {
  await page.waitForFunction((g, want) => {
    const rows = [...document.querySelectorAll(`${g} [role=row]`)].map((r) =>
      (r.querySelector('[data-identifier="row.title"],[data-identifier="tile.title"]') || r).innerText.trim()).sort();
    return JSON.stringify(rows) === JSON.stringify(want);
  }, { timeout: 10000 }, grid, [...names].sort()).catch(async () => {
    assert.deepEqual(await shownNames(), [...names].sort());
  });
}
const openLink = (url) => gallery.child.stdin.write(`${url}\n`);

test('typing a title narrows the grid to the documents that hold it', async () => {
  assert.equal((await shownNames()).length, 4);
  await page.click(field);
  await page.type(field, 'crew');
  await waitForNames(['Cabin crew manual', 'Flight crew operating manual']);
  await audit(page, 'the grid narrowed by a title');
});

test('a phrase inside the documents is found under "All", and the term is offered again', async () => {
  await page.click(field);
  await page.type(field, 'engine fire');
  await page.keyboard.press('Enter');
  await waitForNames([]);
  await page.click('[role=search] [role=radio]:nth-of-type(2)');
  await waitForNames(['Flight crew operating manual']);
  await audit(page, 'the grid\'s full-text results');

  // Cancelled, the grid is whole again; back in the field, the term is offered.
  await page.click('[role=search] button.button');
  await waitForNames(['Cabin crew manual', 'Flight crew operating manual', 'Minimum equipment list',
    'Operations manual']);
  await page.click(field);
  await page.waitForFunction(() => [...document.querySelectorAll('[role=row]')]
    .some((r) => r.innerText.trim() === 'engine fire'), { timeout: 10000 });
});

test('a link opens a document at the page it names, counted from one', themeIndependent, async () => {
  openLink('corvane://documentation/viewer?serverID=42&page=12');
  const shown = await page.waitForSelector('[role=alertdialog][aria-label="Opened"]', { timeout: 10000 });
  assert.equal(await shown.$eval('.alert-message', (m) => m.innerText.trim()),
    'Flight crew operating manual at page index 11');
});

test('a search link fills the field and narrows the grid', themeIndependent, async () => {
  openLink('corvane://documentation/search?searchtext=Cabin');
  await waitForNames(['Cabin crew manual']);
  assert.equal(await page.$eval(field, (f) => f.value), 'Cabin');
});

test('a link to something missing says what could not be found', async () => {
  openLink('corvane://documentation/viewer?serverID=999');
  const alert = await page.waitForSelector('[role=alertdialog]', { timeout: 10000 });
  assert.equal(await alert.$eval('.alert-message', (m) => m.innerText.trim()),
    'Could not find resource: documentation/viewer');
  await audit(page, 'the alert of a link to something missing');
  openLink('corvane://Documentation/FolderView/Manuals/Nowhere');
});

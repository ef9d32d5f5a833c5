// The document viewers in headless Chromium, used as a person would: a PDF
// manual opened at a chapter, searched, bookmarked (and the bookmark found
// again after a restart), annotated (and the note found in the file), an
// HTML-zip manual opened through its table of contents, and files that
// cannot be shown giving an error screen while the app goes on.
// Usage: node viewers.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, after, before, beforeEach } from 'node:test';
import { byRole, frameText, launchBrowser, startHost, stopHost, tap as tapIn, openPage, audit, backButton, theme, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const galleryPath = join(build, 'tests/corvane-viewers-gallery');
let gallery;
let browser;
let page;
let scratch;
let data;

function startGallery() {
  return startHost(galleryPath, [join(source, 'resources'), data], { pattern: /front end at (\S+)\nmanual file (\S+)/ })
    .then((host) => ({ ...host, manual: host.match[2] }));
}

async function stopGallery() {
  await stopHost(gallery);
  gallery = null;
}

async function openGallery() {
  // The last test's page goes with its gallery: left open, its renderer
  // would live on beside every later test's page.
  await page?.close().catch(() => {});
  await stopGallery();
  gallery = await startGallery();
  page = await openPage(browser);
  await page.goto(gallery.url);
  await page.waitForSelector('[data-identifier="library"]');
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-viewers-'));
  data = join(scratch, 'data');
  browser = await launchBrowser(scratch);
});
// Each test starts from the library of a fresh start over the same data, as
// after a restart of the app.
beforeEach(openGallery);
after(async () => {
  await browser?.close().catch(() => {});
  await stopGallery();
  rmSync(scratch, { recursive: true, force: true });
});

const texts = () => page.evaluate(() => document.body.innerText);
async function waitForText(text, timeout = 15000) {
  await page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
}
const row = (text) => `::-p-xpath(//*[@role="row"][.//*[normalize-space(text())="${text}"]])`;
const barItem = (id) => `[data-identifier="${id}"]`;
const shownPage = () => page.$eval('section.pdf', (s) => Number(s.dataset.pageShown ?? -1));
async function waitForPage(index) {
  await page.waitForFunction((i) => {
    const s = document.querySelector('section.pdf');
    return s && s.dataset.pageShown === String(i) && s.querySelector('.textLayer span');
  }, { timeout: 20000 }, index);
}
// Waits for what a person would wait to see, then taps it.
const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
async function back() {
  await tap(backButton);
}
async function openManual() {
  await tap(row('Flight Operations Manual'));
  await waitForPage(0);
}

test('a PDF manual opens at a chapter of its outline and a search jumps to a hit', async () => {
  await openManual();
  assert.match(await page.$eval('.textLayer', (t) => t.textContent), /Flight Operations Manual - General/);
  await audit(page, 'the PDF reader');
  // At night the page is drawn dark: its colours inverted; by day as it is.
  const pageFilter = await page.$eval('section.pdf .pdf-page canvas', (c) => getComputedStyle(c).filter);
  assert.equal(/invert\(1\)/.test(pageFilter), theme === 'night', `the page's filter at ${theme}: ${pageFilter}`);

  await tap(barItem('pdf.outline'));
  await tap(row('Emergency Procedures'));
  await waitForPage(20);
  assert.match(await page.$eval('.textLayer', (t) => t.textContent), /Engine fire checklist/);
  await tap(byRole('button', 'Next page'));
  await waitForPage(21);

  await tap(barItem('pdf.search'));
  const field = await page.waitForSelector('input[placeholder="Search in document"]');
  await field.type('engine fire');
  await page.keyboard.press('Enter');
  await page.waitForSelector(row('Page 21'));
  assert.match(await texts(), /Engine fire checklist - memory items/, 'the hit shows the text around it');
  await audit(page, 'the PDF reader\'s search results');
  await tap(row('Page 21'));
  await waitForPage(20);
  await page.waitForSelector('.textLayer span.match');
  await back();
});

test('a bookmark is found again after a restart', themeIndependent, async () => {
  await openManual();
  await tap(byRole('button', 'Next page'));
  await waitForPage(1);
  await tap(byRole('button', 'Next page'));
  await waitForPage(2);
  await tap(barItem('pdf.bookmark'));
  await page.waitForFunction(() => document.querySelector('[data-identifier="pdf.bookmark"]').getAttribute('aria-label') === 'Remove Bookmark');
  await tap(barItem('pdf.bookmarks'));
  await page.waitForSelector(row('Page 3'));

  await openGallery();
  await openManual();
  await tap(barItem('pdf.bookmarks'));
  await tap(row('Page 3'));
  await waitForPage(2);
  await back();
});

test('a note is saved into the PDF file', themeIndependent, async () => {
  await openManual();
  await tap(byRole('button', 'Next page'));
  await waitForPage(1);
  await tap(barItem('pdf.note'));
  const note = await page.waitForSelector('[role="alertdialog"] input');
  await note.type('Check the revised limits');
  await tap('::-p-xpath(//*[@role="alertdialog"]//button[normalize-space()="Save"])');
  await page.waitForFunction(() => !document.querySelector('[role="alertdialog"]'));
  // The file on disk holds the note, read by a PDF reader of its own.
  let saved = '';
  for (let i = 0; i < 50 && !saved.includes('Check the revised limits'); i += 1) {
    saved = execFileSync(galleryPath, ['--annotations', gallery.manual]).toString();
    if (!saved.includes('Check the revised limits')) await new Promise((r) => setTimeout(r, 100));
  }
  assert.match(saved, /page 2: Check the revised limits/);
  // The page is drawn again from the written file, at the same page.
  await waitForPage(1);
  await back();
});

test('an HTML-zip manual opens through its table of contents', async () => {
  await tap(row('Cabin Crew Manual'));
  await page.waitForSelector('[data-identifier="toc.entries"]');
  await frameText(page, 'Welcome the passengers on board.');
  await audit(page, 'the HTML-zip reader');
  const frameFilter = await page.$eval('[data-identifier="htmlzip.content"] iframe', (f) => getComputedStyle(f).filter);
  assert.equal(/invert\(1\)/.test(frameFilter), theme === 'night', `the page's filter at ${theme}: ${frameFilter}`);
  await tap(row('Evacuation'));
  await frameText(page, 'Shout the commands');
  assert.match(await page.$eval('[data-identifier="htmlzip.page"]', (l) => l.innerText), /Evacuation/);

  // A search keeps the entries whose pages hold the text.
  const search = await page.waitForSelector('input[placeholder="Search in document"]');
  await search.type('passengers');
  await page.keyboard.press('Enter');
  const entries = () => page.$eval('[data-identifier="toc.entries"]', (t) => t.innerText);
  await page.waitForFunction(() => document.querySelector('[data-identifier="toc.entries"]').innerText
    .includes('matches found'));
  assert.match(await entries(), /Boarding/);
  assert.doesNotMatch(await entries(), /Evacuation/, 'a page without the text is left out');
  await tap(row('Boarding'));
  await frameText(page, 'Count the passengers twice');
  await back();
});

test('files that cannot be shown give an error screen and the app goes on', async () => {
  for (const [name, reason] of [['Damaged Manual', /could not be opened/], ['Not A Manual', /could not be opened/],
    ['Broken Package', /manifest/]]) {
    await tap(row(name));
    await page.waitForSelector('[data-identifier="viewer.error"]');
    assert.match(await texts(), reason, name);
    if (name === 'Damaged Manual') await audit(page, 'the error screen of a file that cannot be shown');
    await back();
    await page.waitForSelector('[data-identifier="library"]');
  }
  assert.equal(gallery.child.exitCode, null, 'the app is still running');
  await audit(page, 'the list of manuals');
  await openManual();
  assert.equal(await shownPage(), 0);
});

test('the horizontal strip and the page pictures draw the pages near the view only', async () => {
  await openManual();
  const chooseMode = async (entry) => {
    await tap(barItem('pdf.mode'));
    await page.locator(byRole('menuitem', entry)).click();
  };
  const layout = async (name) => {
    await page.waitForFunction((l) => document.querySelector('section.pdf')?.dataset.layout === l, { timeout: 15000 }, name);
  };
  await chooseMode('Horizontal');
  await layout('strip');
  await page.waitForSelector('.pdf-strip .pdf-slot canvas', { timeout: 20000 });
  const strip = await page.$eval('.pdf-strip', (box) => ({
    pages: box.querySelectorAll('.pdf-slot').length,
    drawn: box.querySelectorAll('.pdf-slot canvas').length,
    wide: box.scrollWidth > 2 * box.clientWidth,
  }));
  assert.equal(strip.pages, 40);
  assert.ok(strip.wide, 'the pages stand side by side');
  assert.ok(strip.drawn >= 1 && strip.drawn < 10, `${strip.drawn} pages drawn`);
  await tap(byRole('button', 'Next page'));
  await page.waitForFunction(() => document.querySelector('section.pdf').dataset.pageShown === '1');
  // Scrolled by hand to the last page: the page shown follows and the far pages are let go.
  await page.$eval('.pdf-strip', (box) => { box.scrollLeft = box.scrollWidth; });
  await page.waitForFunction(() => document.querySelector('section.pdf').dataset.pageShown === '39');
  await page.waitForFunction(() => !document.querySelector('.pdf-slot[data-page="1"] canvas'));
  await page.waitForSelector('.pdf-slot[data-page="39"] .textLayer span');

  await chooseMode('Thumbnails');
  await layout('thumbnails');
  await page.waitForSelector('.pdf-thumb canvas', { timeout: 20000 });
  const grid = await page.$eval('.pdf-thumbs', (box) => ({
    pages: box.querySelectorAll('.pdf-thumb').length,
    current: box.querySelector('.pdf-thumb[aria-current]')?.getAttribute('aria-label'),
  }));
  assert.equal(grid.pages, 40);
  assert.equal(grid.current, 'Page 40', 'the page read is marked');
  await tap(byRole('button', 'Page 40'));
  await layout('strip');
  await page.waitForFunction(() => document.querySelector('section.pdf').dataset.pageShown === '39');

  // Back to one page at a time, as the other tests expect the manual.
  await chooseMode('Vertical');
  await layout('page');
  await waitForPage(39);
});

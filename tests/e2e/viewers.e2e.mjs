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
import { byRole, frameText, inFrame, launchBrowser, startHost, stopHost, tap as tapIn, openPage, audit, backButton, theme, themeIndependent } from './harness.mjs';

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
  // Read once the page is drawn again after the audit's trip to the other size:
  // a canvas read while it is being replaced has no style yet.
  const filterIs = (want) => page.waitForFunction((w) => {
    const c = document.querySelector('section.pdf .pdf-page canvas');
    return c && c.isConnected && getComputedStyle(c).filter !== '' && /invert\(1\)/.test(getComputedStyle(c).filter) === w;
  }, { timeout: 10000 }, want).then(() => true, () => false);
  const drawnAsTheme = await filterIs(theme === 'night');
  const pageFilter = await page.$eval('section.pdf .pdf-page canvas', (c) => getComputedStyle(c).filter);
  assert.ok(drawnAsTheme, `the page's filter at ${theme}: ${pageFilter}`);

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
  // The page is drawn again from the written file, at the same page, with
  // the note marked where it stands and its text to read.
  await waitForPage(1);
  await tap('section.pdf ::-p-aria([name="Note: Check the revised limits"][role="button"])');
  assert.ok(await page.$eval('section.pdf .pdf-note', (n) => n.classList.contains('open')));
  await back();
});

// The page's size on screen and how far its box is scrolled down.
const pageBox = () => page.$eval('section.pdf', (s) => ({
  width: s.querySelector('.pdf-page').offsetWidth, scrolled: s.querySelector('.pdf-pages').scrollTop }));
async function waitForWidth(test) {
  await page.waitForFunction(`(() => { const p = document.querySelector('section.pdf .pdf-page canvas');
    return p && (${test})(p.offsetWidth); })()`, { timeout: 15000 });
}

test('the page zooms, the keys turn the pages and the page number takes a page to go to', themeIndependent, async () => {
  await openManual();
  // Fitted whole into its box: as tall as the box (less its margins), or as wide.
  const fit = await page.$eval('section.pdf', (s) => {
    const box = s.querySelector('.pdf-pages');
    const p = s.querySelector('.pdf-page');
    return { spareHeight: box.clientHeight - p.offsetHeight, spareWidth: box.clientWidth - p.offsetWidth };
  });
  assert.ok(fit.spareHeight < 40 || fit.spareWidth < 40, `the page fills its box: ${JSON.stringify(fit)}`);
  const fitted = (await pageBox()).width;
  await tap(byRole('button', 'Zoom in'));
  await waitForWidth(`(w) => w > ${fitted} * 1.2`);
  const zoomed = (await pageBox()).width;
  await tap(byRole('button', 'Zoom in'));
  await waitForWidth(`(w) => w > ${zoomed} * 1.2`);

  // A page larger than the view: Page Down reads it down before it turns it.
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.querySelector('section.pdf .pdf-pages').scrollTop > 0);
  assert.equal(await shownPage(), 0, 'still the first page');
  for (const [key, shown] of [['ArrowRight', 1], ['End', 39], ['ArrowLeft', 38], ['Home', 0], ['PageDown', 0]]) {
    await page.keyboard.press(key);
    await waitForPage(shown);
  }
  // One key at a time, each waited for: the page reads on down to its foot,
  // then the next key turns to the next page.
  const position = () => page.$eval('section.pdf', (s) => `${s.dataset.pageShown}:${s.querySelector('.pdf-pages').scrollTop}`);
  for (let presses = 0; (await shownPage()) !== 1; presses += 1) {
    assert.ok(presses < 6, 'Page Down reaches the next page');
    const before = await position();
    await page.keyboard.press('PageDown');
    await page.waitForFunction((b) => {
      const s = document.querySelector('section.pdf');
      return `${s.dataset.pageShown}:${s.querySelector('.pdf-pages').scrollTop}` !== b;
    }, { timeout: 5000 }, before);
    await new Promise((r) => setTimeout(r, 300));
  }
  await waitForPage(1);
  assert.equal((await pageBox()).scrolled, 0, 'a page turned to starts at its top');
  assert.ok((await pageBox()).width > zoomed * 1.2, 'the zoom is kept while the pages turn');

  await tap(byRole('button', 'Fit page'));
  await waitForWidth(`(w) => Math.abs(w - ${fitted}) < 2`);
  await page.keyboard.press('+');
  await waitForWidth(`(w) => w > ${fitted} * 1.2`);
  await page.keyboard.press('0');
  await waitForWidth(`(w) => Math.abs(w - ${fitted}) < 2`);

  // The page number takes the page to go to; one the manual does not have
  // is refused and the reader stays.
  await tap(byRole('button', 'Page 2 of 40'));
  const field = await page.waitForSelector('input[aria-label="Go to page (1 to 40)"]');
  await field.type('99');
  await page.keyboard.press('Enter');
  await page.waitForSelector('input[aria-label="Go to page (1 to 40)"][aria-invalid="true"]');
  assert.equal(await shownPage(), 1);
  await page.keyboard.press('Escape');
  await tap(byRole('button', 'Page 2 of 40'));
  await (await page.waitForSelector('input[aria-label="Go to page (1 to 40)"]')).type('25');
  await page.keyboard.press('Enter');
  await waitForPage(24);
  assert.equal(await page.$('input[aria-label="Go to page (1 to 40)"]'), null, 'the field goes once used');
  // Typing into a field turns no pages.
  await tap(barItem('pdf.search'));
  const search = await page.waitForSelector('input[placeholder="Search in document"]');
  await search.type('0');
  await search.press('End');
  await back();
  await waitForPage(24);
});

test('a search marks the words found, not their lines, and the marks go when the reader reads on', themeIndependent, async () => {
  await openManual();
  const marked = () => page.$$eval('section.pdf .textLayer span.match', (hits) => hits.map((h) => h.textContent));
  const find = async (text) => {
    await tap(barItem('pdf.search'));
    const field = await page.waitForSelector('input[placeholder="Search in document"]');
    await field.type(text);
    await page.keyboard.press('Enter');
  };
  await find('PROCEDURES');
  await tap(row('Page 3'));
  await waitForPage(2);
  await page.waitForSelector('section.pdf .textLayer span.match');
  assert.deepEqual(await marked(), ['procedures'], 'the word as the page has it, not its line');
  await page.keyboard.press('ArrowRight');
  await waitForPage(3);
  assert.deepEqual(await marked(), [], 'the next page is read without marks');

  // Left without choosing a hit: nothing stays marked.
  await find('normal');
  await page.waitForSelector(row('Page 4'));
  await back();
  await waitForPage(3);
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(await marked(), []);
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
  // The page opened from the search has the word marked where it stands.
  const marked = () => inFrame(page, 'Count the passengers twice',
    () => [...document.querySelectorAll('mark')].map((m) => m.textContent));
  let hits = await marked();
  for (let i = 0; i < 50 && !hits.length; i += 1) { await new Promise((r) => setTimeout(r, 100)); hits = await marked(); }
  assert.deepEqual(hits, ['passengers']);

  // The reader's own search marks the word in the page; stepping back past
  // the page's first hit goes on to the previous page that has the word.
  await tap(barItem('webform.search'));
  const find = await page.waitForSelector('input[placeholder="Search"]');
  await find.type('passengers');
  const current = (text) => inFrame(page, text,
    () => document.querySelector('.crjs-search-current')?.textContent ?? null);
  let shown = await current('Count the passengers twice');
  // Each letter typed searches again: until the whole word is marked.
  for (let i = 0; i < 50 && shown !== 'passengers'; i += 1) { await new Promise((r) => setTimeout(r, 100)); shown = await current('Count the passengers twice'); }
  assert.equal(shown, 'passengers');
  await tap('[data-identifier="webform.search.previous"]');
  await frameText(page, 'Welcome the passengers on board.');
  shown = await current('Welcome the passengers on board.');
  for (let i = 0; i < 80 && shown !== 'passengers'; i += 1) { await new Promise((r) => setTimeout(r, 100)); shown = await current('Welcome the passengers on board.'); }
  assert.equal(shown, 'passengers', 'the hit of the previous page is marked');
  await page.waitForFunction(() => document.querySelector('[data-identifier="htmlzip.page"]')?.innerText
    .includes('Normal Procedures'), { timeout: 15000 });
  await tap('[data-identifier="webform.search.cancel"]');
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

test('the horizontal strip and the page pictures draw the pages near the view only', themeIndependent, async () => {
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

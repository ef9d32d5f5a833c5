// The ePub reader in the running app, signed in against the sample server
// and synchronised with a library the content generator wrote with one ePub
// book, used as a crew member would: open the book from the library and
// read its first chapter, follow a link to another chapter, come back to
// the library and open the book again.
// Usage: node reader.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { frameText, launchBrowser, startApp, openTab as openTabIn, tap as tapIn, openPage, audit, backButton, byRole } from './harness.mjs';

const tabs = 'nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]';
const book = 'Cabin Crew Safety Procedures';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-reader-'));
const content = join(scratch, 'content');
const container = join(scratch, 'container');
let app;
let page;
let browser;

// The generated library: "Training" holds the ePub book.
before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '12', '--documents', '10', '--pages', '2', '--epub-documents', '1']);
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

async function start() {
  await app?.stop();
  const synchronize = !existsSync(container);
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content, container,
    appArgs: synchronize ? ['--synchronize'] : [] });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector(tabs);
}

function step(name, body) {
  test(name, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, 'e2e-reader-failure.png') }).catch(() => {});
      throw error;
    }
  });
}

const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
const libraryShown = '[data-identifier="folderTree"], [data-identifier="documents.grid"]';
const foldersBack = `header.navbar ${byRole('button', 'Folders')}`;
async function openFolder(name) {
  await openTabIn(page, 'documentation', 'Documentation');
  await page.waitForSelector(libraryShown);
  if (!(await page.$('[data-identifier="folderTree"]'))) await tap(foldersBack);
  await tap(`[data-identifier="folderTree"] ::-p-text(${name})`);
  await page.waitForSelector(`[data-identifier="documents.grid"] ::-p-text(${book})`);
}
// A tap on the book opens the reader; a redraw of the grid under the
// pointer, or a version not yet on the device, makes a person tap again.
async function openBook() {
  const cell = `::-p-xpath(//*[@data-identifier="documents.grid"]//*[normalize-space(text())="${book}"])`;
  for (let attempt = 0; ; attempt += 1) {
    await tap(cell);
    const shown = await page.waitForSelector('[data-identifier="reader"]', { timeout: 10000 }).then(() => true, () => false);
    if (shown) return;
    assert.ok(attempt < 3, `${book} opened`);
    if (!(await page.$(cell)) && (await page.$(backButton))) await tap(backButton);
  }
}

step('the library\'s ePub book opens in the reader at its first chapter', async () => {
  await start();
  await openFolder('Training');
  await openBook();
  // The first chapter of the reading order, with the reader's style in it.
  await frameText(page, 'Commands are shouted.');
  await page.waitForFunction((t) => [...document.querySelectorAll('header.navbar .nav-title')]
    .some((e) => e.textContent.includes(t)), { timeout: 15000 }, book);
  await audit(page, 'the ePub reader');
});

step('a link of a chapter shows the chapter it names, and the book opens again from the library', async () => {
  const chapter = page.frames().find((f) => f.url().includes('chapter'));
  assert.ok(chapter, 'the chapter\'s frame');
  await chapter.evaluate(() => document.querySelector('a[href="ch2.xhtml#fire"]').click());
  await frameText(page, 'Back to evacuation');
  await tap(backButton);
  await page.waitForSelector(`[data-identifier="documents.grid"] ::-p-text(${book})`);
  await openBook();
  await frameText(page, 'Commands are shouted.');
});

// The ePub reader in the running app, signed in against the sample server
// and synchronised with a library the content generator wrote with one ePub
// book, used as a crew member would: open the book from the library and
// read its first chapter, follow a link to another chapter, come back to
// the library and open the book again; change the family, the size, night
// mode and the direction in the fonts menu and find them again after
// reopening, while opening the menu alone changes nothing.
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
  // Its text is in the bundled face of the reader's default family, which
  // the style sheet brings along into the book's frame.
  let face = '';
  for (let i = 0; i < 100 && face !== 'Andada loaded'; i += 1) {
    const chapter = page.frames().find((f) => f.url().includes('chapter'));
    face = chapter ? await chapter.evaluate(async () => {
      const p = document.querySelector('p');
      if (!p || typeof getHTML !== 'function') return '';
      const family = getComputedStyle(p).fontFamily.split(',')[0].replace(/"/g, '');
      await document.fonts.load(`16px "${family}"`);
      const states = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === family).map((f) => f.status);
      return `${family} ${states.includes('loaded') ? 'loaded' : states.join('/')}`;
    }).catch(() => '') : '';
    if (face !== 'Andada loaded') await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(face, 'Andada loaded');
  await page.waitForFunction((t) => [...document.querySelectorAll('header.navbar .nav-title')]
    .some((e) => e.textContent.includes(t)), { timeout: 15000 }, book);
  await audit(page, 'the ePub reader');
});

step('a link of a chapter shows the chapter it names, and the book opens again from the library', async () => {
  const chapter = page.frames().find((f) => f.url().includes('chapter'));
  assert.ok(chapter, 'the chapter\'s frame');
  await chapter.evaluate(() => document.querySelector('a[href="ch2.xhtml#fire"]').click());
  await frameText(page, 'Back to evacuation');
  // The chapter came as the reader loads chapters: with its page script.
  let scripted = false;
  for (let i = 0; i < 100 && !scripted; i += 1) {
    for (const f of page.frames()) {
      scripted ||= await f.evaluate(() => document.body?.innerText.includes('Back to evacuation')
        && typeof getHTML === 'function').catch(() => false);
    }
    if (!scripted) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(scripted, 'the linked chapter carries the reader\'s page script');
  await tap(backButton);
  await page.waitForSelector(`[data-identifier="documents.grid"] ::-p-text(${book})`);
  await openBook();
  await frameText(page, 'Commands are shouted.');
});

// The chapter's root classes: the family, the size and night mode.
async function pageClasses() {
  for (let i = 0; i < 100; i += 1) {
    const chapter = page.frames().find((f) => f.url().includes('chapter') || f.url().includes('ch2'));
    const classes = chapter && await chapter.evaluate(() => (typeof getHTML === 'function'
      ? document.documentElement.className : null)).catch(() => null);
    // The media-overlay style's class is the audio's, always there.
    if (classes !== null && classes !== undefined && classes !== '') {
      return classes.split(/\s+/).filter((c) => !c.startsWith('mediaOverlayStyle')).sort();
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('no chapter with the reader\'s classes');
}
const fontsButton = '[data-identifier="reader.fontsButton"]';
const menu = '[data-identifier="reader.fonts"]';
const segment = (control, title) => `[data-identifier="${control}"] ::-p-xpath(.//*[@role="radio"][normalize-space(.)="${title}"])`;
async function openMenu() {
  await tap(fontsButton);
  await page.waitForSelector(menu);
}
async function closeMenu() {
  await tap(`${menu} ~ * ${byRole('button', 'Done')}, ${byRole('button', 'Done')}`);
  await page.waitForFunction((m) => !document.querySelector(m), { timeout: 15000 }, menu);
}
const checked = (control) => page.$eval(`[data-identifier="${control}"] [role="radio"][aria-checked="true"]`,
  (b) => b.textContent.trim());

step('the fonts menu changes the family, the size, night mode and the direction, and they hold after reopening', async () => {
  const before = await pageClasses();
  assert.deepEqual(before, ['andada', 'textSizeThree']);
  // Opening the menu alone changes nothing.
  await openMenu();
  await audit(page, 'the reader\'s fonts menu');
  await closeMenu();
  assert.deepEqual(await pageClasses(), before);

  await openMenu();
  await tap(segment('reader.fonts.family', 'Lora'));
  await tap(segment('reader.fonts.mode', 'Night'));
  const slider = await page.waitForSelector('[data-identifier="reader.fonts.size"]');
  await slider.evaluate((e) => { e.value = '4'; e.dispatchEvent(new Event('change', { bubbles: true })); });
  for (let i = 0; i < 50; i += 1) {
    const now = await pageClasses();
    if (now.includes('textSizeFive') && now.includes('nightMode') && now.includes('lora')) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(await pageClasses(), ['lora', 'nightMode', 'textSizeFive']);
  await tap(segment('reader.fonts.layout', 'Horizontal'));
  await closeMenu();

  // Back to the library and into the book again: everything holds.
  await tap(backButton);
  await page.waitForSelector(`[data-identifier="documents.grid"] ::-p-text(${book})`);
  await openBook();
  await frameText(page, 'Commands are shouted.');
  assert.deepEqual(await pageClasses(), ['lora', 'nightMode', 'textSizeFive']);
  await openMenu();
  assert.equal(await checked('reader.fonts.family'), 'Lora');
  assert.equal(await checked('reader.fonts.mode'), 'Night');
  assert.equal(await checked('reader.fonts.layout'), 'Horizontal');
  assert.equal(await page.$eval('[data-identifier="reader.fonts.size"]', (e) => e.value), '4');
  await closeMenu();
});

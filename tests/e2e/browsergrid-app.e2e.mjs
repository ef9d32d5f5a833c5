// The document grid in the documentation tab of the running app, signed in
// against the sample server with a generated library synchronised at start,
// used as a person would: the grid follows the folder chosen in the folder
// tree, switches to tiles and back, reverses its sort on a second tap and
// narrows to the titles typed into its search field.
// Usage: node browsergrid-app.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { byRole, tap, startApp, openPage, audit, backButton, resized, sizes, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-browsergrid-app-'));
let app;
let page;

const grid = '[data-identifier="documents.grid"]';
const field = '[role=search] input';
// The document names the grid shows, in order.
const shownNames = () => page.$$eval(`${grid} [role=row]`, (rows) => rows.map((r) =>
  (r.querySelector('[data-identifier="row.title"],[data-identifier="tile.title"]') || r).innerText.trim().split('\n')[0]));
const sortedCopy = (names) => [...names].sort((a, b) => a.localeCompare(b, 'en', { sensitivity: 'base' }));
// Waits until `test(names, arg)` holds for the shown names, asking the page
// from here: once the search field has the focus, the page's own waiting
// (puppeteer's waitForFunction) is not run again in the headless browser.
async function waitForNames(test, arg, what) {
  let names = [];
  for (const deadline = Date.now() + 15000; Date.now() < deadline;) {
    names = await shownNames();
    if (test(names, arg)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${what}: ${names.join(', ')}`);
}

async function openFilters() {
  await page.click(byRole('button', 'Filters'));
  await page.waitForSelector(byRole('dialog', 'Filters'));
}
async function chooseOption(title) {
  const dialog = await page.$(byRole('dialog', 'Filters'));
  for (const row of await dialog.$$('[role=row]')) {
    if ((await row.evaluate((r) => r.innerText.trim())) === title) { await row.click(); return; }
  }
  assert.fail(`no option "${title}" in the filter sheet`);
}
async function closeFilters() {
  await page.click(byRole('button', 'Close'));
  await page.waitForFunction(() => !document.querySelector('[role=dialog]'));
}

before(async () => {
  const content = join(scratch, 'content');
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '4', '--documents', '24', '--pages', '2'], { stdio: 'ignore' });
  app = await startApp({ source, build, signIn: true, contentRoot: content, container: join(scratch, 'container'),
    appArgs: ['--synchronize'] });
  page = await openPage(app.browser);
  await page.goto(app.url);
  const tab = 'nav.sidebar li[data-tab-id="documentation"] [role="tab"]';
  await page.waitForSelector(tab);
  await page.click(tab);
  await page.waitForSelector(grid, { timeout: 20000 });
});
after(async () => {
  await app?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

// Cabin's documents, as the first test finds them.
let cabin = [];
const sameSet = (names, want) => JSON.stringify([...names].sort()) === JSON.stringify([...want].sort());

test('the grid shows the documents of the folder chosen in the folder tree', async () => {
  await page.click(byRole('button', 'Cabin'));
  await waitForNames((names) => names.length === 6, null, 'six documents in Cabin');
  cabin = await shownNames();
  await audit(page, 'the documents of a folder in the grid');
  // Both folders hold six documents: wait for Cabin's to leave, not for a count.
  const left = (names) => names.length === 6 && names.every((name) => !cabin.includes(name));
  // The audit's trip to the phone size and back redraws the tree: a tap finds the folder again if its button was replaced.
  await tap(page, byRole('button', 'Operations'));
  await waitForNames(left, null, 'six documents in Operations');
  const operations = await shownNames();
  assert.ok(cabin.every((name) => !operations.includes(name)), `${cabin} / ${operations}`);
});

test('the filter sheet switches between the list and the tiles', async () => {
  assert.equal(await page.$eval(grid, (g) => g.classList.contains('tiles')), false, 'starts as a list');
  await openFilters();
  await page.click(byRole('radio', 'Symbol'));
  await closeFilters();
  await page.waitForFunction((g) => document.querySelector(g).classList.contains('tiles'), {}, grid);
  await audit(page, 'the documents as tiles');
  const tops = await page.$$eval(`${grid} [role=row]`, (rows) => rows.slice(0, 2).map((r) => r.getBoundingClientRect().top));
  assert.equal(tops[0], tops[1], 'tiles stand side by side');
  // The tiles are laid out again for the width the window has now: a tablet
  // turned or a window made narrow shows as many tiles in a row as fit,
  // each at least as wide as a tile is there (180 px beside the sidebar,
  // 140 px on a phone held upright) and no title broken inside a word, and
  // back again.
  const back = page.viewport();
  try {
    for (const at of [sizes.phone, sizes.tablet]) {
      await page.setViewport(at);
      await resized(page);
      await page.waitForFunction((g) => {
        const shown = document.querySelector(g);
        const tile = shown?.querySelector('[role=row]');
        if (!shown || !tile) return false;
        const columns = Number(shown.dataset.columns);
        return columns * tile.getBoundingClientRect().width <= shown.clientWidth + 1;
      }, { timeout: 15000 }, grid).catch(() => {});
      const laidOut = await page.$eval(grid, (g) => {
        // The words of a title that its lines break apart.
        const brokenWords = (title) => {
          const broken = [];
          const walker = document.createTreeWalker(title, NodeFilter.SHOW_TEXT);
          for (let text = walker.nextNode(); text; text = walker.nextNode()) {
            for (const word of text.textContent.matchAll(/\S+/g)) {
              const range = document.createRange();
              range.setStart(text, word.index);
              range.setEnd(text, word.index + word[0].length);
              const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
              if (tops.size > 1) broken.push(word[0]);
            }
          }
          return broken;
        };
        const titles = [...g.querySelectorAll('[data-identifier="tile.title"]')];
        return {
          columns: Number(g.dataset.columns), width: g.clientWidth, screen: window.innerWidth,
          tiles: [...g.querySelectorAll('[role=row]')].map((t) => Math.round(t.getBoundingClientRect().width)),
          titles: titles.map((t) => t.getBoundingClientRect().width),
          broken: titles.flatMap(brokenWords),
        };
      });
      const where = `${at.width} px: ${JSON.stringify(laidOut)}`;
      const narrowest = at.width < 700 ? 140 : 180;
      assert.ok(laidOut.columns >= 2, `at least two tiles in a row at ${where}`);
      assert.ok(laidOut.tiles.length && laidOut.tiles.every((w) => w >= narrowest), `tiles of ${narrowest} px or more at ${where}`);
      assert.ok(laidOut.columns * laidOut.tiles[0] <= Math.min(laidOut.width, laidOut.screen) + 1, `the tiles fit at ${where}`);
      assert.ok(laidOut.titles.length && laidOut.titles.every((w) => w > 60), `no title squeezed at ${where}`);
      assert.deepEqual(laidOut.broken, [], `no title broken inside a word at ${where}`);
    }
  } finally {
    await page.setViewport(back);
    await resized(page);
  }
  await openFilters();
  await page.click(byRole('radio', 'List'));
  await closeFilters();
  await page.waitForFunction((g) => !document.querySelector(g).classList.contains('tiles'), {}, grid);
});

test('a second tap on the sort by title reverses the order', themeIndependent, async () => {
  const byTitle = (names) => {
    const sorted = sortedCopy(names);
    if (JSON.stringify(names) === JSON.stringify(sorted)) return 'ascending';
    if (JSON.stringify(names) === JSON.stringify([...sorted].reverse())) return 'descending';
    return 'unsorted';
  };
  await openFilters();
  await chooseOption('Title');
  await closeFilters();
  // The order the first tap chose, once it stopped changing.
  let first = await shownNames();
  for (let settled = 0; settled < 5;) {
    await new Promise((r) => setTimeout(r, 100));
    const now = await shownNames();
    settled = JSON.stringify(now) === JSON.stringify(first) ? settled + 1 : 0;
    first = now;
  }
  assert.equal(first.length, 6);
  assert.notEqual(byTitle(first), 'unsorted', first.join(', '));
  await openFilters();
  await chooseOption('Title');
  await closeFilters();
  await waitForNames((names, before) => JSON.stringify(names) === JSON.stringify([...before].reverse()), first,
    'the order reversed');
});

test('a title typed into the search field narrows the grid', themeIndependent, async () => {
  const all = await shownNames();
  const wanted = all[0];
  await page.click(field);
  await page.type(field, wanted);
  await waitForNames((names, want) => names.length >= 1 && names.length < 6 && names.includes(want), wanted,
    `narrowed to "${wanted}"`);
  assert.ok((await shownNames()).includes(wanted));
});

// The text of a PDF page names its document, version and page ("Manual 1 v2
// - page 2"), which no title holds: the search finds it under "All" only,
// in every manual of Cabin (whose current versions are their second), and
// opens a hit at the page that holds it, the phrase marked there.
test('a phrase inside the pages is found under "All", opens at its page and is offered again', themeIndependent, async () => {
  const phrase = 'v2 - page 2';
  const cancel = '[role=search] button.button';
  if (await page.$(cancel)) await page.click(cancel);
  await page.click(byRole('button', 'Cabin'));
  // The grid shows Operations' six documents until the tap takes effect.
  await waitForNames(sameSet, cabin, 'the six documents of Cabin');
  const manuals = (await shownNames()).filter((name) => name.startsWith('Manual')).sort();
  assert.equal(manuals.length, 5);
  await page.click(field);
  await page.type(field, phrase);
  await page.keyboard.press('Enter');
  await waitForNames((names) => names.length === 0, null, 'no title holds the phrase');
  await page.click('[role=search] [role=radio]:nth-of-type(2)');
  await waitForNames((names, want) => JSON.stringify([...names].sort()) === JSON.stringify(want), manuals,
    `the manuals of Cabin under "All" (${manuals.join(', ')})`);

  const hit = manuals[0];
  await page.click(`::-p-xpath(//*[@data-identifier="documents.grid"]//*[normalize-space(text())="${hit}"])`);
  await page.waitForFunction(() => {
    const s = document.querySelector('section.pdf');
    return s && s.dataset.pageShown === '1' && s.querySelector('.textLayer span.match');
  }, { timeout: 30000, polling: 100 }).catch(async (error) => {
    await page.screenshot({ path: join(build, 'e2e-browsergrid-app-failure.png') }).catch(() => {});
    throw error;
  });
  assert.match(await page.$eval('section.pdf .textLayer', (t) => t.textContent), new RegExp(`${hit} v2 - page 2`));

  // Back in the grid and the search cancelled, the field is empty, the grid
  // whole, and a tap into the field offers the phrase right below it.
  await page.click(backButton);
  await page.waitForSelector(grid);
  await page.click(cancel);
  await waitForNames((names) => names.length === 6, null, 'Cabin whole again');
  assert.equal(await page.$eval(field, (f) => f.value), '');
  await page.click(field);
  let offered = [];
  for (const deadline = Date.now() + 10000; !offered.includes(phrase);) {
    if (Date.now() > deadline) assert.fail(`"${phrase}" not offered: ${offered.join(', ')}`);
    await new Promise((r) => setTimeout(r, 100));
    offered = await page.$$eval('[role=row]', (rows) => rows.map((r) => r.innerText.trim()));
  }
  const top = (selector) => page.$eval(selector, (e) => e.getBoundingClientRect().top);
  const offeredTop = () => page.$$eval('[role=row]', (rows, text) =>
    rows.find((r) => r.innerText.trim() === text)?.getBoundingClientRect().top ?? -1, phrase);
  // The list opens and the grid moves down below it over a few frames.
  const between = async () => {
    const at = await offeredTop();
    return at > await top(field) && at < await top(`${grid} [role=row]`);
  };
  let dropped = await between();
  for (const deadline = Date.now() + 5000; !dropped && Date.now() < deadline; dropped = await between()) {
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(dropped, 'the recent searches drop down between the field and the grid');
});

// The document grid in headless Chromium, shown by a small program over a
// generated store for what the running app's library cannot show (its tests
// are in browsergrid-app.e2e.mjs): a view filter narrows the list to the
// favourites, and the download list takes a new order and downloads the
// chosen documents.
// Usage: node browsergrid.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, after, before, beforeEach } from 'node:test';
import { byRole, launchBrowser, startHost, tap, openPage, audit } from './harness.mjs';

const [source, build] = process.argv.slice(2);
let gallery;
let browser;
let page;
let scratch;

function startGallery(documents = 40, mode = 'grid') {
  return startHost(join(build, 'tests/corvane-browsergrid-gallery'), [join(source, 'resources'), String(documents), '0', mode]);
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-browsergrid-'));
  browser = await launchBrowser(scratch);
});
after(async () => {
  await browser?.close().catch(() => {});
  gallery?.child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
});

async function open(mode = 'grid', documents = mode === 'grid' ? 40 : 24) {
  gallery?.child.kill('SIGTERM');
  gallery = await startGallery(documents, mode);
  // One page at a time: a page left open behind would hold the foreground.
  await page?.close().catch(() => {});
  page = await openPage(browser);
  await page.goto(gallery.url);
  await page.waitForSelector('[data-identifier="documents.grid"] [role=row]');
}
beforeEach(async (t) => { await open(t.name.startsWith('the download list') ? 'download' : 'grid'); });

const grid = '[data-identifier="documents.grid"]';
// The document names the grid shows, in order.
const shownNames = () => page.$$eval(`${grid} [role=row]`, (rows) => rows.map((r) =>
  (r.querySelector('[data-identifier="row.title"],[data-identifier="tile.title"]') || r).innerText.trim()));

async function openFilters() {
  await page.click(byRole('button', 'Filters'));
  await page.waitForSelector(byRole('dialog', 'Filters'));
}
async function chooseOption(title) {
  const dialog = await page.$(byRole('dialog', 'Filters'));
  const rows = await dialog.$$('[role=row]');
  for (const row of rows) {
    if ((await row.evaluate((r) => r.innerText.trim())) === title) { await row.click(); return; }
  }
  assert.fail(`no option "${title}" in the filter sheet`);
}
async function closeFilters() {
  await page.click(byRole('button', 'Close'));
  await page.waitForFunction(() => !document.querySelector('[role=dialog]'));
}

test('a view filter narrows the list to the favourites', async () => {
  assert.ok((await shownNames()).length > 6, 'the whole list before the filter');
  await audit(page, 'the document grid');
  await openFilters();
  await audit(page, 'the filter sheet');
  await chooseOption('Favorites');
  await closeFilters();
  // Every seventh generated document is a favourite: 0, 7, ..., 35. The
  // list may pass through other lengths while it is drawn again.
  await page.waitForFunction((g) => document.querySelectorAll(`${g} [role=row]`).length === 6, { timeout: 15000 }, grid)
    .catch(() => {});
  const favourites = await shownNames();
  assert.equal(favourites.length, 6, favourites.join(', '));
  assert.ok(favourites.every((name) => /\d{5}$/.test(name) && Number(name.slice(-5)) % 7 === 0), favourites.join(', '));
});

// A long grid holds a window of tiles; those that come ahead of the screen
// may stand as empty boxes for a moment and are drawn in small batches.
test('a long grid scrolled a screen at a time shows every tile in view, and draws every tile it holds', async () => {
  await open('tiles', 3000);
  // Whether every tile in view shows its title, and how many tiles wait to be drawn.
  const state = () => page.evaluate((g) => {
    const top = Math.max(0, document.querySelector('.navbar')?.getBoundingClientRect().bottom || 0);
    const inView = (e) => { const b = e.getBoundingClientRect(); return b.bottom > top && b.top < innerHeight; };
    const tiles = [...document.querySelectorAll(`${g} [role=row]`)].filter(inView);
    const waiting = [...document.querySelectorAll(`${g} .tile-pending`)];
    return { shown: tiles.length, titled: tiles.every((t) => t.innerText.trim().length > 0),
      waitingInView: waiting.filter(inView).length, waiting: waiting.length };
  }, grid);
  for (let i = 0; i < 12; i++) {
    await page.evaluate(() => {
      let e = document.querySelector('[data-identifier="documents.grid"]');
      for (; e; e = e.parentElement)
        if (e.scrollHeight > e.clientHeight + 1 && /(auto|scroll)/.test(getComputedStyle(e).overflowY)) break;
      (e || document.scrollingElement).scrollTop += innerHeight;
    });
    await until(async () => { const s = await state(); return s.shown > 0 && s.titled && s.waitingInView === 0; },
      `the tiles in view drawn after ${i + 1} screens`);
  }
  await until(async () => (await state()).waiting === 0, 'every tile held drawn');
});

// After a jump only the tiles in view come drawn with the answer; the lines
// beside them wait as empty boxes and follow, and so do the spares asked for
// once the page stays there.
test('a long grid that jumps far shows every tile in view, then draws every tile it holds', async () => {
  await open('tiles', 3000);
  const scroller = () => {
    let e = document.querySelector('[data-identifier="documents.grid"]');
    for (; e; e = e.parentElement)
      if (e.scrollHeight > e.clientHeight + 1 && /(auto|scroll)/.test(getComputedStyle(e).overflowY)) break;
    return e || document.scrollingElement;
  };
  const state = () => page.evaluate((g) => {
    const top = Math.max(0, document.querySelector('.navbar')?.getBoundingClientRect().bottom || 0);
    const inView = (e) => { const b = e.getBoundingClientRect(); return b.bottom > top && b.top < innerHeight; };
    const tiles = [...document.querySelectorAll(`${g} [role=row]`)].filter(inView);
    const waiting = [...document.querySelectorAll(`${g} .tile-pending`)];
    return { shown: tiles.length, titled: tiles.every((t) => t.innerText.trim().length > 0),
      waitingInView: waiting.filter(inView).length, waiting: waiting.length };
  }, grid);
  // Far down, near the end, back near the start, and a screen on from there.
  for (const [i, to] of [0.8, 0.97, 0.1].entries()) {
    await page.evaluate(`(${scroller})().scrollTop = Math.floor(${to} * ((${scroller})().scrollHeight - innerHeight))`);
    await until(async () => { const s = await state(); return s.shown > 0 && s.titled && s.waitingInView === 0; },
      `the tiles in view drawn after jump ${i + 1}`);
    await until(async () => (await state()).waiting === 0, `every tile held drawn after jump ${i + 1}`);
  }
  await page.evaluate(`(${scroller})().scrollTop += innerHeight`);
  await until(async () => { const s = await state(); return s.shown > 0 && s.titled && s.waitingInView === 0; },
    'the tiles in view drawn a screen on from the jump');
});

// The room above and below a window of tiles stands for the lines not drawn,
// at the pitch of a line as drawn, fraction and all: the grid keeps its
// height as each new window comes, so that nothing on the page moves.
test('a long grid keeps its height to the pixel as new windows of tiles come', async () => {
  await open('tiles', 3000);
  const look = () => page.evaluate((g) => {
    const grid = document.querySelector(g);
    const top = Math.max(0, document.querySelector('.navbar')?.getBoundingClientRect().bottom || 0);
    const inView = (e) => { const b = e.getBoundingClientRect(); return b.bottom > top && b.top < innerHeight; };
    const tiles = [...grid.querySelectorAll('[role=row]')].filter(inView);
    return { height: grid.getBoundingClientRect().height, window: grid.dataset.rowWindow,
      tile: tiles.length ? tiles[0].getBoundingClientRect().height : 0,
      drawn: tiles.length > 0 && tiles.every((t) => t.innerText.trim().length > 0)
        && ![...grid.querySelectorAll('.tile-pending')].some(inView) };
  }, grid);
  // The windows past the first line: a window at the top has no room above
  // it (and the grid one gap between lines fewer).
  const heights = new Map(); // window -> grid height
  let last = await look();
  for (let i = 0; i < 14; i++) {
    await page.evaluate(() => {
      let e = document.querySelector('[data-identifier="documents.grid"]');
      for (; e; e = e.parentElement)
        if (e.scrollHeight > e.clientHeight + 1 && /(auto|scroll)/.test(getComputedStyle(e).overflowY)) break;
      (e || document.scrollingElement).scrollTop += innerHeight;
    });
    await until(async () => (last = await look()).drawn, `the tiles in view drawn after ${i + 1} screens`);
    if (Number(last.window.split(',')[0]) > 0) heights.set(last.window, last.height);
  }
  const all = [...heights.values()];
  assert.ok(all.length > 3, `windows seen: ${[...heights.keys()].join(' ')}`);
  assert.ok(Math.max(...all) - Math.min(...all) < 0.05,
    `the grid's height changed from window to window (tiles ${last.tile} px high): ${all.join(', ')}`);
});

// Asks until `check` holds (polled from here, so that a page in the
// background cannot hold it up), failing with `what`.
async function until(check, what) {
  for (const deadline = Date.now() + 15000; Date.now() < deadline;) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(what);
}

test('the download list takes a new order and downloads the chosen documents', async () => {
  const before = await shownNames();
  assert.equal(before.length, 8, before.join(', '));
  await audit(page, 'the download list');
  // The third document moved to the top, one place at a time.
  await page.click(byRole('button', `Move ${before[2]} up`));
  await until(async () => (await shownNames())[1] === before[2], 'moved to the second place');
  await page.click(byRole('button', `Move ${before[2]} up`));
  await until(async () => (await shownNames())[0] === before[2], 'moved to the top');
  assert.deepEqual(await shownNames(), [before[2], before[0], before[1], ...before.slice(3)]);

  // Nothing chosen downloads everything; one chosen row: the button says so and starts only that one.
  await page.click(byRole('button', 'Download all'));
  await until(() => gallery.output().includes('download started: 0 documents'), 'a download of everything');
  // The list draws its rows anew as the download starts; the tap still
  // reaches the second row.
  await tap(page, '::-p-xpath((//*[@data-identifier="documents.grid"]//*[@role="row"])[2])');
  await page.waitForSelector(byRole('button', 'Download 1 of 8'));
  await page.click(byRole('button', 'Download 1 of 8'));
  await until(() => gallery.output().includes('download started: 1 documents'), 'a download of the chosen row');
});

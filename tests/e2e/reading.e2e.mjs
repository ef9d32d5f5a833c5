// Reading an ePub book in the running app, as a crew member would: the
// page indicator shows the screen pages and minutes left in the chapter;
// a tap at the page's right edge turns a screen page (and past a chapter's
// last one, the chapter), a tap at its left edge turns back, and a swipe
// turns the chapter as the taps do; scrolling a
// long chapter moves the indicator; the contents list the chapters and
// jump to the one picked; a turned window shows the same share of the
// chapter, scrolling and paged, and the same place again once turned back.
// Signed in against the sample server with a generated library holding a
// short and a long book.
// Usage: node reading.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { frameText, launchBrowser, startApp, openLibraryFolder, openTab, tap as tapIn, openPage, audit, backButton, byRole, theme, size, sizes, viewport } from './harness.mjs';

const tabs = 'nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]';
const shortBook = 'Cabin Crew Safety Procedures';
const longBook = 'Safety Procedures 2';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-reading-'));
const content = join(scratch, 'content');
let app;
let page;
let browser;

before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '12', '--documents', '10', '--pages', '2', '--epub-documents', '2']);
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content,
    container: join(scratch, 'container'), appArgs: ['--synchronize'] });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector(tabs);
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

function step(name, body) {
  test(name, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, `e2e-reading-failure-${theme}.png`) }).catch(() => {});
      throw error;
    }
  });
}

const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
const libraryShown = '[data-identifier="folderTree"], [data-identifier="documents.grid"]';
const foldersBack = 'header.navbar ::-p-aria([name="Folders"][role="button"])';

async function openBook(title) {
  await openTab(page, 'documentation', 'Documentation');
  await page.waitForSelector(libraryShown);
  const cell = `::-p-xpath(//*[@data-identifier="documents.grid"]//*[normalize-space(text())="${title}"])`;
  if (!(await page.$('[data-identifier="folderTree"]'))) await tap(foldersBack);
  await openLibraryFolder(page, 'Training');
  await page.waitForSelector(cell);
  for (let attempt = 0; ; attempt += 1) {
    await tap(cell);
    const shown = await page.waitForSelector('[data-identifier="reader"]', { timeout: 10000 }).then(() => true, () => false);
    if (shown) return;
    assert.ok(attempt < 3, `${title} opened`);
  }
}

// The pages-left text of the indicator, once it reads as a count.
async function pagesLeft(previous) {
  for (let i = 0; i < 150; i += 1) {
    const text = await page.$eval('[data-identifier="reader.pagesLeft"]', (e) => e.textContent.trim()).catch(() => '');
    const match = /^(\d+) pages left$|^(1) page left$/.exec(text);
    const count = match ? Number(match[1] ?? match[2]) : undefined;
    if (count !== undefined && count !== previous) return count;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the page indicator did not move from ${previous}`);
}

// The chapter page on screen: the frame of the shown page, its box on the screen.
async function shownFrame() {
  for (let i = 0; i < 100; i += 1) {
    for (const handle of await page.$$('[data-identifier="reader.page"] iframe')) {
      const box = await handle.boundingBox();
      if (box && box.width > 0 && box.height > 0) return { handle, box, frame: await handle.contentFrame() };
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('no chapter page on screen');
}

async function tapPage(side) {
  const { box } = await shownFrame();
  const x = side === 'right' ? box.x + box.width - 12 : box.x + 12;
  await page.mouse.click(x, box.y + box.height / 2);
}

// A quick sweep of one finger across the chapter page, as on a tablet.
async function swipePage(direction) {
  const { box } = await shownFrame();
  const y = box.y + box.height / 2;
  const [from, to] = direction === 'left' ? [0.75, 0.25] : [0.25, 0.75];
  const cdp = await page.createCDPSession();
  try {
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    const at = (f) => [{ x: box.x + box.width * f, y }];
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(from) });
    for (let i = 1; i <= 4; i += 1) {
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at(from + ((to - from) * i) / 4) });
    }
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  } finally {
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false }).catch(() => {});
    await cdp.detach().catch(() => {});
  }
}

async function shownText(text) {
  for (let i = 0; i < 150; i += 1) {
    const { frame } = await shownFrame();
    const body = frame ? await frame.evaluate(() => document.body?.innerText ?? '').catch(() => '') : '';
    if (body.includes(text)) return body;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the chapter page on screen does not show "${text}"`);
}

step('a long chapter shows its pages left, which follow a scroll and a tap at the right edge', async () => {
  await openBook(longBook);
  await frameText(page, 'Chapter 1');
  const first = await pagesLeft();
  assert.ok(first > 1, `a long chapter has pages left (${first})`);
  // The indicator stands inside the screen and over everything there, on a
  // phone above its tab bar, which hid it.
  for (const shape of [sizes.phone, sizes.tablet, viewport]) {
    await page.setViewport(shape);
    const seen = await page.waitForFunction(() => {
      const e = document.querySelector('[data-identifier="reader.pagesLeft"]');
      const r = e?.getBoundingClientRect();
      if (!r || r.width === 0 || r.top < 0 || r.bottom > innerHeight) return false;
      const shown = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return (shown === e || e.contains(shown)) && document.scrollingElement.scrollTop === 0;
    }, { timeout: 5000 }).then(() => true, () => false);
    const where = await page.$eval('[data-identifier="reader.pagesLeft"]', (e) => {
      const r = e.getBoundingClientRect();
      return `${Math.round(r.top)}-${Math.round(r.bottom)} under ${document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.outerHTML.slice(0, 60)}`;
    });
    assert.ok(seen, `the page indicator is in sight at ${shape.width}x${shape.height} (${where})`);
  }
  await audit(page, 'the reading screen of a long book');
  // For a person to look at: the reading screen as the suite left it.
  await page.screenshot({ path: join(build, `e2e-reading-${size}-${theme}.png`) });
  // A scroll of the crew's finger two screens down, in the chapter's page.
  const { frame } = await shownFrame();
  await frame.evaluate(() => window.scrollTo(0, 2 * window.innerHeight));
  const scrolled = await pagesLeft(first);
  assert.ok(scrolled < first, `fewer pages left after scrolling (${first} then ${scrolled})`);
  await tapPage('right');
  const turned = await pagesLeft(scrolled);
  assert.ok(turned < scrolled, `a tap at the right edge turns a screen page (${scrolled} then ${turned})`);
  await tapPage('left');
  assert.equal(await pagesLeft(turned), scrolled, 'a tap at the left edge turns it back');
});

step('a scroll shows the scrubber, which takes the chapter to its end and back to its start', async () => {
  const { frame } = await shownFrame();
  const before = await pagesLeft();
  await frame.evaluate(() => window.scrollBy(0, window.innerHeight));
  const scrolled = await pagesLeft(before);
  const scrubber = '[data-identifier="reader.scrubber"]';
  await page.waitForFunction((s) => {
    const e = document.querySelector(s);
    return e && Number(getComputedStyle(e).opacity) > 0;
  }, { timeout: 15000 }, scrubber);
  // The crew's finger draws the scrubber to an end of its track.
  const drag = (value) => page.$eval(scrubber, (e, v) => {
    e.value = String(v);
    e.dispatchEvent(new Event('input', { bubbles: true }));
    e.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
  await drag(1);
  const atEnd = await pagesLeft(scrolled);
  assert.ok(atEnd <= 1, `at the chapter's end (${scrolled} then ${atEnd} pages left)`);
  await drag(0);
  const atStart = await pagesLeft(atEnd);
  assert.ok(atStart > scrolled, `back at the chapter's start (${atStart} pages left, ${scrolled} before)`);
});

// Where the scrolling chapter page stands: its scroll, the screen's size,
// and the chapter's length.
async function scrolledPlace() {
  const { frame } = await shownFrame();
  return frame.evaluate(() => ({ y: window.scrollY, width: window.innerWidth, height: window.innerHeight,
    content: document.documentElement.scrollHeight })).catch(() => undefined);
}

// Until the scrolling page stands still (for 400 ms) with what `wanted` asks of it.
async function settledScroll(wanted, what) {
  let place;
  let still = 0;
  let last;
  for (let i = 0; i < 200; i += 1) {
    place = await scrolledPlace();
    const same = last && place && place.y === last.y && place.width === last.width && place.content === last.content;
    still = same ? still + 1 : 0;
    last = place;
    if (still >= 4 && place.content > place.height && wanted(place)) return place;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what}: the page stands at ${JSON.stringify(place)}`);
}

step('scrolling, a turned window shows the same share of the chapter, and turned back the same place', async () => {
  const { frame } = await shownFrame();
  // The browser's scroll anchoring would keep the text in view by itself:
  // without it, the place after the turn is the reading screen's doing.
  await frame.evaluate(() => { document.documentElement.style.overflowAnchor = 'none'; });
  // Some way down the chapter, well away from either end.
  await frame.evaluate(() => window.scrollTo(0, Math.round(0.4 * document.documentElement.scrollHeight)));
  const before = await settledScroll((p) => p.y > 0, 'scrolled into the chapter');
  const share = before.y / before.content;
  // The center hears of the crew's scroll before the window turns.
  await pagesLeft();
  await new Promise((r) => setTimeout(r, 500));

  // Turned, the chapter is laid out anew at the other width: the page shows
  // the same share of it, not its start nor the old offset.
  await page.setViewport({ width: viewport.height, height: viewport.width });
  const turned = await settledScroll((p) => p.width !== before.width && p.content !== before.content
    && Math.abs(p.y / p.content - share) <= 0.01, 'turned');
  assert.ok(turned.y > 0, `not back at the chapter's start (${JSON.stringify(turned)})`);

  // And back: the same share again, to a line.
  await page.setViewport(viewport);
  const back = await settledScroll((p) => p.width === before.width && p.content === before.content
    && Math.abs(p.y - before.y) <= 30, 'turned back');
  assert.ok(Math.abs(back.y - before.y) <= 30, `back at the same place (${before.y} then ${back.y})`);
});

step('the contents list the chapters and jump to the one picked', async () => {
  await tap('[data-identifier="reader.contentsButton"]');
  await page.waitForSelector('[data-identifier="reader.chapterList"] ::-p-text(Chapter 5)');
  await audit(page, 'the contents of a book');
  await tap('[data-identifier="reader.chapterList"] ::-p-text(Chapter 5)');
  await page.waitForFunction(() => !document.querySelector('[data-identifier="reader.chapterList"]'), { timeout: 15000 });
  await shownText('Chapter 5');
  await tap(backButton);
  await page.waitForSelector(libraryShown);
});

step('a short chapter turns to the next chapter at its end and back at its start', async () => {
  await openBook(shortBook);
  await shownText('Commands are shouted.');
  const source = async () => (await shownFrame()).handle.evaluate((e) => e.dataset.src || '');
  const firstSource = await source();
  await tapPage('right');
  // The next chapter of the reading order, in a page of its own.
  for (let i = 0; i < 150 && (await source()) === firstSource; i += 1) {
    assert.ok(i < 149, 'the next chapter shows');
    await new Promise((r) => setTimeout(r, 100));
  }
  // Once its page is up (with the reader's script), a tap at the left edge turns back.
  for (let i = 0; i < 150; i += 1) {
    const { frame } = await shownFrame();
    if (await frame?.evaluate(() => typeof getHTML === 'function').catch(() => false)) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  await tapPage('left');
  await shownText('Commands are shouted.');
  if (size === 'tablet') await audit(page, 'the reading screen of a short book', { otherSize: false });
});

step('a swipe towards the left turns to the next chapter, and back towards the right', async () => {
  await shownText('Commands are shouted.');
  const scriptUp = async () => {
    // The page's script must be up to see the finger.
    for (let i = 0; i < 150; i += 1) {
      const { frame } = await shownFrame();
      if (await frame?.evaluate(() => typeof getHTML === 'function').catch(() => false)) return;
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const source = async () => (await shownFrame()).handle.evaluate((e) => e.dataset.src || '');
  await scriptUp();
  const firstSource = await source();
  await swipePage('left');
  // The next item of the reading order, in a page of its own.
  for (let i = 0; i < 150 && (await source()) === firstSource; i += 1) {
    assert.ok(i < 149, 'a swipe towards the left shows the next chapter');
    await new Promise((r) => setTimeout(r, 100));
  }
  for (let i = 0; i < 150; i += 1) {
    const { frame } = await shownFrame();
    if (await frame?.evaluate(() => typeof getHTML === 'function').catch(() => false)) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  await swipePage('right');
  await shownText('Commands are shouted.');
});

// Where the paged chapter page stands: its screen page, the share of the
// chapter scrolled past, and the text at the top of its first line.
async function pagedPlace() {
  const { frame } = await shownFrame();
  return frame.evaluate(() => {
    const d = document.documentElement;
    const at = document.caretRangeFromPoint(16, 20);
    const node = at?.startContainer;
    const text = node?.nodeType === Node.TEXT_NODE ? node.textContent : '';
    const from = text.lastIndexOf(' ', Math.max(0, (at?.startOffset ?? 0) - 1)) + 1;
    return { x: window.scrollX, width: window.innerWidth, content: d.scrollWidth,
      paged: getComputedStyle(d).overflowX === 'scroll' || getComputedStyle(d).overflow.includes('paged'),
      top: text.slice(from, from + 60) };
  }).catch(() => undefined);
}

// Until the page stands still (for 400 ms) on a whole screen page of the
// width it shows now, with what `wanted` asks of it.
async function settledPlace(wanted, what) {
  let place;
  let still = 0;
  let last;
  for (let i = 0; i < 200; i += 1) {
    place = await pagedPlace();
    const same = last && place && place.x === last.x && place.width === last.width && place.content === last.content;
    still = same ? still + 1 : 0;
    last = place;
    if (still >= 4 && place.width > 0 && place.content > place.width
        && Math.abs(place.x / place.width - Math.round(place.x / place.width)) < 0.01 && wanted(place)) return place;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what}: the page stands at ${JSON.stringify(place)}`);
}

step('paged, a turned window shows the same share of the chapter, and turned back the same page', async () => {
  await tap(backButton);
  await page.waitForSelector(libraryShown);
  await openBook(longBook);
  await frameText(page, 'Chapter');
  await tap('[data-identifier="reader.fontsButton"]');
  await page.waitForSelector('[data-identifier="reader.fonts"]');
  await tap('[data-identifier="reader.fonts.layout"] ::-p-xpath(.//*[@role="radio"][normalize-space(.)="Horizontal"])');
  await tap(`[data-identifier="reader.fonts"] ~ * ${byRole('button', 'Done')}, ${byRole('button', 'Done')}`);
  await page.waitForFunction(() => !document.querySelector('[data-identifier="reader.fonts"]'), { timeout: 15000 });
  const start = await settledPlace((p) => p.paged && p.content >= 3 * p.width, 'the chapter pages sideways');
  // A screen page in the middle of the chapter.
  const pages = Math.round(start.content / start.width);
  const middle = Math.floor(pages / 2);
  for (let turned = Math.round(start.x / start.width); turned < middle; turned += 1) {
    await tapPage('right');
    await settledPlace((p) => Math.round(p.x / p.width) === turned + 1, `turned to screen page ${turned + 2}`);
  }
  const before = await settledPlace((p) => p.top !== '', 'the page shows text');
  const share = before.x / before.content;

  // Portrait: the page the same share of the chapter in, to the nearest screen page.
  await page.setViewport({ width: viewport.height, height: viewport.width });
  const turned = await settledPlace((p) => p.width < before.width && p.content !== before.content
    && Math.abs(p.x / p.content - share) <= 0.5 * p.width / p.content + 0.01, 'turned to portrait');
  assert.ok(turned.x > 0, `not back at the chapter's start (${JSON.stringify(turned)})`);

  // And back: the same page as before the turn, its first line the same text.
  await page.setViewport(viewport);
  const back = await settledPlace((p) => p.width === before.width && p.top === before.top, 'turned back to landscape');
  assert.equal(back.x, before.x);
});

step('paged, a swipe turns a screen page and a swipe the other way turns it back', async () => {
  const from = await settledPlace((p) => p.paged && p.x > 0, 'a page inside the chapter');
  const at = Math.round(from.x / from.width);
  await swipePage('left');
  await settledPlace((p) => Math.round(p.x / p.width) === at + 1, `swiped on to screen page ${at + 2}`);
  await swipePage('right');
  const back = await settledPlace((p) => Math.round(p.x / p.width) === at, `swiped back to screen page ${at + 1}`);
  assert.equal(back.x, from.x);
});

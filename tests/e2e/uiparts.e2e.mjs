// The shared screen parts in headless Chromium, used as a person would: the
// split view, context menus on rows, popover and bar button menus, edit mode
// and swipe actions, the home widgets' pager.
// Usage: node uiparts.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, after, before, beforeEach } from 'node:test';
import { byRole, launchBrowser, startHost, openPage as openSizedPage, audit, contrastOf, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
let gallery;
let browser;
let page;
let scratch;

function startGallery() {
  return startHost(join(build, 'tests/corvane-uiparts-gallery'), [join(source, 'resources')]);
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-uiparts-'));
  browser = await launchBrowser(scratch);
});
after(async () => {
  await browser?.close().catch(() => {});
  gallery?.child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
});

// A page of the size the screens are laid out for.
async function openPage(inBrowser) {
  return openSizedPage(inBrowser);
}

// Each test starts from a fresh gallery, so they do not depend on each other.
beforeEach(async () => {
  // The last test's page goes with its gallery: left open, its renderer
  // would live on beside every later test's page.
  await page?.close().catch(() => {});
  gallery?.child.kill('SIGTERM');
  gallery = await startGallery();
  page = await openPage(browser);
  await page.goto(gallery.url);
  await page.waitForSelector(byRole('row', 'Route Guide'));
});

const row = (name) => byRole('row', name);
const texts = () => page.evaluate(() => document.body.innerText);

test('a right click on a row opens its context menu; the chosen action marks the document', async () => {
  await page.locator(row('Route Guide')).click({ button: 'right' });
  const sheet = byRole('alertdialog', 'Context Menu');
  await page.waitForSelector(sheet);
  // The sheet stands beside the row it was opened on.
  const [sheetBox, rowBox] = await Promise.all([
    page.$eval('.popover', (e) => e.getBoundingClientRect().toJSON()),
    page.$eval(row('Route Guide'), (e) => e.getBoundingClientRect().toJSON())]);
  assert.ok(Math.abs(sheetBox.top - rowBox.bottom) < 40 || Math.abs(sheetBox.bottom - rowBox.top) < 40,
    `the sheet is anchored at the row (${JSON.stringify(sheetBox)} vs ${JSON.stringify(rowBox)})`);
  await audit(page, 'a row\'s context menu', { otherSize: false });
  await page.locator(byRole('button', 'Add to favorites')).click();
  await page.waitForSelector(sheet, { hidden: true });
  // The row shows the mark, and its favourite icon.
  await page.waitForFunction(() => [...document.querySelectorAll('[role="row"]')]
    .some((r) => r.innerText.includes('Route Guide') && r.innerText.includes('Favourite') && r.querySelector('img[alt="Favorite"]')));

  // The same menu now offers the opposite.
  await page.locator('[role="row"] ::-p-text(Route Guide)').click({ button: 'right' });
  await page.waitForSelector(byRole('button', 'Remove from favorites'));
  await page.locator(byRole('button', 'Cancel')).click();
  await page.waitForSelector(sheet, { hidden: true });
  assert.ok((await texts()).includes('Favourite'));
  await audit(page, 'the split view with its list of documents');
});

test('a bar button opens a popover menu next to it; choosing an entry updates the screen', themeIndependent, async () => {
  await page.locator(byRole('button', 'Sort')).click();
  const popover = byRole('dialog', 'Sort by');
  await page.waitForSelector(popover);
  const [popBox, buttonBox] = await Promise.all([
    page.$eval('.popover', (e) => e.getBoundingClientRect().toJSON()),
    page.$eval('[data-item-key="Sort"]', (e) => e.getBoundingClientRect().toJSON())]);
  assert.ok(popBox.top >= buttonBox.bottom - 1 && popBox.top - buttonBox.bottom < 30, 'below the button');
  await page.locator(row('Date')).click();
  await page.waitForSelector(popover, { hidden: true });
  await page.waitForSelector('::-p-text(Sorted by Date)');

  // A click outside closes a popover without a choice.
  await page.locator(byRole('button', 'Sort')).click();
  await page.waitForSelector(popover);
  await page.mouse.click(20, 700);
  await page.waitForSelector(popover, { hidden: true });
  assert.ok((await texts()).includes('Sorted by Date'));
});

test('a bar button with a menu drops it down and runs the chosen action', themeIndependent, async () => {
  await page.locator(byRole('button', 'View')).click();
  await page.locator(byRole('menuitem', 'Grid')).click();
  await page.waitForSelector('::-p-text(Shown as Grid)');
  await page.waitForSelector(byRole('menuitem', 'Grid'), { hidden: true });
});

test('edit mode deletes and reorders rows; a swipe offers the row\'s actions', themeIndependent, async () => {
  await page.locator(byRole('button', 'Edit')).click();
  await page.locator(byRole('button', 'Delete Cabin Safety')).click();
  await page.waitForSelector(row('Cabin Safety'), { hidden: true });
  const order = () => page.$$eval('[data-identifier="documents"] [role="row"]',
    (rows) => rows.map((r) => r.querySelector('.cell-content').innerText.trim()).join('|'));
  // The rows may still be redrawing when the deleted one has gone.
  await page.waitForFunction(() => [...document.querySelectorAll('[data-identifier="documents"] [role="row"]')]
    .map((r) => r.querySelector('.cell-content').innerText.trim()).join('|')
    .startsWith('Operations Manual|Route Guide|Weather Briefing'), { timeout: 10000 }).catch(() => {});
  assert.match(await order(), /^Operations Manual\|Route Guide\|Weather Briefing/);
  // The rows redraw after the delete; the move lands on the row that was clicked all the same.
  await page.locator(byRole('button', 'Move Weather Briefing up')).click();
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('[data-identifier="documents"] [role="row"]')]
      .map((r) => r.querySelector('.cell-content').innerText.trim());
    return rows.join('|').startsWith('Operations Manual|Weather Briefing|Route Guide');
  }, { timeout: 10000 });
  await page.locator(byRole('button', 'Done')).click();
  await page.waitForSelector(byRole('button', 'Edit'));

  // A drag across a row shows its swipe actions.
  await page.waitForSelector(row('Route Guide'));
  const box = await page.$eval(row('Route Guide'), (e) => e.getBoundingClientRect().toJSON());
  await page.mouse.move(box.left + box.width - 20, box.top + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.left + 40, box.top + box.height / 2, { steps: 5 });
  await page.mouse.up();
  await page.locator(byRole('button', 'Delete')).click();
  await page.waitForSelector(row('Route Guide'), { hidden: true });
});

test('a row clicked right after its list reloaded takes the click, once', themeIndependent, async () => {
  // The page's socket, to have the list refreshed (a pull to refresh: a bulletin
  // joins the list, which builds every row again) just before the click goes out.
  await page.evaluateOnNewDocument(() => {
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) { window.appSocket = this; return send.call(this, data); };
  });
  await page.reload();
  await page.waitForSelector(row('Route Guide'));
  await page.waitForFunction(() => window.appSocket);
  const selected = () => page.$$eval('[data-identifier="documents"] [role="row"][aria-selected="true"]',
    (rows) => rows.map((r) => r.querySelector('.cell-content').innerText.trim().split('\n')[0]));
  assert.deepEqual(await selected(), []);
  await page.evaluate(() => {
    const list = document.querySelector('[data-identifier="documents"]');
    window.appSocket.send(JSON.stringify({ type: 'refresh', vid: Number(list.dataset.vid) }));
    [...list.querySelectorAll('[role="row"]')].find((r) => r.innerText.includes('Route Guide')).click();
  });
  await page.waitForSelector(row('Bulletin 1'));
  await page.waitForFunction(() => document.querySelector('[data-identifier="documents"] [role="row"][aria-selected="true"]'),
    { timeout: 10000 });
  assert.deepEqual(await selected(), ['Route Guide']);
});

test('the contents pane closes and opens again from its bar button; the widgets page', async () => {
  const contents = '[data-identifier="documents"]';
  await page.locator(byRole('button', 'Contents')).click();
  await page.waitForSelector(contents, { hidden: true });
  await page.locator(byRole('button', 'Contents')).click();
  await page.waitForSelector(contents);
  const paneWidth = await page.$eval(contents, (e) => e.closest('.pane').getBoundingClientRect().width);
  assert.equal(Math.round(paneWidth), 220);

  await page.waitForSelector('::-p-text(Documents in Library)');
  await page.locator(byRole('button', 'Page 2 of 2')).click();
  await page.waitForSelector('::-p-text(Favourites)');
  // The clock shows the time in UTC.
  assert.match(await texts(), /\b\d\d:\d\d UTC\b/);
  await audit(page, 'the widgets page');
});

test('history buttons that are off look off and are announced so, pictures and titles alike', async () => {
  // How a toolbar button looks: its colour, its picture's opacity, what a
  // screen reader hears of it, and its title's contrast on the bar.
  const look = async (name) => {
    const button = await page.waitForSelector(byRole('button', name));
    const shown = await button.evaluate((e) => {
      const picture = e.querySelector('img');
      let opacity = 1;
      for (let at = picture || e; at; at = at.parentElement) opacity *= Number(getComputedStyle(at).opacity);
      return { colour: getComputedStyle(e).color, opacity };
    });
    const heard = await page.accessibility.snapshot({ root: button });
    return { ...shown, disabled: Boolean(heard && heard.disabled) };
  };
  const [back, forward, previous, next] = await Promise.all(['Back', 'Forward', 'Previous', 'Next'].map(look));
  assert.deepEqual([back.disabled, forward.disabled, previous.disabled, next.disabled], [true, false, true, false]);
  assert.ok(back.opacity <= 0.5 && forward.opacity === 1,
    `the picture of the button that is off is faded (${back.opacity}), the other's not (${forward.opacity})`);
  assert.ok(back.opacity >= 0.3, `faded, the picture still shows (${back.opacity})`);
  assert.notEqual(previous.colour, next.colour, 'the title of the button that is off is another colour');
  const [r, g, b] = previous.colour.match(/\d+/g).map(Number);
  assert.ok(Math.max(r, g, b) - Math.min(r, g, b) < 16, `the title of the button that is off is grey (${previous.colour})`);
  const titleContrast = await contrastOf(page, '.toolbar button[aria-label="Previous"]');
  assert.ok(titleContrast >= 3, `the title that is off still reads (${titleContrast.toFixed(2)})`);
  await audit(page, 'a toolbar with history buttons that are off');
});

test('a filter sheet\'s rows read from their leading edge, the chosen sort\'s direction at the trailing edge', async () => {
  await page.locator(byRole('button', 'Filters')).click();
  await page.waitForSelector(byRole('dialog', 'Filters'));
  await page.waitForSelector(byRole('row', 'Date'));
  const rows = () => page.$$eval('[data-identifier="filters.table"] [role="row"]', (list) => list.map((row) => {
    const box = (e) => e && e.getBoundingClientRect().toJSON();
    const part = (id) => row.querySelector(`[data-identifier="filter.cell.${id}"]`);
    return { title: part('title').textContent.trim(), row: box(row), check: box(part('checkmark')),
      text: box(part('title')), direction: box(part('direction')), padding: parseFloat(getComputedStyle(row).paddingLeft) };
  }));
  const check = (list) => {
    assert.deepEqual(list.map((r) => r.title), ['Name', 'Date', 'Size']);
    for (const r of list) {
      assert.ok(Math.abs(r.check.left - (r.row.left + r.padding)) <= 1, `${r.title}: the check mark starts the row`);
      const gap = r.text.left - r.check.right;
      assert.ok(gap >= 3 && gap <= 5, `${r.title}: the title follows the check mark 4 px on (${gap})`);
    }
  };
  let list = await rows();
  check(list);
  // Only the chosen sort shows its direction, at the row's trailing edge.
  assert.deepEqual(list.map((r) => Boolean(r.direction)), [true, false, false]);
  const [chosen] = list;
  assert.ok(Math.abs(chosen.row.right - chosen.padding - chosen.direction.right) <= 1,
    `the direction ends the row (${chosen.direction.right} in a row to ${chosen.row.right})`);
  assert.equal(chosen.direction.width, 30);
  await audit(page, 'a filter sheet');

  // Another sort chosen takes the direction with it.
  await page.locator(byRole('row', 'Size')).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-identifier="filter.cell.direction"]').length === 1
    && document.querySelector('[data-identifier="filter.cell.direction"]').closest('[role="row"]').textContent.includes('Size'));
  list = await rows();
  check(list);
  await page.locator(byRole('button', 'Close')).click();
  await page.waitForSelector(byRole('dialog', 'Filters'), { hidden: true });
});

test('a pane\'s bar takes no room when it has nothing to show, and leaves no band below it when it has', themeIndependent, async () => {
  await page.waitForSelector('::-p-text(Sorted by Name)');
  // Every bar drawn shows something: a title, a back button or buttons.
  const empty = await page.$$eval('header.navbar', (bars) => bars.filter((bar) => !bar.textContent.trim()
    && !bar.querySelector('button, img, [data-vid]')).length);
  assert.equal(empty, 0, 'no bar is drawn empty');
  // The details' first view starts at the top of their pane.
  const [pane, first] = await page.$eval('[data-identifier="split.details"]', (details) => {
    const box = (e) => e.getBoundingClientRect().top;
    return [box(details.closest('.pane') || details), box(details.querySelector('[role="search"]'))];
  });
  assert.ok(first - pane <= 12, `the search bar stands at the pane's top (${first - pane} px below it)`);
  // A bar that shows its screen's title stands flush with the screen below it.
  const [barBottom, below] = await page.$eval('[data-identifier="split.contents"] header.navbar', (bar) => [
    bar.getBoundingClientRect().bottom, bar.nextElementSibling.getBoundingClientRect().top]);
  assert.ok(Math.abs(below - barBottom) < 0.5, `the list starts where its bar ends (${below - barBottom} px apart)`);
});

// The "Device" bar menu of the gallery does what the app's services do.
async function deviceMenu(entry) {
  await page.locator(byRole('button', 'Device')).click();
  await page.locator(byRole('menuitem', entry)).click();
}
const status = () => page.$eval('[data-identifier="status"]', (e) => e.textContent);

test('a notice shows as a banner when the browser shows none; dismissing it takes it from the delivered list', async () => {
  // Refused: the page asks nothing of the person and draws the notice itself.
  await browser.defaultBrowserContext().overridePermissions(new URL(gallery.url).origin, []);
  await page.reload();
  await page.waitForSelector(row('Route Guide'));
  await deviceMenu('Send notice');
  const banner = byRole('alert', 'New content');
  await page.waitForSelector(banner);
  assert.match(await page.$eval(banner, (e) => e.textContent), /Route Guide has a new version\./);
  await audit(page, 'a notice drawn as a banner', { otherSize: false });
  await page.waitForFunction(() => document.querySelector('[data-identifier="status"]').textContent === 'Delivered notices: 1');

  // Sent again with the same identifier, it replaces the banner rather than adding one.
  // The second send is numbered: waiting for it keeps a late delivery from
  // landing after the dismissal below.
  await deviceMenu('Send notice');
  await page.waitForFunction(() => document.querySelectorAll('.notice').length === 1
    && document.querySelector('.notice').textContent.includes('(2)'));

  await page.locator(byRole('button', 'Dismiss New content')).click();
  await page.waitForSelector(banner, { hidden: true });
  await page.waitForFunction(() => document.querySelector('[data-identifier="status"]').textContent === 'Delivered notices: 0');
  assert.equal(await status(), 'Delivered notices: 0');
});

test('with notifications allowed, a notice goes to the browser and not to a banner', themeIndependent, async () => {
  // The headless shell never grants notifications: this test opens the
  // gallery in the browser itself.
  const full = await launchBrowser(join(scratch, 'full'), { fullBrowser: true });
  await page.close();
  page = await openPage(full);
  try {
    await full.defaultBrowserContext().overridePermissions(new URL(gallery.url).origin, ['notifications']);
    // Records what the page hands the browser.
    await page.evaluateOnNewDocument(() => {
      window.shownNotices = [];
      const Real = window.Notification;
      class Recording extends EventTarget {
        static get permission() { return Real.permission; }
        static requestPermission() { return Real.requestPermission(); }
        constructor(title, options) { super(); window.shownNotices.push({ title, body: options.body, tag: options.tag }); }
        close() { this.dispatchEvent(new Event('close')); }
      }
      window.Notification = Recording;
    });
    await page.goto(gallery.url);
    await page.waitForSelector(row('Route Guide'));
    await deviceMenu('Send notice');
    await page.waitForFunction(() => window.shownNotices.length === 1);
    const [shown] = await page.evaluate(() => window.shownNotices);
    assert.deepEqual({ title: shown.title, tag: shown.tag }, { title: 'New content', tag: 'gallery.notice' });
    assert.match(shown.body, /^Route Guide has a new version\./);
    assert.equal(await page.$$eval('.notice', (list) => list.length), 0);
  } finally {
    // The page goes with its browser.
    await full.close().catch(() => {});
    page = undefined;
  }
});

test('the icon badge shows in the title; the page holds a wake lock while the app asks for one', themeIndependent, async () => {
  // A wake lock that records what the page asks of it.
  await page.evaluateOnNewDocument(() => {
    window.wakeLocks = { requested: 0, released: 0 };
    Object.defineProperty(navigator, 'wakeLock', {
      value: {
        request: async () => {
          window.wakeLocks.requested += 1;
          const lock = new EventTarget();
          lock.release = async () => { window.wakeLocks.released += 1; lock.dispatchEvent(new Event('release')); };
          return lock;
        },
      },
    });
  });
  await page.reload();
  await page.waitForSelector(row('Route Guide'));
  assert.equal(await page.title(), 'Corvane');
  await deviceMenu('Set badge');
  await page.waitForFunction(() => document.title === '(3) Corvane');
  await deviceMenu('Clear badge');
  await page.waitForFunction(() => document.title === 'Corvane');

  assert.equal(await page.evaluate(() => document.body.dataset.wakeLock), 'off');
  await deviceMenu('Keep screen on');
  await page.waitForFunction(() => document.body.dataset.wakeLock === 'held');
  await deviceMenu('Keep screen on');
  await page.waitForFunction(() => document.body.dataset.wakeLock === 'off');
  assert.deepEqual(await page.evaluate(() => window.wakeLocks), { requested: 1, released: 1 });
});

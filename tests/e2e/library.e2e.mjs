// The document library in the running app, signed in against the sample
// server and synchronised with a library the content generator wrote, used
// as a crew member would: open the documentation tab and a folder, open a
// PDF manual at a page, search it and jump to a hit, set a bookmark and
// find it after a restart, reopen the manual from the favourites popover's
// history, confirm a document and see the confirmation reach the server
// after a synchronisation, and open an HTML-zip manual through its table of
// contents.
// Usage: node library.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { byRole, frameText, launchBrowser, startApp, openTab as openTabIn, tap as tapIn, openPage, audit, backButton, resized, screenPass, size, themeIndependent, sizes, viewport } from './harness.mjs';

// The tabs of the window: a sidebar on a tablet, a tab bar with More on a phone.
const tabs = 'nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-library-'));
const content = join(scratch, 'content');
const container = join(scratch, 'container');
let app;
let page;
// One browser for the suite, starting while the generator writes; each start
// of the app gets a fresh context of it.
let browser;

// The generated library: "Cabin" holds Manual 1 (a PDF of six pages, to be
// confirmed) and Handbook 25 (an HTML-zip package of six chapters).
before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '12', '--documents', '40', '--pages', '6']);
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// Starts (or restarts) the app over the same container; the first start
// synchronises the library before the front end comes up.
// `managed`: keys of the operator's configuration for this start.
async function start(managed = {}) {
  await app?.stop();
  const synchronize = !existsSync(container);
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content, container,
    appArgs: synchronize ? ['--synchronize'] : [], managed });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector(tabs);
}

// A test that fails leaves a picture of the page in the build folder.
function step(name, options, body) {
  if (!body) [options, body] = [{}, options];
  test(name, options, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, 'e2e-library-failure.png') }).catch(() => {});
      throw error;
    }
  });
}

async function waitForText(text, timeout = 15000) {
  await page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
}
const row = (text) => `::-p-xpath(//*[@role="row"][.//*[normalize-space(text())="${text}"]])`;
const barItem = (id) => `[data-identifier="${id}"]`;
// Waits for what a person would wait to see, then taps it.
const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
async function waitForPage(index) {
  await page.waitForFunction((i) => {
    const s = document.querySelector('section.pdf');
    return s && s.dataset.pageShown === String(i) && s.querySelector('.textLayer span');
  }, { timeout: 30000 }, index);
}
const pageText = () => page.$eval('section.pdf .textLayer', (t) => t.textContent);

// A tab as the crew reach it at the page's size (the harness's openTab).
const openTab = (tabId, title) => openTabIn(page, tabId, title);
// The library shows its folder tree beside a folder's documents on a tablet;
// on a phone a chosen folder's documents take the screen, and the bar's way
// back to the folders brings the tree back over them.
const libraryShown = '[data-identifier="folderTree"], [data-identifier="documents.grid"]';
const foldersBack = `header.navbar ${byRole('button', 'Folders')}`;
async function showFolderTree() {
  await page.waitForSelector(libraryShown);
  if (!(await page.$('[data-identifier="folderTree"]'))) await tap(foldersBack);
  await page.waitForSelector('[data-identifier="folderTree"]');
}
// The titles the window's bars show, top first.
const barTitles = () => page.$$eval('header.navbar .nav-title', (titles) => titles.map((t) => t.textContent.trim()).filter(Boolean));
async function openDocumentationTab() {
  await openTab('documentation', 'Documentation');
  await showFolderTree();
}
async function openFolder(name) {
  await showFolderTree();
  await tap(`[data-identifier="folderTree"] ::-p-text(${name})`);
  await page.waitForSelector(`[data-identifier="documents.grid"] ::-p-text(${name === 'Cabin' ? 'Manual 1' : name})`);
}
// A tap on a document in the folder's grid opens its current version (its
// viewer shows `opened`). The grid redraws while the app updates the
// library's state (a run the app starts by itself, a badge); the tap lands
// on the cell at the place tapped all the same.
// A tap on a document whose current version is not on the device yet (the
// app may be fetching it again after a restart) opens nothing, so a person
// taps again.
async function openCurrentVersion(document, opened) {
  const cell = `::-p-xpath(//*[@data-identifier="documents.grid"]//*[normalize-space(text())="${document}"])`;
  for (let attempt = 0; ; attempt += 1) {
    await tap(cell);
    const shown = await page.waitForSelector(opened, { timeout: 10000 }).then(() => true, () => false);
    if (shown) return;
    assert.ok(attempt < 3, `${document} opened`);
    // A redraw between finding the cell and the click can put another
    // document under the pointer, which then opens; a person goes back.
    if (!(await page.$(cell)) && (await page.$(backButton))) await tap(backButton);
  }
}
// Just after a restart the app is still refreshing the library, and a redraw
// of the viewer's bar can take the tap on its bookmarks button; a person taps
// again. Whether the list holds the bookmark is the test's to check.
async function openBookmarks() {
  const list = '[data-identifier="pdf.bookmarks.list"], [data-identifier="pdf.bookmarks.list.empty"]';
  for (let attempt = 0; ; attempt += 1) {
    await tap(barItem('pdf.bookmarks'));
    const shown = await page.waitForSelector(list, { timeout: 5000 }).then(() => true, () => false);
    if (shown) return;
    assert.ok(attempt < 3, 'the bookmarks list opened');
  }
}
// The grid can also redraw with another manual where Manual 1 was (Manual 13
// opens instead); a person sees the wrong title page, goes back and taps again.
async function openManual() {
  for (let attempt = 0; ; attempt += 1) {
    await openCurrentVersion('Manual 1', 'section.pdf');
    await waitForPage(0);
    if (/Manual 1 v\d/.test(await pageText())) return;
    assert.ok(attempt < 3, 'Manual 1 opened');
    await tap(backButton);
    await page.waitForSelector('[data-identifier="documents.grid"]');
  }
}

step('a PDF manual opens at a page, a search jumps to a hit and a bookmark outlives a restart', async () => {
  await start();
  await audit(page, 'the home screen');
  // The user card's person picture only decorates the name beside it: the
  // accessibility tree holds the name, not the picture.
  const picture = await page.waitForSelector('[data-identifier="usernameLabel"]');
  assert.equal(await page.accessibility.snapshot({ root: picture }), null, 'the user card\'s picture is announced');
  const announced = (node) => (node ? [node.name, ...(node.children || []).flatMap(announced)] : []);
  assert.ok(!announced(await page.accessibility.snapshot()).includes('person.circle'), 'a picture named by its symbol');
  await openDocumentationTab();
  await openFolder('Cabin');
  await audit(page, 'the documents of a folder');
  // The tree's folder names read as its text in either theme, the chosen
  // folder's as its row's ground gives it; not in the buttons' colour.
  const folderNames = await page.$$eval('[data-identifier="folderTree"] [data-identifier="folderSection.title"]', (titles) => {
    const button = document.querySelector('header.navbar button[aria-label="Favorites"]');
    return titles.map((t) => {
      const header = t.closest('[data-identifier="folderSection.text"]').parentElement.parentElement;
      const color = getComputedStyle(t).color;
      return { name: t.textContent.trim(), asItsRow: color === getComputedStyle(header).color,
        asAButton: color === getComputedStyle(button).color };
    });
  });
  assert.ok(folderNames.length > 1 && folderNames.every((n) => n.asItsRow && !n.asAButton),
    `the folders' names: ${JSON.stringify(folderNames)}`);
  await openManual();
  assert.match(await pageText(), /Manual 1 v2 - page 1/);
  // The reader leads back by the name of the folder it was opened from.
  const backTitles = await page.$$eval(backButton, (buttons) => buttons.filter((b) => b.getClientRects().length)
    .map((b) => b.textContent.trim()));
  assert.ok(backTitles.some((t) => /^‹?\s*Cabin$/.test(t)), `the reader's back button: ${JSON.stringify(backTitles)}`);
  await audit(page, 'the PDF reader');
  // The thumbnails, the search and the bookmark across a restart are the night run's.
  if (screenPass) return;

  // Turned into a phone's window the reader stays, keeps its title in view
  // and fits its page anew to the narrower room; and back again.
  for (const shape of [sizes.phone, viewport]) {
    await page.setViewport(shape);
    await page.waitForFunction((w) => {
      const shown = document.querySelector('section.pdf .pdf-page');
      return window.innerWidth === w && shown && shown.getBoundingClientRect().width <= shown.parentElement.clientWidth + 1;
    }, { timeout: 15000 }, shape.width);
    const title = await page.$$eval('header.navbar .nav-title', (titles) => titles.filter((t) => t.textContent.trim() === 'Manual 1')
      .map((t) => t.getBoundingClientRect().width >= t.scrollWidth - 1));
    assert.deepEqual(title, [true], `the reader's title stands whole at ${shape.width} px`);
  }
  await waitForPage(0);

  // To page 4 through the thumbnails view.
  await tap(barItem('pdf.mode'));
  await page.locator(byRole('menuitem', 'Thumbnails')).click();
  await tap(byRole('button', 'Page 4'));
  await waitForPage(3);
  assert.match(await pageText(), /Manual 1 v2 - page 4/);

  // A word of page 6 found by the search and shown marked there.
  await tap(barItem('pdf.search'));
  const field = await page.waitForSelector('input[placeholder="Search in document"]');
  await field.type('page 6');
  await page.keyboard.press('Enter');
  await tap(row('Page 6'));
  await waitForPage(5);
  await page.waitForSelector('section.pdf .textLayer span.match');

  await tap(barItem('pdf.bookmark'));
  await page.waitForFunction(() => document.querySelector('[data-identifier="pdf.bookmark"]')
    ?.getAttribute('aria-label') === 'Remove Bookmark');

  await start();
  await openDocumentationTab();
  await openFolder('Cabin');
  await openManual();
  await openBookmarks();
  await tap(row('Page 6'));
  await waitForPage(5);
});

step('the favourites popover lists the manual opened before and opens it again', async () => {
  await start();
  await openDocumentationTab();
  await openFolder('Cabin');
  await openManual();
  // Back to the library, whose bar has the favourites button.
  await tap(backButton);
  await page.waitForSelector(libraryShown);
  await tap(byRole('button', 'Favorites'));
  await page.waitForSelector('[data-identifier="favorites.table"]');
  await tap('[data-identifier="favorites.tabs"] ::-p-text(History)');
  await page.waitForSelector('[data-identifier="favorites.table"] ::-p-text(Manual 1)');
  // Its tabs and its list take the popover's width, not what their words need.
  const widths = await page.$eval('[data-identifier="favorites.table"]', (table) => {
    const box = table.closest('.popover, [role="dialog"]');
    const width = (e) => Math.round(e.getBoundingClientRect().width);
    return { popover: width(box), tabs: width(box.querySelector('[data-identifier="favorites.tabs"]')), list: width(table) };
  });
  assert.ok(widths.tabs >= 0.8 * widths.popover && widths.list >= 0.85 * widths.popover,
    `the favourites' tabs and list across the popover: ${JSON.stringify(widths)}`);
  await audit(page, 'the favourites popover', { otherSize: false });
  await tap('[data-identifier="favorites.table"] ::-p-text(Manual 1)');
  await page.waitForFunction(() => !document.querySelector('[data-identifier="favorites.table"]'));
  await waitForPage(0);

  // From a further page the manual opens in that page's own library, and the
  // first page stays where it was.
  await tap(backButton);
  await page.waitForSelector(libraryShown);
  const first = page;
  page = await openPage(app.browser);
  try {
    await page.goto(app.url);
    await page.waitForSelector(tabs);
    await openDocumentationTab();
    await tap(byRole('button', 'Favorites'));
    await tap('[data-identifier="favorites.tabs"] ::-p-text(History)');
    await tap('[data-identifier="favorites.table"] ::-p-text(Manual 1)');
    await waitForPage(0);
  } finally {
    await page.close();
    page = first;
  }
  assert.ok(await page.$(libraryShown), 'the first page still shows the library');
  assert.equal(await page.$('section.pdf'), null, 'the first page opened nothing');
});

step('a confirmed document reaches the sample server with the next synchronisation', async () => {
  await start();
  await openDocumentationTab();
  await openFolder('Cabin');
  assert.ok(!app.serverLog().includes('confirmation received'));
  const confirmButton = '::-p-xpath(//*[@role="row"][.//*[normalize-space(text())="Manual 1"]]'
    + '//*[@role="button" or self::button][@aria-label="Confirm" or normalize-space()="Confirm"])';
  // The confirmations tab's count where the window shows it: in the sidebar,
  // or on the tab bar's tab on a phone.
  const badge = () => page.evaluate(() => {
    const side = document.querySelector('nav.sidebar li[data-tab-id="confirmation"] .badge');
    if (side?.offsetParent) return Number(side.textContent);
    const tab = [...document.querySelectorAll('nav.sidebar-tabbar [role="tab"]')]
      .find((t) => t.querySelector('.sidebar-title')?.textContent.trim() === 'Confirmation');
    return Number(tab?.querySelector('.badge')?.textContent);
  });
  const before = await badge();
  assert.ok(before > 0, `the confirmations tab counts what is to be confirmed: ${before}`);
  await tap(confirmButton);
  await waitForText('Read Confirmation');
  await audit(page, 'the read-confirmation prompt');
  await tap('::-p-xpath(//*[@role="alertdialog" or @role="dialog"]//button[normalize-space()="Confirm"])');
  // The row no longer asks, and the confirmations tab counts one fewer.
  await page.waitForFunction(() => !document.evaluate('//*[@role="row"][.//*[normalize-space(text())="Manual 1"]]'
    + '//*[@role="button" or self::button][@aria-label="Confirm" or normalize-space()="Confirm"]', document, null,
  XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue, { timeout: 15000 });
  for (const until = Date.now() + 15000; (await badge()) !== before - 1;) {
    assert.ok(Date.now() < until, 'the confirmations tab counts one fewer');
    await new Promise((r) => setTimeout(r, 200));
  }

  // The home screen's confirmation widget counts it as waiting for upload
  // until the server's catalogue reports it confirmed; the app sends it at
  // once, so the server may have acknowledged it before the widget is read.
  await openTab('home', 'Home');
  // The header's clock stands apart from the version beside it on either
  // size (a phone may put the version on a line of its own).
  for (const shape of [sizes.phone, sizes.tablet, viewport]) {
    await page.setViewport(shape);
    const gap = await page.waitForFunction((w) => {
      const time = document.querySelector('[data-identifier="home.utc"] [data-identifier="utcTime"]');
      const version = document.querySelector('[data-identifier="home.version"]');
      if (window.innerWidth !== w || !time?.textContent.trim() || !version) return false;
      const text = document.createRange();
      text.selectNodeContents(time);
      const [a, b] = [text.getBoundingClientRect(), version.getBoundingClientRect()];
      return { sameLine: b.top < a.bottom && a.top < b.bottom, gap: b.left - a.right };
    }, { timeout: 15000 }, shape.width).then((r) => r.jsonValue());
    assert.ok(!gap.sameLine || gap.gap >= 12, `the clock and "Version:" ${gap.gap} px apart at ${shape.width} px`);
  }
  const library = '[data-identifier="home.libraryInfo.content"]';
  // The widget's rows: each number is a field of its own beside its prompt.
  const pending = (count) => page.evaluate((sel, n) => [...document.querySelectorAll(
    `${sel} [data-identifier="widget.number"]`)].some((field) => field.value === String(n)
    && field.nextElementSibling?.textContent.trim() === 'pending confirmations'), library, count);
  // The app sends a confirmation at once by default, in a run of its own,
  // which draws the widget again at its first page: turn to the third page
  // again until the count shows.
  const shown = Date.now() + 60000;
  while (!(await pending(1)) && !app.serverLog().includes('confirmation received')) {
    assert.ok(Date.now() < shown, 'the confirmation widget counts the confirmation as pending');
    // The confirmation widget's page (more widgets may follow it).
    await page.locator(`${library} button[aria-label^="Page 3 of "]`).setTimeout(15000).click();
    await new Promise((r) => setTimeout(r, 300));
  }
  // The next synchronisation takes it to the server: the app's own, or the
  // one started here when the app has not sent it yet.
  if (!app.serverLog().includes('confirmation received')) await tap(byRole('button', 'Synchronize'), 60000);
  const deadline = Date.now() + 60000;
  while (!app.serverLog().includes('confirmation received') && Date.now() < deadline)
    await new Promise((r) => setTimeout(r, 200));
  // Manual 1's current revision, confirmed by the signed-in user.
  const line = app.serverLog().split('\n').find((l) => l.startsWith('confirmation received:')) || '';
  assert.match(line, /DocumentID=00000001-0000-4000-8064-000000001ef0/);
  assert.match(line, /RevisionNumber=Rev 2/);
  assert.match(line, /userName=crew/);
});

step('the library says what it shows, and its folder tree keeps names and counters in view', themeIndependent, async () => {
  await start();
  await openDocumentationTab();
  // No folder chosen yet: beside the tree the list says what to do, the
  // search what it covers (a phone shows the tree alone).
  if (size === 'tablet') {
    await waitForText('Choose a folder to see its documents.');
    await page.waitForSelector('input[placeholder="Search the library"]');
  }

  // Every name and counter stands inside the tree; the top-level folders
  // line up, and a subfolder stands indented below its folder.
  await tap('[data-identifier="folderTree"] ::-p-text(Operations)');
  await page.waitForSelector('[data-identifier="folderTree"] [data-identifier="folder.name"]');
  const tree = await page.$eval('[data-identifier="folderTree"]', (t) => {
    const right = t.getBoundingClientRect().right;
    const outside = [...t.querySelectorAll('[data-identifier="folderSection.title"], [data-identifier="folder.name"], .icon')]
      .filter((e) => e.getBoundingClientRect().right > right + 0.5).map((e) => e.textContent || e.outerHTML);
    const left = (sel) => [...t.querySelectorAll(sel)].map((e) => Math.round(e.getBoundingClientRect().left));
    return { outside, top: left('[data-identifier="folderSection.folder"]'), sub: left('.cell .icon, .cell img') };
  });
  assert.deepEqual(tree.outside, [], 'names and counters within the tree');
  assert.equal(new Set(tree.top).size, 1, `top-level folders line up: ${tree.top}`);
  assert.ok(tree.sub.length > 0 && tree.sub.every((x) => x > tree.top[0]), 'subfolders stand indented');

  // A document's row shows its file's type and when it was changed and fetched.
  await openFolder('Cabin');
  const manual = await page.waitForSelector(row('Manual 1'));
  await page.waitForSelector(`${row('Manual 1')} [data-identifier="timestamp.downloaded"]`);
  const shown = await manual.evaluate((r) => ({
    icon: r.querySelector('[data-identifier="row.icon"] img.icon')?.getAttribute('src'),
    dates: [...r.querySelectorAll('[data-identifier^="timestamp."]')].map((t) => `${t.dataset.identifier} ${t.textContent}`) }));
  assert.equal(shown.icon, '/icons/file-text.svg', 'a PDF manual shows the PDF type icon');
  assert.equal(shown.dates.length, 2, shown.dates.join(', '));
  assert.match(shown.dates[0], /^timestamp\.modified \d{4}-\d\d-\d\d \d\d:\d\d$/);
  assert.match(shown.dates[1], /^timestamp\.downloaded \d{4}-\d\d-\d\d \d\d:\d\d$/);

  // A search says where it looked when it finds nothing.
  const field = await page.waitForSelector('input[placeholder="Search in “Cabin”"]');
  await field.type('zzzz');
  await waitForText('No documents found for “zzzz” in “Cabin”.');
  // The rows of the folder go as the search's empty result is drawn.
  await page.waitForSelector('[data-identifier="documents.grid"] [role="row"]', { hidden: true, timeout: 10000 });
});

step('on a phone the bar names the folder whose documents fill the screen and leads back to the folders', themeIndependent, async () => {
  await start();
  await page.setViewport(sizes.phone);
  try {
    await openDocumentationTab();
    assert.equal((await barTitles())[0], 'Folders', 'the tree is under the view mode\'s title');
    // The tree fills the screen: no button offers to open it.
    await page.waitForSelector('header.navbar button[aria-label="Contents"]', { hidden: true, timeout: 15000 });
    await openFolder('Cabin');
    // The documents take the screen; the bar above them says whose they are.
    await page.waitForSelector('[data-identifier="folderTree"]', { hidden: true, timeout: 15000 });
    await page.waitForFunction(() => document.querySelector('header.navbar .nav-title')?.textContent.trim() === 'Cabin',
      { timeout: 15000 });
    // Its way back names the folders and opens them again, under their own title.
    await tap(foldersBack);
    await page.waitForSelector('[data-identifier="folderTree"]', { timeout: 15000 });
    await page.waitForFunction(() => document.querySelector('header.navbar .nav-title')?.textContent.trim() === 'Folders',
      { timeout: 15000 });
    assert.equal(await page.$(foldersBack), null, 'the folders lead back nowhere');
  } finally {
    await page.setViewport(viewport);
  }
});

// A tablet's window narrowed to a phone's (split screen) collapses the
// library to one column: the folder chosen keeps the screen, with the way
// back to the folders; widened again, the tree stands beside its documents.
step('a tablet\'s library narrowed to a phone\'s shows the chosen folder alone, and widened the tree beside it again', themeIndependent, async () => {
  await start();
  await page.setViewport(sizes.tablet);
  try {
    await resized(page);
    await openDocumentationTab();
    await openFolder('Cabin');
    const laidOut = () => page.evaluate(() => {
      const box = (sel) => {
        const e = document.querySelector(sel);
        if (!e) return null;
        const r = e.getBoundingClientRect();
        return { left: Math.round(r.left), right: Math.round(r.right), width: Math.round(r.width) };
      };
      return { screen: window.innerWidth, tree: box('[data-identifier="folderTree"]'), grid: box('[data-identifier="documents.grid"]'),
        title: document.querySelector('header.navbar .nav-title')?.textContent.trim() };
    });
    await page.setViewport(sizes.phone);
    await resized(page);
    await page.waitForSelector('[data-identifier="folderTree"]', { hidden: true, timeout: 15000 })
      .catch(async () => assert.fail(`one column at the phone's width: ${JSON.stringify(await laidOut())}`));
    await page.waitForSelector('[data-identifier="documents.grid"] ::-p-text(Manual 1)');
    await page.waitForFunction(() => document.querySelector('header.navbar .nav-title')?.textContent.trim() === 'Cabin',
      { timeout: 15000 });
    await page.waitForSelector(foldersBack, { visible: true });
    const narrow = await laidOut();
    assert.ok(narrow.grid.left <= 1 && narrow.grid.width >= narrow.screen - 2, `the documents take the screen: ${JSON.stringify(narrow)}`);

    await page.setViewport(sizes.tablet);
    await resized(page);
    await page.waitForSelector('[data-identifier="folderTree"]', { visible: true, timeout: 15000 });
    await page.waitForSelector('[data-identifier="documents.grid"] ::-p-text(Manual 1)');
    const wide = await laidOut();
    assert.ok(wide.tree.width >= 200 && wide.grid.left >= wide.tree.right - 1, `the tree beside the documents: ${JSON.stringify(wide)}`);
    assert.equal(await page.$(foldersBack), null, 'beside the tree the bar leads back nowhere');
  } finally {
    await page.setViewport(viewport);
  }
});

step('a full-text search lists the page and the words of each hit, and opens the manual there', async () => {
  await start();
  await openDocumentationTab();
  await openFolder('Cabin');
  const field = await page.waitForSelector('input[placeholder="Search in “Cabin”"]');
  // A search made once is offered again below the emptied field, a row of a
  // list: the term 16 px after its clock, from the row's start; a tap on it
  // searches again.
  await field.type('page 6');
  await page.keyboard.press('Enter');
  await field.click({ clickCount: 3 });
  await page.keyboard.press('Backspace');
  const recent = '::-p-xpath(//*[@data-identifier="recentSearches"]//*[@role="row"]'
    + '[.//*[@data-identifier="recentSearch.title"][normalize-space()="page 6"]])';
  const recentRow = await page.waitForSelector(recent, { timeout: 15000 });
  const at = await recentRow.evaluate((r) => {
    const title = r.querySelector('[data-identifier="recentSearch.title"]');
    const text = document.createRange();
    text.selectNodeContents(title);
    const [row, icon, words] = [r, r.querySelector('[data-identifier="recentSearch.icon"]'), text]
      .map((e) => e.getBoundingClientRect());
    return { icon: icon.left - row.left, gap: words.left - icon.right, height: row.height };
  });
  assert.ok(at.icon < 40, `the clock stands at the row's start: ${JSON.stringify(at)}`);
  assert.ok(Math.abs(at.gap - 16) <= 2, `the term follows its clock: ${JSON.stringify(at)}`);
  assert.ok(at.height >= 40, `a row of a list's height: ${JSON.stringify(at)}`);
  await audit(page, 'the recent searches');
  await tap(recent);
  await page.waitForFunction(() => document.querySelector('input[placeholder="Search in “Cabin”"]')?.value === 'page 6',
    { timeout: 15000 });
  await tap(byRole('radio', 'All'));
  // Manual 1 holds the words on its sixth page: its row says so, the words marked among their neighbours.
  const hit = `${row('Manual 1')} [data-identifier="row.hit"]`;
  // A reused row keeps its former hit, hidden, until its own answer comes.
  await page.waitForSelector(hit, { timeout: 30000, visible: true });
  const shown = await page.$eval(hit, (h) => ({
    place: h.querySelector('[data-identifier="row.hit.place"]').textContent,
    match: h.querySelector('[data-identifier="row.hit.match"]').textContent,
    marked: getComputedStyle(h.querySelector('[data-identifier="row.hit.match"]')).backgroundColor !== 'rgba(0, 0, 0, 0)',
    text: h.textContent }));
  assert.equal(shown.place, 'Page 6:');
  assert.equal(shown.match.toLowerCase(), 'page 6');
  assert.ok(shown.marked, 'the hit is marked');
  assert.match(shown.text, /Manual 1 v2 - page 6 \S+/);
  await audit(page, 'the results of a full-text search', { otherSize: false });
  // The row opens the manual at that page, the words marked there.
  await tap(hit);
  await waitForPage(5);
  await page.waitForSelector('section.pdf .textLayer span.match');
});

step('a full-text hit in an HTML-zip manual names its chapter and opens the manual there', async () => {
  await start();
  await openDocumentationTab();
  await openFolder('Cabin');
  const field = await page.waitForSelector('input[placeholder="Search in “Cabin”"]');
  await field.type('Chapter 4');
  await tap(byRole('radio', 'All'));
  const hit = `${row('Handbook 25')} [data-identifier="row.hit"]`;
  // A reused row keeps its former hit, hidden, until its own answer comes.
  await page.waitForSelector(hit, { timeout: 30000, visible: true });
  const shown = await page.$eval(hit, (h) => ({
    place: h.querySelector('[data-identifier="row.hit.place"]').textContent,
    match: h.querySelector('[data-identifier="row.hit.match"]').textContent }));
  assert.equal(shown.place, 'Chapter 4:');
  assert.equal(shown.match.toLowerCase(), 'chapter 4');
  await tap(hit);
  await page.waitForSelector('[data-identifier="toc.entries"]');
  await frameText(page, 'Chapter 4');
  await page.waitForFunction(() => document.querySelector('[data-identifier="htmlzip.page"]')?.innerText
    .includes('Chapter 4'), { timeout: 15000 });
});

step('an HTML-zip manual opens through its table of contents', async () => {
  await start();
  await openDocumentationTab();
  await openFolder('Cabin');
  await openCurrentVersion('Handbook 25', '[data-identifier="toc.entries"]');
  await frameText(page, 'Chapter 1');
  await tap(row('Chapter 3'));
  await frameText(page, 'Chapter 3');
  // The viewer names the page it shows.
  await page.waitForFunction(() => document.querySelector('[data-identifier="htmlzip.page"]')?.innerText
    .includes('Chapter 3'), { timeout: 15000 });
  await audit(page, 'the HTML-zip reader');
  // The contents read as a list: each title at its row's start, after the
  // chevron of a chapter with sections, a section set in below its chapter.
  const starts = await page.$$eval('[data-identifier="toc.entries"] .cell', (cells) => Object.fromEntries(cells.map((c) => {
    // Where the title's first letter stands in its row.
    const text = c.querySelector('[data-identifier="toc.entry.title"]').firstChild;
    const words = document.createRange();
    words.setStart(text, text.textContent.length - text.textContent.trimStart().length);
    words.setEnd(text, text.textContent.length);
    return [text.textContent.trim(), Math.round(words.getBoundingClientRect().left - c.getBoundingClientRect().left)];
  })));
  assert.ok(starts['Chapter 1'] < 60, `a title at its row's start: ${JSON.stringify(starts)}`);
  assert.ok(starts['Chapter 3.1'] > starts['Chapter 3'], `a section set in below its chapter: ${JSON.stringify(starts)}`);
  // Every button of the reader's bar shows its icon.
  const bare = await page.$$eval('header.navbar .bar-item', (items) => items
    .filter((b) => !b.textContent.trim() && !b.querySelector('img, svg')).map((b) => b.dataset.identifier));
  assert.deepEqual(bare, [], 'bar buttons without an icon');
  // A section of a chapter opens at its heading, not at the top of the page.
  // In the chapter's own frame, never the app's page (whose contents name the chapter too).
  const scrolled = async () => {
    for (let i = 0; i < 150; i += 1) {
      for (const f of page.frames()) {
        if (f === page.mainFrame()) continue;
        const at = await f.evaluate(() => {
          const h = document.getElementById('section-1');
          if (!h || !document.body.innerText.includes('Chapter 3')) return null;
          return { top: window.scrollY, heading: Math.round(h.getBoundingClientRect().top), height: window.innerHeight };
        }).catch(() => null);
        if (at) return at;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('no frame shows Chapter 3');
  };
  assert.equal((await scrolled()).top, 0);

  // On a phone the chapter takes the screen's width, its table of contents above it.
  await page.setViewport(sizes.phone);
  await page.waitForFunction((w) => {
    const pane = document.querySelector('[data-identifier="htmlzip.columns"] > .pane:last-child');
    return window.innerWidth === w && pane && pane.getBoundingClientRect().width >= w - 2;
  }, { timeout: 15000 }, sizes.phone.width);
  await page.setViewport(viewport);
  // Back at a tablet's size the chapter shares the screen with its table of
  // contents again before the reader's bar is used.
  await page.waitForFunction((w) => {
    const pane = document.querySelector('[data-identifier="htmlzip.columns"] > .pane:last-child');
    return window.innerWidth === w && pane && (w < 700 || pane.getBoundingClientRect().width < w - 2);
  }, { timeout: 15000 }, viewport.width);
  // and the contents are drawn for that size: a tap on a row of the phone's
  // layout, while it is being replaced, reaches no row.
  await resized(page);

  // After the trip to a phone's size and back, a section of the chapter
  // still opens at its heading, not at the top of the page.
  await tap(row('Chapter 3.1'));
  let at = await scrolled();
  for (let i = 0; i < 50 && at.top === 0; i += 1) { await new Promise((r) => setTimeout(r, 100)); at = await scrolled(); }
  assert.ok(at.top > 0 && at.heading >= 0 && at.heading < at.height, `the section's heading is in view: ${JSON.stringify(at)}`);

  // The section, where it is read, becomes a bookmark; from another chapter
  // the bookmarks list opens it again at that place.
  await tap(barItem('htmlzip.bookmark'));
  await page.waitForSelector('[data-identifier="htmlzip.bookmark"][aria-label="Remove Bookmark"]', { timeout: 15000 });
  await tap(row('Chapter 1'));
  await frameText(page, 'Chapter 1');
  await page.waitForSelector('[data-identifier="htmlzip.bookmark"][aria-label="Add Bookmark"]', { timeout: 15000 });
  await tap(barItem('htmlzip.bookmarks'));
  await tap('::-p-xpath(//*[@data-identifier="htmlzip.favorites.list"]//*[normalize-space()="Chapter 3.1"])');
  await frameText(page, 'Chapter 3');
  at = await scrolled();
  for (let i = 0; i < 50 && at.top === 0; i += 1) { await new Promise((r) => setTimeout(r, 100)); at = await scrolled(); }
  assert.ok(at.top > 0, `the bookmark opens where it was kept: ${JSON.stringify(at)}`);

  // Handbook 25 asks to be confirmed: the reader's bar has the Confirm, and
  // once confirmed the button goes.
  await tap(barItem('htmlzip.confirm'));
  await waitForText('Read Confirmation');
  await tap('::-p-xpath(//*[@role="alertdialog" or @role="dialog"]//button[normalize-space()="Confirm"])');
  await page.waitForFunction(() => !document.querySelector('[data-identifier="htmlzip.confirm"]'), { timeout: 15000 });
});

// The library's bar on a tablet of the newer system: the favourites
// button, and no brightness button (the sidebar's "Adjust Brightness", in
// More on a phone, is the way there); help as an icon is no button of the
// bar, whatever the operator chose for the module screens. Help as the
// operator's text is, even without that choice, and opens the help menu.
step('the library\'s bar has the favourites, no brightness button, and help only as the operator\'s text', themeIndependent, async () => {
  const bar = () => page.$$eval('header.navbar :is(button, [role="button"])', (all) => all
    .filter((b) => b.getClientRects().length).map((b) => b.getAttribute('aria-label') || b.textContent.trim()));
  await start({ DisplayHelpInEveryModule: 'true' });
  await openDocumentationTab();
  await page.waitForSelector('header.navbar button[aria-label="Favorites"]');
  let shown = await bar();
  assert.ok(!shown.includes('Brightness'), `no brightness button: ${shown.join(', ')}`);
  assert.ok(!shown.includes('Help'), `no help icon in the bar: ${shown.join(', ')}`);

  await start({ DisplayHelpInEveryModule: 'false', HelpButtonDisplayAsIcon: 'false', HelpButtonText: 'Support' });
  await openDocumentationTab();
  const help = 'header.navbar [data-identifier="split.help"]';
  await page.waitForSelector(help, { visible: true });
  shown = await bar();
  assert.ok(shown.includes('Favorites') && !shown.includes('Brightness'), shown.join(', '));
  await tap(help);
  const menu = '[data-identifier="menuTable"]';
  await page.waitForSelector(`${menu} ::-p-text(Report a Bug)`);
  await tap(`${menu} ::-p-text(System Information)`);
  await page.waitForSelector('[data-identifier="systemInfo.rows"]');
  assert.equal(await page.$(menu), null, 'the menu closed before the system information opened');
});

// The operator may have help shown as a text: the library's bar then has a
// filled button with that text in place of the icon, readable in the theme,
// which opens the same help menu.
step('the library\'s help button shows the operator\'s text when help is not an icon', async () => {
  await start({ DisplayHelpInEveryModule: 'true', HelpButtonDisplayAsIcon: 'false', HelpButtonText: 'Support' });
  await openDocumentationTab();
  const button = 'header.navbar [data-identifier="split.help"]';
  await page.waitForSelector(button, { visible: true });
  const shown = await page.$eval(button, (b) => ({
    text: b.textContent.trim(), name: b.getAttribute('aria-label') || b.textContent.trim(),
    icon: !!b.querySelector('img, .icon'), background: getComputedStyle(b).backgroundColor,
  }));
  assert.equal(shown.text, 'Support');
  assert.equal(shown.name, 'Support');
  assert.equal(shown.icon, false, 'the text, not the icon');
  assert.notEqual(shown.background, 'rgba(0, 0, 0, 0)', 'on a filled background');
  assert.equal(await page.$('header.navbar button[aria-label="Help"]'), null, 'no help icon beside it');
  await audit(page, 'the library with help shown as text');
  await tap(button);
  const menu = '[data-identifier="menuTable"]';
  await page.waitForSelector(`${menu} ::-p-text(Report a Bug)`);
  await page.evaluate(() => document.querySelector('.popover-layer')
    ?.dispatchEvent(new MouseEvent('click', { bubbles: true })));
  await page.waitForSelector(menu, { hidden: true });
});

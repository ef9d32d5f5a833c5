// The app's everyday screens as a crew member uses them, signed in against
// the sample server's generated library: favourites added from a document's
// context menu (a right click, a held press) and listed by the actions'
// "Show Favorites"; a PDF manual read full screen and back; the settings
// screen's values, its user and its QR-code button; the system information
// and the home header with real values; a bug report whose recipients and
// subject can be changed and whose saved file is named without the path.
// Usage: node crewscreens.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, backButton, byRole, launchBrowser, openPage, startApp, tap as tapIn, themeIndependent, user, sizes, viewport } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-crewscreens-'));
const content = join(scratch, 'content');
const container = join(scratch, 'container');
let app;
let page;
let browser;

// The generated library: "Cabin" holds Manual 1 (a PDF) and Handbook 25.
before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '12', '--documents', '40', '--pages', '3']);
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content, container,
    appArgs: ['--synchronize'] });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"]');
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// A test that fails leaves a picture of the page in the build folder.
function step(name, options, body) {
  if (!body) [options, body] = [{}, options];
  test(name, options, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, 'e2e-crewscreens-failure.png') }).catch(() => {});
      throw error;
    }
  });
}

const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
const waitForText = (text, timeout = 15000) =>
  page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
const gridCell = (name) =>
  `::-p-xpath(//*[@data-identifier="documents.grid"]//*[@role="row"][.//*[normalize-space(text())="${name}"]])`;
const dialog = (name) => byRole('dialog', name);
async function sidebarAction(title) {
  await page.waitForSelector('.sidebar-action');
  for (const button of await page.$$('.sidebar-action'))
    if ((await button.evaluate((e) => e.textContent.trim())) === title) return button.click();
  throw new Error(`no sidebar action ${title}`);
}
// The button of that name on the sheet presented last.
async function closeTopSheet(name) {
  const buttons = await page.$$(`[role="dialog"] ::-p-aria([name="${name}"][role="button"])`);
  assert.ok(buttons.length, `a ${name} button`);
  await buttons.at(-1).click();
  await new Promise((r) => setTimeout(r, 300));
}
// The texts of the value labels beside the captions of a screen of rows.
const rowValue = (identifier) => page.$eval(`[data-identifier="${identifier}"]`, (e) => e.textContent.trim());

async function openCabin() {
  await tap('nav.sidebar li[data-tab-id="documentation"] [role="tab"]');
  await page.waitForSelector('[data-identifier="folderTree"]');
  // A second tap on the chosen folder would close it again.
  if (await page.waitForSelector(gridCell('Manual 1'), { timeout: 2000 }).catch(() => null)) return;
  await tap('[data-identifier="folderTree"] ::-p-text(Cabin)');
  await page.waitForSelector(gridCell('Manual 1'), { timeout: 30000 });
}

// The centre of the element once it stands still over two frames and is
// what the page draws there. While a synchronisation runs the grid moves
// its tiles: a click at the place a tile had a moment before reaches the
// tile that took it (a right click meant for "Manual 1" opened the menu of
// "Manual 13").
async function restingCentre(selector) {
  for (let attempt = 0; attempt < 50; attempt += 1) {
    const element = await page.waitForSelector(selector);
    const at = await element.evaluate((e) => new Promise((resolve) => {
      const box = () => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(); };
      const first = box();
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const r = e.getBoundingClientRect();
        const x = r.x + r.width / 2, y = r.y + r.height / 2;
        resolve(e.isConnected && box() === first && e.contains(document.elementFromPoint(x, y)) ? { x, y } : null);
      }));
    })).catch(() => null);
    if (at) return at;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${selector} never came to rest`);
}

// The context menu's action sheet, opened on a document by `how`.
async function contextMenuOn(name, how) {
  const { x, y } = await restingCentre(gridCell(name));
  if (how === 'right click') {
    await page.mouse.click(x, y, { button: 'right' });
  } else {
    await page.mouse.move(x, y);
    await page.mouse.down();
    await new Promise((r) => setTimeout(r, 800));
    await page.mouse.up();
  }
  return page.waitForSelector(byRole('alertdialog', 'Context Menu'));
}
const menuEntries = (sheet) => sheet.$$eval('.alert-actions button', (els) => els.map((e) => e.textContent.trim()));
async function chooseInSheet(title) {
  await page.locator(`::-p-xpath(//*[@role="alertdialog"]//button[normalize-space(text())="${title}"])`).click();
  await page.waitForSelector(byRole('alertdialog', 'Context Menu'), { hidden: true });
}
async function favouritesListed() {
  await sidebarAction('Show Favorites');
  await page.waitForSelector(dialog('Favorites'));
  await page.waitForSelector('[data-identifier="favorites.table"]');
  // Its two tabs share the width of their control: no empty place beside them.
  const tabs = await page.$eval('[data-identifier="favorites.tabs"]', (control) => ({
    segments: [...control.querySelectorAll('[role="radio"]')].map((b) => b.textContent.trim()),
    gap: control.clientWidth - [...control.children].reduce((sum, b) => sum + b.getBoundingClientRect().width, 0) }));
  assert.deepEqual(tabs.segments, ['Favorites', 'History']);
  assert.ok(tabs.gap < 2, `the favourites tabs leave ${tabs.gap} px of their control empty`);
  const titles = await page.$$eval('[data-identifier="favorites.table"] [role="row"]', (rows) => rows.map((r) => r.innerText));
  await page.locator(`${dialog('Favorites')} ::-p-aria([name="Close"][role="button"])`).click();
  await page.waitForSelector(dialog('Favorites'), { hidden: true });
  return titles.join('\n');
}
// Whether the favourites list names the document: its title as a line of
// its own, not the start of another's ("Manual 13" is no "Manual 1").
const listing = (name) => new RegExp(`^${name}$`, 'm');

// Each document's tile where the page draws it, frame by frame, from the
// moment the folder's documents first show until `stop()`: a tile that moves
// while the list does not change sends a finger meant for it to its neighbour.
const runningSpinner = '[data-identifier="documents.refresh"] [role="progressbar"]';
async function watchTiles() {
  await page.evaluate((running) => {
    const seen = window.tilePlaces = { places: {}, orders: [], busy: false, running: true };
    const frame = () => {
      const grid = document.querySelector('[data-identifier="documents.grid"]');
      const rows = grid ? [...grid.querySelectorAll('[role="row"]')] : [];
      const titles = [];
      for (const row of rows) {
        const title = row.querySelector('[data-identifier="row.title"]')?.textContent.trim();
        if (!title) continue;
        titles.push(title);
        const r = row.getBoundingClientRect();
        const place = [r.x, r.y, r.width, r.height].map(Math.round).join();
        (seen.places[title] ||= []).includes(place) || seen.places[title].push(place);
      }
      const order = titles.join('|');
      if (seen.orders.at(-1) !== order) seen.orders.push(order);
      if (document.querySelector(running)) seen.busy = true;
      if (seen.running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, runningSpinner);
}


// Empties the library's search and waits until the whole folder is back.
async function clearSearchToWholeFolder() {
  await page.evaluate(() => document.querySelector('[role=search] input').focus());
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.press('Backspace');
  await page.waitForSelector(gridCell('Handbook 25'), { timeout: 30000 });
}

// Types "Manual" into the library's search and waits until the grid lists
// only the manuals.
async function searchForManuals() {
  await page.evaluate(() => document.querySelector('[role=search] input').focus());
  await page.keyboard.type('Manual');
  await page.waitForFunction(() => {
    const shown = [...document.querySelectorAll('[data-identifier="documents.grid"] [role="row"]')].map((r) => r.innerText);
    return shown.length > 0 && shown.every((t) => t.includes('Manual'));
  }, { timeout: 30000 });
}
step('the tiles stay where they are from their first drawing through a synchronisation that changes nothing in the list', themeIndependent, async () => {
  await tap('nav.sidebar li[data-tab-id="documentation"] [role="tab"]');
  await page.waitForSelector('[data-identifier="folderTree"]');
  await watchTiles();
  await openCabin();
  await new Promise((r) => setTimeout(r, 500));
  // The refresh control above the list runs a synchronisation; the sample
  // server offers nothing new.
  await tap('[data-identifier="documents.refresh"] button');
  await page.waitForFunction(() => window.tilePlaces.busy, { timeout: 15000 });
  await page.waitForSelector(runningSpinner, { hidden: true, timeout: 60000 });
  await new Promise((r) => setTimeout(r, 500));
  const seen = await page.evaluate(() => { window.tilePlaces.running = false; return window.tilePlaces; });
  // The folder stays open with the same documents in the same order: the
  // first order drawn is the only one (an empty list between counts too).
  const drawn = seen.orders.slice(seen.orders.findIndex((o) => o));
  assert.deepEqual(drawn, [drawn[0]], `orders drawn: ${drawn.join(' / ')}`);
  for (const name of ['Manual 1', 'Manual 13', 'Handbook 25', 'Manual 37'])
    assert.equal(seen.places[name]?.length, 1, `${name} was drawn at ${seen.places[name]?.join(' then ')}`);
  assert.ok(await page.$(gridCell('Manual 1')), 'the folder is still open');
});

step('a favourite is added from a document\'s context menu, by right click or held press, and listed', themeIndependent, async () => {
  await openCabin();
  // Both ways reach the same menu, and a held press opens no document.
  for (const [name, how] of [['Manual 1', 'right click'], ['Handbook 25', 'held press']]) {
    const sheet = await contextMenuOn(name, how);
    const entries = await menuEntries(sheet);
    assert.equal(entries[0], 'Add to favorites', `${how}: ${entries}`);
    assert.equal(entries.at(-1), 'Cancel');
    assert.equal(await page.$('section.pdf'), null, `${how} opened no document`);
    await chooseInSheet('Add to favorites');
  }
  let listed = await favouritesListed();
  assert.match(listed, listing('Manual 1'));
  assert.match(listed, listing('Handbook 25'));

  // The same menu now offers the removal, which the list follows.
  const sheet = await contextMenuOn('Manual 1', 'right click');
  assert.equal((await menuEntries(sheet))[0], 'Remove from favorites');
  await chooseInSheet('Remove from favorites');
  listed = await favouritesListed();
  assert.doesNotMatch(listed, listing('Manual 1'));
  assert.match(listed, listing('Handbook 25'));
});

// A press held on a tile while the grid changes under it (a reload, a window
// of tiles moved) acts on the document it began on or on nothing: the view
// it was drawn by may show another document by the time the press has been
// held, and that one is not what the person pressed.
step('a held press on a tile that the grid fills with another document meanwhile opens no menu for that one', themeIndependent, async () => {
  await openCabin();
  const cell = await page.waitForSelector(gridCell('Handbook 25'));
  const box = await cell.boundingBox();
  // The press's own timer waits until the changed grid is drawn: on a loaded
  // machine a change comes that late, here it is made to.
  await page.evaluate(() => {
    const real = window.setTimeout;
    window.pressTimers = [];
    window.restoreTimers = () => { window.setTimeout = real; };
    window.addEventListener('pointerdown', () => {
      window.setTimeout = (f, ms, ...args) => { window.pressTimers.push(() => f(...args)); return 0; };
    }, { capture: true, once: true });
    window.addEventListener('pointerdown', () => window.restoreTimers(), { once: true });
  });
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.evaluate(() => window.restoreTimers());
  assert.ok(await page.evaluate(() => window.pressTimers.length) >= 1, 'the press started its timer');
  // The search narrows the grid to the manuals while the press is held.
  await searchForManuals();
  await page.evaluate(() => { for (const run of window.pressTimers.splice(0)) run(); });
  await page.mouse.up();
  // Back to the whole folder: the app takes this after the press, so a menu
  // it opened for the press is drawn by the time the handbook is back.
  await clearSearchToWholeFolder();
  assert.equal(await page.$(byRole('alertdialog', 'Context Menu')), null, 'no menu for a document the press did not begin on');
});

// A press of two fingers held on a tile switches between the day and the
// night theme (the window's own recogniser). Like a one-finger press, it
// names the tile as it was when the fingers came down: when the grid gives
// the tile's view to another document while the press is held, the press
// reaches nothing.
step('a two-finger press switches the theme, and one whose tile the grid fills with another document meanwhile does nothing', themeIndependent, async () => {
  await openCabin();
  const cdp = await page.createCDPSession();
  const dark = () => page.evaluate(() => document.querySelector('.window').classList.contains('dark'));
  // The fingers come down on the handbook's tile; the press's timer is kept
  // back until `change` has run, then fired, and the fingers lift.
  async function twoFingerPress(change) {
    const { x, y } = await restingCentre(gridCell('Handbook 25'));
    await page.evaluate(() => {
      window.realSetTimeout = window.setTimeout;
      window.pressTimers = [];
      window.setTimeout = (f, ms, ...args) => {
        if (String(f).includes('touches: held.count')) { window.pressTimers.push(() => f(...args)); return 0; }
        return window.realSetTimeout(f, ms, ...args);
      };
    });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y, id: 1 }, { x: x + 12, y: y + 4, id: 2 }] });
    await page.evaluate(() => { window.setTimeout = window.realSetTimeout; });
    assert.equal(await page.evaluate(() => window.pressTimers.length), 1, 'the two-finger press started its timer');
    await change();
    await page.evaluate(() => { for (const run of window.pressTimers.splice(0)) run(); });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }
  const themeFlips = async (before) => page.waitForFunction((was) => document.querySelector('.window').classList.contains('dark') !== was,
    { timeout: 10000 }, before);

  const before = await dark();
  await twoFingerPress(async () => {});
  await themeFlips(before);

  // The search narrows the grid to the manuals while the fingers are held.
  const flipped = await dark();
  await twoFingerPress(async () => {
    await searchForManuals();
  });
  await clearSearchToWholeFolder();
  // The app takes the search's end after the press: a switch it made would show by now.
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await dark(), flipped, 'no theme switch for a press on a tile that shows another document');

  // And back to the theme the suite runs in.
  await twoFingerPress(async () => {});
  await themeFlips(flipped);
  await cdp.detach();
});

step('the library\'s controls have names a screen reader can say, and Edit shows only where there is something to arrange', themeIndependent, async () => {
  await openCabin();
  const unnamed = await page.$$eval('button, [role="button"], [role="switch"], input', (els) => els
    .map((e) => e.getAttribute('aria-label') || e.textContent.trim())
    .filter((name) => !name || /^(item|button|carat|carat-open|folderClosed|folderOpen|adobeIcon|[a-z]+(\.[A-Za-z]+)+)$/.test(name)));
  assert.deepEqual(unnamed, []);
  assert.ok(await page.$(byRole('button', 'Show the subfolders of Operations')));
  // The operator lets the crew neither move nor hide tabs here.
  assert.equal(await page.$('.sidebar-edit-toggle'), null);
});

step('full screen shows the PDF page alone over the window and comes back', themeIndependent, async () => {
  await openCabin();
  for (let attempt = 0; !(await page.$('section.pdf')); attempt += 1) {
    assert.ok(attempt < 4, 'Manual 1 opened');
    await tap(gridCell('Manual 1'));
    await page.waitForSelector('section.pdf', { timeout: 10000 }).catch(() => {});
  }
  // What lies under the sidebar, the folder pane and the bars.
  const covered = () => page.evaluate(() => {
    const at = (x, y) => document.elementFromPoint(x, y);
    const sidebar = document.querySelector('nav.sidebar').getBoundingClientRect();
    const tree = document.querySelector('[data-identifier="folderTree"]')?.getBoundingClientRect();
    const points = [[sidebar.left + 20, sidebar.top + 60], [innerWidth / 2, 10]];
    if (tree && tree.width) points.push([tree.left + tree.width / 2, tree.top + tree.height / 2]);
    return points.map(([x, y]) => !!at(x, y)?.closest('[data-covers-window="true"]'));
  });
  assert.deepEqual(await covered(), (await covered()).map(() => false), 'nothing covers the window before');
  await tap(byRole('button', 'Full Screen'));
  await page.waitForSelector('[data-covers-window="true"] section.pdf');
  assert.ok((await covered()).every(Boolean), 'the page covers the sidebar, the panes and the bars');
  const box = await page.$eval('[data-covers-window="true"]', (e) => e.getBoundingClientRect().toJSON());
  assert.ok(box.width >= 1366 - 1 && box.height >= 1024 - 1, `the page takes the whole window: ${JSON.stringify(box)}`);

  await tap(byRole('button', 'Exit Full Screen'));
  await page.waitForSelector('[data-covers-window="true"]', { hidden: true });
  assert.ok((await covered()).every((c) => !c), 'the sidebar and the bars are back');
  await page.waitForSelector(byRole('button', 'Full Screen'));
  await tap(backButton);
});

// The PDF viewer's style sheet names classes the app's own views carry
// (.sidebar, .toolbar, .hidden, ...): with a PDF open, the sidebar and the
// bars look as they do without that sheet, while the reader's text layer
// keeps the viewer's styles.
step('the PDF viewer\'s styles reach the reader\'s pages only, not the sidebar or the bars', async () => {
  await openCabin();
  for (let attempt = 0; !(await page.$('section.pdf .textLayer span')); attempt += 1) {
    assert.ok(attempt < 4, 'Manual 1 opened with its text layer');
    if (!(await page.$('section.pdf'))) await tap(gridCell('Manual 1'));
    await page.waitForSelector('section.pdf .textLayer span', { timeout: 10000 }).catch(() => {});
  }
  const looks = () => page.evaluate(() => {
    const seen = {};
    for (const selector of ['nav.sidebar', 'nav.sidebar li', 'nav.sidebar-tabbar', 'header.navbar', '[data-identifier="folderTree"]']) {
      const e = document.querySelector(selector);
      if (!e) continue;
      const c = getComputedStyle(e);
      seen[selector] = ['backgroundColor', 'boxShadow', 'borderTopWidth', 'borderTopColor', 'borderRadius', 'width',
        'paddingTop', 'minWidth', 'maxWidth'].map((p) => `${p}: ${c[p]}`).join('; ');
    }
    const span = getComputedStyle(document.querySelector('section.pdf .textLayer span'));
    return { app: seen, textLayer: `${span.position} ${span.color}` };
  });
  // Every sheet the app did not bring itself, on or off.
  const viewerSheets = (disabled) => page.evaluate((off) => {
    const sheets = [...document.styleSheets].filter((s) => !s.href || !new URL(s.href).pathname.startsWith('/app/'));
    for (const s of [...sheets, ...document.adoptedStyleSheets]) s.disabled = off;
  }, disabled);
  const withViewer = await looks();
  await viewerSheets(true);
  const without = await looks();
  await viewerSheets(false);
  assert.ok(Object.keys(withViewer.app).includes('nav.sidebar'), JSON.stringify(withViewer.app));
  assert.deepEqual(withViewer.app, without.app, 'the app\'s views look the same with the viewer\'s sheet and without');
  assert.equal(withViewer.textLayer, 'absolute rgba(0, 0, 0, 0)', 'the reader\'s text lies unseen over the page');
  assert.notEqual(without.textLayer, withViewer.textLayer, 'the text layer is styled by the viewer\'s sheet');
  await tap(backButton);
});

step('the settings show the status interval and its choice, the signed-in user and a working QR button', async () => {
  await sidebarAction('Settings');
  const settings = '[data-identifier="checkStatusIntervalMinutes"]';
  await page.waitForSelector(settings);
  const shown = () => page.$eval(settings, (e) => e.innerText.replace('Status interval', '').replace('›', '').trim());
  assert.match(await shown(), /^\d+ min$/, 'the row shows the interval in use');
  await audit(page, 'the settings', { otherSize: false });
  assert.match(await page.$eval('[data-identifier="signedInUser"]', (e) => e.innerText), new RegExp(user));

  await tap(settings);
  const checked = () => page.$$eval('[role="row"]', (rows) =>
    rows.filter((r) => r.querySelector('[aria-label="checked"]')).map((r) => r.innerText.replace('✓', '').trim()));
  await page.waitForSelector('[role="row"] [aria-label="checked"]');
  assert.equal((await checked()).length, 1, 'the list marks the current choice');
  assert.equal((await checked())[0], await (async () => {
    await tap(backButton);
    await page.waitForSelector(settings);
    const now = await shown();
    await tap(settings);
    await page.waitForSelector('[role="row"] [aria-label="checked"]');
    return now;
  })());
  await tap('::-p-xpath(//*[@role="row"][.//*[normalize-space(text())="30 min"]])');
  await page.waitForSelector(settings);
  await page.waitForFunction((s) => document.querySelector(s)?.innerText.includes('30 min'), {}, settings);

  // The QR button has a name and opens the scanner, which says how it reads codes here.
  await tap(byRole('button', 'Scan QR Code'));
  await waitForText('Upload a PNG picture that shows the QR code.');
  await closeTopSheet('Cancel');
  await closeTopSheet('Close');
  await page.waitForSelector(settings, { hidden: true });
});

step('system information and the home header show real values, aligned', async () => {
  await tap('nav.sidebar li[data-tab-id="home"] [role="tab"]');
  await page.waitForSelector('[data-identifier="home.buildDate"]');
  const headerDate = await page.$eval('[data-identifier="home.buildDate"]', (e) => e.value ?? e.textContent);
  assert.match(headerDate, /^\d{4}-\d{2}-\d{2}$/);
  // On a phone each caption keeps its value on its line, and each value is named by its own caption.
  await page.setViewport(sizes.phone);
  await page.waitForFunction(() => document.querySelector('.window')?.dataset.sizeClass === 'compact');
  const pairs = await page.$$eval('[data-identifier="home.buildNumber"], [data-identifier="home.buildDate"]', (fields) => fields
    .map((f) => {
      const [a, b] = [f.previousElementSibling.getBoundingClientRect(), f.getBoundingClientRect()];
      const apart = a.bottom <= b.top || b.bottom <= a.top;
      return `${f.getAttribute('aria-label')}${apart ? ' on another line than its value' : ''}`;
    }));
  await page.setViewport(viewport);
  await page.waitForFunction((wide) => document.querySelector('.window')?.dataset.sizeClass === (wide ? 'regular' : 'compact'),
    {}, viewport.width >= 700);
  assert.deepEqual(pairs, ['Version:', 'Build Date:']);

  await sidebarAction('System Information');
  await page.waitForSelector(dialog('System Information'));
  await page.waitForSelector('[data-identifier="systemInfo.buildDate"]');
  for (const [row, pattern] of [['systemInfo.buildDate', /^\d{4}-\d{2}-\d{2}$/], ['systemInfo.bundleID', /^com\.example\.corvane$/],
    ['systemInfo.deviceToken', /^Not available$/], ['systemInfo.buildNumber', /^1$/]])
    assert.match(await rowValue(row), pattern, row);
  // The values start in one column, whatever the length of their captions.
  const lefts = await page.$$eval(['systemInfo.rows', 'systemInfo.actions', 'systemInfo.indexProgress',
    'systemInfo.contactInformation'].reduce((sel, name) => `${sel}:not([data-identifier="${name}"])`, '[data-identifier^="systemInfo."]'),
    (els) => els.map((e) => Math.round(e.getBoundingClientRect().left)));
  assert.ok(lefts.length >= 10);
  assert.equal(new Set(lefts).size, 1, `value columns: ${lefts}`);
  await audit(page, 'the system information', { otherSize: false });
  await page.locator(byRole('button', 'Close')).click();
  await page.waitForSelector(dialog('System Information'), { hidden: true });
});

step('a bug report takes the recipients and subject the person types and names the saved file only', themeIndependent, async () => {
  await sidebarAction('Report a Bug');
  await page.waitForSelector(dialog('Report a Bug'));
  for (const [name, text] of [['To', 'ops@example.org, line@example.org'], ['Subject', 'Cabin manual does not open']]) {
    const field = await page.waitForSelector(byRole('textbox', name));
    await field.click({ clickCount: 3 });
    await field.type(text);
  }
  await page.locator(byRole('button', 'Save')).click();
  await page.waitForFunction(() => /Saved as BugReport-\d{14}\.eml/.test(document.body.textContent));
  assert.doesNotMatch(await page.evaluate(() => document.body.textContent), /Saved as \//, 'no path of this machine');
  // The saved message carries what was typed, and only its owner may read it.
  const folder = join(container, 'Library', 'Private Documents', 'BugReports');
  const found = (function find(dir) {
    for (const name of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, name.name);
      if (name.isDirectory()) { const inner = find(path); if (inner) return inner; }
      else if (/^BugReport-\d{14}\.eml$/.test(name.name)) return path;
    }
    return null;
  })(container);
  assert.ok(found, `a saved report under ${folder}`);
  assert.equal(statSync(found).mode & 0o777, 0o600);
  const text = execFileSync('cat', [found], { encoding: 'utf8' });
  assert.match(text, /^To: ops@example\.org, line@example\.org\r$/m);
  assert.match(text, /^Subject: Cabin manual does not open\r$/m);
  await closeTopSheet('Cancel');
  await page.waitForSelector(dialog('Report a Bug'), { hidden: true });
});

step('the home screen\'s messages, news and user area answer, and the crew member can sign out', themeIndependent, async () => {
  await tap('nav.sidebar li[data-tab-id="home"] [role="tab"]');
  await page.waitForSelector('[data-identifier="home.messages"]');

  await tap('[data-identifier="home.messages"]');
  await page.waitForSelector(dialog('Message Center'));
  await waitForText('Nothing urgent for you right now.');
  await closeTopSheet('Close');
  await page.waitForSelector(dialog('Message Center'), { hidden: true });

  // The news section, opened by its chevron, shows the news ticker's page
  // with the news the app keeps (the first start's welcome news here), or
  // says that there is none.
  const shown = () => page.$eval('[data-identifier="home.newsTicker.content"]', (e) => e.getBoundingClientRect().height > 0);
  if (!(await shown())) await tap('[data-identifier="home.newsTicker.collapse"]');
  const ticker = async () => {
    for (let i = 0; i < 150; i += 1) {
      const frame = page.frames().find((f) => f.url().includes('newsticker.html'));
      const text = frame ? await frame.evaluate(() => document.body?.innerText || '').catch(() => '') : '';
      if (/Welcome to Corvane|No news/.test(text)) return text;
      await new Promise((r) => setTimeout(r, 100));
    }
    return '';
  };
  assert.match(await ticker(), /Welcome to Corvane|No news/);

  // A tap on the user area opens the sign-in screen, which closes again.
  await tap('[data-identifier="userInfoRoundedView"]');
  await page.waitForSelector('[role="dialog"] [data-identifier="inputForm"]');
  const server = await page.$eval('[data-identifier="serverURLTextField"]', (e) => e.getBoundingClientRect().width);
  assert.ok(server >= 200, `the server field shows the address (${server} px)`);
  await tap('[role="dialog"] [data-identifier="cancelButton"]');
  await page.waitForSelector('[role="dialog"] [data-identifier="inputForm"]', { hidden: true });

  // Signing out asks first, then leaves nobody signed in and offers the sign-in.
  await tap('[data-identifier="logoutButton"]');
  await page.waitForSelector(byRole('alertdialog', 'Logout'));
  await page.locator(`::-p-xpath(//*[@role="alertdialog"]//button[normalize-space(text())="Logout"])`).click();
  await page.waitForFunction(() => document.querySelector('[data-identifier="usernameTextField"]')?.value === 'Not signed in',
    { timeout: 15000 });
  await page.waitForSelector('[data-identifier="logoutButton"]', { hidden: true });
  await tap('button[aria-label$="Sign in to synchronize"]');
  await page.waitForSelector('[role="dialog"] [data-identifier="inputForm"]');
});

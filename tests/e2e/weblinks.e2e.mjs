// The weblinks and apps tabs in headless Chromium, in the running app
// against the sample server with the content generator's weblinks and app
// catalogue: after a synchronisation the apps tab lists its five sections,
// where confirming an installation moves an item to "Installed Items".
// Usage: node weblinks.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { launchBrowser, startApp, tap, openPage, audit, frameText, byRole, themeIndependent, user, password, sizes, viewport } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-weblinks-'));
const browser = launchBrowser(scratch);
browser.catch(() => {});
after(async () => {
  await browser.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

const content = join(scratch, 'content');
cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
  ['--out', content, '--folders', '1', '--documents', '2', '--pages', '1', '--weblinks', '300'], { stdio: 'ignore' });

const id = (name) => `[data-identifier="${name}"]`;
// The operator's service account, which the sample server's sign-in pages
// know: a classic run the crew start opens the first "Sync Links" link, which
// signs in with it and closes on the server's 204.
const managed = { ServiceAccountUserName: 'svc', ServiceAccountPassword: 'passport' };
const finished = 'synchronization successfully finished';

async function synchronize(page) {
  await page.waitForSelector(`${id('synchronize.button')}:not([disabled])`, { timeout: 30000 });
  await page.click(id('synchronize.button'));
  await page.waitForFunction((sel, done) => document.querySelector(sel)?.textContent === done,
    { timeout: 120000 }, id('synchronize.status'), finished);
}

// The crew's run ends by opening the first "Sync Links" link in its sign-in
// form, which closes itself once the service account is signed in (a test
// below holds it to that); should it stay, the crew member closes it. The
// form opens when the weblinks' part of the run ends, so it can come and go
// before the run's other modules are done: it is watched for from the moment
// the run starts. `settle()` answers whether the form came.
function watchSyncLinksForm(page) {
  const shown = page.waitForSelector(bar('close'), { timeout: 150000 }).then(() => true, () => false);
  return async function settle() {
    if (!await shown) return false;
    const closed = await page.waitForSelector(bar('close'), { hidden: true, timeout: 5000 }).then(() => true, () => false);
    if (!closed) {
      await tap(page, bar('close'));
      await page.waitForSelector(bar('close'), { hidden: true, timeout: 15000 });
    }
    return true;
  };
}

// Opens a tab on a tablet's sidebar, or through More on a phone.
async function openTab(page, tabId, title) {
  if (await page.$(`nav.sidebar li[data-tab-id="${tabId}"] [role="tab"]`)
      && await page.evaluate(() => getComputedStyle(document.querySelector('nav.sidebar')).display !== 'none')) {
    await tap(page, `nav.sidebar li[data-tab-id="${tabId}"] [role="tab"]`);
    return;
  }
  const inBar = await page.$(`nav.sidebar-tabbar li[data-tab-id="${tabId}"] [role="tab"]`);
  if (inBar) { await tap(page, `nav.sidebar-tabbar li[data-tab-id="${tabId}"] [role="tab"]`); return; }
  await tap(page, 'nav.sidebar-tabbar [role="tab"]:last-child');
  const titles = [].concat(title).map((t) => `normalize-space(text())="${t}"`).join(' or ');
  await page.locator(`::-p-xpath(//*[@role="dialog"][@aria-label="More"]//button[.//*[${titles}]])`).click();
}

const sectionsShown = (page) => page.$$eval(`${id('apps.table')} [role="rowgroup"][aria-label]`,
  (groups) => groups.map((g) => g.getAttribute('aria-label')));
const itemsIn = (page, section) => page.$$eval(
  `${id('apps.table')} [role="rowgroup"][aria-label="${section}"] [data-identifier="apps.item.title"]`,
  (items) => items.map((i) => i.textContent.trim()));
const item = (title) => `::-p-xpath(//*[@data-identifier="apps.item"][.//*[@data-identifier="apps.item.title"][normalize-space(.)="${title}"]])`;

test('the apps tab lists the catalogue and an installation confirmed moves its item', async () => {
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: content, managed,
    container: join(scratch, 'container') });
  try {
    const page = await openPage(app.browser);
    await page.goto(app.url);
    const settle = watchSyncLinksForm(page);
    await synchronize(page);
    await settle();

    await openTab(page, 'applications', 'Apps');
    await page.waitForSelector(id('apps.table'), { timeout: 15000 });
    // The tab is named in words, not by a placeholder of the string table.
    const tabTitle = await page.$eval('nav.sidebar li[data-tab-id="applications"], nav.sidebar-tabbar li[data-tab-id="applications"]',
      (e) => e.innerText.trim()).catch(() => '');
    if (tabTitle) assert.equal(tabTitle, 'Apps');
    assert.ok(!(await page.evaluate(() => document.body.innerText.includes('UduDudaz'))), 'no placeholder on the screen');
    await page.waitForFunction((sel) => document.querySelectorAll(sel).length >= 5, { timeout: 15000 },
      `${id('apps.table')} [role="rowgroup"][aria-label]`);
    assert.deepEqual(await sectionsShown(page),
      ['App Links', 'Policies', 'In House Apps', 'Recommended Apps', 'Installed Items']);
    assert.deepEqual(await itemsIn(page, 'Installed Items'), ['Flight log']);
    // Each row shows the icon of its section.
    const withoutIcon = await page.$$eval(`${id('apps.table')} ${id('apps.item')}`, (rows) => rows
      .filter((r) => ![...r.querySelectorAll('.icon')].some((i) => i.getBoundingClientRect().width > 0))
      .map((r) => r.querySelector('[data-identifier="apps.item.title"]')?.textContent.trim()));
    assert.deepEqual(withoutIcon, [], 'every row of the apps tab has its icon');
    // On a phone a row's line about the app stands under its name, both
    // beside the icon, not squeezed into a column beside the name.
    await page.setViewport(sizes.phone);
    await page.waitForFunction(() => window.innerWidth === 390);
    await new Promise((r) => setTimeout(r, 300));
    const squeezed = await page.$$eval(`${id('apps.table')} ${id('apps.item')}`, (rows) => rows.map((r) => {
      const title = r.querySelector('[data-identifier="apps.item.title"]')?.getBoundingClientRect();
      const detail = [...r.querySelectorAll('.label')].find((l) => l.dataset.identifier !== 'apps.item.title')
        ?.getBoundingClientRect();
      const icon = r.querySelector('.icon')?.getBoundingClientRect();
      if (!title || !detail || !icon) return `${r.innerText.trim()}: no title, line or icon`;
      if (detail.top < title.bottom - 1 || Math.abs(detail.left - title.left) > 1 || icon.right > title.left)
        return `${r.innerText.trim()}: ${JSON.stringify({ title, detail, icon })}`;
      return null;
    }).filter(Boolean));
    await page.setViewport(viewport);
    assert.deepEqual(squeezed, [], 'on a phone each app\'s line stands under its name');
    await audit(page, 'the apps tab');

    // An in-house app: its link goes out, and a second later the crew are asked.
    await tap(page, item('Crew roster'));
    const alert = await page.waitForSelector('[role=alertdialog]', { timeout: 15000 });
    assert.match(await alert.evaluate((e) => e.textContent), /Is the Item Crew roster installed correctly\?/);
    await page.locator('::-p-xpath(//*[@role="alertdialog"]//button[normalize-space(.)="Yes"])').click();
    await page.waitForSelector('[role=alertdialog]', { hidden: true });
    await page.waitForFunction((sel) => [...document.querySelectorAll(sel)].some((i) => i.textContent.trim() === 'Crew roster'),
      { timeout: 15000 }, `${id('apps.table')} [role="rowgroup"][aria-label="Installed Items"] [data-identifier="apps.item.title"]`);
    assert.deepEqual(await itemsIn(page, 'Installed Items'), ['Crew roster', 'Flight log']);
    assert.deepEqual(await itemsIn(page, 'In House Apps'), ['Load sheet']);
  } finally {
    await app.stop();
  }
});

const rowgroups = (page) => page.$$eval(`${id('weblinks.list')} [role="rowgroup"][aria-label]`,
  (groups) => groups.map((g) => g.getAttribute('aria-label')));
const bar = (name) => `[data-identifier="webform.${name}"]`;
const searchField = `${id('weblinks.search')} input`;
const linkTitles = (page) => page.$$eval(`${id('weblinks.list')} ${id('weblinks.link')}`,
  (cells) => cells.map((c) => c.getAttribute('aria-label') || c.innerText.split('\n')[0].trim()));

// Replaces the search text as a crew member would: select it all and type.
async function typeSearch(page, text) {
  await page.click(searchField, { count: 3 });
  await page.keyboard.press('Backspace');
  if (text) await page.type(searchField, text);
}

// Until the list shows exactly these links (in this order).
async function shownLinks(page, titles) {
  await page.waitForFunction((list, cell, want) => {
    const shown = [...document.querySelectorAll(`${list} ${cell}`)]
      .map((c) => c.getAttribute('aria-label') || c.innerText.split('\n')[0].trim());
    return JSON.stringify(shown) === JSON.stringify(want);
  }, { timeout: 15000 }, id('weblinks.list'), id('weblinks.link'), titles).catch(async () => {
    assert.deepEqual(await linkTitles(page), titles);
  });
}

// A frame of the page showing `text`.
async function frameWith(page, text) {
  await frameText(page, text);
  for (const f of page.frames()) {
    const body = await f.evaluate(() => (document.body ? document.body.innerText : '')).catch(() => '');
    if (body.includes(text)) return f;
  }
  throw new Error(`no frame shows "${text}"`);
}
const enabled = (page, name) => page.$eval(bar(name), (b) => !b.disabled && b.getAttribute('aria-disabled') !== 'true');
const row = (identifier, label) => `::-p-xpath(//*[@role="row"][@data-identifier="${identifier}"][.//text()[normalize-space(.)="${label}"]])`;
// The rows of a filter sheet's section that carry the check mark.
const selectedRows = (page, identifier) => page.$$eval(`[role=row][data-identifier="${identifier}"]`,
  (rows) => rows.filter((r) => r.querySelector('img[src$="/circle-check.svg"]')).map((r) => r.textContent.trim()));
async function checkedBecomes(page, identifier, labels) {
  await page.waitForFunction((sel, want) => JSON.stringify([...document.querySelectorAll(sel)]
    .filter((r) => r.querySelector('img[src$="/circle-check.svg"]')).map((r) => r.textContent.trim())) === JSON.stringify(want),
  { timeout: 15000 }, `[role=row][data-identifier="${identifier}"]`, labels).catch(async () => {
    assert.deepEqual(await selectedRows(page, identifier), labels);
  });
}
const sortDirection = (page) => page.$$eval('[role=row][data-identifier="filters.sort"] img',
  (images) => images.map((i) => i.getAttribute('src')).filter((src) => /arrow-(up|down)/.test(src)));
const firstIn = (page, group) => page.$eval(`${id('weblinks.list')} [role="rowgroup"][aria-label="${group}"] ${id('weblinks.link')}`,
  (c) => c.innerText.split('\n')[0].trim());
const folderRows = (page) => page.$$eval(`${id('weblinks.folders')} ${id('weblinks.folder')}`,
  (rows) => rows.map((r) => r.innerText.split('\n').map((t) => t.trim()).filter(Boolean).join(' ')));
const compact = (page) => page.evaluate(() => window.innerWidth < 700);

test('the weblinks tab: its home link in the web view, the list searched, sorted, by folder, and its links opened',
  async () => {
    const app = await startApp({ source, build, browser, signIn: true, contentRoot: content, managed,
      container: join(scratch, 'container-links') });
    try {
      const page = await openPage(app.browser);
      await page.goto(app.url);
      const settle = watchSyncLinksForm(page);
      await synchronize(page);
      await settle();

      // The tab is named after the home link, which opens when the tab appears.
      if (!(await compact(page))) {
        await page.waitForFunction(() => document.querySelector('nav.sidebar li[data-tab-id="webInterface"] [role="tab"]')
          ?.textContent.trim() === 'Crew home', { timeout: 15000 });
      }
      await openTab(page, 'webInterface', 'Crew home');
      await page.waitForSelector(bar('home'), { timeout: 15000 });
      await frameText(page, 'link=2');
      await page.waitForFunction((sel) => document.querySelector(sel)?.disabled === true, { timeout: 15000 }, bar('back'));
      assert.equal(await enabled(page, 'forward'), false, 'nothing to go forward to yet');
      await audit(page, 'the home link in the web view');

      // Home loads the home link again.
      await tap(page, bar('home'));
      await frameText(page, 'link=2');

      await tap(page, 'header.navbar button.back');
      await page.waitForSelector(id('weblinks.list'), { timeout: 15000 });

      // All links, by category.
      await page.waitForFunction((sel) => document.querySelectorAll(sel).length >= 3, { timeout: 15000 },
        `${id('weblinks.list')} [role="rowgroup"][aria-label]`);
      assert.deepEqual(await rowgroups(page), ['Internal', 'Public', 'Sync Links']);
      // Each row holds the title over its description, on a phone as on a tablet.
      assert.ok(await page.$eval(`${id('weblinks.list')} ${id('weblinks.link')}`, (row) => {
        const description = row.querySelector('[data-identifier="weblinks.link.description"]');
        const title = description?.previousElementSibling;
        return !!title && title.textContent.trim() === 'Crew home'
          && description.getBoundingClientRect().top >= title.getBoundingClientRect().bottom - 1;
      }), 'the description stands under the title');
      await audit(page, 'the weblinks list');

      // A pull on the list (the page's refresh control) runs the weblinks'
      // synchronisation: it spins while the run is under way, and the crew's
      // run opens the first Sync Links link as the Synchronize button's does.
      const settleAgain = watchSyncLinksForm(page);
      await tap(page, `${id('weblinks.refresh')} button[aria-label="Refresh"]:not(:disabled)`);
      assert.ok(await settleAgain(), 'the Sync Links form opened');
      await page.waitForSelector(`${id('weblinks.refresh')} button[aria-label="Refresh"]:not(:disabled)`, { timeout: 60000 });
      assert.deepEqual(await rowgroups(page), ['Internal', 'Public', 'Sync Links']);

      // The search finds a link by words of its title and by a word of its
      // description only, from the full-text index; cleared, every link shows.
      await typeSearch(page, 'NOTAM 45');
      await shownLinks(page, ['NOTAM 45']);
      await typeSearch(page, 'qz100');
      await shownLinks(page, ['Fuel 100']);
      await audit(page, 'the weblinks list searched', { otherSize: false });

      // A "Browser" link opens in a new tab of the crew's browser, and the
      // list stays as it was.
      await typeSearch(page, 'page 6 reference');
      await shownLinks(page, ['Training 6']);
      const opened = app.browser.waitForTarget((t) => t.url().includes('/weblinks-pages/query?link=6'), { timeout: 15000 });
      await tap(page, row('weblinks.link', 'Training 6'));
      const tab = await opened;
      assert.match(tab.url(), /^http:\/\/[^/]+\/weblinks-pages\/query\?link=6$/, 'the server\'s page itself, not through the app');
      await (await tab.page())?.close();
      await shownLinks(page, ['Training 6']);
      await typeSearch(page, '');
      await page.waitForFunction((sel) => document.querySelectorAll(sel).length >= 3, { timeout: 15000 },
        `${id('weblinks.list')} [role="rowgroup"][aria-label]`);
      assert.deepEqual(await rowgroups(page), ['Internal', 'Public', 'Sync Links']);

      // The filter sheet: the name sort marked, ascending; the same row again
      // turns the order, and every category follows.
      assert.equal(await firstIn(page, 'Internal'), 'Crew home');
      await tap(page, id('weblinks.filters'));
      await page.waitForSelector(row('filters.sort', 'Name'), { timeout: 15000 });
      assert.deepEqual(await selectedRows(page, 'filters.sort'), ['Name']);
      assert.deepEqual(await selectedRows(page, 'filters.filter'), ['All Weblinks']);
      await audit(page, 'the weblinks filter sheet');
      assert.deepEqual(await sortDirection(page), ['/icons/arrow-up.svg']);
      await tap(page, row('filters.sort', 'Name'));
      await page.waitForFunction((list, link) => {
        const first = document.querySelector(`${list} [role="rowgroup"][aria-label="Internal"] ${link}`);
        return first && first.innerText.trim().startsWith('Weather');
      }, { timeout: 15000 }, id('weblinks.list'), id('weblinks.link'));
      assert.deepEqual(await selectedRows(page, 'filters.sort'), ['Name'], 'still the chosen column');
      assert.deepEqual(await sortDirection(page), ['/icons/arrow-down.svg']);
      await tap(page, row('filters.sort', 'Name'));
      await page.waitForFunction((list, link) => {
        const first = document.querySelector(`${list} [role="rowgroup"][aria-label="Internal"] ${link}`);
        return first && first.innerText.trim().startsWith('Crew home');
      }, { timeout: 15000 }, id('weblinks.list'), id('weblinks.link'));

      // Grouped: the folders with their counts; a folder shows only its links.
      await tap(page, row('filters.filter', 'Grouped Weblinks'));
      await checkedBecomes(page, 'filters.filter', ['Grouped Weblinks']);
      await tap(page, byRole('button', 'Close'));
      await page.waitForSelector(id('weblinks.folders'), { visible: true, timeout: 15000 });
      await page.waitForFunction((sel) => document.querySelectorAll(sel).length === 3, { timeout: 15000 },
        `${id('weblinks.folders')} ${id('weblinks.folder')}`);
      assert.deepEqual(await folderRows(page), ['0 Internal 100', '1 Public 102', 'Sync Links 100']);
      await audit(page, 'the weblinks folders');
      await tap(page, row('weblinks.folder', '1 Public'));
      await page.waitForFunction((list, link) => {
        const titles = [...document.querySelectorAll(`${list} ${link}`)].map((c) => c.innerText.trim());
        return titles.length > 0 && titles.some((t) => t.startsWith('Crew portal 3')) && !titles.some((t) => t.startsWith('Crew home'));
      }, { timeout: 15000 }, id('weblinks.list'), id('weblinks.link'));
      assert.deepEqual(await rowgroups(page), [], 'one folder, no category headers');
      if (await compact(page)) {
        // On a phone the folder's list has the screen; its contents button leads back.
        await tap(page, `header.navbar ${byRole('button', 'Contents')}`);
        await page.waitForSelector(id('weblinks.folders'), { visible: true, timeout: 15000 });
        await tap(page, row('weblinks.folder', '1 Public'));
      }

      // A popup link opens in a sheet of its own, closed by its button.
      await tap(page, row('weblinks.link', 'Crew portal 3'));
      await frameText(page, 'Popup page');
      await page.waitForSelector(bar('close'), { timeout: 15000 });
      await audit(page, 'a weblink in a popup');
      await tap(page, bar('close'));
      await page.waitForSelector(bar('close'), { hidden: true, timeout: 15000 });

      // Back to every link. (On a phone the audit's trip to the tablet's size
      // and back shows the folders again, as turning the device would.)
      if (await compact(page) && !(await page.$(id('weblinks.filters')))) await tap(page, row('weblinks.folder', '1 Public'));
      await tap(page, id('weblinks.filters'));
      await tap(page, row('filters.filter', 'All Weblinks'));
      await tap(page, byRole('button', 'Close'));
      await page.waitForFunction((sel) => document.querySelectorAll(sel).length >= 3, { timeout: 15000 },
        `${id('weblinks.list')} [role="rowgroup"][aria-label]`);
    } finally {
      await app.stop();
    }
  });

// A page of another host loads in its frame through the app; a link
// followed inside it is told to the web view's history, so back and
// forward reach it.
test('a link followed inside the web view: back, forward and home', async () => {
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: content, managed,
    container: join(scratch, 'container-history') });
  try {
    const page = await openPage(app.browser);
    await page.goto(app.url);
    const settle = watchSyncLinksForm(page);
    await synchronize(page);
    await settle();
    await openTab(page, 'webInterface', ['Crew home', 'Weblinks']);
    await frameText(page, 'link=2');
    await (await frameWith(page, 'link=2')).click('#next');
    await frameText(page, 'next=1');
    await page.waitForFunction((sel) => document.querySelector(sel)?.disabled === false, { timeout: 15000 }, bar('back'));
    await tap(page, bar('back'));
    await frameText(page, 'link=2');
    await page.waitForFunction((sel) => document.querySelector(sel)?.disabled === false, { timeout: 15000 }, bar('forward'));
    await tap(page, bar('forward'));
    await frameText(page, 'next=1');
    await tap(page, bar('home'));
    await frameText(page, 'link=2');
  } finally {
    await app.stop();
  }
});

test('the crew\'s run signs in the first Sync Links link with the service account, and its form closes',
  async () => {
    const app = await startApp({ source, build, browser, signIn: true, contentRoot: content, managed,
      container: join(scratch, 'container-passport') });
    try {
      const page = await openPage(app.browser);
      await page.goto(app.url);
      // The form opens when the weblinks' part of the run ends, and may have
      // signed in and closed before the run's other modules are done, so it
      // is watched for from the moment the run starts.
      const formShown = page.waitForSelector(bar('close'), { timeout: 150000 });
      await synchronize(page);
      await formShown;
      // No prompt: the form answers the server's challenge and closes on its 204.
      await page.waitForSelector(bar('close'), { hidden: true, timeout: 15000 });
      assert.equal(await page.$('[role=alertdialog]'), null);
    } finally {
      await app.stop();
    }
  });

// The sign-in form of a Sync Links link stands over the screen only when the
// crew asked for the run: a run the app starts on its own (here at start-up)
// never opens it.
test('a run the app starts on its own opens no Sync Links form', themeIndependent, async () => {
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: content, managed,
    container: join(scratch, 'container-background'), appArgs: ['--synchronize'] });
  try {
    const page = await openPage(app.browser);
    await page.goto(app.url);
    await page.waitForSelector(`${id('synchronize.button')}:not([disabled])`, { timeout: 30000 });
    // The run is over (the links are in), and no form came.
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(await page.$(bar('close')), null, 'no sign-in form');
    await openTab(page, 'webInterface', ['Crew home', 'Weblinks']);
    await page.waitForSelector(id('weblinks.list'), { timeout: 15000 }).catch(() => page.waitForSelector(bar('home')));
    assert.equal(await page.$(bar('close')), null, 'no sign-in form in the weblinks tab either');
  } finally {
    await app.stop();
  }
});

// A pull on the list with no credentials stored (the crew closed the
// sign-in at start) shows the sign-in screen, not an alert; once signed in,
// the weblinks' run follows and fills the list.
test('a pull on the list without credentials signs in first, then runs', async () => {
  const app = await startApp({ source, build, browser, signIn: false, contentRoot: content, managed,
    container: join(scratch, 'container-signin') });
  try {
    const page = await openPage(app.browser);
    await page.goto(app.url);
    const loginField = (label) => `[role="dialog"] input[aria-label="${label}"]`;
    await page.waitForSelector(loginField('User'), { timeout: 30000 });
    await tap(page, id('cancelButton'));
    await page.waitForSelector(loginField('User'), { hidden: true, timeout: 15000 });

    await openTab(page, 'webInterface', ['Crew home', 'Weblinks']);
    await page.waitForSelector(`${id('weblinks.refresh')} button[aria-label="Refresh"]:not(:disabled)`, { timeout: 15000 });
    await tap(page, `${id('weblinks.refresh')} button[aria-label="Refresh"]:not(:disabled)`);
    await page.waitForSelector(loginField('User'), { timeout: 15000 });
    assert.equal(await page.$('[role=alertdialog]'), null, 'the sign-in screen, not an alert');
    await audit(page, 'the sign-in from a pull on the weblinks', { otherSize: false });

    for (const [label, text] of [['User', user], ['Password', password]]) {
      await page.click(loginField(label), { count: 3 });
      await page.keyboard.press('Backspace');
      await page.type(loginField(label), text);
    }
    // The crew's run: it ends with the first Sync Links link's form, and the list fills.
    const settle = watchSyncLinksForm(page);
    await page.locator('::-p-xpath(//*[@role="dialog"]//button[normalize-space()="Login"])').click();
    await page.waitForSelector(loginField('User'), { hidden: true, timeout: 30000 });
    await settle();
    await page.waitForFunction((sel) => document.querySelectorAll(sel).length >= 3, { timeout: 60000 },
      `${id('weblinks.list')} [role="rowgroup"][aria-label]`);
    assert.deepEqual(await rowgroups(page), ['Internal', 'Public', 'Sync Links']);
  } finally {
    await app.stop();
  }
});

test('a viewer link to another host asks the crew first', async () => {
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: content, managed,
    container: join(scratch, 'container-viewer') });
  try {
    const page = await openPage(app.browser);
    await page.goto(app.url + `&open=${encodeURIComponent('corvane://weblinks/viewer?url=https://elsewhere.example/')}`);
    const alert = await page.waitForSelector('[role=alertdialog]', { timeout: 30000 });
    assert.match(await alert.evaluate((e) => e.textContent), /https:\/\/elsewhere\.example\//);
    await page.locator('::-p-xpath(//*[@role="alertdialog"]//button[normalize-space(.)="Cancel"])').click();
    await page.waitForSelector('[role=alertdialog]', { hidden: true });
    assert.equal(await page.$(bar('close')), null, 'nothing opened');
  } finally {
    await app.stop();
  }
});

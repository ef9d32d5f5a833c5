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
import { launchBrowser, startApp, tap, openPage, audit, frameText } from './harness.mjs';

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
const finished = 'synchronization successfully finished';

async function synchronize(page) {
  await page.waitForSelector(`${id('synchronize.button')}:not([disabled])`, { timeout: 30000 });
  await page.click(id('synchronize.button'));
  await page.waitForFunction((sel, done) => document.querySelector(sel)?.textContent === done,
    { timeout: 120000 }, id('synchronize.status'), finished);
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
  await page.locator(`::-p-xpath(//*[@role="dialog"][@aria-label="More"]//button[.//*[normalize-space(text())="${title}"]])`).click();
}

const sectionsShown = (page) => page.$$eval(`${id('apps.table')} [role="rowgroup"][aria-label]`,
  (groups) => groups.map((g) => g.getAttribute('aria-label')));
const itemsIn = (page, section) => page.$$eval(
  `${id('apps.table')} [role="rowgroup"][aria-label="${section}"] [data-identifier="apps.item.title"]`,
  (items) => items.map((i) => i.textContent.trim()));
const item = (title) => `::-p-xpath(//*[@data-identifier="apps.item"][.//*[@data-identifier="apps.item.title"][normalize-space(.)="${title}"]])`;

test('the apps tab lists the catalogue and an installation confirmed moves its item', async () => {
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: content,
    container: join(scratch, 'container') });
  try {
    const page = await openPage(app.browser);
    await page.goto(app.url);
    await synchronize(page);

    await openTab(page, 'applications', 'VIR UduDudaz');
    await page.waitForSelector(id('apps.table'), { timeout: 15000 });
    await page.waitForFunction((sel) => document.querySelectorAll(sel).length >= 5, { timeout: 15000 },
      `${id('apps.table')} [role="rowgroup"][aria-label]`);
    assert.deepEqual(await sectionsShown(page),
      ['App Links', 'Policies', 'In House Apps', 'Recommended Apps', 'Installed Items']);
    assert.deepEqual(await itemsIn(page, 'Installed Items'), ['Flight log']);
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

test('the weblinks tab opens its home link, and back on the list shows every link by category', async () => {
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: content,
    container: join(scratch, 'container-links') });
  try {
    const page = await openPage(app.browser);
    await page.goto(app.url);
    await synchronize(page);

    // The tab is named after the home link, which opens when the tab appears.
    await openTab(page, 'webInterface', 'Crew home');
    await page.waitForSelector(bar('home'), { timeout: 15000 });
    await frameText(page, 'link=2');
    await tap(page, 'header.navbar button.back');
    await page.waitForSelector(id('weblinks.list'), { timeout: 15000 });

    // All links, by category.
    await page.waitForFunction((sel) => document.querySelectorAll(sel).length >= 3, { timeout: 15000 },
      `${id('weblinks.list')} [role="rowgroup"][aria-label]`);
    assert.deepEqual(await rowgroups(page), ['Internal', 'Public', 'Sync Links']);
    await audit(page, 'the weblinks list');

  } finally {
    await app.stop();
  }
});

test('a viewer link to another host asks the crew first', async () => {
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: content,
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

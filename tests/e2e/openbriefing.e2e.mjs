// Opening a briefing in headless Chromium, in the running app against the
// sample server with generated briefings: a row of the briefing list opens
// the briefing's split view, whose contents list shows the definition's
// groups closed; a tap on a group's header opens it, a web section shows its
// page made from the section's document beside the list, the same section
// tapped again shows the briefing's summary, and the briefing opens again
// from the list as it was left.
// Usage: node openbriefing.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, backButton, frameText, launchBrowser, openPage, size, startApp, tap as tapIn } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-openbriefing-'));
const content = join(scratch, 'content');
let browser;
let app;
let page;
let generated;

before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '1', '--documents', '1', '--pages', '1', '--briefings', '2'], { stdio: 'ignore' });
  generated = JSON.parse(readFileSync(join(content, 'briefings/briefings.json'), 'utf8')).briefings;
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content, container: join(scratch, 'container') });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]', { timeout: 30000 });
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// A step that leaves the page's picture and markup behind when it fails.
function step(name, body) {
  test(name, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, `e2e-openbriefing-${size}-failure.png`) }).catch(() => {});
      const html = await page?.evaluate(() => document.body.outerHTML).catch(() => '');
      writeFileSync(join(build, `e2e-openbriefing-${size}-failure.html`), html || '');
      throw error;
    }
  });
}

const id = (name) => `[data-identifier="${name}"]`;
// On a phone the open briefing's own bar (back to the list) stands above the
// bar of its one column, whose back button returns from a section to the
// contents: the innermost back button is that one.
const innerBack = '::-p-xpath((//header[contains(@class, "navbar")]//button[contains(@class, "back")])[last()])';
const tap = (selector) => tapIn(page, selector);
const list = id('briefings.table');
const contents = id('openBriefing.contents');
const nameOf = (b) => `${b.departure_airport_iata} - ${b.arrival_airport_iata}`;
const sectionRows = () => page.$$eval(`${contents} [data-identifier^="openBriefing.section."]`,
  (all) => all.map((e) => e.innerText.split('\n')[0].trim()));

// Opens a tab on a tablet's sidebar; a phone hides the sidebar and shows the
// tab bar, whose last tab "More" lists the tabs that do not fit.
async function openTab(tabId, title) {
  const sidebarTab = `nav.sidebar li[data-tab-id="${tabId}"] [role="tab"]`;
  if (await page.$(sidebarTab)
      && await page.evaluate(() => getComputedStyle(document.querySelector('nav.sidebar')).display !== 'none')) {
    await tap(sidebarTab);
    return;
  }
  const barTab = `::-p-xpath(//nav[contains(@class, "sidebar-tabbar")]//*[@role="tab"][.//*[normalize-space(text())="${title}"]])`;
  if (await page.$(barTab)) { await tap(barTab); return; }
  await tap('nav.sidebar-tabbar [role="tab"]:last-child');
  await page.locator(`::-p-xpath(//*[@role="dialog"][@aria-label="More"]//button[.//*[normalize-space(text())="${title}"]])`).click();
}

async function openBriefing(name) {
  await tap(`::-p-xpath(//*[@data-identifier="briefings.table"]//*[@role="row"]//*[@data-identifier="briefing.cell.displayName"][normalize-space()="${name}"])`);
  await page.waitForSelector(contents, { timeout: 30000 });
}

step('a briefing from the list opens with its contents by group', async () => {
  await openTab('briefing', 'Briefings');
  await page.waitForSelector(list);
  await tap(`${id('briefings.refresh')} button[aria-label="Refresh"]`);
  await page.waitForFunction((sel) => document.querySelectorAll(sel).length > 0, { timeout: 120000 },
    `${list} ${id('briefing.cell.displayName')}`);
  await openBriefing(nameOf(generated[0]));
  // Every group starts closed: its header shows, its sections do not.
  await page.waitForSelector(id('openBriefing.group.0'));
  assert.deepEqual(await sectionRows(), [], 'the groups start closed');
  if (size === 'tablet') await page.waitForSelector(id('openBriefing.summary'));
  await tap(id('openBriefing.group.0.toggle'));
  await page.waitForFunction((sel) => document.querySelectorAll(sel).length >= 2, { timeout: 15000 },
    `${contents} [data-identifier^="openBriefing.section."]`);
  const rows = await sectionRows();
  assert.ok(rows.includes('Flight Plan'), `sections: ${rows}`);
  await audit(page, 'the open briefing\'s contents');
});

step('a web section shows its page and, tapped again, the summary', async () => {
  await tap(`${contents} ${id('openBriefing.section.0.0')}`);
  // The page is the flight plan's document through the section's style sheet.
  const body = await frameText(page, generated[0].flight_number.slice(2));
  assert.ok(body.length > 0);
  await audit(page, 'a web section of the open briefing');
  if (size === 'tablet') {
    await tap(`${contents} ${id('openBriefing.section.0.0')}`);
    await page.waitForSelector(id('openBriefing.summary'));
  } else {
    await tap(innerBack);
    await page.waitForSelector(contents);
  }
});

step('the briefing opens again from the list', async () => {
  await tap(backButton);
  await page.waitForSelector(list);
  await openBriefing(nameOf(generated[0]));
  await page.waitForSelector(id('openBriefing.group.0'));
});

// The briefings tab in headless Chromium, in the running app against the
// sample server with generated briefings: pulling the empty list down runs a
// briefings synchronisation that fills it, grouped by state; the search by
// flight number and by airport; the filter sheet between the visible and the
// removed briefings; the sort of the filter sheet and the 24 h filter; a
// briefing's update history with its newer OFP version, an older version
// made current and the version picker that brings the newer one back, the
// history over the list on a phone, the troubleshooting export of an open
// briefing into the transfer area, the data transfer from another OFP version that finds no
// transfer table and the restore sheet's reset; a row's action sheet with
// exactly its state's actions;
// the master's activation that the list then shows; removing from view asks
// first; the home widget's counts; a finalisation sent to the server at once
// that archives the row, whose deletion asks first; and the synchronisation
// card's run takes the briefings module in.
// Usage: node briefings.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, backButton, byRole, contrastOf, launchBrowser, openPage, openTab as openTabIn, sizes, startApp, tap as tapIn, user, viewport } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-briefings-'));
const content = join(scratch, 'content');
// The operator lets the crew remove briefings from the view.
// and wants finalised briefings sent at once.
const managed = { RemoveBriefingsFromViewEnabled: 'true', UploadBriefingsImmediately: 'true' };
let browser;
let app;
let page;
let generated;
// Set by the activation: whether it made this device's master briefing.
let activatedAsMaster = 0;

before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '2', '--documents', '4', '--pages', '1', '--briefings', '8',
      '--briefing-ofp-versions', '1'], { stdio: 'ignore' });
  // The signed-in crew member is the master user of the first briefing.
  const served = JSON.parse(readFileSync(join(content, 'briefings/briefings.json'), 'utf8'));
  served.briefings[0].master_user = { name: user };
  writeFileSync(join(content, 'briefings/briefings.json'), JSON.stringify(served, null, 1));
  generated = served.briefings;
  // The crew's own setting (the settings bundle's switch): the list offers the 24 h filter.
  mkdirSync(join(scratch, 'container/Library/Preferences'), { recursive: true });
  writeFileSync(join(scratch, 'container/Library/Preferences/standard.plist'),
    '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>recentBriefingsFilter</key>'
    + '<integer>1</integer></dict></plist>\n');
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content, managed, serverArgs: ['--delay', '0.2'],
    container: join(scratch, 'container') });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"]', { timeout: 30000 });
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

const id = (name) => `[data-identifier="${name}"]`;
const tap = (selector) => tapIn(page, selector);
const list = id('briefings.table');
const actionSheet = '[role=alertdialog][aria-label="Briefing Actions"]';
const texts = (selector) => page.$$eval(selector, (all) => all.map((e) => e.innerText.trim()));
// The groups as the list titles them, each with the number of its rows.
async function groups() {
  return page.$$eval(`${list} ${id('briefings.section')}`, (all) => all.map((s) => {
    const title = s.querySelector('[data-identifier="briefings.section.title"]')?.innerText.trim();
    const badge = s.querySelector('[data-identifier="briefings.section.count"]');
    const count = badge && badge.offsetParent !== null ? badge.innerText.trim() : '1';
    return `${title} ${count}`;
  }));
}
const names = () => texts(`${list} ${id('briefing.cell.displayName')}`);
// A tab as the crew reach it at the page's size (the harness's openTab).
const openTab = (tabId, title) => openTabIn(page, tabId, title);
async function openBriefingsTab() {
  await openTab('briefing', 'Briefings');
  await page.waitForSelector(list);
}
// Until no synchronisation of the briefings runs: the list's pull control
// stands still again. A run rebuilds the list as it imports and once more
// at its end, and a sheet opened or a row tapped meanwhile meets rows drawn
// anew under it (a tap on the row that was there is refused); a person waits
// for the spinner to stop, and so does this.
async function briefingsIdle() {
  await page.waitForFunction((refresh) => {
    const idle = !!document.querySelector(`${refresh} button[aria-label="Refresh"]:not(:disabled)`);
    window.briefingsIdleTurns = idle ? (window.briefingsIdleTurns || 0) + 1 : 0;
    return window.briefingsIdleTurns >= 3;
  }, { timeout: 120000, polling: 100 }, id('briefings.refresh'));
}
async function search(text) {
  const field = await page.waitForSelector('input[placeholder="Search"]');
  await field.click({ clickCount: 3 });
  await page.keyboard.press('Backspace');
  if (text) await field.type(text);
}
// The action sheet of the row showing `name`: its buttons' titles. The row
// is found by its name at the moment of the tap, so a redraw between finding
// and tapping it taps the row drawn in its place, as a person's would.
async function openActions(name) {
  assert.ok((await names()).includes(name), `a row shows ${name}`);
  await tap(`::-p-xpath(//*[@data-identifier="briefings.table"]//*[@role="row"][.//*[@data-identifier="briefing.cell.displayName"][normalize-space()="${name}"]]//*[@data-identifier="briefing.cell.more"])`);
  await page.waitForSelector(actionSheet, { timeout: 15000 });
  return page.$$eval(`${actionSheet} button`, (all) => all.map((b) => b.innerText.trim()));
}
const inSheet = (title) => `${actionSheet} ${byRole('button', title)}`;
// The alert a sheet's action asks for: until the app has taken that action
// the page still shows the sheet, an alert dialog too, whose Cancel would
// take the answer (and the app refuse it, the sheet being gone by then)
// while the alert meant stayed open over the screen. So the sheet goes first.
async function answerAlert(button) {
  await page.waitForFunction((sheet) => !document.querySelector(sheet), { timeout: 15000 }, actionSheet);
  await page.waitForSelector('[role=alertdialog]', { timeout: 15000 });
  await tap(`[role=alertdialog] ${byRole('button', button)}`);
  await page.waitForFunction(() => !document.querySelector('[role=alertdialog]'), { timeout: 15000 });
}

test('pulling the list down synchronises the briefings and groups them by state', async () => {
  await openBriefingsTab();
  // The bar shows the time in UTC, in the bar's own colour.
  const clock = await page.waitForSelector(`header.navbar ${id('briefings.utcTime')}`, { visible: true });
  assert.match(await clock.evaluate((e) => e.textContent.trim()), /^\d\d:\d\d UTC$/);
  assert.ok(await clock.evaluate((e) => getComputedStyle(e).color === getComputedStyle(e.closest('header.navbar')).color),
    "the clock reads in the bar's colour");
  // The module's bar names the view once; the list's own bar below it repeats no title.
  const barTitles = await page.$$eval('header.navbar .nav-title', (all) => all.map((t) => t.textContent.trim()).filter(Boolean));
  assert.deepEqual(barTitles, ['Briefings'], 'the titles of the bars');
  assert.deepEqual(await groups(), [], 'no briefing before the first synchronisation');
  assert.match(await page.$eval(id('briefings.lastSync'), (e) => e.innerText), /Last Sync: n\/a/);
  await tap(`${id('briefings.refresh')} button[aria-label="Refresh"]:not(:disabled)`);
  await page.waitForFunction((sel) => document.querySelectorAll(sel).length > 0, { timeout: 120000 },
    `${list} ${id('briefing.cell.displayName')}`);
  await page.waitForFunction((sel) => !/n\/a/.test(document.querySelector(sel)?.innerText || 'n/a'),
    { timeout: 120000 }, id('briefings.lastSync'));
  const shown = await groups();
  assert.ok(shown.length >= 1, `groups: ${shown}`);
  // The server's "activated" briefings are active here, the others recent.
  const titles = shown.map((g) => g.replace(/ \d+$/, ''));
  for (const title of titles) assert.ok(['Active Briefing', 'Recent Briefings'].includes(title), `group ${title}`);
  const total = shown.reduce((n, g) => n + Number(g.match(/(\d+)$/)[1]), 0);
  assert.equal(total, generated.length, `every generated briefing is listed: ${shown}`);
  await audit(page, 'the briefing list');
  // A group's count reads on its badge in either theme (by day it once sat on a pale ground).
  if (await page.$(`${list} ${id('briefings.section.count')}`)) {
    const readable = await contrastOf(page, `${list} ${id('briefings.section.count')}`);
    assert.ok(readable >= 4.5, `a group's count has a contrast of ${readable.toFixed(2)}`);
  }
  assert.deepEqual(await emptyComments(), [], 'a row without a comment shows no empty "Comment"');
});

test('the search finds briefings by flight number and by airport', async () => {
  const flight = generated[1].flight_number;
  await search(flight);
  await page.waitForFunction((sel, n) => document.querySelectorAll(sel).length === n, { timeout: 15000 },
    `${list} ${id('briefing.cell.displayName')}`, generated.filter((b) => b.flight_number.includes(flight)).length);
  // The list shows the airports in the briefing's name ("LHR - VIE").
  const airport = generated[0].departure_airport_iata;
  const atAirport = generated.filter((b) => b.departure_airport_iata === airport || b.arrival_airport_iata === airport);
  await search(airport);
  await page.waitForFunction((sel, n) => document.querySelectorAll(sel).length === n, { timeout: 15000 },
    `${list} ${id('briefing.cell.displayName')}`, atAirport.length);
  for (const name of await names()) assert.match(name, new RegExp(airport));
  await search('');
  await page.waitForFunction((sel, n) => document.querySelectorAll(sel).length === n, { timeout: 15000 },
    `${list} ${id('briefing.cell.displayName')}`, generated.length);
});

const nameOf = (b) => `${b.departure_airport_iata} - ${b.arrival_airport_iata}`;
// The names of one group's rows, in the list's order.
const namesIn = (group) => page.$$eval(`${list} [role=rowgroup]`, (all, g) => {
  const section = all.find((s) => (s.querySelector('[data-identifier="briefings.section.title"]')?.innerText || '').trim() === g);
  return section ? [...section.querySelectorAll('[data-identifier="briefing.cell.displayName"]')].map((e) => e.innerText.trim()) : [];
}, group);
const rowOf = (name) => `//*[@data-identifier="briefings.table"]//*[@role="row"][.//*[@data-identifier="briefing.cell.displayName"][normalize-space()="${name}"]]`;
const history = id('briefingUpdates.table');
const historyRow = (serverPath) => `::-p-xpath(//*[@data-identifier="briefingUpdates.table"]//*[@role="row"][.//*[@data-identifier="briefing.update.serverPath"][normalize-space()="${serverPath}"]])`;
async function openHistory(name) {
  await tap(`::-p-xpath(${rowOf(name)}//*[@data-identifier="briefing.cell.versionsButton"])`);
  await page.waitForSelector(history, { timeout: 15000 });
}
async function sheetButtons() {
  await page.waitForSelector(actionSheet, { timeout: 15000 });
  return page.$$eval(`${actionSheet} button`, (all) => all.map((b) => b.innerText.trim()));
}
const sheetGone = () => page.waitForFunction(() => !document.querySelector('[role=alertdialog]'), { timeout: 15000 });
// The briefing with two full OFP versions that is recent on this device.
const withSecondOFP = () => generated.find((b) => b.versions.length === 2 && b.versions.every((v) => v.package_type === 'full')
  && b.status === 'created');
const count = (selector) => page.$$eval(selector, (all) => all.length);

test('the filter sheet sorts the list by name both ways and back by departure', async () => {
  const recent = async () => namesIn('Recent Briefings');
  const byName = (a, b) => a.toLowerCase().localeCompare(b.toLowerCase());
  await tap(byRole('button', 'Filters'));
  await page.waitForSelector(id('briefings.filterSheet'));
  // The list redraws after the sheet's choice; its rows are read until they settle in the order asked for.
  async function settled(order) {
    const deadline = Date.now() + 15000;
    let shown = await recent();
    while (JSON.stringify(shown) !== JSON.stringify(order(shown)) && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 200));
      shown = await recent();
    }
    return shown;
  }
  await tap(`${id('briefings.filterSheet')} ${id('briefings.filterSheet.sort.0')}`);
  await tap(id('briefings.filterSheet.close'));
  await page.waitForFunction((sel) => !document.querySelector(sel), { timeout: 15000 }, id('briefings.filterSheet'));
  let shown = await settled((names) => [...names].sort(byName));
  assert.ok(shown.length >= 2, `recent rows: ${shown}`);
  assert.deepEqual(shown, [...shown].sort(byName), 'by display name, ascending');
  await tap(byRole('button', 'Filters'));
  await tap(`${id('briefings.filterSheet')} ${id('briefings.filterSheet.sort.0')}`);
  await tap(id('briefings.filterSheet.close'));
  shown = await settled((names) => [...names].sort(byName).reverse());
  assert.deepEqual(shown, [...shown].sort(byName).reverse(), 'the same column again: descending');
  // Back to the default: by departure, ascending (another column keeps the direction, a second tap turns it).
  await tap(byRole('button', 'Filters'));
  await tap(`${id('briefings.filterSheet')} ${id('briefings.filterSheet.sort.2')}`);
  await tap(`${id('briefings.filterSheet')} ${id('briefings.filterSheet.sort.2')}`);
  await tap(id('briefings.filterSheet.close'));
  await page.waitForFunction((sel) => !document.querySelector(sel), { timeout: 15000 }, id('briefings.filterSheet'));
});

test('the 24 h filter hides the recent briefings that left more than a day ago, and shows them again', async () => {
  const all = generated.length;
  await tap(id('briefings.timeFilter'));
  // The generated flights left months ago: only the active ones stay.
  await page.waitForFunction((sel) => ![...document.querySelectorAll(sel)].some((e) => /Recent Briefings/.test(e.innerText)),
    { timeout: 15000 }, `${list} ${id('briefings.section.title')}`);
  const active = await namesIn('Active Briefing');
  assert.equal(await count(`${list} ${id('briefing.cell.displayName')}`), active.length);
  await tap(id('briefings.timeFilter'));
  await page.waitForFunction((sel, n) => document.querySelectorAll(sel).length === n, { timeout: 15000 },
    `${list} ${id('briefing.cell.displayName')}`, all);
});

test("a briefing's update history shows its newer OFP version; an older one made current brings up the version picker", async () => {
  const briefing = withSecondOFP();
  assert.ok(briefing, 'a recent briefing has a second OFP version');
  const [older, newer] = briefing.versions;
  await openHistory(nameOf(briefing));
  // Newest first, each with its server path, and the newer one says what it is.
  await page.waitForFunction((sel, n) => document.querySelectorAll(sel).length === n, { timeout: 15000 },
    `${history} [data-identifier="briefing.update.serverPath"]`, 2);
  assert.deepEqual(await texts(`${history} ${id('briefing.update.serverPath')}`), [newer.file_name, older.file_name]);
  assert.deepEqual(await texts(`${history} ${id('briefing.update.type')}`), ['type: F', 'type: F']);
  assert.deepEqual(await texts(`${history} ${id('briefing.update.comment')}`), ['second OFP', '']);
  assert.equal((await texts(id('briefing.summary.displayName')))[0], nameOf(briefing));
  await audit(page, 'the update history', { otherSize: false });
  // The current (newer) version offers no switch to itself.
  await tap(`${historyRow(newer.file_name)} ${id('briefing.update.more')}`);
  assert.ok(!(await sheetButtons()).includes('Use this briefing version'));
  await tap(inSheet('Cancel'));
  await sheetGone();
  await tap(`${historyRow(older.file_name)} ${id('briefing.update.more')}`);
  assert.ok((await sheetButtons()).includes('Use this briefing version'));
  await tap(inSheet('Use this briefing version'));
  await sheetGone();
  await tap(backButton);
  await page.waitForSelector(list);
  // The older version is the working one now: opening the row asks which version to work with.
  await tap(`::-p-xpath(${rowOf(nameOf(briefing))}//*[@data-identifier="briefing.cell.displayName"])`);
  const picker = '[role=dialog] [data-identifier="briefingUpdates.table"]';
  await page.waitForSelector(picker, { timeout: 15000 });
  assert.deepEqual(await texts(`${picker} ${id('briefing.update.serverPath')}`), [newer.file_name, older.file_name]);
  assert.ok(await page.$(`::-p-text(Select working version)`), 'the sheet is titled');
  await audit(page, 'the version picker', { otherSize: false });
  await tap(`::-p-xpath(//*[@role="dialog"]//*[@data-identifier="briefingUpdates.table"]//*[@role="row"][.//*[@data-identifier="briefing.update.serverPath"][normalize-space()="${newer.file_name}"]])`);
  await tap(id('selectBriefing.done'));
  // "Done" opens the working version, the newer one again.
  await page.waitForSelector(id('openBriefing.contents'), { timeout: 30000 });
  await tap(backButton);
  await page.waitForSelector(list);
  await openHistory(nameOf(briefing));
  await tap(`${historyRow(older.file_name)} ${id('briefing.update.more')}`);
  assert.ok((await sheetButtons()).includes('Use this briefing version'), 'the older one is not current any more');
  await tap(inSheet('Cancel'));
  await sheetGone();
  await tap(backButton);
  await page.waitForSelector(list);
});

// The rows whose shown texts overlap, each with the two texts: a row's prompts
// and values stand side by side or wrap, never over each other or under the
// row's buttons.
const overlappingLabels = () => page.$$eval(`${list} [role="row"]`, (rows) => rows.flatMap((row) => {
  const buttons = ['briefing.cell.more', 'briefing.cell.versionsButton'];
  const boxes = [...row.querySelectorAll('[data-identifier^="briefing.cell."]')]
    .filter((e) => (e.classList.contains('label') || buttons.includes(e.dataset.identifier)) && e.checkVisibility()
      && (e.innerText.trim() || buttons.includes(e.dataset.identifier)))
    .map((e) => ({ text: e.innerText.trim(), name: e.dataset.identifier, box: e.getBoundingClientRect() }));
  const found = [];
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, b] = [boxes[i].box, boxes[j].box];
      const apart = a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
      if (!apart) found.push(`${boxes[i].text || boxes[i].name} / ${boxes[j].text || boxes[j].name}`);
    }
  }
  return found;
}));
// The rows that show the "Comment" prompt with nothing after it.
const emptyComments = () => page.$$eval(`${list} [role="row"]`, (rows) => rows.filter((row) => {
  const prompt = row.querySelector('[data-identifier="briefing.cell.commentPrompt"]');
  const value = row.querySelector('[data-identifier="briefing.cell.comment"]');
  return prompt && prompt.checkVisibility() && !(value?.innerText || '').trim();
}).map((row) => row.querySelector('[data-identifier="briefing.cell.displayName"]')?.innerText.trim()));

test('on a phone the list fills the screen, and the update history covers it with a way back', async () => {
  await page.setViewport(sizes.phone);
  try {
    const briefing = withSecondOFP();
    await page.waitForSelector(list, { visible: true });
    // The phone's narrow rows wrap their prompts and values rather than draw them over each other or the buttons.
    await page.waitForFunction((sel) => document.querySelector(sel)?.getBoundingClientRect().width <= 400, {}, list);
    assert.deepEqual(await overlappingLabels(), [], 'texts of a row drawn over each other');
    await openHistory(nameOf(briefing));
    await page.waitForSelector(history, { visible: true });
    await page.waitForFunction((sel) => !document.querySelector(sel)?.checkVisibility(), { timeout: 15000 }, list);
    await tap(backButton);
    await page.waitForSelector(list, { visible: true });
  } finally {
    await page.setViewport(viewport);
  }
});

test('a troubleshooting export from the open briefing lands whole in the transfer area', async () => {
  const briefing = withSecondOFP();
  const newer = briefing.versions[1];
  const bundle = join(scratch, 'container/Documents', `${newer.file_name}.zip`);
  assert.ok(!existsSync(bundle));
  await tap(`::-p-xpath(${rowOf(nameOf(briefing))}//*[@data-identifier="briefing.cell.displayName"])`);
  await page.waitForSelector(id('openBriefing.contents'), { timeout: 30000 });
  await tap(id('openBriefing.more'));
  assert.ok((await sheetButtons()).includes('Export Briefing for troubleshooting...'));
  await tap(inSheet('Export Briefing for troubleshooting...'));
  const sub = '[role=alertdialog][aria-label="Export Briefing for troubleshooting"]';
  await page.waitForSelector(sub, { timeout: 15000 });
  await tap(`${sub} ${byRole('button', 'Export EFF into Transfer')}`);
  const deadline = Date.now() + 60000;
  while (!existsSync(bundle) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 250));
  assert.ok(existsSync(bundle), `${bundle} is in the transfer area`);
  // Whole: the archive tests sound and holds the working folder and the store.
  execFileSync('unzip', ['-tq', bundle]);
  const listing = execFileSync('unzip', ['-Z1', bundle], { encoding: 'utf8' }).split('\n').filter(Boolean);
  assert.ok(listing.includes('workingDir.zip') && listing.includes('coreDataCompressed.zip'), `parts: ${listing}`);
  await tap(backButton);
  await page.waitForSelector(list);
});

test('copying data from another OFP version picks the source, and a version without a transfer table says so and changes nothing', async () => {
  const briefing = withSecondOFP();
  const [older, newer] = briefing.versions;
  await openHistory(nameOf(briefing));
  await tap(`${historyRow(newer.file_name)} ${id('briefing.update.more')}`);
  assert.ok((await sheetButtons()).includes('Copy data from other OFP version'));
  await tap(inSheet('Copy data from other OFP version'));
  await sheetGone();
  // The source picker: the other version only, "Transfer" once it is chosen.
  const sheet = '[role=dialog] [data-identifier="briefingUpdates.table"]';
  await page.waitForSelector(sheet, { timeout: 15000 });
  assert.deepEqual(await texts(`${sheet} ${id('briefing.update.serverPath')}`), [older.file_name]);
  assert.ok(await page.$eval(id('transferBriefingData.transfer'), (e) => e.disabled || e.getAttribute('aria-disabled') === 'true'),
    'Transfer waits for a source');
  await audit(page, 'the OFP data transfer', { otherSize: false });
  await tap(`::-p-xpath(//*[@role="dialog"]//*[@data-identifier="briefingUpdates.table"]//*[@role="row"][.//*[@data-identifier="briefing.update.serverPath"][normalize-space()="${older.file_name}"]])`);
  await page.waitForFunction((sel) => { const e = document.querySelector(sel); return e && !e.disabled && e.getAttribute('aria-disabled') !== 'true'; },
    { timeout: 15000 }, id('transferBriefingData.transfer'));
  await tap(id('transferBriefingData.transfer'));
  // The generated definition carries no transfer table: the flow closes and says why.
  await page.waitForSelector('[role=alertdialog][aria-label="Transfer data error"]', { timeout: 15000 });
  assert.match(await page.$eval('[role=alertdialog]', (e) => e.innerText), /Mapping table not found/);
  await answerAlert('OK');
  await page.waitForSelector(history);
  await tap(backButton);
  await page.waitForSelector(list);
});

test("the update history's restore sheet resets the briefing after asking, and a synchronisation fetches it again", async () => {
  const briefing = withSecondOFP();
  const name = nameOf(briefing);
  const opacity = () => page.$eval(`::-p-xpath(${rowOf(name)}//*[@data-identifier="briefing.cell.displayName"])`,
    (e) => Number(getComputedStyle(e).opacity));
  assert.equal(await opacity(), 1);
  await openHistory(name);
  await tap(id('briefing.summary.restore'));
  const buttons = await sheetButtons();
  assert.ok(buttons.includes('Reset briefing') && buttons.includes('Reset briefing definition'), `buttons: ${buttons}`);
  await tap(inSheet('Reset briefing'));
  await answerAlert('Cancel');
  await tap(id('briefing.summary.restore'));
  await sheetButtons();
  await tap(inSheet('Reset briefing'));
  await answerAlert('Reset');
  await tap(backButton);
  await page.waitForSelector(list);
  // Its package has gone: the row cannot be opened until it is fetched again.
  await page.waitForFunction((xp) => {
    const e = document.evaluate(xp, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    return e && Number(getComputedStyle(e).opacity) < 1;
  }, { timeout: 15000 }, `${rowOf(name)}//*[@data-identifier="briefing.cell.displayName"]`);
  await tap(`${id('briefings.refresh')} button[aria-label="Refresh"]:not(:disabled)`);
  await page.waitForFunction((xp) => {
    const e = document.evaluate(xp, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    return e && Number(getComputedStyle(e).opacity) === 1;
  }, { timeout: 120000 }, `${rowOf(name)}//*[@data-identifier="briefing.cell.displayName"]`);
  // The row can be opened once its package is in; the run goes on with the others.
  await briefingsIdle();
});

const stateOf = (name) => page.$$eval(`${list} [role=row]`, (rows, n) => rows.map((r) => ({
  name: r.querySelector('[data-identifier="briefing.cell.displayName"]')?.innerText.trim(),
  state: r.querySelector('[data-identifier="briefing.cell.state"]')?.innerText.trim() }))
  .find((r) => r.name === n)?.state, name);

test('the master briefing offers its activation, and the activated row shows its state', async () => {
  const master = nameOf(generated[0]);
  const buttons = await openActions(master);
  assert.ok(buttons.includes('Cancel'), `buttons: ${buttons}`);
  assert.ok(buttons.includes('Activate'), `the master activates as master: ${buttons}`);
  assert.ok(!buttons.includes('Finalize'), `a recent briefing is not finalised: ${buttons}`);
  assert.ok(!buttons.some((b) => /copy$/.test(b)), `no copy activation for the master: ${buttons}`);
  await tap(inSheet('Activate'));
  await answerAlert('Activate');
  activatedAsMaster = 1;
  await page.waitForFunction((sel) => [...document.querySelectorAll(sel)]
    .some((e) => /Active Briefing/.test(e.innerText)), { timeout: 30000 }, `${list} ${id('briefings.section.title')}`);
  assert.equal(await stateOf(master), 'active');
  // Another recent briefing now offers no activation: one is active.
  const other = await openActions(nameOf(generated[1]));
  assert.ok(!other.some((b) => b.startsWith('Activate')), `buttons: ${other}`);
  await tap(inSheet('Cancel'));
  await audit(page, 'the briefing list with an active briefing', { otherSize: false });
});

test('removing from view asks first, and the filter sheet shows the removed ones', async () => {
  const rows = await names();
  let removed;
  for (const name of rows) {
    const buttons = await openActions(name);
    if (buttons.includes('Remove briefing from view')) {
      removed = name;
      await tap(inSheet('Remove briefing from view'));
      break;
    }
    await tap(inSheet('Cancel'));
  }
  assert.ok(removed, 'a recent briefing can be removed from the view');
  // Cancelled first: it stays.
  await answerAlert('Cancel');
  assert.ok((await names()).includes(removed));
  await openActions(removed);
  await tap(inSheet('Remove briefing from view'));
  await answerAlert('Remove');
  await page.waitForFunction((sel, n) => ![...document.querySelectorAll(sel)].some((e) => e.innerText.trim() === n),
    { timeout: 15000 }, `${list} ${id('briefing.cell.displayName')}`, removed);

  await tap(byRole('button', 'Filters'));
  await page.waitForSelector(id('briefings.filterSheet'));
  await audit(page, 'the briefing filter sheet', { otherSize: false });
  await tap(`${id('briefings.filterSheet')} ${id('briefings.filterSheet.view.1')}`);
  await tap(id('briefings.filterSheet.close'));
  await page.waitForFunction((sel) => [...document.querySelectorAll(sel)].every((e) => /Removed Briefings/.test(e.innerText)),
    { timeout: 15000 }, `${list} ${id('briefings.section.title')}`);
  assert.deepEqual(await names(), [removed]);
  await tap(byRole('button', 'Filters'));
  await tap(`${id('briefings.filterSheet')} ${id('briefings.filterSheet.view.0')}`);
  await tap(id('briefings.filterSheet.close'));
  await page.waitForFunction((sel, n) => document.querySelectorAll(sel).length === n, { timeout: 15000 },
    `${list} ${id('briefing.cell.displayName')}`, generated.length - 1);
});

test('the home widget counts what the list shows', async () => {
  const shown = await groups();
  const count = (title) => Number((shown.find((g) => g.startsWith(title)) || `${title} 0`).match(/(\d+)$/)[1]);
  // The widgets' pager: turned page by page until the briefings widget shows.
  const widgetRows = () => page.$$eval(`${id('widget.table')} [role=row]`, (rows) => rows.map((r) => {
    const n = r.querySelector('[data-identifier="widget.number"]');
    return { number: Number((n?.value || n?.textContent || '').trim()),
      prompt: r.querySelector('[data-identifier="widget.prompt"]')?.innerText.trim() };
  }));
  async function briefingsWidget() {
    await openTab('home', 'Home');
    for (let p = 1; p <= 8; p += 1) {
      const dot = `${id('widgets.pages')} [aria-label^="Page ${p} of"]`;
      if (!(await page.waitForSelector(dot, { timeout: 15000 }).catch(() => null))) break;
      await tap(dot);
      await new Promise((r) => setTimeout(r, 300));
      const rows = await widgetRows();
      if (rows.some((r) => r.prompt === 'Active briefing')) return Object.fromEntries(rows.map((r) => [r.prompt, r.number]));
    }
    throw new Error('the home page shows the briefings widget');
  }
  const before = await briefingsWidget();
  // The master briefing and failover copies count as active, a non-master copy not.
  assert.equal(before['Active briefing'], activatedAsMaster, JSON.stringify(before));
  assert.ok(before['Recent Briefings'] >= count('Recent Briefings') + 1, JSON.stringify(before));
  assert.equal(before['Finalized briefings'], 0, JSON.stringify(before));

  // It counts versions: every recent description (one removed from the view included) has one at least.
  assert.equal(before['Archived Briefings'], 0, JSON.stringify(before));
});

test('finalising sends the briefing to the server and archives its row; deleting asks first', async () => {
  await openBriefingsTab();
  const master = nameOf(generated[0]);
  const buttons = await openActions(master);
  assert.ok(buttons.includes('Finalize'), `buttons: ${buttons}`);
  await tap(inSheet('Finalize'));
  await answerAlert('Finalize');
  // The immediate upload: the server finalises it, and the row moves to the archived group.
  const deadline = Date.now() + 120000;
  while (!/briefing finalized: /.test(app.serverLog()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 250));
  assert.match(app.serverLog(), new RegExp(`briefing finalized: ${generated[0].guid}`));
  await page.waitForFunction((n, sel) => [...document.querySelectorAll(sel)].some((s) =>
    /Archived Briefings/.test(s.querySelector('[data-identifier="briefings.section.title"]')?.innerText || '')
    && s.innerText.includes(n)), { timeout: 60000 }, master, `${list} [role=rowgroup]`);
  assert.equal(await stateOf(master), 'archived');
  // The upload ran the whole briefings module, whose download part may still run.
  await briefingsIdle();

  // Deleting the archived briefing asks first; cancelled, it stays.
  await openActions(master);
  await tap(inSheet('Delete briefing'));
  await answerAlert('Cancel');
  assert.ok((await names()).includes(master));
  await openActions(master);
  await tap(inSheet('Delete briefing'));
  await answerAlert('Delete');
  await page.waitForFunction((sel, n) => ![...document.querySelectorAll(sel)].some((e) => e.innerText.trim() === n),
    { timeout: 15000 }, `${list} ${id('briefing.cell.displayName')}`, master);
});

// What the card's status line shows, as the page draws it (each message
// from the app is one task, after which the observer runs); "" while it is
// empty or not drawn (it is on the card's first page and drawn only while
// that page shows). A run empties it as it starts, so the outcome of a run
// started after this is the first outcome after an empty line.
async function recordStatus() {
  await page.evaluate(() => {
    const seen = [];
    window.syncStatus = seen;
    const look = () => {
      const text = document.querySelector('[data-identifier="synchronize.status"]')?.textContent || '';
      if (seen.at(-1) !== text) seen.push(text);
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    look();
  });
}

// Turns the card's pager to a page by its dot. The dots move when the card
// turns over at the run's start or end, and a tap that lands as they move
// meets nothing; a person would tap again, and so does this.
async function turnTo(number) {
  const dot = `${id('synchronize.pageControl')} [aria-label="Page ${number} of 2"]`;
  for (let attempt = 0; ; attempt += 1) {
    await tap(dot);
    const turned = await page.waitForSelector(`${dot}[aria-current="true"]`, { timeout: 3000 }).then(() => true, () => false);
    if (turned) return;
    assert.ok(attempt < 3, `the pager turned to page ${number}`);
  }
}

test('the synchronisation card runs the briefings module with the others', async () => {
  await openTab('home', 'Home');
  await page.waitForSelector(`${id('synchronize.button')}:not([disabled])`, { timeout: 60000 });
  await recordStatus();
  await tap(id('synchronize.button'));
  // The statistics page: a row per module of the run, the briefings among
  // them. The run's start shows the card's first page again: a turn made
  // before it is undone, and a person turns once more.
  for (let attempt = 0; ; attempt += 1) {
    await turnTo(2);
    const shown = await page.waitForSelector(id('syncStatistics.CRSynchronizeBriefings'), { timeout: 10000 })
      .then(() => true, () => false);
    if (shown) break;
    assert.ok(attempt < 3, 'the statistics page lists the briefings module');
  }
  // Back on the first page, whose status line says how the run ended. When
  // the run ended while the statistics showed, the turn back shows it.
  await turnTo(1);
  const outcomes = /^synchronization (successfully finished|Error|canceled)$/;
  const outcomeOf = (seen) => seen.slice(seen.indexOf('') + 1).find((t) => outcomes.test(t));
  await page.waitForFunction((pattern) => window.syncStatus.includes('')
    && window.syncStatus.slice(window.syncStatus.indexOf('') + 1).some((t) => new RegExp(pattern).test(t)),
  { timeout: 120000 }, outcomes.source);
  const seen = await page.evaluate(() => window.syncStatus);
  const alert = await page.$eval('[role=alertdialog]', (e) => e.textContent).catch(() => '');
  assert.equal(outcomeOf(seen), 'synchronization successfully finished',
    `the card showed ${JSON.stringify(seen)}${alert ? `; the alert: ${alert}` : ''}`);
});

// A crew member whose device holds an active copy ("3") of a briefing takes
// over as its master (the master's device is gone): Briefing Info's "Make
// Master" makes it this device's active master briefing, and the page says
// so at once; there the button is off and says why.
test('Make Master on an active copy makes it this device\'s active master briefing, and the page shows it', async () => {
  await openBriefingsTab();
  await briefingsIdle();
  // The copy: activated here by this crew member, who is not its master user.
  let name;
  for (const row of await names()) {
    const activation = (await openActions(row)).find((b) => /^Activate .*copy$/.test(b));
    if (activation) {
      name = row;
      await tap(inSheet(activation));
      break;
    }
    await tap(inSheet('Cancel'));
    await sheetGone();
  }
  assert.ok(name, 'a briefing of another master user can be activated as a copy');
  // The question reads as a sentence.
  await page.waitForFunction((sheet) => !document.querySelector(sheet), { timeout: 15000 }, actionSheet);
  const question = await page.waitForSelector('[role=alertdialog]', { timeout: 15000 }).then((e) => e.evaluate((d) => d.innerText));
  assert.match(question, /Non master copy is going to be activated/, question);
  await answerAlert('Activate');
  await tap(`::-p-xpath(${rowOf(name)}//*[@data-identifier="briefing.cell.displayName"])`);
  await page.waitForSelector(id('openBriefing.contents'), { timeout: 30000 });
  await tap(id('openBriefing.summaryButton'));
  const state = id('openBriefing.summary.stateLabel');
  const button = id('openBriefing.summary.makeMaster');
  const shown = (sel) => page.$eval(sel, (e) => e.innerText.trim());
  await page.waitForFunction((sel) => document.querySelector(sel)?.innerText.trim() === 'active as a non master copy',
    { timeout: 15000 }, state).catch(async () => assert.fail(`the copy's state: ${await shown(state)}`));
  assert.equal(await shown(button), 'Make Master');
  await tap(button);
  await page.waitForFunction((sel) => document.querySelector(sel)?.innerText.trim() === 'active as master',
    { timeout: 15000 }, state).catch(async () => assert.fail(`the state after Make Master: ${await shown(state)}`));
  await page.waitForFunction((sel) => document.querySelector(sel)?.disabled, { timeout: 15000 }, button);
  assert.equal(await shown(button), 'Make Master: this device is the master');
  await audit(page, 'Briefing Info of the master briefing');
  await tap(backButton);
  await page.waitForSelector(list);
  assert.equal(await stateOf(name), 'active');
});

// The briefings tab in headless Chromium, in the running app against the
// sample server with generated briefings: pulling the empty list down runs a
// briefings synchronisation that fills it, grouped by state; the search by
// flight number and by airport; the filter sheet between the visible and the
// removed briefings; a row's action sheet with exactly its state's actions;
// the master's activation that the list then shows; removing from view asks
// first; the home widget's counts; a finalisation sent to the server at once
// that archives the row, whose deletion asks first; and the synchronisation
// card's run takes the briefings module in.
// Usage: node briefings.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, byRole, launchBrowser, openPage, startApp, tap as tapIn, user } from './harness.mjs';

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
    ['--out', content, '--folders', '2', '--documents', '4', '--pages', '1', '--briefings', '8'], { stdio: 'ignore' });
  // The signed-in crew member is the master user of the first briefing.
  const served = JSON.parse(readFileSync(join(content, 'briefings/briefings.json'), 'utf8'));
  served.briefings[0].master_user = { name: user };
  writeFileSync(join(content, 'briefings/briefings.json'), JSON.stringify(served, null, 1));
  generated = served.briefings;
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
async function openBriefingsTab() {
  await tap('nav.sidebar li[data-tab-id="briefing"] [role="tab"]');
  await page.waitForSelector(list);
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
async function answerAlert(button) {
  await page.waitForSelector('[role=alertdialog]', { timeout: 15000 });
  await tap(`[role=alertdialog] ${byRole('button', button)}`);
  await page.waitForFunction(() => !document.querySelector('[role=alertdialog]'), { timeout: 15000 });
}

test('pulling the list down synchronises the briefings and groups them by state', async () => {
  await openBriefingsTab();
  assert.deepEqual(await groups(), [], 'no briefing before the first synchronisation');
  assert.match(await page.$eval(id('briefings.lastSync'), (e) => e.innerText), /Last Sync: n\/a/);
  await tap(`${id('briefings.refresh')} button[aria-label="Refresh"]`);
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
    await tap('nav.sidebar li[data-tab-id="home"] [role="tab"]');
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

test('the synchronisation card runs the briefings module with the others', async () => {
  await tap('nav.sidebar li[data-tab-id="home"] [role="tab"]');
  await page.waitForSelector(`${id('synchronize.button')}:not([disabled])`, { timeout: 60000 });
  await tap(id('synchronize.button'));
  // The statistics page: a row per module of the run, the briefings among them.
  await tap(`${id('synchronize.pageControl')} [aria-label="Page 2 of 2"]`);
  await page.waitForSelector(id('syncStatistics.CRSynchronizeBriefings'), { timeout: 30000 });
  await tap(`${id('synchronize.pageControl')} [aria-label="Page 1 of 2"]`);
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'synchronization successfully finished',
    { timeout: 120000 }, id('synchronize.status'));
});

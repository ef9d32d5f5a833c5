// Two crew devices in headless Chromium, each a running app with its own
// container, settings, sample server and page, whose peer-sync stores reach
// each other on this host (A dials B's port on the loopback address, as a
// device found by its beacon would be dialled). A's crew activates a
// briefing and hands it over from the briefing sheet: the peer picker lists
// B, the crew picks it, B's crew takes the briefing, and B imports it.
// Usage: node peerstore.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { audit, byRole, freeLinkPorts, launchBrowser, openPage, openTab, startApp, tap as tapIn, themeIndependent, user } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-peerstore-'));
const id = (name) => `[data-identifier="${name}"]`;
let browser;
let generated;
let content;

function makeContent() {
  content = join(scratch, 'content');
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '1', '--documents', '2', '--pages', '1', '--briefings', '2',
      '--briefing-ofp-versions', '1'], { stdio: 'ignore' });
  const served = JSON.parse(readFileSync(join(content, 'briefings/briefings.json'), 'utf8'));
  served.briefings[0].master_user = { name: user };
  writeFileSync(join(content, 'briefings/briefings.json'), JSON.stringify(served, null, 1));
  generated = served.briefings;
}
const nameOf = (b) => `${b.departure_airport_iata} - ${b.arrival_airport_iata}`;

// The app's resources with a peer-sync application id in its global
// settings (the shipped one has none, which keeps peer sync off); the other
// files are the shipped ones, linked.
let resources;
const appId = `corvane-peerstore-e2e-${process.pid}`;
function makeResources() {
  resources = join(scratch, 'resources');
  mkdirSync(resources);
  for (const entry of readdirSync(join(source, 'resources'))) {
    if (entry !== 'CorvaneGlobal.plist') symlinkSync(join(source, 'resources', entry), join(resources, entry));
  }
  // An application id of this run's own: the two themes' runs, at the same
  // time on one host, hear each other's beacons and must not link.
  const global = readFileSync(join(source, 'resources/CorvaneGlobal.plist'), 'utf8')
    .replace(/(<key>dittoAppID<\/key>\s*)<string><\/string>/, `$1<string>${appId}</string>`);
  assert.ok(global.includes(`<string>${appId}</string>`), 'the global settings name the application id');
  writeFileSync(join(resources, 'CorvaneGlobal.plist'), global);
}

// The peer store's port of each device: a free TCP port.
async function freePort() {
  return Number((await freeLinkPorts()).split(',')[0]);
}

async function startDevice(name, peerStoreArgs) {
  const container = join(scratch, name, 'container');
  mkdirSync(join(container, 'Documents'), { recursive: true });
  const served = join(scratch, name, 'content');
  cpSync(content, served, { recursive: true });
  const managed = { DittoEnabled: 'true', DittoSharedKey: `peerstore-e2e-shared-key-${process.pid}`,
    TcpModeEnabled: 'false', MultiPeerModeEnabled: 'false' };
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: served, container, managed,
    appArgs: ['--link-ports', await freeLinkPorts(), '--resources', resources, ...peerStoreArgs] });
  const page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"]', { timeout: 30000 });
  const device = { name, app, page };
  device.tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
  device.waitForText = (text, timeout = 30000) =>
    page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
  return device;
}

const list = id('briefings.table');
const rowOf = (name) => `//*[@data-identifier="briefings.table"]//*[@role="row"][.//*[@data-identifier="briefing.cell.displayName"][normalize-space()="${name}"]]`;
const actionSheet = '[role=alertdialog][aria-label="Briefing Actions"]';

async function openBriefings(device) {
  await openTab(device.page, 'briefing', 'Briefings');
  await device.page.waitForSelector(list, { timeout: 30000 });
}
async function briefingsIdle(device) {
  await device.page.waitForFunction((refresh) => {
    const idle = !!document.querySelector(`${refresh} button[aria-label="Refresh"]:not(:disabled)`);
    window.briefingsIdleTurns = idle ? (window.briefingsIdleTurns || 0) + 1 : 0;
    return window.briefingsIdleTurns >= 3;
  }, { timeout: 120000, polling: 100 }, id('briefings.refresh'));
}
async function waitForState(device, name, pattern, timeout = 60000) {
  await device.page.waitForFunction((xpath, source) => {
    const row = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    const state = row?.querySelector('[data-identifier="briefing.cell.state"]')?.innerText.trim() || '';
    return new RegExp(source).test(state);
  }, { timeout, polling: 200 }, rowOf(name), pattern.source).catch(async (error) => {
    const rows = await device.page.$$eval(`${list} [role=row]`, (all) => all.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
    throw new Error(`${device.name}: ${name} never showed ${pattern}; the rows: ${JSON.stringify(rows)}`, { cause: error });
  });
}
async function confirm(device) {
  await device.page.waitForSelector('[role=alertdialog]', { timeout: 15000 });
  const titles = await device.page.$$eval('[role=alertdialog] button', (all) => all.map((b) => b.innerText.trim()));
  await device.tap(`[role=alertdialog] ${byRole('button', titles.find((t) => t !== 'Cancel'))}`);
}
async function act(device, name, title) {
  await device.tap(`::-p-xpath(${rowOf(name)}//*[@data-identifier="briefing.cell.more"])`);
  await device.page.waitForSelector(actionSheet, { timeout: 15000 });
  const buttons = await device.page.$$eval(`${actionSheet} button`, (all) => all.map((b) => b.innerText.trim()));
  const chosen = buttons.find((b) => (title instanceof RegExp ? title.test(b) : b === title));
  assert.ok(chosen, `${name} offers ${title}: ${buttons}`);
  await device.tap(`${actionSheet} ${byRole('button', chosen)}`);
  await device.page.waitForFunction((sheet) => !document.querySelector(sheet), { timeout: 15000 }, actionSheet);
}
async function synchronise(device) {
  await openBriefings(device);
  await device.tap(`${id('briefings.refresh')} button[aria-label="Refresh"]:not(:disabled)`);
  await device.page.waitForFunction((xpath) => {
    const e = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    return e && Number(getComputedStyle(e).opacity) === 1;
  }, { timeout: 120000 }, `${rowOf(nameOf(generated[0]))}//*[@data-identifier="briefing.cell.displayName"]`);
  await briefingsIdle(device);
}
// Answers what either crew is asked with its affirmative button until `done` holds.
async function answerUntil(devices, done, timeout = 120000) {
  const until = Date.now() + timeout;
  while (!(await done()) && Date.now() < until) {
    for (const device of devices) {
      const titles = await device.page.$$eval('[role=alertdialog]:not([aria-label="Briefing Actions"]) button',
        (all) => all.map((e) => e.innerText.trim())).catch(() => []);
      const yes = titles.find((t) => /^(OK|Yes|Accept|Import|Transfer|Continue|Send|Hand over)$/.test(t));
      if (yes && !(await done())) await device.tap(`[role=alertdialog] ${byRole('button', yes)}`).catch(() => {});
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.ok(await done(), 'the hand-over came to its end');
}
const says = (device, text) => device.page.evaluate((t) => document.body.innerText.includes(t), text);
const picker = id('peerPicker.list');

describe('a briefing handed over through the peer store', () => {
  let a;
  let b;
  before(async () => {
    makeContent();
    makeResources();
    browser = launchBrowser(scratch);
    browser.catch(() => {});
    const portA = await freePort();
    let portB = await freePort();
    while (portB === portA) portB = await freePort();
    // Only A dials: one link between the two.
    [a, b] = await Promise.all([
      startDevice('A', ['--peer-store-port', String(portA), '--peer-store-peers', `127.0.0.1:${portB}`]),
      startDevice('B', ['--peer-store-port', String(portB)])]);
  });
  after(async () => {
    await Promise.all([a?.app.stop(), b?.app.stop()]);
    await browser?.then((x) => x.close(), () => {});
    rmSync(scratch, { recursive: true, force: true });
  });

  test('the picker on A lists B, once', async () => {
    await synchronise(a);
    const name = nameOf(generated[0]);
    await act(a, name, /^Activate/);
    await confirm(a);
    await waitForState(a, name, /^active$/);
    await openBriefings(b);
    // The sheet offers the hand-over once A's store sees B's.
    const until = Date.now() + 90000;
    for (;;) {
      await a.tap(`::-p-xpath(${rowOf(name)}//*[@data-identifier="briefing.cell.more"])`);
      await a.page.waitForSelector(actionSheet, { timeout: 15000 });
      const buttons = await a.page.$$eval(`${actionSheet} button`, (all) => all.map((e) => e.innerText.trim()));
      if (buttons.includes('Transfer active briefing to other device')) {
        await a.tap(`${actionSheet} ${byRole('button', 'Transfer active briefing to other device')}`);
        break;
      }
      await a.tap(`${actionSheet} ${byRole('button', 'Cancel')}`);
      await a.page.waitForFunction((sheet) => !document.querySelector(sheet), { timeout: 15000 }, actionSheet);
      assert.ok(Date.now() < until, `A never saw B through the peer store: ${buttons}`);
      await new Promise((r) => setTimeout(r, 1000));
    }
    await a.page.waitForSelector(picker, { timeout: 30000 });
    await a.page.waitForSelector(id('peerPicker.row'), { timeout: 30000 });
    assert.equal((await a.page.$$(id('peerPicker.row'))).length, 1, 'B is listed once');
    await audit(a.page, 'peer picker');
  });

  test('picking B hands the briefing over: B imports it', themeIndependent, async () => {
    const name = nameOf(generated[0]);
    await a.tap(id('peerPicker.row'));
    await a.page.waitForSelector(picker, { hidden: true, timeout: 15000 });
    await answerUntil([a, b], () => says(a, 'was successfully transferred!'), 180000);
    // B names the briefing its import made.
    await b.waitForText(`Briefing ${name}`, 120000);
  });
});

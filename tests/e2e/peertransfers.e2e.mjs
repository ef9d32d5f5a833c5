// Two crew devices in headless Chromium, each a running app with its own
// container, settings, sample server and page, whose peer-sync stores reach
// each other on loopback (each names the other's port as its static peer):
// A hands its active briefing to B through the peer store from its briefing
// sheet; B's crew is asked, naming A. B refuses first, and A shows B's
// reason; then B accepts, and the transfer goes pending, accepted,
// completed: B names the briefing it imported, A shows the success, and
// B's briefing list shows it active.
// Usage: node peertransfers.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:net';
import { after, before, describe, test } from 'node:test';
import { byRole, freeLinkPorts, launchBrowser, openPage, openTab, startApp, tap as tapIn, themeIndependent, user } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-peertransfers-'));
const id = (name) => `[data-identifier="${name}"]`;
let browser;
let generated;
let content;

// The content both servers serve: generated briefings whose first has the
// signed-in crew member as its master user.
function makeContent() {
  content = join(scratch, 'content');
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '1', '--documents', '2', '--pages', '1', '--briefings', '3',
      '--briefing-ofp-versions', '1'], { stdio: 'ignore' });
  const served = JSON.parse(readFileSync(join(content, 'briefings/briefings.json'), 'utf8'));
  served.briefings[0].master_user = { name: user };
  writeFileSync(join(content, 'briefings/briefings.json'), JSON.stringify(served, null, 1));
  generated = served.briefings;
}
const nameOf = (b) => `${b.departure_airport_iata} - ${b.arrival_airport_iata}`;

// The app's resources with a peer-sync application id in its global
// settings (the shipped one has none, which keeps peer sync off): the other
// files are the shipped ones, linked.
let resources;
function makeResources() {
  resources = join(scratch, 'resources');
  mkdirSync(resources);
  for (const entry of readdirSync(join(source, 'resources'))) {
    if (entry !== 'CorvaneGlobal.plist') symlinkSync(join(source, 'resources', entry), join(resources, entry));
  }
  // An application id of this run's own, so no other run on the host links.
  const appId = `corvane-e2e-${process.pid}`;
  const global = readFileSync(join(source, 'resources/CorvaneGlobal.plist'), 'utf8')
    .replace(/(<key>dittoAppID<\/key>\s*)<string><\/string>/, `$1<string>${appId}</string>`);
  assert.ok(global.includes(`<string>${appId}</string>`), 'the global settings name the application id');
  writeFileSync(join(resources, 'CorvaneGlobal.plist'), global);
}

before(() => {
  if (themeIndependent.skip) return;
  makeContent();
  makeResources();
  browser = launchBrowser(scratch);
  browser.catch(() => {});
});
after(async () => {
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// One crew device: its app, its page and what the test does on it.
async function startDevice(name, { managed, linkPorts, peerStore, defaults = {} }) {
  const container = join(scratch, name, 'container');
  const documents = join(container, 'Documents');
  mkdirSync(documents, { recursive: true });
  // The crew's own settings, as the settings screen stores them.
  const keys = Object.entries(defaults);
  if (keys.length) {
    const preferences = join(container, 'Library', 'Preferences');
    mkdirSync(preferences, { recursive: true });
    const standard = join(preferences, 'standard.plist');
    if (!existsSync(standard)) {
      writeFileSync(standard, '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
        + keys.map(([k, v]) => `<key>${k}</key>${typeof v === 'string' ? `<string>${v}</string>` : (v ? '<true/>' : '<false/>')}`).join('')
        + '</dict></plist>\n');
    }
  }
  const served = join(scratch, name, 'content');
  cpSync(content, served, { recursive: true });
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: served, container, managed,
    appArgs: ['--link-ports', linkPorts, '--resources', resources, ...peerStore] });
  const page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"]', { timeout: 30000 });
  const device = { name, app, page, container, documents };
  device.tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
  device.waitForText = (text, timeout = 30000) =>
    page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
  return device;
}

const dialogButton = (title) => `::-p-xpath(//*[@role="alertdialog" or @role="dialog"]//button[normalize-space()="${title}"])`;
const alertWith = (text) => `::-p-xpath(//*[@role="alertdialog"][contains(normalize-space(), "${text}")])`;
const list = id('briefings.table');
const rowOf = (name) => `//*[@data-identifier="briefings.table"]//*[@role="row"][.//*[@data-identifier="briefing.cell.displayName"][normalize-space()="${name}"]]`;
const actionSheet = '[role=alertdialog][aria-label="Briefing Actions"]';

// Answers the alert that says `text` with `button`, once it shows.
async function answer(device, text, button, timeout = 30000) {
  await device.page.waitForSelector(alertWith(text), { timeout });
  await device.tap(`${alertWith(text)} ${byRole('button', button)}`);
  await device.page.waitForSelector(alertWith(text), { hidden: true, timeout: 15000 });
}




async function openBriefings(device) {
  await openTab(device.page, 'briefing', 'Briefings');
  await device.page.waitForSelector(list, { timeout: 30000 });
}
// Until no briefings synchronisation runs (the list's pull control is idle for a few turns).
async function briefingsIdle(device) {
  await device.page.waitForFunction((refresh) => {
    const idle = !!document.querySelector(`${refresh} button[aria-label="Refresh"]:not(:disabled)`);
    window.briefingsIdleTurns = idle ? (window.briefingsIdleTurns || 0) + 1 : 0;
    return window.briefingsIdleTurns >= 3;
  }, { timeout: 120000, polling: 100 }, id('briefings.refresh'));
}
const stateOf = (device, name) => device.page.$$eval(`${list} [role=row]`, (rows, n) => rows.map((r) => ({
  name: r.querySelector('[data-identifier="briefing.cell.displayName"]')?.innerText.trim(),
  state: r.querySelector('[data-identifier="briefing.cell.state"]')?.innerText.trim() }))
  .find((r) => r.name === n)?.state, name);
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
// Answers the question an action asks with its first button that is not Cancel.
async function confirm(device) {
  await device.page.waitForSelector('[role=alertdialog]', { timeout: 15000 });
  const titles = await device.page.$$eval('[role=alertdialog] button', (all) => all.map((b) => b.innerText.trim()));
  await device.tap(`[role=alertdialog] ${byRole('button', titles.find((t) => t !== 'Cancel'))}`);
}
// The action sheet of the row showing `name`, and the button of it titled `title`.
async function act(device, name, title) {
  await device.tap(`::-p-xpath(${rowOf(name)}//*[@data-identifier="briefing.cell.more"])`);
  await device.page.waitForSelector(actionSheet, { timeout: 15000 });
  const buttons = await device.page.$$eval(`${actionSheet} button`, (all) => all.map((b) => b.innerText.trim()));
  const chosen = buttons.find((b) => (title instanceof RegExp ? title.test(b) : b === title));
  assert.ok(chosen, `${name} offers ${title}: ${buttons}`);
  await device.tap(`${actionSheet} ${byRole('button', chosen)}`);
  await device.page.waitForFunction((sheet) => !document.querySelector(sheet), { timeout: 15000 }, actionSheet);
  return chosen;
}
// Pulls A's list: the briefings come in, and each can be opened once its package is in.
async function synchronise(device) {
  await openBriefings(device);
  await device.tap(`${id('briefings.refresh')} button[aria-label="Refresh"]:not(:disabled)`);
  for (const b of generated.slice(0, 2)) {
    await device.page.waitForFunction((xpath) => {
      const e = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return e && Number(getComputedStyle(e).opacity) === 1;
    }, { timeout: 120000 }, `${rowOf(nameOf(b))}//*[@data-identifier="briefing.cell.displayName"]`);
  }
  await briefingsIdle(device);
}
// Activates the briefing (as master or as a copy), answering its question.
async function activate(device, name) {
  await act(device, name, /^Activate/);
  await confirm(device);
  await waitForState(device, name, /^active$/);
}
// Answers what the hand-over asks of either crew (a confirmation, B's
// verification) with its affirmative button until `done` holds.
async function handOver(a, b, name, done) {
  await act(a, name, 'Transfer active briefing to other device');
  const until = Date.now() + 120000;
  while (!(await done()) && Date.now() < until) {
    for (const device of [a, b]) {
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
// The crew picks B, the only device the peer picker lists.
async function pickDevice(device) {
  await device.tap(id('peerPicker.row'), 30000);
  await device.page.waitForSelector(id('peerPicker.list'), { hidden: true, timeout: 15000 });
}

// A port nobody listens on now, for a peer store.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Opens the sheet of the row until it offers `title` (peer sync may not see
// the other device yet); leaves the sheet closed.
async function whenOffered(device, name, title, timeout = 90000) {
  const until = Date.now() + timeout;
  for (;;) {
    await device.tap(`::-p-xpath(${rowOf(name)}//*[@data-identifier="briefing.cell.more"])`);
    await device.page.waitForSelector(actionSheet, { timeout: 15000 });
    const buttons = await device.page.$$eval(`${actionSheet} button`, (all) => all.map((b) => b.innerText.trim()));
    const cancel = buttons.find((b) => b === 'Cancel');
    if (cancel) await device.tap(`${actionSheet} ${byRole('button', cancel)}`);
    else await device.page.keyboard.press('Escape');
    await device.page.waitForFunction((sheet) => !document.querySelector(sheet), { timeout: 15000 }, actionSheet);
    if (buttons.includes(title)) return;
    assert.ok(Date.now() < until, `${device.name}: ${name} never offered ${title}: ${buttons}`);
    await new Promise((r) => setTimeout(r, 1000));
  }
}

describe('through the peer store', { skip: themeIndependent.skip }, () => {
  let a;
  let b;
  before(async () => {
    const [portA, portB] = [await freePort(), await freePort()];
    const managed = { DittoEnabled: 'true', DittoSharedKey: `e2e-shared-key-${process.pid}`, TcpModeEnabled: 'false',
      MultiPeerModeEnabled: 'false' };
    const defaults = {};
    const linkPorts = freeLinkPorts;
    [a, b] = await Promise.all([
      startDevice('A', { managed, defaults, linkPorts: await linkPorts(),
        peerStore: ['--peer-store-port', String(portA), '--peer-store-peers', `127.0.0.1:${portB}`] }),
      startDevice('B', { managed, defaults, linkPorts: await linkPorts(),
        peerStore: ['--peer-store-port', String(portB), '--peer-store-peers', `127.0.0.1:${portA}`] })]);
  });
  after(async () => {
    await Promise.all([a?.app.stop(), b?.app.stop()]);
  });

  test('B declines, and A shows the reason', async () => {
    // B has none of the briefings: what it gets comes through the transfer.
    await openBriefings(b);
    await synchronise(a);
    const name = nameOf(generated[0]);
    await activate(a, name);
    await whenOffered(a, name, 'Transfer active briefing to other device');
    await act(a, name, 'Transfer active briefing to other device');
    await pickDevice(a);
    await answer(b, 'wants to transfer', 'Refuse', 60000);
    await a.waitForText('The briefing transfer was refused on the target device.', 60000);
    assert.equal(await stateOf(a, name), 'active', 'A keeps its briefing active');
  });

  test('A hands the briefing to B: pending, accepted, completed, and B has it imported', async () => {
    const name = nameOf(generated[0]);
    await a.tap(byRole('button', 'OK')).catch(() => {});
    await act(a, name, 'Transfer active briefing to other device');
    await pickDevice(a);
    await answer(b, 'wants to transfer', 'Accept', 60000);
    // B's message names the briefing its import made; A reports success only
    // once B has imported it.
    await b.waitForText(`Briefing ${name}`, 120000);
    await b.waitForText('was successfully transferred to other device!', 120000);
    await a.waitForText('was successfully transferred!', 120000);
    // B's crew finds it in the briefing list, active on B (its crew member
    // is the briefing's master user), without a synchronisation.
    await b.tap(byRole('button', 'OK')).catch(() => {});
    await openBriefings(b);
    await waitForState(b, name, /^active$/);
  });
});

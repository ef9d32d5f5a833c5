// Two or more crew devices for the peer-store suites: each a running app
// with its own container, settings, sample server and page, whose peer-sync
// stores reach each other on loopback (each names the others' ports as its
// static peers), under an application id and key of this run's own.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createServer } from 'node:net';
import { byRole, freeLinkPorts, openPage, openTab, startApp, tap as tapIn, user } from './harness.mjs';

export const id = (name) => `[data-identifier="${name}"]`;
export const nameOf = (b) => `${b.departure_airport_iata} - ${b.arrival_airport_iata}`;
export const list = id('briefings.table');
export const rowOf = (name) => `//*[@data-identifier="briefings.table"]//*[@role="row"][.//*[@data-identifier="briefing.cell.displayName"][normalize-space()="${name}"]]`;
export const actionSheet = '[role=alertdialog][aria-label="Briefing Actions"]';

// The content every device's server serves: generated briefings (extra
// generator arguments in `args`) whose first has the signed-in crew member
// as its master user. Answers the folder and the generated briefings.
export function makeContent({ source, build, scratch, args = [] }) {
  const content = join(scratch, 'content');
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '1', '--documents', '2', '--pages', '1', ...args], { stdio: 'ignore' });
  const served = JSON.parse(readFileSync(join(content, 'briefings/briefings.json'), 'utf8'));
  served.briefings[0].master_user = { name: user };
  writeFileSync(join(content, 'briefings/briefings.json'), JSON.stringify(served, null, 1));
  return { content, generated: served.briefings };
}

// The app's resources with a peer-sync application id of this run's own in
// its global settings (the shipped one has none, which keeps peer sync off):
// the other files are the shipped ones, copied (a page loaded from the
// folder may read only what lies inside it, and a link leads out of it),
// the folders linked.
export function makeResources({ source, scratch }) {
  const resources = join(scratch, 'resources');
  mkdirSync(resources);
  for (const entry of readdirSync(join(source, 'resources'), { withFileTypes: true })) {
    const from = join(source, 'resources', entry.name);
    if (entry.name === 'CorvaneGlobal.plist') continue;
    if (entry.isDirectory()) symlinkSync(from, join(resources, entry.name));
    else cpSync(from, join(resources, entry.name));
  }
  const appId = `corvane-e2e-${process.pid}`;
  const global = readFileSync(join(source, 'resources/CorvaneGlobal.plist'), 'utf8')
    .replace(/(<key>dittoAppID<\/key>\s*)<string><\/string>/, `$1<string>${appId}</string>`);
  assert.ok(global.includes(`<string>${appId}</string>`), 'the global settings name the application id');
  writeFileSync(join(resources, 'CorvaneGlobal.plist'), global);
  return resources;
}

// A port nobody listens on now, for a peer store.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The managed settings that turn peer sync on, with this run's key.
export const peerManaged = () => ({ DittoEnabled: 'true', DittoSharedKey: `e2e-shared-key-${process.pid}`,
  TcpModeEnabled: 'false', MultiPeerModeEnabled: 'false' });

// One crew device: its app, its page and what the test does on it. Its
// folder (`scratch`/`name`) is kept across a restart, so a device started
// again with the same name has its container and store as it left them.
export async function startDevice({ source, build, browser, scratch, content, resources }, name,
  { port, peers = [], managed = peerManaged() } = {}) {
  const container = join(scratch, name, 'container');
  mkdirSync(join(container, 'Documents'), { recursive: true });
  const served = join(scratch, name, 'content');
  if (!existsSync(served)) cpSync(content, served, { recursive: true });
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: served, container, managed,
    // A device that names no peers waits to be dialled (and sends its beacon).
    // Its log files keep what the peer store does link by link, which a
    // failed step leaves behind.
    appArgs: ['--link-ports', await freeLinkPorts(), '--resources', resources, '--log-level', 'debug',
      '--peer-store-port', String(port),
      ...(peers.length ? ['--peer-store-peers', peers.map((p) => `127.0.0.1:${p}`).join(',')] : [])] });
  const page = await openPage(app.browser);
  // What the device's browser downloads goes to a folder of the device, and
  // is told in the output: the suite's pages never ask for a download.
  const cdp = await page.createCDPSession();
  cdp.on('Browser.downloadWillBegin', (e) =>
    console.log(`# ${name}'s browser downloads ${e.url.slice(0, 200)} as ${JSON.stringify(e.suggestedFilename)}`));
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: join(scratch, name, 'downloads'),
    browserContextId: page.browserContext().id, eventsEnabled: true });
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]', { timeout: 30000 });
  const device = { name, app, page, container };
  device.tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
  device.waitForText = (text, timeout = 30000) =>
    page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
  return device;
}

// The briefing list, also from an open briefing (its back buttons lead there).
export async function openBriefings(device) {
  await openTab(device.page, 'briefing', 'Briefings');
  const back = '::-p-xpath((//header[contains(@class, "navbar")]//button[contains(@class, "back")])[last()])';
  for (let i = 0; i < 3 && !(await device.page.$(list)) && (await device.page.$(back)); i += 1) {
    await device.tap(back);
    await device.page.waitForSelector(list, { timeout: 5000 }).catch(() => {});
  }
  await device.page.waitForSelector(list, { timeout: 30000 });
}

// Until no briefings synchronisation runs (the list's pull control is idle for a few turns).
export async function briefingsIdle(device) {
  await device.page.waitForFunction((refresh) => {
    const idle = !!document.querySelector(`${refresh} button[aria-label="Refresh"]:not(:disabled)`);
    window.briefingsIdleTurns = idle ? (window.briefingsIdleTurns || 0) + 1 : 0;
    return window.briefingsIdleTurns >= 3;
  }, { timeout: 120000, polling: 100 }, id('briefings.refresh'));
}

// Pulls the device's list: the briefings come in, and each can be opened
// once its package is in. One run must do it: a run that lists a briefing
// and ends without its package fails here, with the row as it stands.
export async function synchronise(device, briefings) {
  await openBriefings(device);
  const refresh = `${id('briefings.refresh')} button[aria-label="Refresh"]:not(:disabled)`;
  const opened = (b, timeout) => device.page.waitForFunction((xpath) => {
    const e = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    return e && Number(getComputedStyle(e).opacity) === 1;
  }, { timeout }, `${rowOf(nameOf(b))}//*[@data-identifier="briefing.cell.displayName"]`);
  await device.tap(refresh);
  for (const b of briefings) {
    await opened(b, 120000).catch(async (error) => {
      const row = await device.page.evaluate((xpath) => document.evaluate(xpath, document, null,
        XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.innerText.replace(/\s+/g, ' ').trim() ?? null,
      rowOf(nameOf(b))).catch(() => null);
      throw new Error(`${device.name}: one server synchronisation did not bring ${nameOf(b)} with its package ` +
        `within 120 s; its row: ${JSON.stringify(row)}`, { cause: error });
    });
  }
  await briefingsIdle(device);
}

// Copies the device's log files (its container's logs folder) to
// `folder`/`prefix`-NAME-logs, for a failed step to leave behind; answers
// where they went, or none when the device has no logs.
export function keepLogs(device, folder, prefix) {
  if (!device?.container) return null;
  const logs = join(device.container, 'Library', 'Private', 'Logs');
  if (!existsSync(logs)) return null;
  const kept = join(folder, `${prefix}-${device.name}-logs`);
  rmSync(kept, { recursive: true, force: true });
  cpSync(logs, kept, { recursive: true });
  return kept;
}

export async function waitForState(device, name, pattern, timeout = 60000) {
  await device.page.waitForFunction((xpath, src) => {
    const row = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    const state = row?.querySelector('[data-identifier="briefing.cell.state"]')?.innerText.trim() || '';
    return new RegExp(src).test(state);
  }, { timeout, polling: 200 }, rowOf(name), pattern.source).catch(async (error) => {
    const rows = await device.page.$$eval(`${list} [role=row]`, (all) => all.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
    throw new Error(`${device.name}: ${name} never showed ${pattern}; the rows: ${JSON.stringify(rows)}`, { cause: error });
  });
}

// The action sheet of the row showing `name`, and the button of it titled `title`.
export async function act(device, name, title) {
  await device.tap(`::-p-xpath(${rowOf(name)}//*[@data-identifier="briefing.cell.more"])`);
  await device.page.waitForSelector(actionSheet, { timeout: 15000 });
  const buttons = await device.page.$$eval(`${actionSheet} button`, (all) => all.map((b) => b.innerText.trim()));
  const chosen = buttons.find((b) => (title instanceof RegExp ? title.test(b) : b === title));
  assert.ok(chosen, `${name} offers ${title}: ${buttons}`);
  await device.tap(`${actionSheet} ${byRole('button', chosen)}`);
  await device.page.waitForFunction((sheet) => !document.querySelector(sheet), { timeout: 15000 }, actionSheet);
  return chosen;
}

// Activates the briefing (as master or as a copy), answering its question
// with its first button that is not Cancel.
export async function activate(device, name) {
  await act(device, name, /^Activate/);
  await device.page.waitForSelector('[role=alertdialog]', { timeout: 15000 });
  const titles = await device.page.$$eval('[role=alertdialog] button', (all) => all.map((b) => b.innerText.trim()));
  await device.tap(`[role=alertdialog] ${byRole('button', titles.find((t) => t !== 'Cancel'))}`);
  await waitForState(device, name, /^active$/);
}

// Ports for `count` peer stores, no two alike.
export async function freePorts(count) {
  const ports = [];
  while (ports.length < count) {
    const port = await freePort();
    if (!ports.includes(port)) ports.push(port);
  }
  return ports;
}

// Devices named `names`, started together, each on a port of its own;
// `dials` maps a name to the names it dials (the others wait to be dialled),
// so that a test lays out which links exist, e.g. a chain A - B - C in which
// A and C reach each other only through B.
export async function startDevices(world, names, dials = {}) {
  const ports = await freePorts(names.length);
  const portOf = Object.fromEntries(names.map((n, i) => [n, ports[i]]));
  return Promise.all(names.map((n) =>
    startDevice(world, n, { port: portOf[n], peers: (dials[n] ?? []).map((p) => portOf[p]) })));
}

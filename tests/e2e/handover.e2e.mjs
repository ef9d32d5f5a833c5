// Two crew devices in headless Chromium, each a running app with its own
// container, settings, sample server and page, linked as crews link them:
// over the local network (A hears B's announcement in the connection sheet
// and connects, B's crew accepts) and as nearby peers (A invites B from the
// nearby list, B's crew accepts). Over each link a file of A's transfer
// area goes to B, where it shows in the list with the same bytes; A hands
// the active briefing over from its briefing sheet while B has one of its
// own active: B refuses and A shows B's reason; once B's crew has rolled
// theirs back, the hand-over goes through, B shows the briefing active and
// A's copy shows the failover state (state "4").
//
// Both apps run on this host: on the local network each has a loopback
// address of its own (127.0.0.1 and 127.0.0.2, the same ports) and sends
// its announcements to the other's, as a broadcast would reach it; the
// nearby peers find each other through their beacons' multicast group.
// Usage: node handover.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { createSocket } from 'node:dgram';
import { after, before, describe, test } from 'node:test';
import { byRole, freeLinkPorts, launchBrowser, openPage, openTab, startApp, tap as tapIn, themeIndependent, user } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-handover-'));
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

before(() => {
  if (themeIndependent.skip) return;
  makeContent();
  browser = launchBrowser(scratch);
  browser.catch(() => {});
});
after(async () => {
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// One crew device: its app, its page and what the test does on it.
async function startDevice(name, { managed, linkPorts, defaults = {} }) {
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
        + keys.map(([k, v]) => `<key>${k}</key>${v ? '<true/>' : '<false/>'}`).join('') + '</dict></plist>\n');
    }
  }
  const served = join(scratch, name, 'content');
  cpSync(content, served, { recursive: true });
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: served, container, managed,
    appArgs: ['--link-ports', linkPorts] });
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

async function openTransfer(device) {
  await openTab(device.page, 'transfer', 'Transfer Area');
  await device.page.waitForSelector(id('transfer.files'), { timeout: 30000 });
  await device.tap(id('transfer.folders.row.Documents'));
}

// A opens the connection sheet, chooses the only device it lists, and B's crew accepts.
async function connect(a, b) {
  await openTransfer(a);
  await openTransfer(b);
  await a.tap(byRole('button', 'Connect to other Device'));
  await a.page.waitForSelector(id('connection.sheet'));
  await a.page.waitForSelector(id('devices.row'), { timeout: 30000 });
  await a.tap(id('devices.row'));
  await answer(b, 'wants to', 'Accept');
  await a.page.waitForSelector(id('connection.sheet'), { hidden: true, timeout: 30000 });
}

async function sendFile(a, b, fileName, bytes) {
  writeFileSync(join(a.documents, fileName), bytes);
  const row = id(`transfer.file.${fileName}`);
  await a.page.waitForSelector(row, { timeout: 30000 });
  const box = await (await a.page.waitForSelector(row)).boundingBox();
  await a.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
  await a.tap(byRole('menuitem', 'Transfer to other Device'));
  // B lists it once it is whole, under its own name.
  await b.page.waitForSelector(row, { timeout: 60000 });
  const arrived = join(b.documents, fileName);
  assert.ok(existsSync(arrived), 'the file is at the root of B\'s area');
  assert.ok(readFileSync(arrived).equals(bytes), 'B\'s copy has A\'s bytes');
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
// The hand-over's overlay stands over the whole window until its "OK" (or
// its time) closes it: the crew closes it before going on. A device that
// shows none goes on at once.
async function closeOverlay(device) {
  if (!(await device.page.$(id('handover.overlay.ok')))) return;
  await device.tap(id('handover.overlay.ok')).catch(() => {});
  await device.page.waitForSelector(id('handover.overlay'), { hidden: true, timeout: 15000 });
}

// Whether a datagram sent to the beacons' multicast group comes back to this
// host's own socket: a host with no route for multicast (a bare container)
// cannot run the nearby half, which is then skipped with the reason.
function multicastReaches() {
  return new Promise((resolve) => {
    const socket = createSocket({ type: 'udp4', reuseAddr: true });
    let timer;
    const done = (ok) => {
      clearTimeout(timer);
      try { socket.close(); } catch { /* closed already */ }
      resolve(ok);
    };
    timer = setTimeout(() => done(false), 3000);
    socket.on('error', () => done(false));
    socket.on('message', (m) => { if (String(m) === 'corvane-probe') done(true); });
    socket.bind(0, () => {
      try {
        socket.addMembership('239.255.41.27');
        socket.setMulticastLoopback(true);
      } catch { done(false); return; }
      socket.send('corvane-probe', socket.address().port, '239.255.41.27', (e) => { if (e) done(false); });
    });
  });
}
const multicast = await multicastReaches();

// Runs the whole of it over one kind of link.
function overLink(mode, linkArgs, { crash = false, skip = false, defaults = {} } = {}) {
  describe(`over the ${mode}`, { skip: themeIndependent.skip || skip }, () => {
    let a;
    let b;
    before(async () => {
      const args = await linkArgs();
      const managed = { ShowRollbackActivationAction: 'true',
        ...(mode.startsWith('local network') ? { TcpModeEnabled: 'true', MultiPeerModeEnabled: 'false' }
          : { TcpModeEnabled: 'false', MultiPeerModeEnabled: 'true' }) };
      linkArgsOfB = { managed, linkPorts: args[1], defaults };
      [a, b] = await Promise.all([startDevice(`${mode}-A`, { managed, linkPorts: args[0], defaults }),
        startDevice(`${mode}-B`, linkArgsOfB)]);
    });
    after(async () => {
      await Promise.all([a?.app.stop(), b?.app.stop()]);
    });
    // Started again over the same container (after a crash of its app).
    let linkArgsOfB;

    test('A finds B in the connection sheet and connects; B\'s crew accepts', async () => {
      await connect(a, b);
    });

    test('a file of A\'s transfer area goes to B whole', async () => {
      await sendFile(a, b, 'CrewNotes.bin', randomBytes(256 * 1024));
    });

    test('B refuses the hand-over while a briefing of its own is active, and A shows B\'s reason', async () => {
      await synchronise(b);
      await activate(b, nameOf(generated[1]));
      await synchronise(a);
      const name = nameOf(generated[0]);
      await activate(a, name);
      await handOver(a, b, name, () => says(a, 'could not be transferred to other device'));
      await a.waitForText('There is another active briefing on target device');
      assert.equal(await stateOf(a, name), 'active', 'A keeps its briefing active');
      for (const device of [a, b]) await closeOverlay(device);
    });

    test('once B has rolled its own back, A hands the briefing over: B shows it active, A\'s copy its failover state', async () => {
      const own = nameOf(generated[1]);
      await act(b, own, 'Roll back activation');
      await confirm(b);
      await waitForState(b, own, /^(?!active$)/);
      const name = nameOf(generated[0]);
      await handOver(a, b, name, () => says(a, 'was successfully transferred to other device'));
      await b.waitForText('Briefing package has been successfully received');
      await waitForState(b, name, /^active$/);
      // State "4" as the list shows it.
      await waitForState(a, name, /failover/i);
      for (const device of [a, b]) await closeOverlay(device);
    });
    if (crash) test('B ended as by a crash in the middle of a large file: A reports the failure, and B\'s area keeps no part of it', async () => {
      const fileName = 'LargeManual.bin';
      const bytes = randomBytes(200 * 1024 * 1024);
      await openTransfer(a);
      writeFileSync(join(a.documents, fileName), bytes);
      const row = id(`transfer.file.${fileName}`);
      const box = await (await a.page.waitForSelector(row, { timeout: 30000 })).boundingBox();
      await a.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
      await a.tap(byRole('menuitem', 'Transfer to other Device'));
      // Once B has begun to take it in: its link folder holds a part of it.
      const arriving = join(b.container, 'tmp', 'DeviceLink');
      const partial = () => {
        try { return execFileSync('find', [arriving, '-type', 'f', '-size', '+1k'], { encoding: 'utf8' }).trim() !== ''; } catch { return false; }
      };
      for (const until = Date.now() + 60000; !partial() && Date.now() < until;) await new Promise((r) => setTimeout(r, 20));
      assert.ok(!existsSync(join(b.documents, fileName)), 'the file was not whole before B ended');
      b.app.process.kill('SIGKILL');
      await new Promise((resolve) => { if (b.app.process.exitCode !== null || b.app.process.signalCode) resolve(); else b.app.process.once('exit', resolve); });
      await a.page.waitForFunction(() => /Connection lost|Cannot transfer data to other device/.test(document.body.innerText),
        { timeout: 60000 });
      await b.app.stop().catch(() => {});
      b = await startDevice(`${mode}-B`, linkArgsOfB);
      await openTransfer(b);
      await b.page.waitForSelector(id('transfer.files'));
      const names = (dir) => execFileSync('find', [dir, '-name', `*${fileName.replace('.bin', '')}*`], { encoding: 'utf8' }).trim();
      assert.equal(names(b.documents), '', 'no part of the file is in B\'s area');
      assert.equal(await b.page.$(row), null, 'B\'s list shows no part of it');
    });
  });
}

// Local network: the same ports for both, each on its own loopback address,
// each announcing to the other's.
overLink('local network', async () => {
  const [tcp, udp] = (await freeLinkPorts()).split(',');
  const [, , nearbyA] = (await freeLinkPorts()).split(',');
  const [, , nearbyB] = (await freeLinkPorts()).split(',');
  return [`${tcp},${udp},${nearbyA},127.0.0.1,127.0.0.2`, `${tcp},${udp},${nearbyB},127.0.0.2,127.0.0.1`];
}, { crash: true });
// Nearby peers: one beacon port for both, in the beacons' multicast group.
const nearbyPorts = async () => {
  const own = await freeLinkPorts();
  const [tcp, udp] = (await freeLinkPorts()).split(',');
  return [own, `${tcp},${udp},${own.split(',')[2]}`];
};
const noMulticast = !multicast && 'this host sends no multicast to itself (no route for the beacons\' group)';
overLink('nearby-peer session', nearbyPorts, { skip: noMulticast });
// The same with the setting that sends files as protocol messages: the
// package goes with the briefing's catalogue data, and the answer ends the
// hand-over.
overLink('nearby-peer session, files as protocol messages', nearbyPorts,
  { skip: noMulticast, defaults: { transferringDataViaProtocolMessageEnabled: true } });

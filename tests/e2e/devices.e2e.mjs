// The device-link screens in headless Chromium, shown by a small program
// over device links the test scripts (tests/e2e/devices): the connection
// sheet looking for devices, the nearby list of both transports filling in,
// a device chosen whose connection fails and is told, another that
// connects, after which the sheet reports it once and closes itself; the
// sheet closed without a link, letting the device announce itself again; a
// device asking to connect, answered; and a file of the transfer area sent
// to the connected device from its row's menu, a failed send told.
// Usage: node devices.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, byRole, launchBrowser, openPage, startHost, tap as tapIn, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
let host;
let browser;
let page;
let scratch;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-devices-'));
  browser = await launchBrowser(scratch);
  host = await startHost(join(build, 'tests/corvane-devices-gallery'), [join(source, 'resources'), '0'], { stdin: 'pipe' });
  page = await openPage(browser);
  await page.goto(host.url);
  await page.waitForSelector(id('start.connect'), { timeout: 30000 });
});
after(async () => {
  await browser?.close().catch(() => {});
  host?.child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
});

function id(name) { return `[data-identifier="${name}"]`; }
const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
// Tells the scripted links what happens next.
const script = (line) => host.child.stdin.write(`${line}\n`);
const deviceRow = (name) => `::-p-xpath(//*[@data-identifier="devices.row"][.//*[normalize-space(text())="${name}"]])`;
async function waitForText(text, timeout = 15000) {
  await page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
}
// What the screens asked of the links so far, a line each.
const asked = () => host.output().split('\n');
async function waitForAsked(line, timeout = 10000) {
  const until = Date.now() + timeout;
  while (!asked().includes(line) && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  assert.ok(asked().includes(line), `the links were asked "${line}": ${asked().join(' | ')}`);
}
const count = (line) => asked().filter((l) => l === line).length;
async function openSheet() {
  await tap(id('start.connect'));
  await page.waitForSelector(id('connection.sheet'));
}
async function sheetGone(timeout = 5000) {
  await page.waitForSelector(id('connection.sheet'), { hidden: true, timeout });
}

// The steps share one host and run in order.
function inOrder(name, options, fn) {
  if (!fn) { fn = options; options = {}; }
  test(name, options, fn);
}

inOrder('the sheet looks for devices and lists those of both transports by name', async () => {
  await openSheet();
  await waitForText('Connection');
  await waitForText('Select device:');
  await waitForText('No device found yet. Looking for devices...');
  await waitForAsked('startListening');
  await audit(page, 'device connection sheet, looking');
  script('announce 10.0.0.9 Tablet Alpha');
  script('peer 42 Tablet Charlie');
  script('announce 10.0.0.7 bravo');
  await page.waitForFunction((sel) => document.querySelectorAll(sel).length === 3, { timeout: 8000 },
    id('devices.row'));
  const names = await page.$$eval(id('devices.row'), (rows) => rows.map((r) => r.innerText.trim()));
  assert.deepEqual(names, ['bravo', 'Tablet Alpha', 'Tablet Charlie']);
  await audit(page, 'nearby device list');
});

inOrder('a device whose connection fails is told, and another can be chosen', async () => {
  script('announce 10.0.0.9 Tablet Alpha');
  await tap(deviceRow('Tablet Alpha'));
  await waitForAsked('connect udp 10.0.0.9');
  await page.waitForSelector(id('devices.row.connecting'));
  // While one connects, the others cannot be chosen.
  await tap(deviceRow('Tablet Charlie')).catch(() => {});
  assert.equal(count('connect multipeer 42'), 0, 'no second connection while one is made');
  script('fail 10.0.0.9 The device did not answer.');
  await waitForText('Could not connect to Tablet Alpha. The device did not answer.');
  await page.waitForSelector(id('devices.row.connecting'), { hidden: true });
  await audit(page, 'failed connection');
});

inOrder('a device that connects is reported once and the sheet closes by itself', async () => {
  await tap(deviceRow('Tablet Charlie'));
  await waitForAsked('connect multipeer 42');
  script('peerconnected 42 Tablet Charlie');
  script('peerconnected 42 Tablet Charlie');
  await waitForText('Connected');
  await sheetGone();
  assert.equal(count('connectionEstablish 1'), 1, 'the owner heard of the connection once');
});

inOrder('a TCP link names the other device; closing after it does not announce again', themeIndependent, async () => {
  await openSheet();
  script('established 7 Tablet Alpha');
  await waitForText('Connected to Tablet Alpha');
  await sheetGone();
  assert.equal(count('connectionEstablish 1'), 2);
  const announced = count('resumeAnnouncing');
  await openSheet();
  await tap(id('connection.close'));
  await sheetGone();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(count('resumeAnnouncing'), announced, 'with a link this device does not announce itself');
});

inOrder('closing without a link lets this device announce itself again', themeIndependent, async () => {
  script('linked 0');
  await openSheet();
  await tap(id('connection.close'));
  await sheetGone();
  await waitForAsked('resumeAnnouncing');
});

inOrder('"Open Settings" closes the sheet and shows the settings over the home screen', themeIndependent, async () => {
  script('linked 0');
  await openSheet();
  await tap(id('connection.settings'));
  await sheetGone();
  await waitForAsked('openSettings');
  await page.waitForSelector(id('host.settings'));
  await waitForAsked('resumeAnnouncing');
  await tap(id('host.settings.done'));
  await page.waitForSelector(id('host.settings'), { hidden: true });
});


inOrder('a device asking to connect is answered, one question at a time', async () => {
  script('ask Bravo');
  script('ask Delta');
  await page.waitForSelector(byRole('alertdialog', 'Corvane'));
  await waitForText('Bravo wants to establish a connection');
  await audit(page, 'connection question');
  await tap(byRole('button', 'Accept'));
  await waitForAsked('answer Bravo yes');
  await waitForText('Delta wants to establish a connection');
  await tap(byRole('button', 'Refuse'));
  await waitForAsked('answer Delta no');
});

inOrder('a file goes to the connected device from its row\'s menu; a failed send is told', async () => {
  script('linked 1');
  await tap(id('start.files'));
  const row = await page.waitForSelector(id('transfer.file.Manual.pdf'));
  await audit(page, 'transfer list with a connected device');
  const openMenu = async () => {
    const box = await (await page.waitForSelector(id('transfer.file.Manual.pdf'))).boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
    await page.waitForSelector(byRole('menuitem', 'Transfer to other Device'));
  };
  assert.ok(row);
  await openMenu();
  await tap(byRole('menuitem', 'Transfer to other Device'));
  await waitForAsked('sent Manual.pdf transfer 2048');
  script('sendfails 1');
  await openMenu();
  await tap(byRole('menuitem', 'Transfer to other Device'));
  await waitForText('Cannot transfer data to other device.');
  await audit(page, 'failed send');
  await tap(byRole('button', 'OK'));
});

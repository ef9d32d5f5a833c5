// The peer chat through two running apps: two instances of the app, each
// signed in with peer sync and its chat switched on, their stores linked over
// 127.0.0.1 (each names the other's peer-store port), their pages in headless
// Chromium. A message typed on A shows on B, and B's answer on A; messages
// typed one after another in the same second show on the other device in the
// order they were written; signed out, the chat says it is not available.
// Usage: node chat2.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { byRole, launchBrowser, openPage, startApp, tap as tapIn } from './harness.mjs';

const [source, build] = process.argv.slice(2);
let scratch;
let browser;
const devices = {};

// The app's resources with peer sync configured: the global settings name the
// operator's peer-sync application and switch the chat on; everything else is
// the source tree's own, linked.
function peerSyncResources() {
  const folder = join(scratch, 'resources');
  mkdirSync(folder);
  for (const entry of readdirSync(join(source, 'resources'))) {
    if (entry !== 'CorvaneGlobal.plist') symlinkSync(join(source, 'resources', entry), join(folder, entry));
  }
  let global = readFileSync(join(source, 'resources/CorvaneGlobal.plist'), 'utf8');
  // An application id and key of this run's own: the two themes' runs, at
  // the same time on one host, must not link.
  global = global.replace(/(<key>dittoAppID<\/key>\s*)<string>[^<]*<\/string>/, `$1<string>corvane-e2e-chat-${process.pid}</string>`);
  global = global.replace(/(<key>dittoChatEnabled<\/key>\s*)<false\/>/, '$1<true/>');
  assert.ok(global.includes('corvane-e2e-chat') && /<key>dittoChatEnabled<\/key>\s*<true\/>/.test(global),
    'the global settings took the peer-sync switches');
  global = global.replace('<dict>', `<dict>\n\t<key>dittoEnabled</key>\n\t<true/>\n\t<key>dittoSharedKey</key>\n\t<string>e2e-shared-key-of-the-crew-${process.pid}</string>`);
  writeFileSync(join(folder, 'CorvaneGlobal.plist'), global);
  return folder;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
  });
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-chat2-'));
  browser = await launchBrowser(scratch);
  const resources = peerSyncResources();
  const ports = { a: await freePort(), b: await freePort() };
  while (ports.b === ports.a) ports.b = await freePort();
  for (const [name, other] of [['a', 'b'], ['b', 'a']]) {
    const app = await startApp({ source, build, browser, signIn: true, managed: { LogoutButtonAtHomeEnabled: 'YES' },
      appArgs: ['--resources', resources, '--peer-store-port', String(ports[name]),
        '--peer-store-peers', `127.0.0.1:${ports[other]}`] });
    const page = await openPage(app.browser);
    await page.goto(app.url);
    devices[name] = { app, page };
  }
});
after(async () => {
  for (const device of Object.values(devices)) await device.app.stop().catch(() => {});
  await browser?.close().catch(() => {});
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

function id(name) { return `[data-identifier="${name}"]`; }
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Opens the chat from the floating button; while the store is still opening
// (sign-in runs after the start) the chat says it is not available, and is
// closed and opened again.
async function openChat(page) {
  const until = Date.now() + 60000;
  for (;;) {
    await tapIn(page, byRole('button', 'Chat'), { timeout: 30000 });
    await page.waitForSelector(id('chat.screen'), { timeout: 15000 });
    const ready = await page.waitForSelector(`${id('chat.inputBar')}, ${id('chat.unavailable')}`, { timeout: 15000 });
    if (await ready.evaluate((e) => e.getAttribute('data-identifier') === 'chat.inputBar')) return;
    assert.ok(Date.now() < until, 'the chat became available once the app was signed in');
    await tapIn(page, id('chat.close'));
    await page.waitForSelector(id('chat.screen'), { hidden: true, timeout: 15000 });
    await pause(1000);
  }
}

async function send(page, text) {
  const field = await page.waitForSelector(`input${id('chat.input')}, ${id('chat.input')} input`);
  await field.click();
  await field.type(text);
  await tapIn(page, id('chat.send'));
  await page.waitForFunction((sel) => {
    const e = document.querySelector(sel);
    return e && e.value === '';
  }, { timeout: 15000 }, `input${id('chat.input')}, ${id('chat.input')} input`);
}

const shownTexts = (page) => page.$$eval(id('chat.message.text'), (els) => els.map((e) => e.innerText.trim()));

async function waitForText(page, text, timeout) {
  await page.waitForFunction((t, sel) => [...document.querySelectorAll(sel)].some((e) => e.innerText.includes(t)),
    { timeout }, text, id('chat.message.text'));
}

test('a message typed on A shows on B, and B\'s answer on A', async () => {
  await openChat(devices.a.page);
  await openChat(devices.b.page);
  await send(devices.a.page, 'Boarding complete, doors armed');
  // The first one may wait for the two stores to link up.
  await waitForText(devices.b.page, 'Boarding complete, doors armed', 60000);
  // Once linked, the answer comes back; how fast is bench_chat_room's to
  // measure, beside its reference, not a clock's in a loaded test run.
  await send(devices.b.page, 'Cabin ready');
  await waitForText(devices.a.page, 'Cabin ready', 30000);
});

test('messages typed one after another show on the other device in the order they were sent', async () => {
  const burst = ['Fuel 12.4 t', 'Taxi at 14:05', 'Runway 27 left'];
  for (const text of burst) await send(devices.a.page, text);
  await waitForText(devices.b.page, burst.at(-1), 30000);
  const onB = (await shownTexts(devices.b.page)).filter((t) => burst.includes(t));
  assert.deepEqual(onB, burst);
  const onA = (await shownTexts(devices.a.page)).filter((t) => burst.includes(t));
  assert.deepEqual(onA, burst);
});

test('signed out, the chat says it is not available, and nothing of it is left open', async () => {
  const { page } = devices.b;
  await tapIn(page, id('chat.close'));
  await page.waitForSelector(id('chat.screen'), { hidden: true, timeout: 15000 });
  await page.locator(byRole('button', 'Logout')).click();
  await page.waitForSelector(byRole('alertdialog', 'Logout'));
  await page.locator(`::-p-xpath(//*[@role="alertdialog"]//button[normalize-space(text())="Logout"])`).click();
  await page.waitForFunction(() => {
    const field = document.querySelector('[data-identifier="usernameTextField"]');
    return field && (field.value ?? field.querySelector('input')?.value ?? field.textContent) === 'Not signed in';
  }, { timeout: 20000 });
  await tapIn(page, byRole('button', 'Chat'));
  await page.waitForSelector(id('chat.unavailable'), { timeout: 15000 });
  assert.equal(await page.$(id('chat.inputBar')), null, 'no input bar without a store');
  await tapIn(page, id('chat.close'));
  await page.waitForSelector(id('chat.screen'), { hidden: true, timeout: 15000 });
});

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
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { byRole, freeLinkPorts, launchBrowser, openPage, startApp, tap as tapIn, themeIndependent } from './harness.mjs';
import { act, actionSheet, activate, freePort, id, list, makeContent, makeResources, nameOf, openBriefings, rowOf, synchronise,
  waitForState } from './peerdevices.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-peertransfers-'));
let browser;
let generated;
let content;
let resources;

before(() => {
  if (themeIndependent.skip) return;
  ({ content, generated } = makeContent({ source, build, scratch,
    args: ['--briefings', '3', '--briefing-ofp-versions', '1'] }));
  resources = makeResources({ source, scratch });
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

// Answers the alert that says `text` with `button`, once it shows.
async function answer(device, text, button, timeout = 30000) {
  await device.page.waitForSelector(alertWith(text), { timeout });
  await device.tap(`${alertWith(text)} ${byRole('button', button)}`);
  await device.page.waitForSelector(alertWith(text), { hidden: true, timeout: 15000 });
}




const stateOf = (device, name) => device.page.$$eval(`${list} [role=row]`, (rows, n) => rows.map((r) => ({
  name: r.querySelector('[data-identifier="briefing.cell.displayName"]')?.innerText.trim(),
  state: r.querySelector('[data-identifier="briefing.cell.state"]')?.innerText.trim() }))
  .find((r) => r.name === n)?.state, name);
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
    await synchronise(a, generated.slice(0, 2));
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

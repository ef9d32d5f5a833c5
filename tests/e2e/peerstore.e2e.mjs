// Two crew devices in headless Chromium, each a running app with its own
// container, settings, sample server and page, whose peer-sync stores reach
// each other on this host (A dials B's port on the loopback address, as a
// device found by its beacon would be dialled). A's crew activates a
// briefing and hands it over from the briefing sheet: the peer picker lists
// B, the crew picks it, B's crew takes the briefing, and B imports it.
// Usage: node peerstore.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { audit, byRole, launchBrowser, themeIndependent } from './harness.mjs';
import { actionSheet, activate, freePort, id, makeContent, makeResources, nameOf, openBriefings, rowOf, startDevice,
  synchronise } from './peerdevices.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-peerstore-'));
let browser;
let generated;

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
    const made = makeContent({ source, build, scratch, args: ['--briefings', '2', '--briefing-ofp-versions', '1'] });
    generated = made.generated;
    browser = launchBrowser(scratch);
    browser.catch(() => {});
    const world = { source, build, browser, scratch, content: made.content, resources: makeResources({ source, scratch }) };
    const portA = await freePort();
    let portB = await freePort();
    while (portB === portA) portB = await freePort();
    // Only A dials: one link between the two.
    [a, b] = await Promise.all([
      startDevice(world, 'A', { port: portA, peers: [portB] }),
      startDevice(world, 'B', { port: portB })]);
  });
  after(async () => {
    await Promise.all([a?.app.stop(), b?.app.stop()]);
    await browser?.then((x) => x.close(), () => {});
    rmSync(scratch, { recursive: true, force: true });
  });

  test('the picker on A lists B, once', async () => {
    await synchronise(a, generated.slice(0, 1));
    const name = nameOf(generated[0]);
    await activate(a, name);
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

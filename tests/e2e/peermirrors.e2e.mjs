// Two crew devices in headless Chromium whose peer-sync stores reach each
// other on loopback, both holding the same briefing, whose OFP is a form:
// a value the crew types into the flight plan's form on A appears in the
// same form of the section B has open, without B's crew doing anything. The
// value holds quotes and "</script>", and arrives as typed. Then B is killed
// as by kill -9 while a second value is on its way to its file: started
// again, B shows both values, and every OFP file it holds is whole XML.
// Last, A hands its briefing to B and B is killed once its crew has
// accepted: A's hand-over comes to an end (done or failed, said so), and
// started again, B is asked again where it had not taken the offer (A then
// tells how it ended), lists the briefing (active where the hand-over
// completed), and A's next hand-over to it ends within two minutes, saying how.
// Usage: node peermirrors.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { byRole, evaluateWithin, launchBrowser, themeIndependent } from './harness.mjs';
import { act, activate, freePort, id, keepLogs, makeContent, makeResources, nameOf, openBriefings, rowOf, startDevice, synchronise,
  waitForState } from './peerdevices.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-peermirrors-'));
const contents = id('openBriefing.contents');
const field = (name) => id(`ofp.field.${name}`);
let browser;
let world;

before(() => {
  if (themeIndependent.skip) return;
  const { content, generated } = makeContent({ source, build, scratch,
    args: ['--briefings', '1', '--briefing-ofp-form', '1'] });
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  world = { source, build, browser, scratch, content, generated, resources: makeResources({ source, scratch }) };
});
after(async () => {
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// The frame of the device's page that shows the OFP form's `name` field.
async function formFrame(device, name, timeout = 30000) {
  const until = Date.now() + timeout;
  for (;;) {
    for (const frame of device.page.frames()) {
      if (frame === device.page.mainFrame()) continue;
      const has = await evaluateWithin(frame, (s) => !!document.querySelector(s), 3000, field(name)).catch(() => false);
      if (has) return frame;
    }
    assert.ok(Date.now() < until, `${device.name} shows no OFP form field ${name}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}
const valueOf = async (device, name) => {
  const frame = await formFrame(device, name);
  return evaluateWithin(frame, (s) => document.querySelector(s).value, 3000, field(name)).catch(() => null);
};

// Opens the briefing's flight plan, the first section of its first group.
async function openFlightPlan(device, name) {
  await openBriefings(device);
  await device.tap(`::-p-xpath(${rowOf(name)}//*[@data-identifier="briefing.cell.displayName"])`);
  await device.page.waitForSelector(contents, { timeout: 30000 });
  await device.tap(id('openBriefing.group.0.toggle'));
  await device.tap(`${contents} ${id('openBriefing.section.0.0')}`);
  await formFrame(device, 'Remarks');
}

// Types `text` into the form's `name` field on the device; leaving the
// field is what saves it.
async function type(device, name, text) {
  const frame = await formFrame(device, name);
  const input = await frame.$(field(name));
  await input.click({ clickCount: 3 });
  await input.type(text);
  await device.page.keyboard.press('Tab');
}
// Until the device's open form shows `text` in its `name` field.
async function waitForValue(device, name, text, timeout = 60000) {
  const until = Date.now() + timeout;
  let seen = await valueOf(device, name);
  while (seen !== text && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 500));
    seen = await valueOf(device, name);
  }
  assert.equal(seen, text, `${device.name}'s open flight plan shows the ${name} typed on the other device`);
}
// Every OFP file under the device's container.
function ofpFiles(device) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name === 'ofp.xml') found.push(path);
    }
  };
  walk(device.container);
  return found;
}

// The hand-over's overlay on the device stands over its window, where the
// crew sees it: its text and its "OK" inside the screen and not under
// anything, and the page behind it not scrolled to bring it into view. One
// that has closed on its own already (a success closes after seconds) has
// nothing to show.
async function overlayInSight(device) {
  const seen = await device.page.evaluate(() => {
    if (!document.querySelector('[data-identifier="handover.overlay"]')) return null;
    const inSight = (name) => {
      const e = document.querySelector(`[data-identifier="${name}"]`);
      if (!e) return `${name}: none`;
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth)
        return `${name}: at ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`;
      const shown = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return shown && (shown === e || e.contains(shown)) ? 'seen' : `${name}: under ${shown?.outerHTML.slice(0, 80)}`;
    };
    return [inSight('handover.overlay.text'), inSight('handover.overlay.ok'),
      document.scrollingElement.scrollTop === 0 ? 'seen' : `scrolled by ${document.scrollingElement.scrollTop}`];
  });
  if (seen) assert.deepEqual(seen, ['seen', 'seen', 'seen'], `${device.name}'s hand-over overlay is in sight over its window`);
}

describe('the OFP form through the peer store', { skip: themeIndependent.skip }, () => {
  let a;
  let b;
  const ports = {};
  const name = () => nameOf(world.generated[0]);
  const remarks = 'Fuel "checked" by F/O O\'Neil </script><b>';
  before(async () => {
    [ports.A, ports.B] = [await freePort(), await freePort()];
    [a, b] = await Promise.all([
      startDevice(world, 'A', { port: ports.A, peers: [ports.B] }),
      startDevice(world, 'B', { port: ports.B, peers: [ports.A] })]);
  });
  after(async () => {
    await Promise.all([a?.app.stop(), b?.app.stop()]);
  });
  // A failed step leaves both pages' pictures and markup behind, and both
  // apps' logs.
  const step = (title, body) => test(title, async () => {
    try {
      await body();
    } catch (error) {
      for (const device of [a, b]) {
        await device?.page.screenshot({ path: join(build, `e2e-peermirrors-${device.name}-failure.png`) }).catch(() => {});
        const html = await device?.page.evaluate(() => document.body.outerHTML).catch(() => '');
        writeFileSync(join(build, `e2e-peermirrors-${device?.name}-failure.html`), html || '');
        const logs = keepLogs(device, build, 'e2e-peermirrors');
        if (logs) console.log(`# ${device.name}'s log: ${logs}`);
      }
      throw error;
    }
  });

  step('an OFP value typed on A appears in B\'s open section', async () => {
    for (const device of [a, b]) await synchronise(device, world.generated);
    await activate(a, name());
    await Promise.all([openFlightPlan(a, name()), openFlightPlan(b, name())]);
    assert.equal(await valueOf(b, 'Remarks'), '', 'B\'s remarks start empty');
    await type(a, 'Remarks', remarks);
    await waitForValue(b, 'Remarks', remarks);
    // B's other field is as it was.
    assert.equal(await valueOf(b, 'ExtraFuel'), '0');
  });

  step('B killed while a value is on its way comes back with it and whole files', async () => {
    await type(a, 'ExtraFuel', '1250');
    // B's mirror waits a second before it fills its file: the kill falls
    // while the value is arriving or being written.
    await new Promise((r) => setTimeout(r, 300));
    await b.app.crash();
    // Whether the kill fell before B wrote the value (then its next start
    // brings it in) or after: both must end alike.
    const before = ofpFiles(b).some((file) => readFileSync(file, 'utf8').includes('>1250<'));
    console.log(`# B's file held the value when it was killed: ${before}`);
    b = await startDevice(world, 'B', { port: ports.B, peers: [ports.A] });
    await openFlightPlan(b, name());
    await waitForValue(b, 'ExtraFuel', '1250');
    assert.equal(await valueOf(b, 'Remarks'), remarks, 'the earlier value is kept');
    const files = ofpFiles(b);
    assert.ok(files.length > 0, 'B holds the OFP');
    for (const file of files) {
      execFileSync('xmllint', ['--noout', file], { stdio: 'pipe' });
      assert.match(readFileSync(file, 'utf8'), /<\/OFP>\s*$/, `${file} is whole`);
    }
  });

  step('B killed while it takes a hand-over: A ends it saying so, and B started again lists the briefing', async () => {
    const handOver = 'Transfer active briefing to other device';
    const asked = '::-p-xpath(//*[@role="alertdialog"][contains(normalize-space(), "wants to transfer")])';
    const ended = /successfully transferred!|Cannot transfer data to other device|before the briefing arrived|No other device is connected/;
    const endOf = (device) => device.page.waitForFunction((source) => new RegExp(source).test(document.body.innerText),
      { timeout: 120000, polling: 200 }, ended.source);
    const send = async () => {
      await openBriefings(a);
      await a.tap(byRole('button', 'OK')).catch(() => {});
      await act(a, name(), handOver);
      await a.tap(id('peerPicker.row'), 60000);
      await b.page.waitForSelector(asked, { timeout: 60000 });
      await b.tap(`${asked} ${byRole('button', 'Accept')}`);
    };
    await send();
    await b.app.crash();
    await endOf(a);
    await overlayInSight(a);
    const first = await a.page.evaluate((source) => document.body.innerText.match(new RegExp(source))?.[0], ended.source);
    console.log(`# A's first hand-over ended with: ${first}`);
    await a.tap(byRole('button', 'OK')).catch(() => {});
    await a.page.waitForFunction((source) => !new RegExp(source).test(document.body.innerText),
      { timeout: 60000 }, ended.source);
    b = await startDevice(world, 'B', { port: ports.B, peers: [ports.A] });
    // A hand-over ends on A within two minutes, taken or refused with B's
    // reason, and A says which.
    const told = /successfully transferred!|already on target device|another active briefing on target device/;
    const toldOn = async (device) => {
      await device.page.waitForFunction((source) => new RegExp(source).test(document.body.innerText),
        { timeout: 120000, polling: 200 }, told.source);
      const text = await device.page.evaluate((source) => document.body.innerText.match(new RegExp(source))?.[0],
        told.source);
      await device.tap(byRole('button', 'OK')).catch(() => {});
      return text;
    };
    // Where B had not taken it, A's offer still stands: B's crew is asked
    // again, and A tells how it ended.
    const again = await b.page.waitForSelector(asked, { timeout: 20000 }).then(() => true, () => false);
    let last = first;
    if (again) {
      await b.tap(`${asked} ${byRole('button', 'Accept')}`);
      last = await toldOn(a);
      console.log(`# B started again was asked again; A's first hand-over ended with: ${last}`);
      await b.tap(byRole('button', 'OK')).catch(() => {});
    }
    // B started again still lists the briefing it held, active when the
    // hand-over had completed.
    await openBriefings(b);
    await waitForState(b, name(), /successfully/.test(last) ? /^active$/ : /./);

    // A hands over again, to B started again.
    await send();
    console.log(`# A's second hand-over ended with: ${await toldOn(a)}`);
  });
});

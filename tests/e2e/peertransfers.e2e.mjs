// Two crew devices in headless Chromium, each a running app with its own
// container, settings, sample server and page, whose peer-sync stores reach
// each other on loopback (each names the other's port as its static peer):
// A hands its active briefing to B through the peer store from its briefing
// sheet; B's crew is asked, naming A. B refuses first, and A shows B's
// reason; then B accepts, and the transfer goes pending, accepted,
// completed: B names the briefing it imported, A shows the success, and
// B's briefing list shows it active, and each device's peers screen lists
// the other with its TCP links. Then, with a large briefing (a scan of
// 96 MiB), B is killed as by kill -9 while it downloads the package: started
// again, B takes it whole or refuses it, A says how the hand-over ended, and
// B holds no half package and no temporary file; where A gave the hand-over
// up when it lost B, B's crew is not asked about it, only about A's next send.
// Usage: node peertransfers.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { byRole, freeLinkPorts, launchBrowser, openPage, startApp, tap as tapIn, themeIndependent } from './harness.mjs';
import { act, actionSheet, activate, freePort, id, list, makeContent, makeResources, nameOf, openBriefings, rowOf,
  startDevice as startPeerDevice, synchronise, waitForState } from './peerdevices.mjs';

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

  test('the peers screen lists the other device and its connection', async () => {
    for (const device of [a, b]) {
      await device.tap(byRole('button', 'OK')).catch(() => {});
      await openBriefings(device);
      // The briefing list's bar shows the peer-sync button while a peer is
      // linked through the store alone.
      await device.tap('header.navbar [data-item-key="iphone.radiowaves.left.and.right"]', 60000);
      await device.page.waitForSelector(id('peers.list'), { timeout: 15000 });
      await device.page.waitForFunction((sel) => document.querySelectorAll(sel).length === 1, { timeout: 30000 },
        id('peers.row'));
      const rows = await device.page.$$eval(id('peers.row'), (all) => all.map((r) => r.innerText.trim().replace(/\s+/g, ' ')));
      // Each device names the other as its static peer: one TCP link or two.
      assert.match(rows[0], /^\S.* Connected via:( - TCP)+$/, `${device.name} lists the other device with its links`);
      await device.tap(id('peers.close'));
      await device.page.waitForSelector(id('peers.list'), { hidden: true, timeout: 15000 });
    }
  });
});

// Every file below `folder`, with its size.
function filesBelow(folder) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) found.push({ path, size: statSync(path, { throwIfNoEntry: false })?.size ?? 0 });
    }
  };
  if (existsSync(folder)) walk(folder);
  return found;
}
// The peer store keeps a download cut short in its own folder, to go on from.
const inStoresPartials = (path) => /[/]attachments[/]partial[/]/.test(path);
// The names the app gives files on their way into place.
const temporary = (path) => {
  const name = path.split('/').pop();
  return /^\..*\.(partial|part|part\.tmp)$/.test(name) || /\.(tmp|unpack|part|new)-[0-9A-Fa-f-]{36}$/.test(name);
};

describe('a large briefing, B killed while it downloads', { skip: themeIndependent.skip }, () => {
  let a;
  let b;
  let world;
  const ports = {};
  const name = () => nameOf(world.generated[0]);
  before(async () => {
    const folder = join(scratch, 'large');
    mkdirSync(folder);
    const made = makeContent({ source, build, scratch: folder,
      args: ['--briefings', '1', '--briefing-scan-bytes', String(96 << 20)] });
    world = { source, build, browser, scratch: folder, content: made.content, generated: made.generated, resources };
    [ports.A, ports.B] = [await freePort(), await freePort()];
    [a, b] = await Promise.all([
      startPeerDevice(world, 'A', { port: ports.A, peers: [ports.B] }),
      startPeerDevice(world, 'B', { port: ports.B, peers: [ports.A] })]);
  });
  after(async () => {
    await Promise.all([a?.app.stop(), b?.app.stop()]);
  });

  test('started again, B takes it whole or refuses it, A says how it ended, and nothing torn is left', async () => {
    await synchronise(a, world.generated);
    await activate(a, name());
    await openBriefings(b);
    await whenOffered(a, name(), 'Transfer active briefing to other device');
    await act(a, name(), 'Transfer active briefing to other device');
    await pickDevice(a);
    // Watched from before B's crew accepts: B is killed at the first bytes
    // of the package in its store.
    let watching = true;
    const firstBytes = (async () => {
      while (watching) {
        const partial = filesBelow(b.container).find((f) => inStoresPartials(f.path) && f.size > 0);
        if (partial) return partial;
        await new Promise((r) => setTimeout(r, 10));
      }
      return null;
    })();
    await answer(b, 'wants to transfer', 'Accept', 60000);
    const partial = await Promise.race([firstBytes, new Promise((r) => setTimeout(r, 60000, null))]);
    watching = false;
    // What A says of the hand-over's end, watched from the kill on: A may
    // say it as soon as it loses B, and the message shows only so long.
    const textOn = (device, pattern) => device.page.evaluate((src) => document.body.innerText.match(new RegExp(src))?.[0],
      pattern.source);
    const waitForText = (device, pattern, timeout = 90000) => device.page.waitForFunction(
      (src) => new RegExp(src).test(document.body.innerText), { timeout, polling: 200 }, pattern.source);
    const refusal = /refused|already on target device|another active briefing|does not match|stopped arriving/;
    const ended = /Cannot transfer data to other device|before the briefing arrived|did not answer in time|stopped arriving/;
    const endOnA = a.page.waitForFunction((src) => document.body.innerText.match(new RegExp(src))?.[0],
      { timeout: 180000, polling: 200 }, ended.source).then((found) => found.jsonValue(), () => null);
    await b.app.crash();
    assert.ok(partial, 'B was downloading the package');
    const left = filesBelow(b.container).find((f) => f.path === partial.path);
    console.log(`# B killed with ${left?.size ?? 0} bytes of the package in its store`);
    assert.ok(left && left.size < 96 << 20, 'B was killed before the package was whole');

    b = await startPeerDevice(world, 'B', { port: ports.B, peers: [ports.A] });
    // From now on, each time B's crew is shown the question of a hand-over,
    // with the time it showed (one showing when the page came counts too).
    await b.page.evaluate(() => {
      const shown = [];
      let showing = false;
      const look = () => {
        const now = [...document.querySelectorAll('[role=alertdialog]')]
          .some((e) => e.innerText.includes('wants to transfer'));
        if (now && !showing) shown.push(Date.now());
        showing = now;
      };
      window.questionsShown = shown;
      new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
      look();
    });
    // A temporary file that a write in progress holds for a moment is not
    // left over: only one still there two seconds later counts.
    const stray = async () => {
      const seen = filesBelow(b.container).filter((f) => !inStoresPartials(f.path) && temporary(f.path));
      if (!seen.length) return [];
      await new Promise((r) => setTimeout(r, 2000));
      const still = new Set(filesBelow(b.container).map((f) => f.path));
      return seen.filter((f) => still.has(f.path));
    };
    assert.deepEqual(await stray(), [], 'B started again holds no temporary file');

    // B's crew is asked again where A's offer still stands: B takes it whole
    // (both say so) or refuses it (A gives B's reason). Else A has ended the
    // hand-over already, and said so. Whichever the crew sees first; B
    // started again on a loaded machine may take well over 20 s to be asked.
    const again = await Promise.race([
      b.page.waitForSelector(alertWith('wants to transfer'), { timeout: 90000 }).then(() => true, () => null),
      endOnA.then((found) => (found ? false : null))]);
    assert.notEqual(again, null, 'B is asked again, or A says how the hand-over ended');
    let taken = false;
    let told;
    if (again) {
      await b.tap(`${alertWith('wants to transfer')} ${byRole('button', 'Accept')}`);
      await Promise.race([waitForText(b, /was successfully transferred to other device!/), waitForText(a, refusal)]);
      taken = !!(await textOn(b, /was successfully transferred to other device!/));
      if (taken) await waitForText(a, /was successfully transferred!/, 60000);
      told = await textOn(a, taken ? /was successfully transferred!/ : refusal);
    } else {
      told = await endOnA;
      if (/Cannot transfer data to other device/.test(told)) {
        // A gave the hand-over up when it lost B: B's crew is never asked
        // about it. Seen once B is in touch with A again: A's crew sends
        // again, and the one question B's crew is shown is about that send.
        await a.tap(byRole('button', 'OK'), 2000).catch(() => {});
        await whenOffered(a, name(), 'Transfer active briefing to other device');
        const sentAt = Date.now();
        await act(a, name(), 'Transfer active briefing to other device');
        await pickDevice(a);
        await answer(b, 'wants to transfer', 'Refuse', 90000);
        const shown = await b.page.evaluate(() => window.questionsShown);
        assert.equal(shown.filter((at) => at < sentAt).length, 0, 'B is not asked about the hand-over A gave up');
        assert.equal(shown.length, 1, 'B is asked once, about the new send');
        await waitForText(a, /refused on the target device/);
      }
    }
    console.log(`# B ${again ? 'was asked again' : 'was not asked again'}; A's hand-over ended with: ${told}`);
    assert.ok(told, 'A says how the hand-over ended');

    // Nothing torn: a package B holds is whole (named by its MD5), and the
    // briefing is listed only where the hand-over completed, active then.
    await b.tap(byRole('button', 'OK')).catch(() => {});
    await openBriefings(b);
    if (taken) {
      await waitForState(b, name(), /^active$/);
    } else {
      assert.equal(await stateOf(b, name()), undefined, 'B lists no briefing from a hand-over that did not complete');
    }
    for (const file of filesBelow(b.container)) {
      const hashNamed = file.path.split('/').pop().match(/^([0-9a-f]{32})\.zip$/);
      if (!hashNamed || inStoresPartials(file.path)) continue;
      const md5 = createHash('md5').update(readFileSync(file.path)).digest('hex');
      assert.equal(md5, hashNamed[1], `${file.path} is whole`);
    }
    assert.deepEqual(await stray(), [], 'B holds no temporary file');
  });
});

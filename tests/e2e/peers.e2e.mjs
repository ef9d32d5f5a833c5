// The peers screen in headless Chromium, shown by a small program over three
// peer stores on an in-memory network (tests/e2e/peers): this device's two
// peers listed by name with the types of its links to them, a link cut and
// made again followed by the list, the reload asking the mirrors only, and
// the screen as a sheet with its close button.
// Usage: node peers.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, backButton, launchBrowser, openPage, startHost, tap as tapIn, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
let host;
let browser;
let page;
let scratch;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-peers-'));
  browser = await launchBrowser(scratch);
  host = await startHost(join(build, 'tests/corvane-peers-gallery'), [join(source, 'resources'), '0'], { stdin: 'pipe' });
  page = await openPage(browser);
  await page.goto(host.url);
  await page.waitForSelector(id('start.peers'), { timeout: 30000 });
});
after(async () => {
  await browser?.close().catch(() => {});
  host?.child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
});

function id(name) { return `[data-identifier="${name}"]`; }
const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
const script = (line) => host.child.stdin.write(`${line}\n`);
const rows = () => page.$$eval(id('peers.row'), (all) => all.map((r) => r.innerText.trim().replace(/\s+/g, ' ')));
async function rowCount(n, timeout = 10000) {
  await page.waitForFunction((sel, count) => document.querySelectorAll(sel).length === count, { timeout },
    id('peers.row'), n);
}

function inOrder(name, options, fn) {
  if (!fn) { fn = options; options = {}; }
  test(name, options, fn);
}

inOrder('the screen lists the other devices with the links to each', async () => {
  await tap(id('start.peers'));
  await page.waitForSelector(id('peers.list'));
  await page.waitForFunction(() => document.body.innerText.includes('Connected Devices'));
  await rowCount(2);
  const listed = (await rows()).sort();
  assert.equal(listed.length, 2);
  assert.match(listed[0], /^Tablet Bravo Connected via: - MemoryLink$/);
  assert.match(listed[1], /^Tablet Charlie Connected via: - MemoryLink$/);
  assert.ok(!listed.some((r) => r.includes('Alpha')), 'this device is not listed');
  await audit(page, 'peers screen');
});

inOrder('a link cut and made again is followed by the list', async () => {
  script('cut Charlie');
  await rowCount(1);
  assert.deepEqual(await rows(), ['Tablet Bravo Connected via: - MemoryLink']);
  await audit(page, 'peers screen, one device', { otherSize: false });
  script('connect Charlie');
  await rowCount(2);
});

inOrder('the reload asks the mirrors and leaves the list alone', themeIndependent, async () => {
  const before = (await rows()).sort();
  await tap(id('peers.reload'));
  const until = Date.now() + 5000;
  while (!host.output().split('\n').includes('reload') && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  assert.ok(host.output().split('\n').includes('reload'), 'the reload reached the store manager');
  assert.deepEqual((await rows()).sort(), before);
});

inOrder('as a sheet the screen has its close button', async () => {
  await tap(backButton);
  await page.waitForSelector(id('start.sheet'));
  await tap(id('start.sheet'));
  await rowCount(2);
  await page.waitForSelector(id('peers.close'));
  await audit(page, 'peers sheet');
  await tap(id('peers.close'));
  await page.waitForSelector(id('peers.list'), { hidden: true });
});

// The home screen in headless Chromium, used as a person would: the home
// widget tells what is new, the new-content overview lists what the device
// does not hold yet, and a picture of a QR code uploaded to the scanner
// reaches the settings screen as a configuration link.
// Usage: node homescreen.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, after, before, beforeEach } from 'node:test';
import { byRole, launchBrowser, startHost, openPage, theme, audit, sizes, contrastOf, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
let gallery;
let browser;
let page;
let scratch;

function startHomeGallery(mode = theme) {
  return startHost(join(build, 'tests/corvane-homescreen-gallery'), [join(source, 'resources'), mode]);
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-homescreen-'));
  browser = await launchBrowser(scratch);
});
after(async () => {
  await browser?.close().catch(() => {});
  gallery?.child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
});

beforeEach(async () => {
  // The last test's page goes with its gallery: left open, its renderer
  // would live on beside every later test's page.
  await page?.close().catch(() => {});
  gallery?.child.kill('SIGTERM');
  gallery = await startHomeGallery();
  page = await openPage(browser);
  await page.goto(gallery.url);
  await page.waitForSelector('[data-identifier="home"]');
});

const texts = () => page.evaluate(() => document.body.innerText);
const dialogText = (name) => page.$eval(byRole('dialog', name), (d) => d.innerText);
async function waitForText(text, timeout = 10000) {
  await page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
}

test('the home widget announces the new content and the overview lists what is not downloaded', async () => {
  await waitForText('New content available:');
  const home = await texts();
  assert.match(home, /Documentation: 3/);
  assert.match(home, /Briefing: 1/);
  await audit(page, 'the home screen');
  // The widgets' counts read on their ground in either theme (they once came white on white by day).
  const readable = await contrastOf(page, '[data-identifier="widget.number"]');
  assert.ok(readable >= 4.5, `a widget's count has a contrast of ${readable.toFixed(2)}`);
  // The announcement's mark is a picture of the icon set, not a character a
  // browser without a colour-emoji font draws as an empty box.
  const header = await page.$eval('[data-identifier="home.libraryInfo.content"] [data-identifier="widget.number"]',
    (e) => ({ text: e.value ?? e.textContent, mark: Boolean(e.querySelector('.icon.pictograph')) }));
  assert.deepEqual(header, { text: '', mark: true });

  await page.click(byRole('button', 'Show new content'));
  await page.waitForSelector(byRole('dialog', 'Available for download'));
  let overview = await dialogText('Available for download');
  // Three documents whose last version is not downloaded (one has no flag at
  // all), sorted by name; the downloaded one is not listed.
  assert.match(overview, /Documents: 3/);
  const order = ['Cabin Safety Procedures', 'Operations Manual Part A', 'Route Guide Europe']
    .map((name) => overview.indexOf(name));
  assert.ok(order.every((i) => i >= 0), overview);
  assert.deepEqual([...order].sort((a, b) => a - b), order, 'sorted by name');
  assert.ok(!overview.includes('Minimum Equipment List'), 'a downloaded document is not listed');
  await audit(page, 'the new-content overview');

  // The second page: the briefings ready to download, not the active one.
  await page.click(byRole('button', 'Page 2 of 3'));
  await page.waitForFunction(() => document.body.innerText.includes('Briefings: 2'));
  overview = await dialogText('Available for download');
  assert.match(overview, /CVN412/);
  assert.ok(!overview.includes('CVN101'), 'an active briefing is not listed');

  await page.click(byRole('button', 'Page 3 of 3'));
  await page.waitForFunction(() => document.body.innerText.includes('eForms: 2'));

  await page.click('[data-identifier="newContent.close"]');
  await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
});

test('on a phone the settings sheet covers the screen and nothing reaches past its edge', themeIndependent, async () => {
  await page.setViewport(sizes.phone);
  await page.click(byRole('button', 'Settings'));
  const sheet = await page.waitForSelector(byRole('dialog', 'Settings'));
  const box = await sheet.boundingBox();
  assert.deepEqual([Math.round(box.x), Math.round(box.width)], [0, sizes.phone.width]);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the page fits the phone');
});

test('a picture of a QR code uploaded to the scanner reaches the settings screen', async () => {
  await page.click(byRole('button', 'Settings'));
  await page.waitForSelector('[data-identifier="qrCodeButton"]');
  await audit(page, 'the settings screen');
  // A row's disclosure mark, which the audit passes over (screen readers
  // skip it), reads on its row as well as the audit asks of the row's text.
  const mark = await contrastOf(page, '[role="dialog"] .cell > .accessory[aria-hidden="true"]');
  assert.ok(mark >= 4.5, `a settings row's disclosure mark has a contrast of ${mark.toFixed(2)}`);
  await page.click('[data-identifier="qrCodeButton"]');
  await page.waitForSelector(byRole('dialog', 'Scan QR Code'));
  await audit(page, 'the QR-code scanner');
  const input = await page.waitForSelector('input[type="file"]');
  await input.uploadFile(join(source, 'tests/e2e/homescreen/config-qr.png'));
  await waitForText('Configuration was successfully applied');
  assert.match(gallery.output(), /configuration link: corvane:\/\/config\?serverurl=https%3A%2F%2Fcrew\.example\.org/);
  assert.equal(await page.$(byRole('dialog', 'Scan QR Code')), null, 'the scanner closed after reading the code');
});

test('a file without a code keeps the scanner open with a note', themeIndependent, async () => {
  await page.click(byRole('button', 'Settings'));
  await page.waitForSelector('[data-identifier="qrCodeButton"]');
  await page.click('[data-identifier="qrCodeButton"]');
  await page.waitForSelector(byRole('dialog', 'Scan QR Code'));
  const input = await page.waitForSelector('input[type="file"]');
  // A file that is no picture at all.
  await input.uploadFile(join(source, 'resources/frontend/index.html'));
  await waitForText('No QR code could be read from this picture');
  assert.ok(await page.$(byRole('dialog', 'Scan QR Code')), 'the scanner stays open');
});

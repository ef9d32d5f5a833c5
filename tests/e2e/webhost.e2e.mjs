// The web-page host in headless Chromium through the front end, used as a
// crew member would: a long page searched (hits found and stepped through)
// and its text size changed (and kept on the next page), the actions menu
// saving the page as an A4 PDF into the transfer area, two web views whose
// documents cannot reach each other, and the alert, confirm and prompt of
// pages in frames shown as the app's own alerts.
// Usage: node webhost.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, after, before, beforeEach } from 'node:test';
import { backButton, byRole, evaluateWithin, frameText, inFrame, launchBrowser, startHost, stopHost, tap as tapIn, openPage, audit, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const galleryPath = join(build, 'tests/corvane-webhost-gallery');
let gallery;
let browser;
let page;
let scratch;

const row = (text) => `::-p-xpath(//*[@role="row"][.//*[normalize-space(text())="${text}"]])`;
const dialogButton = (text) => `::-p-xpath(//*[@role="alertdialog" or @role="dialog"]//button[normalize-space()="${text}"])`;
const tap = (selector, options) => tapIn(page, selector, options);

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-webhost-'));
  browser = await launchBrowser(scratch);
});
beforeEach(async () => {
  await page?.close().catch(() => {});
  await stopHost(gallery);
  gallery = await startHost(galleryPath, [join(source, 'resources'), join(scratch, `data-${Date.now()}`)],
    { pattern: /front end at (\S+)\ntransfer folder (\S+)/ });
  gallery.transfer = gallery.match[2];
  page = await openPage(browser);
  await page.goto(gallery.url);
  await page.waitForSelector('[data-identifier="pages"]');
});
after(async () => {
  await browser?.close().catch(() => {});
  await stopHost(gallery);
  rmSync(scratch, { recursive: true, force: true });
});

const fontSize = () => inFrame(page, 'Section', () => parseFloat(getComputedStyle(document.documentElement).fontSize));

test('search finds and steps through the hits, and the text size changes and stays on the next page', async () => {
  await tap(row('Operations manual'));
  await frameText(page, 'Section 60');
  await audit(page, 'web page');

  await tap(byRole('button', 'Search'));
  const field = await page.waitForSelector('[data-identifier="webform.searchText"] input');
  await field.type('fuel');
  const marks = async () => inFrame(page, 'Section 60', () => ({
    hits: document.querySelectorAll('.crjs-search-hit').length,
    current: Array.from(document.querySelectorAll('.crjs-search-hit')).findIndex((m) => m.classList.contains('crjs-search-current')),
  }));
  await page.waitForFunction(() => true);
  // The field searches as it is typed: the marks of a shorter prefix ("f",
  // "fu") can stand for a moment before those of the whole word.
  let found;
  for (let i = 0; i < 100 && !(found && found.hits === 120); i += 1) {
    found = await marks();
    if (found.hits !== 120) await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(found.hits, 120, 'two hits in each of the 60 sections');
  assert.equal(found.current, 0);
  await tap('[data-identifier="webform.search.next"]');
  for (let i = 0; i < 50 && (await marks()).current !== 1; i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.equal((await marks()).current, 1);
  await tap('[data-identifier="webform.search.previous"]');
  for (let i = 0; i < 50 && (await marks()).current !== 0; i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.equal((await marks()).current, 0);
  await audit(page, 'web page search');
  await tap('[data-identifier="webform.search.cancel"]');
  for (let i = 0; i < 50 && (await marks()).hits; i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.equal((await marks()).hits, 0, 'the highlights go with the search bar');

  const before = await fontSize();
  await tap(byRole('button', 'Text Size'));
  await tap(row('150 %'));
  let after = before;
  for (let i = 0; i < 50 && after === before; i += 1) {
    await new Promise((r) => setTimeout(r, 100));
    after = await fontSize();
  }
  assert.ok(Math.abs(after / before - 1.5) < 0.01, `${before} px became ${after} px`);
  // The next page in the same host keeps it.
  await inFrame(page, 'Section 60', () => document.querySelector('a').click());
  // The host sets the size once the next page has loaded, which on a busy
  // machine comes a little after its text shows.
  let second;
  for (let i = 0; i < 50; i += 1) {
    second = await inFrame(page, 'The captain signs', () => parseFloat(getComputedStyle(document.documentElement).fontSize));
    if (Math.abs(second - after) < 0.01) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(Math.abs(second - after) < 0.01, `${second} px on the next page`);
});

test('the actions menu saves an A4 PDF with the page text into the transfer area', themeIndependent, async () => {
  await tap(row('Operations manual'));
  await frameText(page, 'Section 60');
  await tap(byRole('button', 'Actions'));
  await tap(row('Save as PDF'));
  await page.waitForSelector(dialogButton('OK'), { timeout: 30000 });
  const message = await page.$eval('[role="alertdialog"], [role="dialog"]', (d) => d.innerText);
  assert.match(message, /Exported PDF to Transfer/);
  await tap(dialogButton('OK'));
  const pdf = join(gallery.transfer, 'Operations manual.pdf');
  assert.ok(existsSync(pdf), pdf);
  assert.match(execFileSync('pdfinfo', [pdf]).toString(), /Page size:\s+595\.\d+ x 841\.\d+ pts \(A4\)/);
  const text = execFileSync('pdftotext', [pdf, '-']).toString();
  assert.match(text, /Operations manual/);
  assert.match(text, /Section 60/);
});

test('two web views side by side: a document in one cannot reach the other', themeIndependent, async () => {
  await tap(row('Side by side'));
  await frameText(page, 'Section 60');
  await frameText(page, 'Fuel order form');
  await audit(page, 'two web views');
  const origins = await page.$$eval('iframe', (frames) => frames.map((f) => new URL(f.src).host));
  assert.equal(new Set(origins).size, origins.length, `one origin per web view: ${origins}`);
  const reach = await inFrame(page, 'Fuel order form', () => {
    const results = [];
    for (let i = 0; i < window.parent.frames.length; i += 1) {
      const other = window.parent.frames[i];
      if (other === window) continue;
      try { results.push(other.document.body.innerText.slice(0, 20)); } catch { results.push('refused'); }
      // A message meant for the other view's agent, as the page would send it.
      other.postMessage({ corvaneApp: JSON.stringify({ kind: 'eval', id: 1, script: 'document.title = "reached"' }) }, '*');
    }
    return results;
  }).catch((error) => [`error ${error.message}`]);
  assert.equal(reach.length, 1, `the other view's frame is there: ${reach}`);
  for (const result of reach) assert.equal(result, 'refused');
  await new Promise((r) => setTimeout(r, 300));
  const titles = await Promise.all(page.frames().map((f) => evaluateWithin(f, () => document.title).catch(() => '')));
  assert.ok(!titles.includes('reached'), 'the other view did not run the script');
});

// Clicks a button of a frame's page on the frame's next turn: a panel holds
// the frame's script until it is answered, so the click must not be awaited.
const clickLater = (text, id) => inFrame(page, text, (button) => {
  setTimeout(() => document.getElementById(button).click(), 0);
}, id);
const dialogText = () => page.$eval('[role="alertdialog"], [role="dialog"]', (d) => d.innerText);
// Answers the panel shown and waits until it has left the page: the next
// panel's buttons are named alike, and a wait for them would otherwise find
// the one still closing.
const answer = async (button) => {
  await tap(dialogButton(button));
  await page.waitForFunction(() => !document.querySelector('[role="alertdialog"], [role="dialog"]'));
};

test('alert, confirm and prompt of a page in a frame are app alerts naming its host, and the answers reach the page', async () => {
  await tap(row('Remote panels'));
  await frameText(page, 'Panels');
  // Before a panel holds the frame's script, which the audit reads too.
  await audit(page, 'page of another site');
  await clickLater('Panels', 'confirm');
  await page.waitForSelector(dialogButton('OK'));
  let text = await dialogText();
  assert.match(text, /127\.0\.0\.1/, 'titled with the host of the frame');
  assert.match(text, /Send the fuel order\?/);
  await answer('OK');
  await frameText(page, 'confirm true');

  await clickLater('Panels', 'prompt');
  const field = await page.waitForSelector('[role="alertdialog"] input, [role="dialog"] input');
  assert.equal(await field.evaluate((i) => i.value), '4200', 'the default text');
  await field.evaluate((i) => { i.select(); });
  await field.type('3900');
  await answer('OK');
  await frameText(page, 'prompt 3900');

  await clickLater('Panels', 'prompt');
  await page.waitForSelector(dialogButton('Cancel'));
  await answer('Cancel');
  await frameText(page, 'prompt null');

  await clickLater('Panels', 'alert');
  await page.waitForSelector(dialogButton('OK'));
  text = await dialogText();
  assert.match(text, /Fuel order sent/);
  await answer('OK');
  await frameText(page, 'alert done');
});

// However long each alert takes to come and to be answered (a loaded
// machine, a crew member reading it), the loop's third alert offers to show
// no more: the crew tap OK twice, then the offer, and the page's bar is
// theirs again.
test('a page that alerts in a loop offers at its third alert to show no more, and the back button is then in reach', themeIndependent, async () => {
  await tap(row('Alert loop'));
  await frameText(page, 'Asks without end');
  await clickLater('Asks without end', 'loop');
  const stopText = "Don't show more dialogs from this page";
  const inAlert = (vid, text) => `::-p-xpath(//*[@role="alertdialog"][@data-vid="${vid}"]//button[normalize-space()="${text}"])`;
  // Each alert is a view of its own: the one after an answer is told from
  // the one still closing by its id.
  const answered = [];
  for (;;) {
    const next = await page.waitForFunction((seen) => {
      const alert = document.querySelector('[role="alertdialog"][data-vid]');
      return alert && !seen.includes(alert.dataset.vid) ? alert.dataset.vid : false;
    }, {}, answered);
    const vid = await next.jsonValue();
    if (await page.$(inAlert(vid, stopText))) {
      await tap(inAlert(vid, stopText));
      break;
    }
    answered.push(vid);
    assert.ok(answered.length < 3, `alert ${answered.length} of the loop offers no way to show no more`);
    await tap(inAlert(vid, 'OK'));
  }
  assert.equal(answered.length, 2, 'the two alerts before the offer are answered with OK');
  await page.waitForFunction(() => !document.querySelector('[role="alertdialog"], [role="dialog"]'));
  await tap(backButton);
  // Back at the list, with no alert of the page come back on the way.
  const reached = await page.waitForFunction((listRow) => {
    if (document.querySelector('[role="alertdialog"], [role="dialog"]')) return 'an alert';
    return document.evaluate(listRow, document, null, XPathResult.BOOLEAN_TYPE, null).booleanValue ? 'the list' : false;
  }, {}, '//*[@role="row"][.//*[normalize-space(text())="Alert loop"]]');
  assert.equal(await reached.jsonValue(), 'the list');
});

test('a confirm of the app\'s own page in a frame is an app alert too', themeIndependent, async () => {
  await tap(row('Panels'));
  await frameText(page, 'Fuel order form');
  await clickLater('Fuel order form', 'confirm');
  await page.waitForSelector(dialogButton('Cancel'));
  assert.match(await dialogText(), /Send the fuel order\?/);
  await tap(dialogButton('Cancel'));
  await frameText(page, 'confirm false');
});

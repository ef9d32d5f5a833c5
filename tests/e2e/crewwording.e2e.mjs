// The words and the layout of the briefing screens, the apps tab and the
// signed-out home screen as a crew member reads them, on a tablet and on a
// phone in the suite's theme: no server keys (section numbers, GUIDs, paths,
// hashes, package types), no raw briefing names, no cut text, no empty
// screen without a word, rows that fit a tablet, an action sheet inside the
// screen with Cancel last.
// Usage: node crewwording.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { backButton, launchBrowser, openPage, openTab, sizes, startApp, tap as tapIn, theme } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-crewwording-'));
const content = join(scratch, 'content');
let browser;
let app;
let page;

before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '1', '--documents', '2', '--pages', '1', '--briefings', '3',
      '--briefing-states', '1']);
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content,
    container: join(scratch, 'container') });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('[role="tab"]', { timeout: 20000 });
  await tap('[data-identifier="synchronize.button"]:not([disabled])', 30000);
  await page.waitForFunction(() => /synchronization (successfully finished|Error|canceled)/
    .test(document.querySelector('[data-identifier="synchronize.status"]')?.textContent || ''), { timeout: 180000 });
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

const id = (name) => `[data-identifier="${name}"]`;
const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
const shownText = (selector) => page.$eval(selector, (e) => e.innerText);
// Texts a crew member must not meet, each with what it is.
const developerWording = [
  [/\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/i, 'a GUID'],
  [/\b[0-9a-f]{32,64}\b/i, 'a package hash'],
  [/type: [FU]\b/, 'a package type'],
  [/\.eff\b/, 'a server path'],
  [/\/[A-Z0-9]+\/\d{6} \d{4}/, 'a raw briefing name'],
  [/^\d+( \d+)* (Web|Native|pdf)$/im, 'a section number and viewer code'],
  [/UduDudaz/, 'a placeholder'],
];
function assertCrewWording(text, where) {
  for (const [pattern, what] of developerWording)
    assert.doesNotMatch(text, pattern, `${where} shows ${what}: ${text.match(pattern)?.[0]}`);
}

async function atEachSize(body) {
  for (const shape of ['tablet', 'phone']) {
    await page.setViewport(sizes[shape]);
    await new Promise((r) => setTimeout(r, 300));
    await body(shape);
  }
  await page.setViewport(sizes.tablet);
}

test('the briefing list: rows fit a tablet, the action sheet stays inside a phone with Cancel last', async () => {
  await openTab(page, 'briefing', 'Briefings');
  const rows = `${id('briefings.table')} [role="row"].cell`;
  await page.waitForSelector(`${id('briefings.table')} ${id('briefing.cell.displayName')}`, { timeout: 30000 });
  await atEachSize(async (shape) => {
    assertCrewWording(await shownText(id('briefings.table')), `the briefing list (${shape})`);
    if (shape === 'tablet') {
      const heights = await page.$$eval(rows, (all) => all.map((r) => r.getBoundingClientRect().height));
      assert.ok(heights.length > 0 && heights.every((h) => h <= 155), `rows of at most 155 px: ${heights}`);
    }
    await tap(`${id('briefings.table')} ${id('briefing.cell.more')}`);
    const sheet = await page.waitForSelector('[role="alertdialog"]', { timeout: 15000 });
    const box = await sheet.evaluate((e) => e.getBoundingClientRect().toJSON());
    assert.ok(box.left >= 0 && box.right <= sizes[shape].width, `the sheet inside the screen: ${JSON.stringify(box)}`);
    const actions = await sheet.$$eval('.alert-actions .action', (all) => all
      .map((a) => ({ title: a.innerText.trim(), y: a.getBoundingClientRect().top })).sort((a, b) => a.y - b.y)
      .map((a) => a.title));
    assert.equal(actions.at(-1), 'Cancel', `Cancel below the actions: ${actions}`);
    await page.locator('::-p-xpath(//*[@role="alertdialog"]//button[normalize-space()="Cancel"])').click();
    await page.waitForSelector('[role="alertdialog"]', { hidden: true });
  });
});

test('the update history shows no server keys, no empty comment and no stray square', async () => {
  await tap(`${id('briefings.table')} ${id('briefing.cell.versionsButton')}`);
  const history = id('briefingUpdates.table');
  await page.waitForSelector(`${history} [role="row"]`, { timeout: 20000 });
  await atEachSize(async (shape) => {
    const text = await shownText(history);
    assertCrewWording(text, `the update history (${shape})`);
    assert.doesNotMatch(text, /Comment\s*\n?\s*OFP Version/, 'no "Comment" prompt without a comment');
    assert.match(text, /OFP Version/);
    // Every button carries its icon, none a placeholder square.
    const bare = await page.$$eval(`${history} button`, (all) => all
      .filter((b) => b.getClientRects().length && !b.innerText.trim() && !b.querySelector('svg, img'))
      .map((b) => b.getAttribute('aria-label') || b.outerHTML.slice(0, 80)));
    assert.deepEqual(bare, [], 'every icon button shows its icon');
    // Lines wrap on a phone rather than run over each other.
    const overlaps = await page.$$eval(`${history} .label`, (labels) => {
      const boxes = labels.filter((l) => l.getClientRects().length && l.innerText.trim())
        .map((l) => ({ t: l.innerText.trim(), r: l.getBoundingClientRect() }));
      const found = [];
      for (let i = 0; i < boxes.length; i += 1)
        for (let j = i + 1; j < boxes.length; j += 1) {
          const a = boxes[i].r, b = boxes[j].r;
          if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1)
            found.push(`${boxes[i].t} / ${boxes[j].t}`);
        }
      return found;
    });
    assert.deepEqual(overlaps, [], `no text over another (${shape})`);
  });
  await tap(backButton);
});

test('an open briefing is titled as the crew reads it and its sections say what they hold in words', async () => {
  await tap(`${id('briefings.table')} ${id('briefing.cell.displayName')}`);
  await page.waitForSelector(id('openBriefing.contents'), { timeout: 30000 });
  await tap(id('openBriefing.group.0.toggle'));
  await page.waitForSelector(`${id('openBriefing.contents')} ${id('openBriefing.sectionCell.info')}`, { timeout: 15000 });
  await atEachSize(async (shape) => {
    const title = await page.$eval('header.navbar', (e) => e.innerText);
    assertCrewWording(title, `the open briefing's title (${shape})`);
    const info = await page.$$eval(id('openBriefing.sectionCell.info'), (all) => all
      .filter((e) => e.getClientRects().length).map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
    assert.ok(info.length > 0, `section rows on the ${shape}`);
    for (const line of info)
      assert.match(line, /^(No documents|\d+ [a-z ]*(documents?|pictures?)(, .*)?)( · (Web page|PDF|Document))?$/,
        `a section row in words: "${line}"`);
  });
  await tap(backButton);
});

test('an empty apps tab says so', async () => {
  await openTab(page, 'applications', 'Apps');
  await page.waitForSelector(id('apps.table'), { timeout: 20000 });
  await atEachSize(async (shape) => {
    const note = await page.waitForSelector(id('apps.empty'), { visible: true, timeout: 10000 });
    assert.match(await note.evaluate((e) => e.innerText), /No apps/, `the empty apps tab (${shape})`);
  });
});

test('the settings sheet on a phone has one scroll bar: the page behind it stays put', async () => {
  await page.setViewport(sizes.phone);
  await new Promise((r) => setTimeout(r, 300));
  // Over the home screen, taller than a phone's screen (it scrolls above the tab bar).
  await openTab(page, 'home', 'Home');
  await page.waitForFunction(() => {
    const screen = document.querySelector('.view.holds-sidebar > :not(.sidebar-host)');
    return screen && screen.scrollHeight > window.innerHeight;
  }, { timeout: 10000 });
  await tap('nav.sidebar-tabbar [role="tab"]:last-child');
  await page.waitForFunction(() => [...document.querySelectorAll('[role="group"] .more-row, .sidebar-action')]
    .some((b) => b.getClientRects().length && b.textContent.trim() === 'Settings' && (b.click(), true)), { timeout: 15000 });
  await page.waitForSelector('[role="dialog"] .sheet, .sheet[role="dialog"]', { timeout: 15000 });
  const scrolling = await page.evaluate(() => [document.scrollingElement, ...document.querySelectorAll('*')]
    .filter((e, i, all) => all.indexOf(e) === i).filter((e) => {
      const overflow = getComputedStyle(e).overflowY;
      const scrolls = e === document.scrollingElement ? overflow !== 'hidden' : /(auto|scroll)/.test(overflow);
      return scrolls && e.scrollHeight > e.clientHeight + 1;
    }).map((e) => `${e.tagName.toLowerCase()}.${e.className}`));
  assert.ok(scrolling.length <= 1, `one scrolling area, not ${scrolling.join(', ')}`);
  await page.keyboard.press('Escape');
  const close = '[role="dialog"] button[aria-label="Close"], [role="dialog"] [data-identifier="closeButton"]';
  if (await page.$('.sheet')) await tap(close).catch(() => {});
  await page.setViewport(sizes.tablet);
  await page.waitForSelector('.sheet', { hidden: true, timeout: 10000 }).catch(() => {});
});

test('the page\'s own ground, where a screen scrolls past the window, is of the theme', async () => {
  await openTab(page, 'home', 'Home');
  // The home screen scrolled to its end shows the ground below its last card.
  const ground = await page.evaluate(() => {
    window.scrollTo(0, document.documentElement.scrollHeight);
    const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
    return { r, g, b, luminance: (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 };
  });
  if (theme === 'night') assert.ok(ground.luminance < 0.2, `a dark ground at night: ${JSON.stringify(ground)}`);
  else assert.ok(ground.luminance > 0.8, `a light ground by day: ${JSON.stringify(ground)}`);
  await page.evaluate(() => window.scrollTo(0, 0));
});

test('signed out, the user field shows "Not signed in" whole', async () => {
  await openTab(page, 'home', 'Home');
  await tap(id('logoutButton'));
  await page.locator('::-p-xpath(//*[@role="alertdialog"]//button[normalize-space(text())="Logout"])').click();
  await page.waitForFunction((sel) => document.querySelector(sel)?.value === 'Not signed in', { timeout: 15000 },
    id('usernameTextField'));
  // The sign-in that opens is closed; the home screen stays.
  const cancel = `[role="dialog"] ${id('cancelButton')}`;
  if (await page.waitForSelector(cancel, { timeout: 5000 }).catch(() => null)) await tap(cancel);
  await atEachSize(async (shape) => {
    const field = await page.$eval(id('usernameTextField'), (e) => ({ scroll: e.scrollWidth, client: e.clientWidth }));
    assert.ok(field.scroll <= field.client + 1, `"Not signed in" not cut off (${shape}): ${JSON.stringify(field)}`);
    // The library widget's tip wraps inside the screen: every line of it,
    // and every box of its row, lies within the viewport and its card.
    const tip = await page.evaluate(() => {
      const row = [...document.querySelectorAll(
        '[data-identifier="home.libraryInfo.content"] [data-identifier="widget.table"] [role="row"]')]
        .find((r) => r.innerText.includes('Tip:'));
      if (!row) return null;
      row.scrollIntoView({ block: 'center' });
      const card = row.closest('[data-identifier="widget.table"]').getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(row);
      const boxes = [...range.getClientRects(), ...[row, ...row.querySelectorAll('*')].map((e) => e.getBoundingClientRect())]
        .filter((b) => b.width > 0);
      const outside = boxes.filter((b) => b.left < -0.5 || b.right > window.innerWidth + 0.5
        || b.left < card.left - 1 || b.right > card.right + 1).map((b) => `${b.left.toFixed(0)}..${b.right.toFixed(0)}`);
      const cut = [row, ...row.querySelectorAll('*')].filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.className);
      return { text: row.innerText.replace(/\s+/g, ' ').trim(), outside, cut, width: window.innerWidth };
    });
    assert.ok(tip, `the signed-out home shows its tip (${shape})`);
    assert.equal(tip.text, 'Tip: Tap Login-button: to sign in');
    assert.deepEqual(tip.outside, [], `no part of the tip past the screen or its card (${shape}): ${JSON.stringify(tip)}`);
    assert.deepEqual(tip.cut, [], `nothing of the tip cut off (${shape}): ${JSON.stringify(tip)}`);
  });
});

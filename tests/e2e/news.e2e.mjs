// The news in headless Chromium, in the running app against the sample
// server: after a synchronisation with a classic back end that still
// answers GetNews (3.4), the home screen's ticker shows the valid news, the
// fixed ones first and then the newest first, and a tap opens an item; the
// status messages of the server's status checks reach the message center,
// where they are opened, read and deleted.
// Usage: node news.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { audit, backButton, byRole, controlRequest, launchBrowser, openPage, password, size, sizes, startApp, tap,
  themeIndependent, user, viewport } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-news-'));
const browser = launchBrowser(scratch);
browser.catch(() => {});
after(async () => {
  await browser.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// The sample content with 12 generated news items (HTML, PDF and PNG files;
// every tenth fixed, every seventh expired).
const content = join(scratch, 'content');
cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
  ['--out', content, '--folders', '1', '--documents', '2', '--pages', '1', '--news', '12'], { stdio: 'ignore' });
const list = JSON.parse(readFileSync(join(content, 'news/news.json'), 'utf8')).news;
// A copy of the content for each test that asks the server's status: the
// server counts as new what it has not handed out yet, and a test before it
// fetched the catalogue and the news from its own folder.
const settleContent = join(scratch, 'content-settle');
const messagesContent = join(scratch, 'content-messages');
for (const copy of [settleContent, messagesContent]) cpSync(content, copy, { recursive: true });

// What the ticker should show: valid now, fixed first, then the newest first.
const now = Date.now();
const utc = (text) => (text ? Date.parse(text) : NaN);
const expected = list
  .filter((n) => !(utc(n.valid_to) < now) && !(utc(n.valid_from) > now))
  .map((n) => ({ title: n.title, fixed: n.is_fixed === true, date: utc(n.versions.find((v) => v.state === 'prod').created_at) }))
  .sort((a, b) => (a.fixed !== b.fixed ? (a.fixed ? -1 : 1) : b.date - a.date))
  .map((n) => n.title);
const expired = list.filter((n) => utc(n.valid_to) < now).map((n) => n.title);
assert.ok(expired.length > 0 && expected.length > 0, 'the fixtures have valid and expired news');

// A device whose home module has the news synchroniser on.
const container = join(scratch, 'container');
mkdirSync(join(container, 'Library/Preferences'), { recursive: true });
writeFileSync(join(container, 'Library/Preferences/standard.plist'),
  '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>newsticker20Enabled</key><true/></dict></plist>\n');

const tickerFrame = (page) => page.frames().find((f) => f.url().includes('newsticker.html'));
async function tickerTitles(page, wanted, tries = 600) {
  for (let i = 0; i < tries; i += 1) {
    const frame = tickerFrame(page);
    const titles = frame
      ? await frame.$$eval('#news-list .news-title', (els) => els.map((e) => e.firstChild?.textContent ?? '')).catch(() => [])
      : [];
    if (wanted(titles)) return titles;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the ticker did not show the synchronised news');
}

// A tab or a sidebar action as the crew reach it at the page's size: in the
// sidebar on a tablet; on a phone in the tab bar, or in its More list.
const sidebarShown = (page) => page.evaluate(() => {
  const bar = document.querySelector('nav.sidebar');
  return !!bar && getComputedStyle(bar).display !== 'none';
});
async function openTab(page, tabId, title) {
  if (await sidebarShown(page)) {
    await tap(page, `nav.sidebar li[data-tab-id="${tabId}"] [role="tab"]`);
    return;
  }
  const barTab = `::-p-xpath(//nav[contains(@class, "sidebar-tabbar")]//*[@role="tab"][.//*[normalize-space(text())="${title}"]])`;
  if (await page.$(barTab)) { await tap(page, barTab); return; }
  await tap(page, 'nav.sidebar-tabbar [role="tab"]:last-child');
  await page.locator(`::-p-xpath(//*[@role="dialog"][@aria-label="More"]//button[.//*[normalize-space(text())="${title}"]])`).click();
}
async function sidebarAction(page, title) {
  if (await sidebarShown(page)) {
    await page.waitForSelector('.sidebar-action');
    for (const button of await page.$$('.sidebar-action'))
      if ((await button.evaluate((e) => e.textContent.trim())) === title) { await button.click(); return; }
    throw new Error(`no sidebar action ${title}`);
  }
  await tap(page, 'nav.sidebar-tabbar [role="tab"]:last-child');
  await page.locator(`::-p-xpath(//*[@role="dialog"][@aria-label="More"]//button[.//*[normalize-space(text())="${title}"]])`).click();
}

const tickerTest = () => test('after a synchronisation the ticker shows the valid news, fixed first, then by date, and a tap opens one', async () => {
  const app = await startApp({ source, build, signIn: true, contentRoot: content, container,
    serverArgs: ['--service-version', '3.4'], browser: await browser });
  try {
    const page = await openPage(app.browser);
    await page.goto(app.url);
    await page.waitForSelector('[data-identifier="newsTicker"]', { timeout: 30000 });
    const shown = await page.$eval('[data-identifier="home.newsTicker.content"]', (e) => e.getBoundingClientRect().height > 0);
    if (!shown) await tap(page, '[data-identifier="home.newsTicker.collapse"]');
    // Before the first synchronisation the ticker shows the first start's welcome news.
    await tickerTitles(page, (t) => t.includes('Welcome to Corvane'));
    await tap(page, '[data-identifier="synchronize.button"]:not([disabled])');
    const titles = await tickerTitles(page, (t) => t.some((x) => x.startsWith('Crew news')));
    assert.deepEqual(titles, expected);
    // The section says "News" above the page; the page does not say it again.
    assert.ok(!(await tickerFrame(page).$eval('#ticker-title', (h) => h.getBoundingClientRect().height > 1)),
      'the ticker repeats the section\'s title');
    for (const gone of expired) assert.ok(!titles.includes(gone), `${gone} has expired`);
    await audit(page, 'the news ticker');

    // An item whose file is an HTML page: a tap shows its text, Close goes back.
    const html = expected.findIndex((title) => list.find((n) => n.title === title)
      .versions.find((v) => v.state === 'prod').file_mimeType === 'text/html');
    assert.ok(html >= 0, 'an HTML item is shown');
    const frame = tickerFrame(page);
    await frame.click(`#news-list li:nth-child(${html + 1}) button`);
    await frame.waitForSelector('#news-item:not([hidden])');
    assert.equal(await frame.$eval('#news-item-title', (e) => e.textContent), expected[html]);
    assert.match(await frame.$eval('#news-item-body', (e) => e.innerText), /Operations notice/);
    await frame.click('#news-item-close');
    await frame.waitForSelector('#news-list', { visible: true });
    await frame.click(`#news-list li:nth-child(${html + 1}) button`);
    await frame.waitForSelector('#news-item:not([hidden])');
    // Turning the device (here: the other size and back) lays the home
    // screen out anew, and a synchronisation that brings nothing new ends:
    // the page and the item open in it stay.
    await frame.evaluate(() => { window.keptAcrossLayouts = true; });
    const stillOpen = async (when) => {
      await new Promise((r) => setTimeout(r, 1500));
      const kept = tickerFrame(page);
      assert.ok(kept && await kept.evaluate(() => window.keptAcrossLayouts === true).catch(() => false),
        `the ticker's page loaded again ${when}`);
      assert.equal(await kept.$eval('#news-item:not([hidden]) #news-item-title', (e) => e.textContent), expected[html]);
    };
    for (const shape of [sizes[size === 'tablet' ? 'phone' : 'tablet'], viewport]) {
      await page.setViewport(shape);
      await stillOpen(`at ${shape.width}x${shape.height}`);
    }
    await tap(page, '[data-identifier="synchronize.button"]:not([disabled])');
    await page.waitForSelector('[data-identifier="synchronize.button"][disabled]', { timeout: 5000 }).catch(() => {});
    await page.waitForSelector('[data-identifier="synchronize.button"]:not([disabled])', { timeout: 60000 });
    await stillOpen('after a synchronisation without new news');
    // When the page does load again (other news), the item opens again.
    await tickerFrame(page).evaluate(() => location.reload());
    await new Promise((r) => setTimeout(r, 500));
    await tickerFrame(page).waitForFunction((title) => !document.getElementById('news-item').hidden
      && document.getElementById('news-item-title').textContent === title, { timeout: 10000 }, expected[html]);
    await audit(page, 'a news item');
  } finally {
    await app.stop();
  }
});

// New content announced by the server's status checks settles once the
// device has it: the periodic check a status interval after the
// synchronisation finds nothing new, the badge leaves the page's title and
// the library's tab, and no banner or notice comes.
// The app checks every `settleInterval` seconds (its test-only
// --status-check-seconds) rather than every minute the settings allow at the
// least: long enough that the start's own check stays the only one until the
// first look below, short enough that the suite does not wait a minute.
const settleContainer = join(scratch, 'container-settle');
mkdirSync(join(settleContainer, 'Library/Preferences'), { recursive: true });
writeFileSync(join(settleContainer, 'Library/Preferences/standard.plist'),
  '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>newsticker20Enabled</key><true/>'
  + '<key>checkServerStatusEnabled</key><true/><key>checkStatusIntervalMinutes</key><integer>1</integer></dict></plist>\n');
const settleInterval = 20;

const settleTest = () => test('the announced news and documents settle once a synchronisation brought them', themeIndependent, async () => {
  const app = await startApp({ source, build, signIn: true, contentRoot: settleContent, container: settleContainer,
    serverArgs: ['--service-version', '3.4', '--test-hooks', '--status-interval', '1'], browser: await browser,
    appArgs: ['--status-check-seconds', String(settleInterval)] });
  try {
    const checks = async () => Number((await controlRequest(app.serverURL, '/test/status-checks')).text);
    const page = await openPage(app.browser);
    await page.goto(app.url);
    await page.waitForSelector('[data-identifier="newsTicker"]', { timeout: 30000 });
    // The start with a user asks the status once: its own check and the
    // periodic one that the sign-in starts are the same question.
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(await checks(), 1, 'the start asked the status once');
    await tap(page, '[data-identifier="synchronize.button"]:not([disabled])');
    await tickerTitles(page, (t) => t.some((x) => x.startsWith('Crew news')));
    await page.waitForSelector('[data-identifier="synchronize.button"]:not([disabled])', { timeout: 60000 });
    // From the run's end the banner, the library's way into the overview and
    // the home widget tell the same: once the widget says nothing is new,
    // no banner still says "New content available" and the way in does not
    // read "New content".
    for (let i = 0; i < 12; i += 1) {
      const told = await page.evaluate(() => ({
        widget: [...document.querySelectorAll('[data-identifier="home.libraryInfo.content"] [data-identifier="widget.table"]')]
          .map((t) => t.innerText.replace(/\s+/g, ' ').trim()).join(' | '),
        banner: document.querySelector('[data-identifier="messageAlert.content"]')?.innerText.trim() || '',
        link: document.querySelector('[data-identifier="home.newContent"]')?.innerText.trim() || '',
      }));
      if (/No new content available/.test(told.widget)) {
        assert.doesNotMatch(told.banner, /New content available/, `the banner against the widget: ${JSON.stringify(told)}`);
        assert.notEqual(told.link, 'New content', `the way in against the widget: ${JSON.stringify(told)}`);
      }
      await new Promise((r) => setTimeout(r, 500));
    }
    // The next periodic check, an interval after the run, finds nothing new.
    const after = await checks();
    for (let i = 0; i < settleInterval + 30 && (await checks()) <= after; i += 1) await new Promise((r) => setTimeout(r, 1000));
    assert.ok((await checks()) > after, 'the app checked the status after the run');
    await page.waitForFunction(() => !/^\(\d+\) /.test(document.title), { timeout: 10000 })
      .catch(async () => assert.fail(`the badge stays in the title: ${await page.title()}`));
    const badge = await page.evaluate(() => document.querySelector('nav.sidebar li[data-tab-id="documentation"] .badge')
      ?.textContent.trim() || '');
    assert.equal(badge, '', 'the library tab has no badge');
    // The status that settled it brings no banner and no notice.
    await new Promise((r) => setTimeout(r, 1500));
    const body = await page.evaluate(() => document.body.innerText);
    assert.doesNotMatch(body, /New content available/);
    assert.doesNotMatch(await page.title(), /^\(\d+\) /);
  } finally {
    await app.stop();
  }
});

// The status messages of a classic back end: each status check's document
// lists the server's messages, which the app stores once per id. The sample
// server's test hook queues a message for its next status check only: the
// check at the crew member's sign-in brings them.
const messagesContainer = join(scratch, 'container-messages');
mkdirSync(join(messagesContainer, 'Library/Preferences'), { recursive: true });
writeFileSync(join(messagesContainer, 'Library/Preferences/standard.plist'),
  '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>checkServerStatusEnabled</key><true/>'
  + '<key>checkStatusIntervalMinutes</key><integer>1</integer></dict></plist>\n');
// The fixtures' messages point at their items through attachments, which a
// classic status document does not carry; one more message links into the
// app in its own text.
const linkMessage = {
  id: 'status-message-link', createdAt: '2026-03-09T08:00:00Z', title: 'Operations message: link',
  message: Buffer.from('<p>Please read the linked news: <a href="corvane://news">the news</a></p>').toString('base64'),
};
const statusMessages = [
  ...JSON.parse(readFileSync(join(content, 'news/notifications.json'), 'utf8')).notifications,
  linkMessage,
];
const messageTitles = statusMessages.map((m) => m.title);

const messageCenterTest = () => test('the message center lists the status messages by type, opens one and its link, marks it read, and deletes by swipe and by selection', async () => {
  const app = await startApp({ source, build, contentRoot: messagesContent, container: messagesContainer,
    serverArgs: ['--test-hooks', '--status-interval', '1'], browser: await browser });
  try {
    const page = await openPage(app.browser);
    await page.goto(app.url);
    for (const entry of statusMessages) {
      const sent = await controlRequest(app.serverURL, '/test/status-message', { method: 'POST', body: JSON.stringify(entry) });
      assert.equal(sent.status, 200, `the server queued ${entry.title}`);
    }
    // The crew member signs in; the status check that follows brings the messages.
    const field = (label) => `[role="dialog"] input[aria-label="${label}"]`;
    await page.waitForSelector(field('User'), { timeout: 30000 });
    for (const [label, text] of [['User', user], ['Password', password]]) {
      await page.click(field(label), { clickCount: 3 });
      await page.type(field(label), text);
    }
    await tap(page, '::-p-xpath(//*[@role="dialog"]//button[normalize-space()="Login"])');
    await page.waitForSelector('[data-identifier="home.messages"]', { timeout: 30000 });
    // The status that brings them brings the banner over the home screen,
    // with the number of new messages, and the page's title carries the badge.
    const banner = await page.waitForFunction((n) => {
      const shown = document.querySelector('[data-identifier="messageAlert"]');
      return shown && shown.innerText.includes(`New notifications available: ${n}`) ? shown.innerText : null;
    }, { timeout: 30000 }, statusMessages.length);
    assert.match(await banner.jsonValue(), /New content available/);
    assert.match(await page.title(), /^\(\d+\) /, 'the icon badge stands in the title');
    const bannerBox = await page.$eval('[data-identifier="messageAlert"]', (e) => e.getBoundingClientRect().toJSON());
    assert.ok(bannerBox.top >= 0 && bannerBox.top < 20, `the banner stands at the top: ${JSON.stringify(bannerBox)}`);
    // On a phone, while it shows, every tab of the bar is still the one a tap
    // at its centre reaches: the banner covers no tab and catches no tap meant
    // for one.
    await page.setViewport(sizes.phone);
    await page.waitForFunction(() => [...document.querySelectorAll('nav.sidebar-tabbar [role="tab"]')]
      .some((t) => t.getClientRects().length), { timeout: 5000 });
    const covered = await page.evaluate(() => {
      if (!document.querySelector('[data-identifier="messageAlert"]')) return null;
      return [...document.querySelectorAll('nav.sidebar-tabbar [role="tab"]')].filter((t) => t.getClientRects().length)
        .map((t) => {
          const r = t.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (t.contains(hit)) return null;
          const by = hit?.closest('[data-identifier]')?.dataset.identifier || hit?.className || hit?.tagName;
          return `${t.innerText.trim()} under ${by}`;
        }).filter(Boolean);
    });
    await page.setViewport(viewport);
    if (covered !== null) assert.deepEqual(covered, [], 'no tab of the phone\'s bar lies under the banner');
    // It goes by itself after a few seconds.
    await page.waitForSelector('[data-identifier="messageAlert"]', { hidden: true, timeout: 10000 });

    const rows = '[data-identifier="messages.table"] [role="row"].cell';
    const rowsShown = () => page.$$eval(rows, (found) => found.map((r) => r.innerText));
    await tap(page, '[data-identifier="home.messages"]');
    await page.waitForSelector(byRole('dialog', 'Message Center'));
    await page.waitForFunction((s, n) => document.querySelectorAll(s).length >= n, { timeout: 10000 }, rows,
      messageTitles.length);
    const shown = await rowsShown();
    assert.equal(shown.length, messageTitles.length, `one row per message: ${shown.join(' | ')}`);
    for (const title of messageTitles) assert.ok(shown.some((r) => r.includes(title)), `${title} is listed`);
    // Status messages stand in their type's section, and each row says its type.
    await page.waitForSelector('::-p-text(Server messages)');
    assert.ok(shown.every((r) => r.includes('Server message')), `every row is a status message: ${shown.join(' | ')}`);
    await audit(page, 'the message center');

    // A message opened is read, even while the last status still lists it.
    const rowOf = async (text) => {
      for (const r of await page.$$(rows)) if ((await r.evaluate((e) => e.innerText)).includes(text)) return r;
      throw new Error(`no row of ${text}`);
    };
    const isBold = async (text) => (await rowOf(text)).evaluate((r) => {
      const label = [...r.querySelectorAll('.label')].find((l) => l.innerText.includes('Operations message'));
      return Number(getComputedStyle(label).fontWeight) >= 600;
    });
    assert.equal(await isBold('Operations message: link'), true, 'a new message reads in bold');
    await (await rowOf('Operations message: link')).click();
    const viewer = await (async () => {
      for (let i = 0; i < 150; i += 1) {
        for (const frame of page.frames().filter((f) => f !== page.mainFrame()))
          if (await frame.$('a[href="corvane://news"]').catch(() => null)) return frame;
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error('the message did not open with its link');
    })();
    assert.match(await viewer.$eval('body', (b) => b.innerText), /Please read the linked news/);
    await audit(page, 'a status message');
    await page.click(backButton);
    await page.waitForSelector(rows);
    for (let i = 0; i < 50 && await isBold('Operations message: link'); i += 1) await new Promise((r) => setTimeout(r, 100));
    assert.equal(await isBold('Operations message: link'), false, 'an opened message is read');
    assert.equal(await isBold('Operations message: news'), true, 'the others stay new');

    // The link goes into the app: the viewer and the message center close over the home screen.
    await (await rowOf('Operations message: link')).click();
    const again = await (async () => {
      for (let i = 0; i < 150; i += 1) {
        for (const frame of page.frames().filter((f) => f !== page.mainFrame()))
          if (await frame.$('a[href="corvane://news"]').catch(() => null)) return frame;
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error('the message did not open again');
    })();
    // The sheet goes, with the message in it. While a message shows, the
    // sheet is not named "Message Center" (the message's screen has no
    // title), so a wait for that name to go ended at once, and on a loaded
    // machine the tap below came while the sheet was still up, about to
    // close: the tap met the sheet, and the message center never opened.
    const sheetUp = () => !!document.querySelector('[role="dialog"] [data-identifier="message.close"]')
      || [...document.querySelectorAll('[role="dialog"]')].some((d) => d.getAttribute('aria-label') === 'Message Center');
    assert.ok(await page.evaluate(sheetUp), 'the sheet shows the message, with its close button');
    await again.click('a[href="corvane://news"]');
    await page.waitForFunction(`!(${sheetUp})()`, { timeout: 15000 });
    await page.waitForSelector('[data-identifier="newsTicker"]');

    // A swipe deletes one message.
    await tap(page, '[data-identifier="home.messages"]');
    await page.waitForSelector(byRole('dialog', 'Message Center'));
    await page.waitForFunction((s, n) => document.querySelectorAll(s).length === n, { timeout: 10000 }, rows,
      messageTitles.length);
    const first = await rowOf('Operations message: document');
    const box = await first.evaluate((e) => e.getBoundingClientRect().toJSON());
    await page.mouse.move(box.left + box.width - 20, box.top + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.left + 40, box.top + box.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.locator(byRole('button', 'Delete')).click();
    await page.waitForFunction((s, n) => document.querySelectorAll(s).length === n, { timeout: 10000 }, rows,
      messageTitles.length - 1);
    assert.ok(!(await rowsShown()).some((r) => r.includes('Operations message: document')), 'the swiped message went');

    // Edit mode: every row selected, then the delete button.
    await tap(page, '[data-identifier="messages.edit"]');
    await page.waitForFunction(() => document.querySelector('[data-identifier="messages.edit"]')?.innerText.trim() === 'Done');
    // The delete button takes a touch only once a row is selected.
    assert.ok(await page.$('[data-identifier="messages.delete"][disabled], [data-identifier="messages.delete"][aria-disabled="true"]'),
      'nothing selected, nothing to delete');
    const count = (await page.$$(rows)).length;
    for (let i = 0; i < count; i += 1) await (await page.$$(rows))[i].click();
    await tap(page, '[data-identifier="messages.delete"]:not([disabled])');
    await page.waitForSelector('[data-identifier="messages.empty"]', { visible: true, timeout: 10000 });
    assert.match(await page.$eval('[data-identifier="messages.empty"]', (e) => e.innerText), /Nothing urgent for you right now/);
    assert.ok(await page.$eval('[data-identifier="messages.edit"]', (b) => b.disabled), 'nothing left to edit');
    await audit(page, 'the message center without messages');
    await tap(page, '[data-identifier="messages.close"]');
  } catch (error) {
    for (const p of await app.browser.pages()) await p.screenshot({ path: join(build, 'e2e-news-failure.png') }).catch(() => {});
    throw error;
  } finally {
    await app.stop();
  }
});

// The notices and crew memo tabs of a synchronised library: each shows its
// own folder's documents, and a favourite added from either tab's context
// menu stands under that tab's own heading in the favourites, never with
// the library's documents.
const libraryTabsTest = () => test('the notices and crew memo tabs show their folders, and their favourites stand under their own headings', themeIndependent, async () => {
  const library = join(scratch, 'library');
  cpSync(join(source, 'resources/sample-content'), library, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', library, '--folders', '12', '--documents', '40', '--pages', '1'], { stdio: 'ignore' });
  const menu = readFileSync(join(library, 'menu.xml'), 'utf8');
  const idOf = (name) => menu.match(new RegExp(`<Folder ID="([^"]+)"[^>]* Name="${name}"`))[1];
  const documentsIn = (id) => [...menu.matchAll(new RegExp(`<Document [^>]*FolderID="${id}" DisplayName="([^"]+)"`, 'g'))]
    .map((m) => m[1]);
  const app = await startApp({ source, build, signIn: true, contentRoot: library, container: join(scratch, 'container-library'),
    appArgs: ['--synchronize'], managed: { MemoFolderName: 'Crew Memos' }, browser: await browser });
  try {
    const page = await openPage(app.browser);
    await page.goto(app.url);
    await page.waitForSelector('nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]', { timeout: 30000 });
    const gridRow = (name) =>
      `::-p-xpath(//*[@data-identifier="documents.grid"]//*[@role="row" or @role="gridcell"][.//*[normalize-space(text())="${name}"]])`;
    const cases = [
      // Each heading is its tab's title.
      { tab: 'notices', title: 'Notices', folder: 'Notices', heading: /^Notices$/i, documents: documentsIn(idOf('Notices')) },
      { tab: 'memo', title: 'Crew memo', folder: 'Crew Memos', heading: /^Crew memos?$/i,
        documents: documentsIn(idOf('Crew Memos')) },
    ];
    for (const { tab, title, folder, documents } of cases) {
      assert.ok(documents.length > 0, `the catalogue puts documents in ${folder}`);
      await openTab(page, tab, title);
      // A tablet lists the tab's folders beside the documents; a phone opens
      // the tab's own folder at once, its folders one step back.
      await Promise.any([
        page.waitForFunction((f) => [...document.querySelectorAll(
          '[data-identifier="folderTree"] [data-identifier="folderSection.title"]')].some((t) => t.innerText.trim() === f),
        { timeout: 60000 }, folder),
        page.waitForSelector(gridRow(documents[0]), { timeout: 60000 }),
      ]);
      if (!(await page.waitForSelector(gridRow(documents[0]), { timeout: 5000 }).then(() => true, () => false))) {
        await tap(page, `::-p-xpath(//*[@data-identifier="folderTree"]//*[@data-identifier="folderSection.title"][normalize-space()="${folder}"])`);
        await page.waitForSelector(gridRow(documents[0]), { timeout: 30000 });
      }
      // A right click on the first document: its context menu adds it to the favourites.
      const cell = await page.waitForSelector(gridRow(documents[0]));
      const box = await cell.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
      await page.waitForSelector(byRole('alertdialog', 'Context Menu'));
      await page.locator('::-p-xpath(//*[@role="alertdialog"]//button[normalize-space(text())="Add to favorites"])').click();
      await page.waitForSelector(byRole('alertdialog', 'Context Menu'), { hidden: true });
    }
    await sidebarAction(page, 'Show Favorites');
    await page.waitForSelector('[data-identifier="favorites.table"]');
    await page.waitForFunction((n) => document.querySelectorAll('[data-identifier="favorites.table"] .cell').length >= n,
      { timeout: 10000 }, cases.length);
    const lines = (await page.$eval('[data-identifier="favorites.table"]', (t) => t.innerText))
      .split('\n').map((l) => l.trim()).filter(Boolean);
    for (const { heading, documents } of cases) {
      const at = lines.findIndex((l) => heading.test(l));
      assert.ok(at >= 0, `a heading ${heading}: ${lines.join(' | ')}`);
      const next = lines.findIndex((l, i) => i > at && cases.some((c) => c.heading.test(l)));
      const under = lines.slice(at + 1, next < 0 ? undefined : next);
      assert.ok(under.some((l) => l.includes(documents[0])), `${documents[0]} under ${heading}: ${lines.join(' | ')}`);
    }
    assert.ok(!lines.some((l) => l.toLowerCase() === 'library'), `no favourite under the library: ${lines.join(' | ')}`);
    await page.locator(`${byRole('dialog', 'Favorites')} ::-p-aria([name="Close"][role="button"])`).click();
    await page.waitForSelector(byRole('dialog', 'Favorites'), { hidden: true });

    // The home screen's widgets count each module's released documents.
    await openTab(page, 'home', 'Home');
    const found = {};
    for (let p = 1; p <= 10 && Object.keys(found).length < 2; p += 1) {
      const dot = `[data-identifier="widgets.pages"] [aria-label^="Page ${p} of"]`;
      if (!(await page.waitForSelector(dot, { timeout: 15000 }).catch(() => null))) break;
      await tap(page, dot);
      await new Promise((r) => setTimeout(r, 300));
      for (const row of await page.$$eval('[data-identifier="widget.table"] [role=row]', (rows) => rows.map((r) => {
        const n = r.querySelector('[data-identifier="widget.number"]');
        return { number: Number((n?.value || n?.textContent || '').trim()),
          prompt: r.querySelector('[data-identifier="widget.prompt"]')?.innerText.trim() };
      }))) if (/^Released (Notices|Memos)$/.test(row.prompt)) found[row.prompt] = row.number;
    }
    assert.deepEqual(found, { 'Released Notices': cases[0].documents.length, 'Released Memos': cases[1].documents.length });
  } catch (error) {
    for (const p of await app.browser.pages()) await p.screenshot({ path: join(build, 'e2e-news-failure.png') }).catch(() => {});
    throw error;
  } finally {
    await app.stop();
  }
});

// The settling waits a status interval for the app's own periodic check;
// the screens go through their steps one after another beside it.
describe('news and messages', { concurrency: true }, () => {
  settleTest();
  describe('the screens', { concurrency: false }, () => {
    tickerTest();
    messageCenterTest();
    libraryTabsTest();
  });
});

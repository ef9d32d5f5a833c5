// Views the app lays straight on its window, and the phone's tab bar, as the
// crew meets them: the device-owner gate's cover hides the whole screen and
// takes every tap, the chat's floating button stands inside the screen and
// answers, on a phone every screen ends above the tab bar, and the page is
// no taller than the screen. Each at tablet and phone size.
// Usage: node windowviews.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { byRole, launchBrowser, openPage, openTab, resized, sizes, startApp, tap } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-windowviews-'));
const browser = launchBrowser(scratch);
browser.catch(() => {});
after(async () => {
  await browser.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// The app's resources with the chat switched on and, for the gate, the
// device-owner check: the global settings changed, the rest linked.
function resources(name, { passcode }) {
  const folder = join(scratch, name);
  mkdirSync(folder);
  for (const entry of readdirSync(join(source, 'resources')))
    if (entry !== 'CorvaneGlobal.plist') symlinkSync(join(source, 'resources', entry), join(folder, entry));
  let global = readFileSync(join(source, 'resources/CorvaneGlobal.plist'), 'utf8');
  global = global.replace(/(<key>dittoChatEnabled<\/key>\s*)<false\/>/, '$1<true/>');
  const extra = [`<key>dittoEnabled</key><true/>`, `<key>dittoAppID</key><string>corvane-e2e-windowviews-${process.pid}-${name}</string>`,
    `<key>dittoSharedKey</key><string>e2e-windowviews-${process.pid}</string>`];
  if (passcode) extra.push('<key>isPasscodeEnabled</key><true/>');
  global = global.replace('<dict>', `<dict>\n\t${extra.join('\n\t')}`);
  assert.match(global, /<key>dittoChatEnabled<\/key>\s*<true\/>/, 'the global settings switch the chat on');
  writeFileSync(join(folder, 'CorvaneGlobal.plist'), global);
  return folder;
}

const start = async (name, options) => startApp({ source, build, browser: await browser, signIn: true,
  appArgs: ['--resources', resources(name, options)] });

async function pageAt(app, size) {
  const page = await openPage(app.browser, { viewport: sizes[size] });
  await page.goto(app.url);
  return page;
}

// What the page draws at points spread over the screen: 'covered' where the
// view of that name is drawn on top, else what is drawn there instead.
const drawnAt = (page, name) => page.evaluate((wanted) => {
  const points = [];
  for (const fx of [0.02, 0.5, 0.98]) for (const fy of [0.02, 0.5, 0.98]) points.push([innerWidth * fx, innerHeight * fy]);
  return points.map(([x, y]) => {
    const e = document.elementFromPoint(x, y);
    if (e?.closest(`[data-identifier="${wanted}"]`)) return 'covered';
    return `${Math.round(x)},${Math.round(y)}: ${e?.outerHTML.slice(0, 60)}`;
  });
}, name);

// Until the tab opened is the app's chosen one and the page has drawn its
// screen. The screen shown before stays in the page until the app's answer
// comes: on a loaded machine, later than the second and a half once given
// it, and the home screen was measured as the library's.
async function shown(page, tabId) {
  await page.waitForSelector(`nav.sidebar li[data-tab-id="${tabId}"] [role="tab"][aria-selected="true"]`, { timeout: 30000 });
  await resized(page);
}

describe('the device-owner gate', () => {
  let app;
  after(() => app?.stop());

  for (const size of ['tablet', 'phone']) {
    test(`its cover hides the whole ${size} screen and the tabs under it cannot be tapped`, async () => {
      app ??= await start('gate', { passcode: true });
      const page = await pageAt(app, size);
      // Closed however the case ends: a page left open holds the main window,
      // and the next case's page would get a window of its own.
      try {
        // This device has no passcode: the gate says so, and after the alert's
        // "OK" (which points to the system's settings) the app stays covered.
        // A page opened later makes the app active again, and the gate may ask
        // once more: its alert is answered the same way before the cover is looked at.
        if (size === 'tablet') {
          await tap(page, byRole('button', 'OK'), { timeout: 30000 });
          await page.waitForSelector('.layer.overlay', { hidden: true });
        } else if (await page.waitForSelector('.layer.overlay', { timeout: 10000 }).catch(() => null)) {
          await tap(page, byRole('button', 'OK'), { timeout: 30000 });
          await page.waitForSelector('.layer.overlay', { hidden: true });
        }
        await page.waitForSelector('[data-identifier="deviceOwnerCover"]');
        assert.deepEqual(await drawnAt(page, 'deviceOwnerCover'), Array(9).fill('covered'),
          'the cover is drawn over every part of the screen');
        // A tab of the screen under the cover: a tap at its place reaches the
        // cover, and the tab cannot be reached by the keyboard either.
        const tab = size === 'phone' ? 'nav.sidebar-tabbar [role="tab"]:nth-child(2)' : 'nav.sidebar li:nth-child(2) [role="tab"]';
        const box = await page.$eval(tab, (e) => { const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
        const selectedBefore = await page.$eval(tab, (e) => e.getAttribute('aria-selected'));
        await page.mouse.click(box.x, box.y);
        await new Promise((r) => setTimeout(r, 500));
        assert.equal(await page.$eval(tab, (e) => e.getAttribute('aria-selected')), selectedBefore, 'the tap left the tab as it was');
        assert.ok(await page.$eval(tab, (e) => !!e.closest('[inert]')), 'the screen under the cover is out of reach');
        // The window changes size under the cover: narrowed to a phone's
        // width (the screen shared with another app), then the tablet turned
        // upright, taller than any window the cover was laid on before. Once
        // the app has laid out for each, the cover hides all of it.
        if (size === 'tablet') {
          for (const turned of [sizes.phone, { width: sizes.tablet.height, height: sizes.tablet.width }]) {
            await page.setViewport(turned);
            await resized(page);
            assert.deepEqual(await drawnAt(page, 'deviceOwnerCover'), Array(9).fill('covered'),
              `the cover is drawn over every part of a ${turned.width}x${turned.height} screen`);
          }
        }
      } finally {
        await page.close();
      }
    });
  }

  // A crew member's second tab: a page opened while the first still holds
  // the app's window under the cover gets a window of its own, which shows
  // the app's screens as any page does, and the cover over them whole.
  test('its cover hides a second page opened while the first is open and covered', async () => {
    app ??= await start('gate', { passcode: true });
    const first = await pageAt(app, 'tablet');
    let second;
    try {
      await first.waitForSelector('[data-identifier="deviceOwnerCover"]', { timeout: 30000 });
      second = await pageAt(app, 'phone');
      // The app's tabs drawn in the second page: what it shows, the cover is over.
      await second.waitForSelector('nav.sidebar-tabbar [role="tab"]', { timeout: 30000 });
      // The page opened makes the app active again, and the gate may ask once
      // more, in its alert above the cover: answered as in the cases before,
      // before the cover is looked at.
      if (await second.waitForSelector('.layer.overlay', { timeout: 10000 }).catch(() => null)) {
        await tap(second, byRole('button', 'OK'), { timeout: 30000 });
        await second.waitForSelector('.layer.overlay', { hidden: true });
      }
      await resized(second);
      assert.ok(await second.$('[data-identifier="deviceOwnerCover"]'), 'the second page\'s window is covered');
      assert.deepEqual(await drawnAt(second, 'deviceOwnerCover'), Array(9).fill('covered'),
        'the cover is drawn over every part of the second page');
      const tab = 'nav.sidebar-tabbar [role="tab"]:nth-child(2)';
      assert.ok(await second.$eval(tab, (e) => !!e.closest('[inert]')), 'the second page\'s screen is out of reach');
      assert.ok(await first.$('[data-identifier="deviceOwnerCover"]'), 'the first page stays covered');
    } finally {
      await second?.close();
      await first.close();
    }
  });
});

// An alert on a phone is a box of its own size in the middle of the screen,
// as on a tablet, not a band stretched from the top to the bottom.
describe('an alert on a phone', () => {
  let app;
  after(() => app?.stop());

  test('keeps its own height and stands in the middle of the screen', async () => {
    app = await start('phonealert', { passcode: true });
    const page = await pageAt(app, 'phone');
    const box = await page.waitForSelector('.layer.overlay [role="alertdialog"]', { timeout: 30000 });
    const seen = await box.evaluate((e) => {
      const r = e.getBoundingClientRect();
      const actions = e.querySelector('.alert-actions').getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height, actionsBottom: actions.bottom };
    });
    const { width, height } = sizes.phone;
    assert.ok(seen.height < height / 2, `the alert is ${Math.round(seen.height)} px high on a ${height} px screen`);
    assert.ok(Math.abs(seen.actionsBottom - seen.bottom) <= 1, 'its buttons end the box, with no empty band below them');
    assert.ok(Math.abs((seen.top + seen.bottom) / 2 - height / 2) <= 2, 'it stands in the middle, top to bottom');
    assert.ok(Math.abs((seen.left + seen.right) / 2 - width / 2) <= 2, 'and side to side');
    await tap(page, byRole('button', 'OK'), { timeout: 30000 });
    await page.waitForSelector('.layer.overlay', { hidden: true });
    await page.close();
  });
});

describe('the chat\'s floating button', () => {
  let app;
  after(() => app?.stop());

  for (const size of ['tablet', 'phone']) {
    test(`stands inside the ${size} screen, over the content, and opens the chat`, async () => {
      app ??= await start('chat', { passcode: false });
      const page = await pageAt(app, size);
      const button = await page.waitForSelector('[data-identifier="chat.floatButton"]', { timeout: 30000 });
      const seen = await button.evaluate((e) => {
        const r = e.getBoundingClientRect();
        const bar = document.querySelector('nav.sidebar-tabbar');
        const barTop = bar && getComputedStyle(bar).display !== 'none' ? bar.getBoundingClientRect().top : innerHeight;
        if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > barTop)
          return `at ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`;
        const shown = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return shown === e || e.contains(shown) ? 'seen' : `under ${shown?.outerHTML.slice(0, 60)}`;
      });
      assert.equal(seen, 'seen', 'the button is inside the screen, above the tab bar and not under anything');
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0, 'nothing scrolled to bring it in');
      await tap(page, '[data-identifier="chat.floatButton"]');
      await page.waitForSelector('[data-identifier="chat.screen"]', { timeout: 15000 });
      await tap(page, '[data-identifier="chat.close"]');
      await page.waitForSelector('[data-identifier="chat.screen"]', { hidden: true, timeout: 15000 });
      await page.close();
    });
  }
});

describe('a tablet\'s window', () => {
  let app;
  after(() => app?.stop());

  // The split views fill the screen beside the sidebar; the page is no
  // taller than the screen, so that nothing scrolls the window and moves the taps.
  for (const [id, title] of [['documentation', 'Documentation'], ['briefing', 'Briefings']]) {
    test(`is the screen's height on the ${title} screen`, async () => {
      app ??= await start('tablet', { passcode: false });
      const page = await pageAt(app, 'tablet');
      await page.waitForSelector('nav.sidebar [role="tab"]', { timeout: 30000 });
      await openTab(page, id, title);
      await shown(page, id);
      const [pageHeight, height] = await page.evaluate(() => [document.scrollingElement.scrollHeight, innerHeight]);
      assert.ok(pageHeight <= height, `the page is ${pageHeight} high on a screen of ${height}`);
      await page.close();
    });
  }
});

describe('a phone\'s tab bar', () => {
  let app;
  after(() => app?.stop());

  // Home, the library's split view and the briefings: each screen ends
  // above the bar, and the page is the screen's height, so that nothing
  // scrolls the window and moves the taps.
  for (const [id, title] of [['home', 'Home'], ['documentation', 'Documentation'], ['briefing', 'Briefings']]) {
    test(`the ${title} screen ends above it`, async () => {
      app ??= await start('phone', { passcode: false });
      const page = await pageAt(app, 'phone');
      await page.waitForSelector('nav.sidebar-tabbar [role="tab"]', { timeout: 30000 });
      await openTab(page, id, title);
      await shown(page, id);
      const place = await page.evaluate(() => {
        const host = document.querySelector('.sidebar-host');
        const screen = [...host.parentElement.children].find((e) => e !== host).getBoundingClientRect();
        const bar = host.querySelector('nav.sidebar-tabbar').getBoundingClientRect();
        const area = [...host.parentElement.children].find((e) => e !== host);
        return { screenBottom: Math.round(screen.bottom), barTop: Math.round(bar.top), barBottom: Math.round(bar.bottom),
          pageHeight: document.scrollingElement.scrollHeight, height: innerHeight,
          overflow: area.scrollHeight - area.clientHeight };
      });
      // A split view fills the room above the bar, its bottom in sight.
      if (id !== 'home') assert.ok(place.overflow <= 1, `the ${title} screen is ${place.overflow} points taller than its room`);
      assert.ok(place.screenBottom <= place.barTop, `the screen ends at ${place.screenBottom}, above the bar at ${place.barTop}`);
      assert.equal(place.barBottom, place.height, 'the bar stands at the screen\'s bottom');
      assert.ok(place.pageHeight <= place.height, `the page is ${place.pageHeight} high on a screen of ${place.height}`);
      await page.close();
    });
  }
});

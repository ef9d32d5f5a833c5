// The main window in headless Chromium: the module tabs in the sidebar of a
// wide page, switching tabs, a module's badge on its tab, and the user's
// arrangement of the sidebar kept across a restart.
// Usage: node mainwindow.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { byRole, launchBrowser, startApp, openPage as openSizedPage, audit, sizes, theme, themeIndependent, contrastOf } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-mainwindow-'));
// One browser for the suite, starting beside the first app; each start of
// the app gets a fresh context of it.
const browser = launchBrowser(scratch);
browser.catch(() => {});
after(async () => {
  await browser.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// The server announces two generated news-ticker items, which the home module shows
// as its badge.
const content = join(scratch, 'content');
cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
const generated = join(scratch, 'generated');
execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
  ['--out', generated, '--folders', '1', '--documents', '1', '--pages', '1', '--news', '2'], { stdio: 'ignore' });
cpSync(join(generated, 'news'), join(content, 'news'), { recursive: true });
const container = join(scratch, 'container');

// The operator lets the crew hide and move tabs. A classic server announces
// news only up to the service version that serves them.
const start = () => startApp({ source, build, browser, signIn: true, contentRoot: content, container,
  managed: { AllowHidingTabs: 'YES' }, serverArgs: ['--service-version', '3.4'] });

async function openPage(app) {
  const page = await openSizedPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"]');
  return page;
}

const tabTitles = (page) => page.$$eval('nav.sidebar [role="tab"] .sidebar-title', (els) => els.map((e) => e.textContent));
const tab = (id) => `nav.sidebar li[data-tab-id="${id}"] [role="tab"]`;

// Where the sidebar (or on a phone its tab bar) stands against the screen it switches.
const sidebarPlace = (page) => page.evaluate(() => {
  const host = document.querySelector('.sidebar-host');
  const screen = [...host.parentElement.children].find((e) => e !== host).getBoundingClientRect();
  const bar = (getComputedStyle(host.querySelector('nav.sidebar')).display === 'none'
    ? host.querySelector('nav.sidebar-tabbar') : host.querySelector('nav.sidebar')).getBoundingClientRect();
  return { screen: { left: screen.left, right: screen.right, top: screen.top, bottom: screen.bottom },
    bar: { left: bar.left, right: bar.right, top: bar.top, bottom: bar.bottom }, width: innerWidth, height: innerHeight };
});

async function sidebarAction(page, title) {
  for (const button of await page.$$('.sidebar-action'))
    if ((await button.evaluate((e) => e.textContent.trim())) === title) return button.click();
  throw new Error(`no sidebar action ${title}`);
}

test('tabs switch, show a module badge, and keep the order and hidden tabs the user chose', async () => {
  let app = await start();
  try {
    const page = await openPage(app);
    const titles = await tabTitles(page);
    assert.deepEqual(titles.slice(0, 3), ['Home', 'Briefings', 'Documentation']);
    assert.ok(titles.includes('Transfer Area'));
    assert.equal(await page.$eval(tab('home'), (e) => e.getAttribute('aria-selected')), 'true');
    // On a tablet the sidebar stands at the left of the screen, which fills the rest of the window.
    if (page.viewport().width > sizes.phone.width) {
      const { screen, bar, width } = await sidebarPlace(page);
      assert.ok(bar.left <= 1 && bar.right <= screen.left + 1 && screen.right >= width - 1,
        `sidebar beside the screen: ${JSON.stringify({ screen, bar })}`);
    }
    await page.waitForSelector('::-p-text(UTC)');
    await audit(page, 'the main window at its home tab');
    if (theme === 'day') {
      // The app's day theme holds when the browser prefers dark: the sidebar
      // keeps a light ground with dark, readable titles.
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
      await page.waitForFunction(() => getComputedStyle(document.documentElement).colorScheme === 'light');
      const ratio = await contrastOf(page, 'nav.sidebar [role="tab"] .sidebar-title');
      assert.ok(ratio >= 4.5, `sidebar titles readable in the day theme under a dark browser: ${ratio.toFixed(2)}`);
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
    } else {
      // And the night theme when the browser prefers light: the browser's own ground and controls are dark.
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
      await page.waitForFunction(() => getComputedStyle(document.documentElement).colorScheme === 'dark');
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    }

    // The home module counts the server's news-ticker items.
    const badge = await page.waitForSelector(`${tab('home')} .badge`, { timeout: 15000 });
    assert.equal(await badge.evaluate((e) => e.textContent), '2');

    await page.click(tab('documentation'));
    await page.waitForFunction((sel) => document.querySelector(sel)?.getAttribute('aria-selected') === 'true', {},
      tab('documentation'));
    // The documentation tab shows the library's folder tree.
    await page.waitForSelector('[data-identifier="folderTree"]');
    assert.equal(await page.$eval(tab('home'), (e) => e.getAttribute('aria-selected')), 'false');
    // Its bar shows the time in UTC.
    const clock = await page.waitForSelector('header.navbar [data-identifier="utcTime"]');
    assert.match(await clock.evaluate((e) => e.textContent.trim()), /^\d\d:\d\d UTC$/);
    // It reads as the bar's text, not as a button that is off.
    assert.equal(await clock.evaluate((e) => getComputedStyle(e).color),
      await page.$eval('header.navbar', (bar) => getComputedStyle(bar).color));

    // Documentation one up, briefings hidden.
    await page.click('.sidebar-edit-toggle');
    await page.locator(byRole('button', 'Move Documentation up')).click();
    await page.waitForFunction(() => document.querySelectorAll('nav.sidebar li')[1]?.dataset.tabId === 'documentation');
    await page.locator(byRole('switch', 'Hide Briefings')).click();
    await page.waitForSelector(byRole('switch', 'Show Briefings'));
    await page.click('.sidebar-edit-toggle');
    await page.waitForFunction(() => !document.querySelector('nav.sidebar li[data-tab-id="briefing"] [role="tab"]:not([disabled])'));
    assert.deepEqual((await tabTitles(page)).slice(0, 3), ['Home', 'Documentation', 'Confirmation']);
  } finally {
    await app.stop();
  }

  app = await start();
  try {
    const page = await openPage(app);
    assert.deepEqual((await tabTitles(page)).slice(0, 3), ['Home', 'Documentation', 'Confirmation']);
    assert.equal(await page.$(tab('briefing')), null);
    // On a phone the tabs fold into a tab bar in the same order: the first
    // four, and More, which lists the others over the screen and opens the
    // one chosen there; the bar stays within the screen.
    const shown = await tabTitles(page);
    await page.setViewport(sizes.phone);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('nav.sidebar')).display === 'none');
    const barTitles = () => page.$$eval('nav.sidebar-tabbar [role="tab"] .sidebar-title', (els) => els.map((e) => e.textContent));
    assert.deepEqual(await barTitles(), [...shown.slice(0, 4), 'More']);
    // The tab bar stands below the screen, across the window's width, at its foot.
    const placed = await sidebarPlace(page);
    assert.ok(placed.bar.top >= placed.screen.top && placed.bar.left <= 1 && placed.bar.right >= placed.width - 1
      && placed.bar.bottom <= placed.height + 1, `tab bar below the screen: ${JSON.stringify(placed)}`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the page fits the phone');
    // Every title of the bar reads whole, none cut short ("Document…").
    const cut = await page.$$eval('nav.sidebar-tabbar [role="tab"] .sidebar-title',
      (els) => els.filter((e) => e.scrollWidth > e.clientWidth + 0.5).map((e) => e.textContent));
    assert.deepEqual(cut, [], 'tab titles cut short on a phone');
    // A badge never covers its tab's title.
    const covered = await page.$$eval('nav.sidebar-tabbar [role="tab"]', (tabs) => tabs.filter((t) => {
      const badge = t.querySelector('.badge')?.getBoundingClientRect();
      const title = t.querySelector('.sidebar-title')?.getBoundingClientRect();
      return badge && title && badge.bottom > title.top + 0.5 && badge.left < title.right && badge.right > title.left;
    }).map((t) => t.textContent));
    assert.deepEqual(covered, [], 'badges over tab titles on a phone');
    const more = 'nav.sidebar-tabbar [role="tab"]:last-child';
    await page.click(more);
    const list = await page.waitForSelector(byRole('dialog', 'More'));
    const listed = await list.$$eval(':scope > ul .more-row .sidebar-title', (els) => els.map((e) => e.textContent));
    assert.deepEqual(listed, shown.slice(4));
    // Below the tabs, the sidebar's actions, which a phone has no sidebar for.
    const actions = await list.$$eval('[role="group"] .more-row .sidebar-title', (els) => els.map((e) => e.textContent));
    assert.ok(actions.includes('Show Favorites') && actions.includes('Settings'), actions.join(', '));
    await page.click(`::-p-xpath(//*[@role="dialog"][@aria-label="More"]//button[.//*[normalize-space(text())="${listed.at(-1)}"]])`);
    await page.waitForSelector(byRole('dialog', 'More'), { hidden: true });
    // The tab chosen there is the selected one; More stands for it in the bar.
    await page.waitForFunction((title) => [...document.querySelectorAll('nav.sidebar [role="tab"]')]
      .some((t) => t.getAttribute('aria-selected') === 'true' && t.textContent.includes(title)), {}, listed.at(-1));
    assert.equal(await page.$eval(more, (e) => e.getAttribute('aria-selected')), 'true');
    await audit(page, 'a tab chosen from More', { otherSize: false });
    // An action of the sidebar chosen from More opens its screen.
    await page.click(more);
    await page.locator(`::-p-xpath(//*[@role="dialog"][@aria-label="More"]//*[@role="group"]//button[.//*[normalize-space(text())="Show Favorites"]])`).click();
    await page.waitForSelector(byRole('dialog', 'More'), { hidden: true });
    await page.waitForSelector('[data-identifier="favorites.table"]');
    await page.locator(`${byRole('dialog', 'Favorites')} ${byRole('button', 'Close')}`).click();
    await page.waitForSelector('[data-identifier="favorites.table"]', { hidden: true });
    // Back to the width of a tablet, the sidebar lists every tab again.
    await page.setViewport(sizes.tablet);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('nav.sidebar')).display !== 'none');
    assert.deepEqual(await tabTitles(page), shown);
    // The page changes its layout where the app changes its own (the app's
    // size class): just above that width both lay out wide, just below it
    // both compact, with no tab bar beside a wide app or sidebar beside a compact one.
    const sidebarShown = () => getComputedStyle(document.querySelector('nav.sidebar')).display !== 'none';
    await page.setViewport({ width: 730, height: sizes.tablet.height });
    await page.waitForFunction((w) => window.innerWidth === w, {}, 730);
    await page.waitForFunction(() => document.querySelector('.window')?.dataset.sizeClass === 'regular');
    assert.ok(await page.evaluate(sidebarShown), 'the sidebar at 730 px, where the app lays out wide');
    await page.setViewport({ width: 690, height: sizes.tablet.height });
    await page.waitForFunction(() => document.querySelector('.window')?.dataset.sizeClass === 'compact');
    assert.ok(!(await page.evaluate(sidebarShown)), 'the tab bar at 690 px, where the app lays out compact');
    await page.setViewport(sizes.tablet);
    await page.waitForFunction(sidebarShown);
  } finally {
    await app.stop();
  }
});

test('a further page shows a main window of its own whose tabs switch apart from the first page', themeIndependent, async () => {
  const app = await start();
  try {
    const first = await openPage(app);
    const second = await openPage(app);
    const selected = (page, id) => page.$eval(tab(id), (e) => e.getAttribute('aria-selected'));
    for (const page of [first, second]) {
      assert.equal((await tabTitles(page))[0], 'Home');
      assert.equal(await selected(page, 'home'), 'true');
      await page.waitForSelector('::-p-text(UTC)');
    }
    await second.bringToFront();
    await second.click(tab('documentation'));
    await second.waitForFunction((sel) => document.querySelector(sel)?.getAttribute('aria-selected') === 'true', {},
      tab('documentation'));
    await second.waitForSelector('[data-identifier="folderTree"]');
    await first.bringToFront();
    assert.equal(await selected(first, 'home'), 'true');
    assert.equal(await selected(first, 'documentation'), 'false');

    // Two fingers held on the first page swap day and night, app-wide: the
    // window's two-finger recogniser gets the touches the page sends.
    const style = (page) => page.$eval('.window', (e) => (e.classList.contains('dark') ? 'dark' : 'light'));
    const before = await style(first);
    assert.equal(await style(second), before);
    const touch = await first.createCDPSession();
    await touch.send('Input.dispatchTouchEvent', { type: 'touchStart',
      touchPoints: [{ x: 600, y: 400, id: 1 }, { x: 660, y: 420, id: 2 }] });
    await new Promise((r) => setTimeout(r, 800));
    await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    const flipped = before === 'dark' ? 'light' : 'dark';
    for (const page of [first, second])
      await page.waitForFunction((want) => document.querySelector('.window')?.classList.contains(want), {}, flipped);
    // Fingers that wander off before the press time are no gesture.
    await touch.send('Input.dispatchTouchEvent', { type: 'touchStart',
      touchPoints: [{ x: 600, y: 400, id: 3 }, { x: 660, y: 420, id: 4 }] });
    await touch.send('Input.dispatchTouchEvent', { type: 'touchMove',
      touchPoints: [{ x: 400, y: 400, id: 3 }, { x: 460, y: 420, id: 4 }] });
    await new Promise((r) => setTimeout(r, 800));
    await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await style(first), flipped);

    // What the app presents in answer to a page shows in that page.
    await sidebarAction(first, 'System Information');
    await first.waitForSelector(byRole('dialog', 'System Information'));
    assert.equal(await second.evaluate(() => [...document.querySelectorAll('[role="dialog"]')]
      .some((d) => d.getAttribute('aria-label') === 'System Information')), false);
    await first.locator(byRole('button', 'Close')).click();
    await first.waitForSelector(byRole('dialog', 'System Information'), { hidden: true });

    // Closing the further page ends its scene; the first goes on.
    await second.close();
    await first.click(tab('documentation'));
    await first.waitForFunction((sel) => document.querySelector(sel)?.getAttribute('aria-selected') === 'true', {},
      tab('documentation'));
  } finally {
    await app.stop();
  }
});

test('the sidebar actions open the brightness, system information and bug report screens', async () => {
  const app = await start();
  try {
    const page = await openPage(app);
    const action = (title) => sidebarAction(page, title);
    const closeSheet = () => page.evaluate(() => {
      const layer = document.querySelector('.layer.overlay, .popover-layer');
      layer?.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });

    // Brightness: the slider dims the page through its own layer.
    await action('Adjust Brightness');
    const slider = await page.waitForSelector('input[type="range"][aria-label="Brightness"]');
    await slider.evaluate((e) => { e.value = '0.4'; e.dispatchEvent(new Event('change', { bubbles: true })); });
    await page.waitForFunction(() => document.body.dataset.dimming === 'on'
      && Math.abs(Number(document.body.style.getPropertyValue('--dimming')) - 0.6) < 0.01);

    await page.locator(byRole('button', 'Done')).click();
    await page.waitForSelector('input[type="range"][aria-label="Brightness"]', { hidden: true });

    // System information, in a sheet of its own that closes with its button.
    await action('System Information');
    const info = await page.waitForSelector(byRole('dialog', 'System Information'));
    await page.waitForFunction(() => document.body.textContent.includes('Build Number:'));
    await audit(page, 'the system information');
    await page.locator(byRole('button', 'Close')).click();
    await page.waitForSelector(byRole('dialog', 'System Information'), { hidden: true });
    assert.ok(info);

    // A bug report: the app's composer lists the attachments and saves the mail.
    await action('Report a Bug');
    await page.waitForSelector(byRole('dialog', 'Report a Bug'));
    await page.waitForFunction(() => document.body.textContent.includes('appEnvironment.txt'));
    await audit(page, 'the bug report');
    await page.locator(byRole('button', 'Save')).click();
    await page.waitForFunction(() => /Saved as BugReport-\d{14}\.eml/.test(document.body.textContent));
    await closeSheet();
  } finally {
    await app.stop();
  }
});

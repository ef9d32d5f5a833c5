// Writes a PNG of the page as the app draws it.
// Arguments: SOURCE BUILD OUT [--signed-in] [--size tablet|phone] [--theme day|night]
//            [--screen NAME] (the names are in `screens` below)
// The size and the theme are the e2e harness's (tablet, night unless given).
// "library" shows the documents of the folder "Cabin" of a generated library,
// "pdf" its "Manual 1" open in the PDF reader, "htmlzip" its "Handbook 25" in
// the HTML-zip reader ("bookmarks" with the bookmarks list open over it),
// "search" what a full-text search for "page 6" finds
// there; "favorites" and "settings" are the screens of the sidebar's actions
// (in More on a phone). "briefings" is the briefings list of generated
// briefings in every state, "briefing" the first of them open with its
// first group unfolded; "eforms" the eForms list, "eform" its "Fuel Report"
// in the editor; "messages" the message centre; "news" the home screen's
// ticker with generated news; "weblinks" the list of generated links;
// "transfer" the transfer area. All but "login" start signed in.
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [source, build, out, ...rest] = process.argv.slice(2);
const options = { screen: 'login' };
for (let i = 0; i < rest.length; i += 1) {
  const arg = rest[i];
  if (arg === '--signed-in') options.screen = options.screen === 'login' ? 'home' : options.screen;
  else if (['--size', '--theme', '--screen'].includes(arg) && i + 1 < rest.length) options[arg.slice(2)] = rest[++i];
  else throw new Error(`unknown argument ${arg}`);
}
const screens = ['login', 'home', 'library', 'pdf', 'htmlzip', 'bookmarks', 'search', 'favorites', 'settings',
  'briefings', 'briefing', 'loadsheet', 'updates', 'sheet', 'eforms', 'eform', 'messages', 'news', 'weblinks',
  'transfer', 'apps', 'signedout'];
if (!screens.includes(options.screen)) throw new Error(`no screen "${options.screen}"`);
// The harness reads the size and the theme when it loads.
if (options.size) process.env.CORVANE_E2E_SIZE = options.size;
if (options.theme) process.env.CORVANE_E2E_THEME = options.theme;
const { controlRequest, frameText, openPage, startApp, tap } = await import('./harness.mjs');

const scratch = mkdtempSync(join(tmpdir(), 'corvane-shot-'));
const withLibrary = ['library', 'pdf', 'htmlzip', 'bookmarks', 'search'].includes(options.screen);
// What each screen needs of the content generator beyond the sample content.
const fixtures = {
  briefings: ['--briefings', '8', '--briefing-states', '1'],
  briefing: ['--briefings', '8', '--briefing-states', '1'],
  loadsheet: ['--briefings', '2'],
  updates: ['--briefings', '8', '--briefing-states', '1'],
  sheet: ['--briefings', '8', '--briefing-states', '1'],
  eforms: ['--eforms', '1'],
  eform: ['--eforms', '1'],
  news: ['--news', '12'],
  messages: ['--news', '4'],
  weblinks: ['--weblinks', '40'],
  apps: ['--weblinks', '12'],
};
// Every screen reached through a synchronisation meets weblinks and apps, as
// the demo's crew does: without them the server answers the weblinks call
// with no list, and the app warns of it at every run.
const weblinks = ['--weblinks', '12'];
let contentRoot;
if (withLibrary || fixtures[options.screen]) {
  contentRoot = join(scratch, 'content');
  cpSync(join(source, 'resources/sample-content'), contentRoot, { recursive: true });
  const library = withLibrary ? ['--folders', '12', '--documents', '40', '--pages', '6']
    : ['--folders', '1', '--documents', '2', '--pages', '1'];
  const fixture = fixtures[options.screen] || [];
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', contentRoot, ...library, ...fixture, ...(fixture.includes('--weblinks') ? [] : weblinks)]);
}
// The news come through the home module's news synchroniser, from a classic
// back end that still answers for them (3.4).
let container;
const serverArgs = [];
if (options.screen === 'news') {
  container = join(scratch, 'container');
  mkdirSync(join(container, 'Library/Preferences'), { recursive: true });
  writeFileSync(join(container, 'Library/Preferences/standard.plist'),
    '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>newsticker20Enabled</key><true/></dict></plist>\n');
  serverArgs.push('--service-version', '3.4');
}
// The message centre lists the fixtures' status messages, which the classic
// server's first status check at the app's start brings.
let beforeApp;
if (options.screen === 'messages') {
  container = join(scratch, 'container');
  mkdirSync(join(container, 'Library/Preferences'), { recursive: true });
  writeFileSync(join(container, 'Library/Preferences/standard.plist'),
    '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>checkServerStatusEnabled</key><true/>'
    + '<key>checkStatusIntervalMinutes</key><integer>1</integer></dict></plist>\n');
  serverArgs.push('--test-hooks');
  const { notifications } = JSON.parse(readFileSync(join(contentRoot, 'news/notifications.json'), 'utf8'));
  beforeApp = async (serverURL) => {
    for (const entry of notifications)
      await controlRequest(serverURL, '/test/status-message', { method: 'POST', body: JSON.stringify(entry) });
  };
}
// The weblinks and apps are read with the operator's service account, which
// the sample server knows (the weblinks' Sync Links form signs in with it and
// closes).
const managed = contentRoot ? { ServiceAccountUserName: 'svc', ServiceAccountPassword: 'passport' } : {};
const app = await startApp({ source, build, signIn: !['login', 'signedout'].includes(options.screen), contentRoot, container, serverArgs,
  appArgs: withLibrary ? ['--synchronize'] : [], beforeApp, managed });
const settle = (ms) => new Promise((r) => setTimeout(r, ms));
const id = (name) => `[data-identifier="${name}"]`;

// Opens a tab from the sidebar on a tablet; on a phone from the tab bar, or
// through its last tab "More" when the tab is not in the bar.
async function openTab(page, tabId, title) {
  const sidebarTab = `nav.sidebar li[data-tab-id="${tabId}"] [role="tab"]`;
  if (await page.$(sidebarTab)
      && await page.evaluate(() => getComputedStyle(document.querySelector('nav.sidebar')).display !== 'none')) {
    await tap(page, sidebarTab);
    return;
  }
  // The bar's tabs are known by their titles.
  const inBar = await page.evaluate((t) => [...document.querySelectorAll('nav.sidebar-tabbar [role="tab"]')].some((tab) => {
    if (!tab.getClientRects().length || !t.includes(tab.querySelector('.sidebar-title, .tab-title')?.textContent.trim())) return false;
    tab.click();
    return true;
  }), [].concat(title));
  if (inBar) return;
  await tap(page, 'nav.sidebar-tabbar [role="tab"]:last-child');
  const titles = [].concat(title).map((t) => `normalize-space(text())="${t}"`).join(' or ');
  await page.locator(`::-p-xpath(//*[@role="dialog"][@aria-label="More"]//button[.//*[${titles}]])`).click();
}

// A synchronisation from the home screen's card, until the card shows how it ended.
async function synchronizationEnded(page) {
  await tap(page, `${id('synchronize.button')}:not([disabled])`, { timeout: 30000 });
  await page.waitForFunction((sel) => /synchronization (successfully finished|Error|canceled)/
    .test(document.querySelector(sel)?.textContent || ''), { timeout: 180000 }, id('synchronize.status'));
}

// The screens of the tabs built after the library's, each as a crew member reaches it.
async function showTabScreen(page, screen) {
  if (['briefings', 'briefing', 'loadsheet', 'updates', 'sheet'].includes(screen)) {
    await synchronizationEnded(page);
    await openTab(page, 'briefing', 'Briefings');
    const names = `${id('briefings.table')} ${id('briefing.cell.displayName')}`;
    await page.waitForSelector(names, { timeout: 30000 });
    // The first row's update history, or its action sheet.
    if (screen === 'updates') {
      await tap(page, `${id('briefings.table')} ${id('briefing.cell.versionsButton')}`);
      await page.waitForSelector(`${id('briefingUpdates.table')} [role="row"]`, { timeout: 20000 });
    } else if (screen === 'sheet') {
      await tap(page, `${id('briefings.table')} ${id('briefing.cell.more')}`);
      await page.waitForSelector('[role="alertdialog"]', { timeout: 20000 });
    }
    if (screen === 'briefing' || screen === 'loadsheet') {
      await tap(page, names);
      await page.waitForSelector(id('openBriefing.contents'), { timeout: 30000 });
      const group = screen === 'loadsheet' ? 2 : 0;
      await tap(page, id(`openBriefing.group.${group}.toggle`));
      await page.waitForSelector(`${id('openBriefing.contents')} [data-identifier^="openBriefing.section.${group}."]`, { timeout: 15000 });
      if (screen === 'loadsheet') {
        await tap(page, id('openBriefing.section.2.0'));
        await frameText(page, 'LOADSHEET');
      }
    }
  } else if (screen === 'eforms' || screen === 'eform') {
    await synchronizationEnded(page);
    await openTab(page, 'eForms', 'eForms');
    await page.waitForSelector(`${id('eforms.list')} ${id('eforms.row')}`, { timeout: 30000 });
    if (screen === 'eform') {
      await tap(page, `::-p-xpath(//*[@data-identifier="eforms.list"]//*[@data-identifier="eforms.row"][.//*[normalize-space(text())="Fuel Report"]])`);
      await frameText(page, 'Fuel uplift (kg)');
      await page.waitForSelector(id('eform.save'), { timeout: 15000 });
    }
  } else if (screen === 'messages') {
    // Once the start's status check brought the messages: the banner says so.
    await page.waitForSelector(id('messageAlert'), { timeout: 30000 }).catch(() => {});
    await page.waitForSelector(id('messageAlert'), { hidden: true, timeout: 15000 }).catch(() => {});
    await tap(page, id('home.messages'), { timeout: 20000 });
    await page.waitForSelector('::-p-aria([name="Message Center"][role="dialog"])', { timeout: 20000 });
    await page.waitForSelector(`${id('messages.table')} [role="row"]`, { timeout: 10000 }).catch(() => {});
  } else if (screen === 'news') {
    await synchronizationEnded(page);
    await page.waitForSelector(id('newsTicker'), { timeout: 30000 });
    const shown = await page.$eval(id('home.newsTicker.content'), (e) => e.getBoundingClientRect().height > 0).catch(() => true);
    if (!shown) await tap(page, id('home.newsTicker.collapse'));
    for (let i = 0; i < 300; i += 1) {
      const frame = page.frames().find((f) => f.url().includes('newsticker.html'));
      const count = frame ? await frame.$$eval('#news-list .news-title', (all) => all.length).catch(() => 0) : 0;
      if (count > 1) break;
      await settle(100);
    }
    // Below the other sections on a phone: the ticker is brought into view.
    await page.$eval(id('newsTicker'), (e) => e.scrollIntoView({ block: 'start' }));
  } else if (screen === 'weblinks') {
    await synchronizationEnded(page);
    // The crew's run opens the first Sync Links link, which signs in and closes.
    if (await page.waitForSelector(id('webform.close'), { timeout: 10000 }).catch(() => null))
      await page.waitForSelector(id('webform.close'), { hidden: true, timeout: 20000 });
    // The tab bears the home link's name and opens it; back shows the list.
    await openTab(page, 'webInterface', ['Crew home', 'Weblinks']);
    await page.waitForSelector(`${id('webform.home')}, ${id('weblinks.list')}`, { timeout: 20000 });
    if (await page.$(id('webform.home'))) await tap(page, 'header.navbar button.back');
    await page.waitForSelector(`${id('weblinks.list')} [role="rowgroup"]`, { timeout: 20000 });
  } else if (screen === 'apps') {
    // The apps catalogue comes with the weblinks' synchronisation.
    await synchronizationEnded(page);
    if (await page.waitForSelector(id('webform.close'), { timeout: 10000 }).catch(() => null))
      await page.waitForSelector(id('webform.close'), { hidden: true, timeout: 20000 });
    await openTab(page, 'applications', 'Apps');
    await page.waitForSelector(id('apps.table'), { timeout: 20000 });
  } else if (screen === 'transfer') {
    await openTab(page, 'transfer', 'Transfer Area');
    // A phone shows the folders first; the area's own folder opens its files.
    const folder = id('transfer.folders.row.Documents');
    await page.waitForSelector(`${id('transfer.files')}, ${folder}`, { visible: true, timeout: 20000 });
    if (!await page.$(id('transfer.files'))) await tap(page, folder);
    await page.waitForSelector(id('transfer.files'), { timeout: 20000 });
  }
}
try {
  const page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('.window');
  if (withLibrary) {
    // The sidebar's tab on a tablet, the tab bar's on a phone: the one drawn.
    await page.waitForFunction(() => [...document.querySelectorAll('[role="tab"]')].some((t) => {
      const title = t.querySelector('.sidebar-title, .tab-title');
      if (!title || title.textContent.trim() !== 'Documentation' || !t.getClientRects().length) return false;
      t.click();
      return true;
    }), { timeout: 20000 });
    await (await page.waitForSelector('[data-identifier="folderTree"] ::-p-text(Cabin)', { timeout: 20000 })).click();
    const manual = '::-p-xpath(//*[@data-identifier="documents.grid"]//*[normalize-space(text())="Manual 1"])';
    await page.waitForSelector(manual, { visible: true, timeout: 20000 });
    if (options.screen === 'pdf') {
      await settle(500);
      await (await page.waitForSelector(manual, { visible: true })).click();
      await page.waitForFunction(() => document.querySelector('section.pdf .textLayer span'), { timeout: 30000 });
    } else if (options.screen === 'htmlzip' || options.screen === 'bookmarks') {
      await settle(500);
      const handbook = '::-p-xpath(//*[@data-identifier="documents.grid"]//*[normalize-space(text())="Handbook 25"])';
      await (await page.waitForSelector(handbook, { visible: true })).click();
      await page.waitForSelector('[data-identifier="toc.entries"]', { timeout: 30000 });
      await settle(1500);
      if (options.screen === 'bookmarks') {
        // The page shown kept as a bookmark, and the list of bookmarks open.
        await (await page.waitForSelector('[data-identifier="htmlzip.bookmark"]')).click();
        await page.waitForSelector('[data-identifier="htmlzip.bookmark"][aria-label="Remove Bookmark"]', { timeout: 15000 });
        await (await page.waitForSelector('[data-identifier="htmlzip.bookmarks"]')).click();
        await page.waitForSelector('[data-identifier="htmlzip.favorites.list"] [role="row"]', { timeout: 15000 });
      }
    } else if (options.screen === 'search') {
      await (await page.waitForSelector('input[placeholder^="Search in"]')).type('page 6');
      await (await page.waitForSelector('::-p-aria([name="All"][role="radio"])')).click();
      await page.waitForSelector('[data-identifier="row.hit"]', { timeout: 30000 });
    }
  } else if (options.screen === 'favorites' || options.screen === 'settings') {
    const title = options.screen === 'favorites' ? 'Show Favorites' : 'Settings';
    // The sidebar's action on a tablet, the same one in More on a phone.
    await page.waitForSelector('[role="tab"]', { timeout: 20000 });
    const more = await page.$('nav.sidebar-tabbar [role="tab"]:last-child');
    if (more && await more.evaluate((e) => e.getClientRects().length > 0)) await more.click();
    await page.waitForFunction((t) => [...document.querySelectorAll('.sidebar-action, [role="group"] .more-row')]
      .some((b) => b.getClientRects().length && b.textContent.trim() === t && (b.click(), true)), { timeout: 20000 }, title);
    await page.waitForSelector('[role="dialog"]', { timeout: 20000 });
  } else if (options.screen === 'signedout') {
    // The home screen of nobody signed in: the sign-in that opens is closed.
    await page.waitForSelector('[role="dialog"] [data-identifier="inputForm"]', { timeout: 20000 });
    await tap(page, '[role="dialog"] [data-identifier="cancelButton"]');
    await page.waitForSelector('[role="dialog"] [data-identifier="inputForm"]', { hidden: true, timeout: 20000 });
  } else if (options.screen !== 'login' && options.screen !== 'home') {
    await page.waitForSelector('[role="tab"]', { timeout: 20000 });
    await showTabScreen(page, options.screen);
  }
  await settle(600);
  await page.screenshot({ path: out });
} finally {
  await app.stop();
  rmSync(scratch, { recursive: true, force: true });
}

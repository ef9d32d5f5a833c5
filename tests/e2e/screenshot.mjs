// Writes a PNG of the page as the app draws it.
// Arguments: SOURCE BUILD OUT [--signed-in] [--size tablet|phone] [--theme day|night]
//            [--screen login|home|library|pdf|htmlzip|bookmarks|search|favorites|settings]
// The size and the theme are the e2e harness's (tablet, night unless given).
// "library" shows the documents of the folder "Cabin" of a generated library,
// "pdf" its "Manual 1" open in the PDF reader, "htmlzip" its "Handbook 25" in
// the HTML-zip reader ("bookmarks" with the bookmarks list open over it),
// "search" what a full-text search for "page 6" finds
// there; "favorites" and "settings" are the screens of the sidebar's actions
// (in More on a phone). All but "login" start signed in.
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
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
const screens = ['login', 'home', 'library', 'pdf', 'htmlzip', 'bookmarks', 'search', 'favorites', 'settings'];
if (!screens.includes(options.screen)) throw new Error(`no screen "${options.screen}"`);
// The harness reads the size and the theme when it loads.
if (options.size) process.env.CORVANE_E2E_SIZE = options.size;
if (options.theme) process.env.CORVANE_E2E_THEME = options.theme;
const { openPage, startApp } = await import('./harness.mjs');

const scratch = mkdtempSync(join(tmpdir(), 'corvane-shot-'));
const withLibrary = ['library', 'pdf', 'htmlzip', 'bookmarks', 'search'].includes(options.screen);
let contentRoot;
if (withLibrary) {
  contentRoot = join(scratch, 'content');
  cpSync(join(source, 'resources/sample-content'), contentRoot, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', contentRoot, '--folders', '12', '--documents', '40', '--pages', '6']);
}
const app = await startApp({ source, build, signIn: options.screen !== 'login', contentRoot,
  appArgs: withLibrary ? ['--synchronize'] : [] });
const settle = (ms) => new Promise((r) => setTimeout(r, ms));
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
  }
  await settle(600);
  await page.screenshot({ path: out });
} finally {
  await app.stop();
  rmSync(scratch, { recursive: true, force: true });
}

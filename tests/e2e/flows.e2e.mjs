// The app's flows that a crew member meets in the first days, in the running
// app against the sample server with a generated library: signing in (the
// errors of a wrong password, of empty fields and of a server that does not
// answer, with the activity indicator while it works), a read confirmation
// that reaches the server once and then reads as confirmed, the new-content
// announcement that settles once the library is on the device, the notices
// and crew memo tabs with their own folders, and a start without the server.
// Usage: node flows.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, byRole, launchBrowser, openPage, password, sizes, startApp, tap as tapIn, themeIndependent, user, viewport } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-flows-'));
const content = join(scratch, 'content');
const container = join(scratch, 'container');
// A port nothing listens on: the server that does not answer.
const unreachable = 'http://127.0.0.1:9';
// The operator names the crew memo folder through device management.
const managed = { MemoFolderName: 'Crew Memos' };
let browser;
let app;
let page;

// The generated library's folders and the documents in each, from its catalogue.
let folders;
let documentIDs;
before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '12', '--documents', '40', '--pages', '2']);
  const menu = readFileSync(join(content, 'menu.xml'), 'utf8');
  const idOf = (name) => menu.match(new RegExp(`<Folder ID="([^"]+)"[^>]* Name="${name}"`))[1];
  const documentsIn = (id) => [...menu.matchAll(new RegExp(`<Document [^>]*FolderID="${id}" DisplayName="([^"]+)"`, 'g'))]
    .map((m) => m[1]);
  folders = { notices: documentsIn(idOf('Notices')), memos: documentsIn(idOf('Crew Memos')) };
  documentIDs = Object.fromEntries([...menu.matchAll(/<Document ID="([^"]+)"[^>]* DisplayName="([^"]+)"/g)]
    .map((m) => [m[2], m[1]]));
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

async function open(options) {
  await app?.stop();
  app = await startApp({ source, build, browser, contentRoot: content, ...options });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"]');
}

// A test that fails leaves a picture of the page in the build folder.
function step(name, options, body) {
  if (!body) [options, body] = [{}, options];
  test(name, options, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, 'e2e-flows-failure.png') }).catch(() => {});
      throw error;
    }
  });
}

const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const dialog = '[role="dialog"]';
const alertDialog = '[role="alertdialog"]';
const loginButton = `::-p-xpath(//*[@role="dialog"]//button[normalize-space()="Login"])`;
const field = (label) => `${dialog} input[aria-label="${label}"]`;
const alertText = () => page.$eval(alertDialog, (a) => a.innerText);
async function dismissAlert() {
  await tap(`::-p-xpath(//*[@role="alertdialog"]//button[normalize-space()="OK"])`);
  await page.waitForFunction((sel) => !document.querySelector(sel), {}, alertDialog);
}
// Types into a field of the login dialog as a person does: everything in it selected and replaced.
async function setField(label, text) {
  await page.click(field(label), { clickCount: 3 });
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyA');
  await page.keyboard.up('Control');
  await page.keyboard.press('Backspace');
  if (text) await page.type(field(label), text);
}
const isDisabled = (selector) => page.$eval(selector, (b) => b.disabled || b.getAttribute('aria-disabled') === 'true');

step('the sign-in tells what went wrong and shows that it is working', themeIndependent, async () => {
  // Every request waits a moment, as a distant server does.
  await open({ container: join(scratch, 'signin'), serverArgs: ['--delay', '1.5'] });
  await page.waitForSelector(field('User'));

  // On a phone the form's fields end inside the sheet, the server's address read whole.
  await page.setViewport(sizes.phone);
  try {
    const fit = await page.waitForFunction((w) => {
      const sheet = document.querySelector('[role="dialog"]');
      const fields = sheet ? [...sheet.querySelectorAll('input')] : [];
      if (window.innerWidth !== w || !fields.length) return false;
      // Measured once the app has laid the page out for the phone.
      if (![...document.querySelectorAll('[data-size-class]')].every((v) => v.dataset.sizeClass === 'compact')) return false;
      const edge = Math.min(sheet.getBoundingClientRect().right, window.innerWidth);
      return { past: fields.filter((f) => f.getBoundingClientRect().right > edge + 0.5).map((f) => f.getAttribute('aria-label')),
        server: fields.filter((f) => f.value.startsWith('http') && f.scrollWidth > f.clientWidth + 1).map((f) => f.value) };
    }, { timeout: 15000 }, sizes.phone.width).then((r) => r.jsonValue());
    assert.deepEqual(fit, { past: [], server: [] }, 'the sign-in form within a phone\'s screen');
  } finally {
    await page.setViewport(viewport);
  }

  // Empty fields: nothing to send, so the button stays off until they are filled.
  for (const [name, secret] of [['', ''], [user, ''], ['', 'secret']]) {
    await setField('User', name);
    await setField('Password', secret);
    await pause(300);
    assert.ok(await isDisabled(loginButton), `Login is off with user "${name}" and password "${secret}"`);
  }

  // A wrong password: the indicator runs while the server checks, then the server's answer shows.
  await setField('User', user);
  await setField('Password', 'not-the-password');
  await page.waitForFunction((sel) => {
    const b = document.evaluate(sel, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    return b && !b.disabled;
  }, { timeout: 5000 }, '//*[@role="dialog"]//button[normalize-space()="Login"]');
  await tap(loginButton);
  await page.waitForSelector(`${dialog} [role="progressbar"]`, { timeout: 3000 });
  await page.waitForSelector(alertDialog, { timeout: 15000 });
  assert.match(await alertText(), /Password Error/);
  await dismissAlert();
  assert.equal(await page.$(`${dialog} [role="progressbar"]`), null, 'the indicator stopped');
  assert.ok(await page.$(field('Password')), 'the login dialog stays open for another try');

  // A very long user name: the error that names it is read whole, and neither it nor the sheet widens the page.
  await setField('User', 'first.officer.of.the.long.haul.fleet.based.at.the.main.hub.'.repeat(3));
  await tap(loginButton);
  await page.waitForSelector(alertDialog, { timeout: 15000 });
  const fits = await page.$eval(alertDialog, (a) => {
    const box = a.getBoundingClientRect();
    const cut = [...a.querySelectorAll('*')].filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > box.right + 1)
      .map((e) => `${e.className}: ${e.innerText.slice(0, 40)}`);
    return { cut, wide: document.documentElement.scrollWidth > innerWidth };
  });
  assert.deepEqual(fits, { cut: [], wide: false }, JSON.stringify(fits));
  await dismissAlert();
  await setField('User', user);

  // The right password signs in and closes the dialog.
  await setField('Password', password);
  await tap(loginButton);
  await page.waitForFunction((sel) => !document.querySelector(sel), { timeout: 20000 }, field('Password'));
});

step('a server that does not answer is named in the sign-in\'s error', async () => {
  await open({ container: join(scratch, 'unreachable'), appArgs: ['--server', unreachable] });
  await page.waitForSelector(field('User'));
  await setField('User', user);
  await setField('Password', password);
  await tap(loginButton);
  await page.waitForSelector(alertDialog, { timeout: 15000 });
  assert.match(await alertText(), /Could not connect to the server/);
  await audit(page, 'the sign-in error', { otherSize: false });
  await dismissAlert();
  assert.ok(await page.$(field('User')), 'the login dialog stays open');
});

// The library, signed in; the first start synchronises it.
async function openLibraryApp({ synchronize = false, server } = {}) {
  const appArgs = [...(synchronize ? ['--synchronize'] : []), ...(server ? ['--server', server] : [])];
  await open({ container, signIn: true, managed, appArgs });
}
const badgeOf = (tab) => page.evaluate((t) => document.querySelector(`nav.sidebar li[data-tab-id="${t}"] .badge`)
  ?.textContent.trim() || '', tab);
async function openTab(tab) {
  await tap(`nav.sidebar li[data-tab-id="${tab}"] [role="tab"]`);
  await page.waitForSelector('[data-identifier="folderTree"]');
}
// The names of the tree's top-level folders.
const treeNames = () => page.$$eval('[data-identifier="folderTree"] [data-identifier="folderSection.title"]',
  (titles) => titles.map((t) => t.innerText.trim()));
async function openFolder(name, shows) {
  await tap(`::-p-xpath(//*[@data-identifier="folderTree"]//*[@data-identifier="folderSection.title"][normalize-space()="${name}"])`);
  await page.waitForSelector(`::-p-xpath(//*[@data-identifier="documents.grid"]//*[normalize-space(text())="${shows}"])`);
}
const gridNames = () => page.$$eval('[data-identifier="documents.grid"] [role="row"], [data-identifier="documents.grid"] [role="gridcell"]',
  (cells) => cells.map((c) => c.innerText));

step('the announcement of new content settles once the library is on the device', themeIndependent, async () => {
  await openLibraryApp({ synchronize: true });
  await page.waitForSelector('[data-identifier="home.libraryInfo.content"]');
  await pause(1500);
  const body = await page.evaluate(() => document.body.innerText);
  assert.doesNotMatch(body, /New content available/);
  assert.equal(await badgeOf('documentation'), '');
  // A new start checks the server's status again: still nothing new.
  await openLibraryApp();
  await page.waitForSelector('[data-identifier="home.libraryInfo.content"]');
  await pause(1500);
  assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /New content available/);
  assert.equal(await badgeOf('documentation'), '');
  // The widget says so in full, as text a screen reader reads as it stands.
  const said = await page.waitForSelector('[data-identifier="home.libraryInfo.content"] [data-identifier="widget.prompt"]');
  assert.deepEqual(await said.evaluate((f) => ({ text: f.textContent.trim(), whole: f.scrollWidth <= f.clientWidth + 1 })),
    { text: 'No new content available', whole: true });
  // Once a run is on record the overview of what is not downloaded is offered.
  assert.ok(await page.$eval('[data-identifier="home.newContent"]', (b) => b.getClientRects().length > 0),
    'the new-content overview is offered after a synchronisation');
});

step('the notices and crew memo tabs show their own folders, and the library the rest', themeIndependent, async () => {
  await openLibraryApp();
  const cases = [
    { tab: 'notices', folder: 'Notices', documents: folders.notices },
    { tab: 'memo', folder: 'Crew Memos', documents: folders.memos },
  ];
  for (const { tab, folder, documents } of cases) {
    assert.ok(documents.length > 0, `the catalogue puts documents in ${folder}`);
    await openTab(tab);
    await page.waitForFunction((f) => [...document.querySelectorAll(
      '[data-identifier="folderTree"] [data-identifier="folderSection.title"]')]
      .some((t) => t.innerText.trim() === f), { timeout: 15000 }, folder);
    assert.deepEqual(await treeNames(), [folder], `the ${tab} tab's tree`);
    // The tab opens at its one folder; a person taps it when it is not open yet.
    const listed = `::-p-xpath(//*[@data-identifier="documents.grid"]//*[normalize-space(text())="${documents[0]}"])`;
    if (!(await page.waitForSelector(listed, { timeout: 5000 }).then(() => true, () => false)))
      await openFolder(folder, documents[0]);
    const shown = (await gridNames()).join('\n');
    for (const name of documents) assert.ok(shown.includes(name), `${name} is listed in ${tab}`);
  }
  await openTab('documentation');
  await page.waitForFunction(() => [...document.querySelectorAll(
    '[data-identifier="folderTree"] [data-identifier="folderSection.title"]')]
    .some((t) => t.innerText.trim() === 'Cabin'), { timeout: 15000 });
  const library = await treeNames();
  assert.ok(library.includes('Cabin'));
  assert.ok(!library.includes('Notices') && !library.includes('Crew Memos'), `the library's tree: ${library}`);
});

// The Confirm button of a document's row in the grid.
const confirmButtonOf = (name) => `::-p-xpath(//*[@role="row" or @role="gridcell"][.//*[normalize-space(text())="${name}"]]`
  + '//*[@role="button" or self::button][@aria-label="Confirm" or normalize-space()="Confirm"])';
// Confirms a document of the open folder as a person does: its row's button, then the dialog's.
async function confirm(name) {
  await tap(confirmButtonOf(name));
  await page.waitForFunction(() => document.body.innerText.includes('Read Confirmation'), { timeout: 15000 });
  await tap('::-p-xpath(//*[@role="alertdialog" or @role="dialog"]//button[normalize-space()="Confirm"])');
  await page.waitForFunction((sel) => !document.evaluate(sel, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
    .singleNodeValue, { timeout: 15000 }, confirmButtonOf(name).slice('::-p-xpath('.length, -1));
}

step('a read confirmation reaches the server once and then reads as confirmed', themeIndependent, async () => {
  await openLibraryApp();
  await openTab('documentation');
  await openFolder('Cabin', 'Manual 1');
  await confirm('Manual 1');

  // Sent at once; then the catalogue acknowledges it, and nothing goes again
  // at the task's 2 s ticks.
  const received = () => app.serverLog().split('\n').filter((l) => l.startsWith('confirmation received:'));
  const deadline = Date.now() + 60000;
  while (received().length === 0 && Date.now() < deadline) await pause(200);
  assert.equal(received().length, 1, 'the confirmation reached the server');
  assert.match(received()[0], new RegExp(`DocumentID=${documentIDs['Manual 1']}`));
  // Six of the task's ticks without a second sending: the time runs while
  // the row and the home screen are looked at, not on top of it.
  const quietUntil = Date.now() + 12000;

  // The row asks no more, and the home screen counts nothing pending.
  await page.waitForFunction((sel) => !document.evaluate(sel, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
    .singleNodeValue, { timeout: 15000 }, confirmButtonOf('Manual 1').slice('::-p-xpath('.length, -1));
  await tap('nav.sidebar li[data-tab-id="home"] [role="tab"]');
  const library = '[data-identifier="home.libraryInfo.content"]';
  const pending = () => page.evaluate((sel) => [...document.querySelectorAll(`${sel} [data-identifier="widget.number"]`)]
    .filter((f) => f.nextElementSibling?.textContent.trim() === 'pending confirmations').map((f) => f.value), library);
  const shown = Date.now() + 30000;
  let counts = await pending();
  while (counts.length === 0) {
    assert.ok(Date.now() < shown, 'the confirmation widget shows its count');
    // The confirmation widget's page (more widgets may follow it).
    await page.locator(`${library} button[aria-label^="Page 3 of "]`).setTimeout(15000).click();
    await pause(300);
    counts = await pending();
  }
  assert.deepEqual(counts, ['0']);
  while (Date.now() < quietUntil) {
    assert.equal(received().length, 1, 'sent once');
    await pause(Math.min(500, Math.max(0, quietUntil - Date.now())));
  }
  assert.equal(received().length, 1, 'sent once');
});

step('started without its server the app opens with its library, says so, and sends what was done once the server is back', themeIndependent, async () => {
  // A port that nobody listens on until the server comes back there.
  const port = await new Promise((resolve) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const { port: free } = probe.address();
      probe.close(() => resolve(free));
    });
  });
  await openLibraryApp({ server: `http://127.0.0.1:${port}`, synchronize: true });
  await page.waitForSelector(alertDialog, { timeout: 15000 });
  assert.match(await alertText(), /server cannot be reached/);
  await dismissAlert();
  await openTab('documentation');
  await openFolder('Cabin', 'Manual 13');
  // A confirmation given offline waits on the device.
  await confirm('Manual 13');

  const server = spawn(join(build, 'apps/sample-server/corvane-sample-server'), ['--root', content, '--port', String(port),
    '--user', user, '--credentials-plist', join(source, 'resources/CorvaneGlobal.plist')],
  { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, CORVANE_PASSWORD: password } });
  let seen = '';
  server.stdout.on('data', (chunk) => { seen += chunk; });
  try {
    // The app tries its server again after pauses that double from 5 s, so
    // on a slow machine the try after the server is back can come 80 s later.
    const deadline = Date.now() + 200000;
    while (!seen.includes(`DocumentID=${documentIDs['Manual 13']}`) && Date.now() < deadline) await pause(500);
    assert.ok(seen.includes(`DocumentID=${documentIDs['Manual 13']}`), 'the confirmation reached the server once it was back');
  } finally {
    server.kill('SIGTERM');
  }
});

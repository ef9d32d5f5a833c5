// Diagnostics through the running app against the sample server: a crash
// report left by an earlier run is taken in at the start, and the bug report
// saved by the app's composer carries its four attachments, the environment
// with the secrets written only as set or not set, the logs and the crash
// reports.
// Usage: node diagnostics.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync }
  from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, byRole, launchBrowser, openPage, password, size, startApp, tap, theme, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-diagnostics-'));
const container = join(scratch, 'container');
const crashId = '1700000000123';
const peerSyncKey = 'e2e-diagnostics-shared-key';
const peerStore = join(container, 'Documents', 'ditto');
let app;
let page;
let browser;

// The app's resources with peer sync switched on for an application of this
// suite alone; everything else is the source tree's own, linked.
function peerSyncResources() {
  const folder = join(scratch, 'resources');
  mkdirSync(folder);
  for (const entry of readdirSync(join(source, 'resources')))
    if (entry !== 'CorvaneGlobal.plist') symlinkSync(join(source, 'resources', entry), join(folder, entry));
  let global = readFileSync(join(source, 'resources/CorvaneGlobal.plist'), 'utf8');
  global = global.replace(/(<key>dittoAppID<\/key>\s*)<string>[^<]*<\/string>/, '$1<string>corvane-e2e-diagnostics</string>');
  assert.ok(global.includes('corvane-e2e-diagnostics'), 'the global settings name the peer-sync application');
  global = global.replace('<dict>', `<dict>\n\t<key>dittoEnabled</key>\n\t<true/>\n\t<key>dittoSharedKey</key>\n\t<string>${peerSyncKey}</string>`);
  writeFileSync(join(folder, 'CorvaneGlobal.plist'), global);
  return folder;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
  });
}

before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  // What the crash handler of an earlier run left: a report in its own format.
  const crashes = join(container, 'Library', 'CrashReports');
  mkdirSync(crashes, { recursive: true, mode: 0o700 });
  writeFileSync(join(crashes, `${crashId}.new`), [
    'corvane-crash 1', 'signal 11', 'code 1', 'address 0x0', `time ${crashId}`, 'pid 4242',
    '/opt/corvane/corvane'.replace(/^/, 'executable '), 'frames 1', '0x1010', 'maps',
    '1000-2000 r-xp 00000000 08:01 1 /opt/corvane/corvane', 'end', ''].join('\n'), { mode: 0o600 });
  // Peer sync dials only a port where nobody answers: the store runs alone.
  const [storePort, nobody] = [await freePort(), await freePort()];
  // Full-text search on, so that the index can be built and reset.
  app = await startApp({ source, build, browser, signIn: true, container, managed: { FTSEnabled: 'true' },
    appArgs: ['--resources', peerSyncResources(), '--peer-store-port', String(storePort),
      '--peer-store-peers', `127.0.0.1:${nobody}`] });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]');
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

function step(name, options, body) {
  if (!body) [options, body] = [{}, options];
  test(name, options, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, 'e2e-diagnostics-failure.png') }).catch(() => {});
      throw error;
    }
  });
}

async function sidebarAction(title) {
  // On a phone the sidebar's actions are under the tab bar's last tab, "More".
  if (size === 'phone') {
    await tap(page, 'nav.sidebar-tabbar [role="tab"]:last-child');
    await tap(page, `::-p-xpath(//*[@role="dialog"][@aria-label="More"]//button[.//*[normalize-space(text())="${title}"]])`);
    return;
  }
  await page.waitForSelector('.sidebar-action');
  for (const button of await page.$$('.sidebar-action'))
    if ((await button.evaluate((e) => e.textContent.trim())) === title) return button.click();
  throw new Error(`no sidebar action ${title}`);
}

// The attachments of a saved message, by file name, decoded.
function attachmentsOf(message) {
  const found = new Map();
  const part = /filename="([^"]+)"\r\nContent-Transfer-Encoding: base64\r\n\r\n([A-Za-z0-9+/=\r\n]*)/g;
  for (const [, name, body] of message.matchAll(part))
    found.set(name, Buffer.from(body.replace(/\r\n/g, ''), 'base64').toString('utf8'));
  return found;
}

// The app's composer keeps what it saves in the container's private folder.
function savedReports() {
  const found = [];
  (function find(dir) {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) find(path);
      else if (/^BugReport-\d{14}\.eml$/.test(entry.name)) found.push(path);
    }
  })(container);
  return found;
}

step('the bug report carries four attachments, and no secret but whether it is set', async () => {
  const before = savedReports().length;
  await sidebarAction('Report a Bug');
  await page.waitForSelector(byRole('dialog', 'Report a Bug'));
  await page.waitForFunction(() => document.body.textContent.includes('crashReports.txt'));
  await audit(page, 'the bug report');
  await page.locator(byRole('button', 'Save')).click();
  await page.waitForFunction(() => /Saved as BugReport-\d{14}\.eml/.test(document.body.textContent));
  const reports = savedReports();
  assert.equal(reports.length, before + 1);
  const file = reports.sort().at(-1);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  const message = readFileSync(file, 'utf8');
  const attachments = attachmentsOf(message);
  assert.deepEqual([...attachments.keys()], ['appEnvironment.txt', 'logs.txt', 'crashReports.txt', 'EnvironmentVars.txt']);

  const environment = attachments.get('appEnvironment.txt');
  assert.match(environment, /^\r\n={45}\r\nSystem Information\r\n={45}\r\n/);
  assert.match(environment, /\r\ncrashedLastRun YES\r\nstoredCrashReports 1\r\n/);
  assert.match(environment, /\r\nconnectionType (disconnected|cellular|wifi|ethernet|other)\r\n/);
  assert.match(environment, /\r\nPassword: (set|not set)\r\n/);
  assert.match(environment, /\r\naToken: (set|not set)\r\n/);
  assert.match(environment, /\r\nrToken: (set|not set)\r\n/);
  // The briefing section ends it, from the device's own records.
  assert.match(environment, /\r\nBriefings\r\n={45}\r\n--- User & list settings ---\r\nsignedInUser: crew\r\n/);
  assert.match(environment, /\r\nTotal briefing versions: \d+\r\n\r\n--- Briefing definitions \(\d+\) ---\r\n/);
  assert.match(environment, /\r\n--- Archived briefings ---\r\nCount: \d+\r\n/);

  const crashes = attachments.get('crashReports.txt');
  assert.match(crashes, /^Stored crash reports: 1 \(max 5\)\n\n/);
  assert.match(crashes, new RegExp(`========== Crash Report ID: ${crashId} ==========\\n`));
  assert.match(crashes, /Exception Type: +SIGSEGV/);

  // The logs are this run's, through the rolling logger.
  assert.ok(attachments.get('logs.txt').length > 0, 'the log text');

  // Neither the password nor a token in any of it, decoded or not.
  for (const [name, text] of [['the message', message], ...attachments]) {
    assert.ok(!text.includes(password), `no password in ${name}`);
    assert.ok(!text.includes(peerSyncKey), `no peer-sync key in ${name}`);
    assert.doesNotMatch(text, /eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}/, `no token in ${name}`);
  }
  const buttons = await page.$$(`[role="dialog"] ::-p-aria([name="Cancel"][role="button"])`);
  await buttons.at(-1).click();
  await page.waitForSelector(byRole('dialog', 'Report a Bug'), { hidden: true });
});

step('the report is kept as taken in, and this run\'s crash handler is installed', themeIndependent, async () => {
  // The report stays stored; the start that took it in was the one after the crash.
  const crashes = readdirSync(join(container, 'Library', 'CrashReports'));
  assert.ok(crashes.includes(`${crashId}.crash`), crashes.join(', '));
  assert.ok(!crashes.some((n) => n.endsWith('.new')), crashes.join(', '));
  // This run's handler is installed: its report file is reserved, private.
  const pending = crashes.filter((n) => /^\d+\.pending$/.test(n));
  assert.equal(pending.length, 1, crashes.join(', '));
  assert.equal(statSync(join(container, 'Library', 'CrashReports', pending[0])).mode & 0o777, 0o600);
});

// A button of the dialog or sheet on top, by its text.
const inDialog = (text) => `::-p-xpath(//*[@role="alertdialog" or @role="dialog"]//button[normalize-space()="${text}"])`;

async function shot(name) {
  await page.screenshot({ path: join(build, `e2e-diagnostics-${name}-${size}-${theme}.png`) });
}

async function systemActions(entry) {
  await tap(page, byRole('button', 'System actions'));
  await tap(page, inDialog(entry));
  // The menu goes before what its entry opens: a question that follows has
  // buttons of the same names as the menu's.
  await page.waitForSelector(inDialog('Show Logs'), { hidden: true, timeout: 15000 });
}

const logFiles = () => readdirSync(join(container, 'Library', 'Private', 'Logs')).filter((n) => !n.startsWith('.'));

step('the system information screen opens with its actions', async () => {
  await sidebarAction('System Information');
  await page.waitForSelector(byRole('dialog', 'System Information'));
  await page.waitForFunction(() => document.body.textContent.includes('Log Files Size'));
  const shown = await page.evaluate(() => document.body.innerText);
  for (const row of ['Connection Type:', 'System Files:', 'Briefing synchronisation:', 'crew support'])
    assert.ok(shown.includes(row), row);
  // The connection rows describe one interface: the one that carries the connection.
  const value = (key) => page.$eval(`[data-identifier="systemInfo.${key}"]`, (e) => e.textContent.trim());
  const [type, address, wifi] = [await value('connectionType'), await value('wlanAddress'), await value('wifiName')];
  assert.equal(type === 'disconnected', address === '', `${type} at "${address}"`);
  if (type !== 'disconnected') assert.match(address, /^(\d{1,3}(\.\d{1,3}){3}|[0-9a-f:]+)$/, address);
  if (type !== 'wifi') assert.equal(wifi, '-', `no Wi-Fi name on ${type}`);
  assert.match(await value('indexEntries'), /^\d+$/);
  // Peer sync is on: the row counts what its store holds.
  await page.waitForFunction(() => /^briefings: \d+, documents: \d+$/.test(
    document.querySelector('[data-identifier="systemInfo.briefingSynchronisation"]')?.textContent.trim() ?? ''));
  await audit(page, 'the system information screen');
  await shot('information');
  await tap(page, byRole('button', 'System actions'));
  await page.waitForSelector(inDialog('Show Logs'));
  const entries = await page.$$eval('[role="dialog"] button, [role="alertdialog"] button',
    (buttons) => buttons.map((b) => b.textContent.trim()));
  for (const entry of ['Show Logs', 'Reset Logs', 'Reset Briefing Synchronisation', 'Cancel'])
    assert.ok(entries.includes(entry), `${entry} in ${entries.join(', ')}`);
  // The sample server signs in on the first-generation back end, which takes no log upload.
  assert.ok(!entries.includes('Upload Logs'), entries.join(', '));
  await audit(page, 'the system actions');
  await shot('actions');
  await tap(page, inDialog('Cancel'));
  await page.waitForSelector(inDialog('Show Logs'), { hidden: true });
});

// Whether the index's spinner has been in the page since this was called, and
// whether it is there now.
const indexActivity = '[data-identifier="systemInfo.indexSpinner"], [data-identifier="systemInfo.indexProgress"]';
const watchIndexSpinner = () => page.evaluate((activity) => {
  const shown = () => !!document.querySelector(activity);
  window.indexSpinnerSeen = shown();
  window.indexSpinnerWatch?.disconnect();
  window.indexSpinnerWatch = new MutationObserver(() => { window.indexSpinnerSeen ||= shown(); });
  window.indexSpinnerWatch.observe(document.body, { childList: true, subtree: true });
}, indexActivity);
const indexSpinner = () => page.evaluate((activity) => ({
  seen: window.indexSpinnerSeen,
  now: !!document.querySelector(activity),
}), indexActivity);

step('indexing shows its spinner until it ends, and the index reset asks first and leaves none', async () => {
  // Indexing that the start-up began ends first: the entries come back with it.
  const entriesNow = () => page.$$eval('[role="dialog"] button, [role="alertdialog"] button',
    (buttons) => buttons.map((b) => b.textContent.trim()));
  for (let tries = 0; ; tries += 1) {
    await tap(page, byRole('button', 'System actions'));
    await page.waitForSelector(inDialog('Show Logs'));
    if ((await entriesNow()).includes('Start Indexing')) break;
    await tap(page, inDialog('Cancel'));
    await page.waitForSelector(inDialog('Show Logs'), { hidden: true });
    assert.ok(tries < 60, 'the index entries come back once indexing has ended');
    await new Promise((r) => setTimeout(r, 500));
  }
  await watchIndexSpinner();
  await tap(page, inDialog('Start Indexing'));
  await page.waitForFunction(() => window.indexSpinnerSeen, { timeout: 10000 });
  await shot('indexing');
  // It ends with the indexing, without the screen being opened again.
  await page.waitForSelector(indexActivity, { hidden: true, timeout: 60000 });
  assert.match(await page.$eval('[data-identifier="systemInfo.indexEntries"]', (e) => e.textContent.trim()), /^\d+$/);

  await systemActions('Reset Index');
  // The menu that offered the entry holds a button of the same name while
  // it closes: the question is known by its text.
  const asked = 'The full-text index is emptied and must be built again. Reset it?';
  await page.waitForFunction((text) => document.body.innerText.includes(text), { timeout: 15000 }, asked);
  await page.waitForSelector(inDialog('Reset Index'));
  await audit(page, 'the index reset question');
  await tap(page, inDialog('Cancel'));
  await page.waitForSelector(inDialog('Reset Index'), { hidden: true });
  await watchIndexSpinner();
  await systemActions('Reset Index');
  await page.waitForFunction((text) => document.body.innerText.includes(text), { timeout: 15000 }, asked);
  await tap(page, inDialog('Reset Index'));
  await page.waitForSelector(inDialog('Reset Index'), { hidden: true });
  // The emptied index counts nothing, and nothing spins for it.
  await page.waitForFunction(() => document.querySelector('[data-identifier="systemInfo.indexEntries"]')
    ?.textContent.trim() === '0', { timeout: 30000 });
  assert.deepEqual(await indexSpinner(), { seen: false, now: false });
});

step('the logs screen shows this run\'s log text, a bad byte in it replaced, and closes', async () => {
  // A byte that is no UTF-8 in the newest log file: the text around it stays.
  const newest = logFiles().sort().at(-1);
  writeFileSync(join(container, 'Library', 'Private', 'Logs', newest),
    Buffer.concat([Buffer.from('before the bad byte '), Buffer.from([0xff]), Buffer.from(' after it\n')]), { flag: 'a' });
  await systemActions('Show Logs');
  await page.waitForSelector(byRole('dialog', 'Logs'));
  // The start-up's own messages are in the log.
  await page.waitForFunction(() => /\d{4}-\d{2}-\d{2}/.test(
    [...document.querySelectorAll('[data-identifier="logs.text"]')].map((e) => e.value ?? e.textContent).join('')));
  const logs = await page.$$eval('[data-identifier="logs.text"]', (all) => all.map((e) => e.value ?? e.textContent).join(''));
  assert.ok(logs.includes('before the bad byte \uFFFD after it'), 'the bad byte replaced, its line kept');
  await audit(page, 'the logs screen');
  await shot('logs');
  const closes = await page.$$(`[role="dialog"] ::-p-aria([name="Close"][role="button"])`);
  await closes.at(-1).click();
  await page.waitForSelector(byRole('dialog', 'Logs'), { hidden: true });
});

step('resetting the logs asks first, then leaves only the logger\'s fresh file', async () => {
  const before = logFiles();
  await systemActions('Reset Logs');
  await page.waitForSelector(inDialog('Reset Logs'));
  await audit(page, 'the reset logs question');
  await tap(page, inDialog('Cancel'));
  assert.deepEqual(logFiles(), before, 'cancelled: nothing deleted');
  await systemActions('Reset Logs');
  await tap(page, inDialog('Reset Logs'));
  await page.waitForSelector(inDialog('Reset Logs'), { hidden: true });
  const after = logFiles();
  assert.ok(after.length <= 1, after.join(', '));
  assert.ok(after.every((n) => !before.includes(n)), `${before.join(', ')} -> ${after.join(', ')}`);
});

step('the environment variables show as JSON, with no secret in them', async () => {
  await systemActions('Show Environment Variables');
  await page.waitForSelector(byRole('dialog', 'Environment Variables'));
  const text = () => page.$eval('[data-identifier="environmentVars.text"]', (e) => e.value ?? e.textContent);
  await page.waitForFunction(() => {
    const e = document.querySelector('[data-identifier="environmentVars.text"]');
    return e && !(e.value ?? e.textContent).includes('No environment variables found.');
  }, { timeout: 10000 }).catch(() => {});
  const shown = await text();
  assert.ok(!shown.includes(password), 'no password');
  assert.doesNotMatch(shown, /eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}/, 'no token');
  await audit(page, 'the environment variables');
  await shot('environment');
  const closes = await page.$$(`[role="dialog"] ::-p-aria([name="Close"][role="button"])`);
  await closes.at(-1).click();
  await page.waitForSelector(byRole('dialog', 'Environment Variables'), { hidden: true });
});

step('the system files show with their state, and their reset asks first', async () => {
  await systemActions('Show System Files');
  await page.waitForSelector(byRole('dialog', 'SystemFiles Information'));
  // Rows when the server delivered system files, else the empty-list text.
  await page.waitForSelector('[data-identifier="systemFiles.list"], [data-identifier="systemFiles.empty"]');
  const shown = await page.$eval('[data-identifier="systemFiles"]', (e) => e.innerText);
  assert.ok(/Downloaded: \d{4}-\d{2}-\d{2} \d{2}:\d{2}|Not Downloaded|No system files found\./.test(shown), shown);
  await audit(page, 'the system files');
  // A sheet of the page's size, however short its list.
  const [sheetHeight, pageHeight] = await page.$eval('[role="dialog"][aria-label="SystemFiles Information"]',
    (e) => [e.getBoundingClientRect().height, window.innerHeight]);
  assert.ok(sheetHeight >= 0.9 * pageHeight, `${sheetHeight} of ${pageHeight}`);
  await shot('systemfiles');
  await tap(page, byRole('button', 'Reset'));
  await page.waitForSelector(inDialog('Cancel'));
  const question = await page.evaluate(() => document.body.innerText);
  assert.ok(question.includes('Are you sure you want to reset all system files?'), 'the question');
  await audit(page, 'the system files reset question');
  await tap(page, inDialog('Cancel'));
  await page.waitForFunction(() => !document.body.innerText.includes('Are you sure you want to reset all system files?'));
  await tap(page, byRole('button', 'Reset'));
  await page.waitForSelector(inDialog('Cancel'));
  const resets = await page.$$(`[role="alertdialog"] ::-p-aria([name="Reset"][role="button"])`);
  await resets.at(-1).click();
  await page.waitForSelector('[data-identifier="systemFiles.empty"]');
  // The emptied list may come before the sheet's bar is drawn again.
  await page.waitForSelector(`[role="dialog"] ::-p-aria([name="Close"][role="button"])`);
  const closes = await page.$$(`[role="dialog"] ::-p-aria([name="Close"][role="button"])`);
  await closes.at(-1).click();
  await page.waitForSelector(byRole('dialog', 'SystemFiles Information'), { hidden: true });
});

step('the briefing synchronisation reset asks first, then starts peer sync again on an emptied store', async () => {
  const leftOver = join(peerStore, 'left-over');
  for (let i = 0; i < 100 && !existsSync(peerStore); i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(peerStore), 'peer sync opened its store');
  writeFileSync(leftOver, 'from before the reset');
  await systemActions('Reset Briefing Synchronisation');
  await page.waitForSelector(inDialog('Reset'));
  const question = await page.evaluate(() => document.body.innerText);
  assert.ok(question.includes('Reset the briefing synchronisation?'), 'the question');
  await audit(page, 'the briefing synchronisation reset question');
  await shot('peersyncreset');
  await tap(page, inDialog('Cancel'));
  await page.waitForFunction(() => !document.body.innerText.includes('Reset the briefing synchronisation?'));
  assert.ok(existsSync(leftOver), 'cancelled: nothing reset');
  await systemActions('Reset Briefing Synchronisation');
  await tap(page, inDialog('Reset'));
  for (let i = 0; i < 100 && existsSync(leftOver); i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.ok(!existsSync(leftOver), 'the store\'s folder emptied');
  for (let i = 0; i < 100 && !existsSync(peerStore); i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(peerStore), 'peer sync started again');
  await page.waitForFunction(() => /^briefings: 0, documents: 0$/.test(
    document.querySelector('[data-identifier="systemInfo.briefingSynchronisation"]')?.textContent.trim() ?? ''));
});

step('the system information screen closes', async () => {
  const closes = await page.$$(`[role="dialog"] ::-p-aria([name="Close"][role="button"])`);
  await closes.at(-1).click();
  await page.waitForSelector(byRole('dialog', 'System Information'), { hidden: true });
});

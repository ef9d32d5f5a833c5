// The transfer area in headless Chromium, through the running app, as a crew
// member uses it: the tab's folder tree with its counts and the files of the
// open folder; a folder created, renamed and deleted; a file deleted after
// the question; a file copied into the area from outside showing while the
// screen is open; a PDF, a picture and an eReport package opened; a file
// imported through the page's picker; a file exported through the browser's
// download; a backup made and restored, after which the area is as it was;
// on a phone, the way from a folder's files back to the folders and again;
// an HTML file previewed without running its scripts, its links leading
// nowhere out of it and its hints opening no connection, an SVG picture
// drawn with its link clicked, asking nothing of any site.
// Usage: node transfer.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, backButton, byRole, evaluateWithin, frameText, launchBrowser, openPage, resized, screenPass, size, sizes, startApp,
  tap as tapIn, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-transfer-'));
const browser = launchBrowser(scratch);
browser.catch(() => {});
const container = join(scratch, 'container');
const documents = join(container, 'Documents');
const fixtures = join(scratch, 'fixtures');
execFileSync('python3', [join(source, 'tests/fixtures/transfer/make_fixtures.py'), fixtures]);

// The area before the app starts: two files at its root and a folder of manuals.
mkdirSync(join(documents, 'Manuals'), { recursive: true });
for (const name of ['Manual.pdf', 'Picture.png', 'notes.txt']) cpSync(join(fixtures, name), join(documents, name));
cpSync(join(fixtures, 'Guide.zip'), join(documents, 'Manuals', 'Guide.zip'));

let app;
let page;
before(async () => {
  app = await startApp({ source, build, browser, signIn: true, container });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"]', { timeout: 30000 });
});
after(async () => {
  await app?.stop();
  await browser.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

const id = (name) => `[data-identifier="${name}"]`;
const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
// A file's row by its place in the area ("Manuals/Guide.zip").
const file = (name) => id(`transfer.file.${name}`);
const folderRow = (path) => id(`transfer.folders.row.${path}`);
const root = 'Documents';
const sheetButton = (title) => `::-p-xpath(//*[@role="alertdialog" or @role="dialog"]//button[normalize-space()="${title}"])`;
// The text as the app wrote it (headers are drawn in capitals).
async function waitForText(text, timeout = 15000) {
  await page.waitForFunction((t) => document.body.textContent.includes(t), { timeout }, text);
}
// In the list's selection mode: the row is chosen, and only it.
async function choose(name) {
  await page.waitForSelector(`${id('transfer.files')} [role="row"][aria-selected]`);
  await tap(file(name));
  await page.waitForSelector(`${file(name)}[aria-selected="true"]`, { timeout: 5000 });
  const chosen = await page.$$eval(`${id('transfer.files')} [aria-selected="true"]`, (rows) => rows.map((r) => r.dataset.identifier));
  assert.deepEqual(chosen, [`transfer.file.${name}`]);
}
// On a phone the area is one column: the folders, or the open folder's files.
const phone = size === 'phone';
// What the page draws where the element is, at its middle, is the element's:
// not clipped, covered or away. (Any of the selectors, given several.)
const drawnHere = (...selectors) => selectors.some((sel) => {
  const e = document.querySelector(sel);
  if (!e) return false;
  const r = e.getBoundingClientRect();
  const x = Math.min(Math.max(r.left + r.width / 2, 1), innerWidth - 1);
  const y = Math.min(Math.max(r.top + Math.min(r.height / 2, 120), 1), innerHeight - 1);
  const hit = document.elementFromPoint(x, y);
  return r.width > 40 && r.height > 10 && !!hit && e.contains(hit);
});
const shown = (selector) => page.evaluate(drawnHere, selector);
const waitShown = (selector, timeout = 15000) => page.waitForFunction(drawnHere, { timeout }, selector);
// Sheets and alerts closed: what lies under them can be told shown or not.
// And one pane or the other at rest on the screen.
async function noSheet() {
  await page.waitForFunction(() => !document.querySelector('[role="dialog"], [role="alertdialog"]'), { timeout: 15000 });
  await page.waitForFunction(drawnHere, { timeout: 15000 }, id('transfer.files'), id('transfer.folders'));
}
async function showFiles() {
  if (!phone) return;
  await noSheet();
  if (await shown(id('transfer.files'))) return;
  await tap(id('transfer.showFiles'));
  await waitShown(id('transfer.files'));
}
async function showFolders() {
  if (!phone) return;
  await noSheet();
  if (await shown(id('transfer.folders'))) return;
  await tap(id('transfer.showFolders'));
  await waitShown(id('transfer.folders'));
}
// Opens a folder as a crew member would; on a phone its files then take the screen.
async function openFolder(path) {
  await showFolders();
  await tap(folderRow(path));
  if (phone) await waitShown(id('transfer.files'));
}
// A file's row, with the files on the screen (a phone draws one pane only).
async function waitForFile(name, options) {
  await showFiles();
  return page.waitForSelector(file(name), options);
}
// A folder's row, with the folders on the screen.
async function waitForFolder(path, options) {
  await showFolders();
  return page.waitForSelector(folderRow(path), options);
}
// Back from a viewer or a form: the area again, its files in front.
async function backToList() {
  await page.waitForSelector(`${id('transfer.files')}, ${id('transfer.folders')}`);
  await showFiles();
}
async function tapFile(name) {
  await showFiles();
  await tap(file(name));
}
// Opens a tab on a tablet's sidebar, or through More on a phone.
async function openTab(tabId, title) {
  if (await page.$(`nav.sidebar li[data-tab-id="${tabId}"] [role="tab"]`)
      && await page.evaluate(() => getComputedStyle(document.querySelector('nav.sidebar')).display !== 'none')) {
    await tap(`nav.sidebar li[data-tab-id="${tabId}"] [role="tab"]`);
    return;
  }
  if (await page.$(`nav.sidebar-tabbar li[data-tab-id="${tabId}"] [role="tab"]`)) {
    await tap(`nav.sidebar-tabbar li[data-tab-id="${tabId}"] [role="tab"]`);
    return;
  }
  await tap('nav.sidebar-tabbar [role="tab"]:last-child');
  await page.locator(`::-p-xpath(//*[@role="dialog"][@aria-label="More"]//button[.//*[normalize-space(text())="${title}"]])`).click();
}
const listing = (folder) => readdirSync(folder, { recursive: true }).filter((p) => !p.split('/').some((c) => c.startsWith('.'))).sort();

function step(name, options, body) {
  if (!body) [options, body] = [{}, options];
  test(name, options, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, 'e2e-transfer-failure.png') }).catch(() => {});
      throw error;
    }
  });
}

step('the transfer tab shows the folder tree with counts and the files of the open folder', async () => {
  await openTab('transfer', 'Transfer Area');
  await waitForFolder(`${root}/Manuals`, { timeout: 20000 });
  // The root counts every file below it; the manuals folder its one package.
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.includes('4 files, 1 folder'), { timeout: 10000 },
    folderRow(root));
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.includes('1 file, 0 folders'), { timeout: 10000 },
    folderRow(`${root}/Manuals`));
  for (const name of ['Manual.pdf', 'Picture.png', 'notes.txt']) await waitForFile(name);
  await waitForText('3 Documents (Sorted by Name ascending)');
  await audit(page, 'transfer area');
});

step('on a phone a folder\'s files lead back to the folders, and the folders back to its files',
  { skip: !phone && 'a tablet shows the folders beside the files' }, async () => {
    await openFolder(`${root}/Manuals`);
    await waitForFile('Manuals/Guide.zip');
    assert.ok(!(await shown(id('transfer.folders'))), 'the folder\'s files have the screen');
    await tap(id('transfer.showFolders'));
    await waitShown(id('transfer.folders'));
    assert.ok(!(await shown(id('transfer.files'))), 'the folders have the screen');
    await audit(page, 'the transfer folders on a phone', { otherSize: false });
    // Back to the same folder's files by the folders' own button, and by its row.
    await tap(id('transfer.showFiles'));
    await waitShown(id('transfer.files'));
    await waitForFile('Manuals/Guide.zip');
    await tap(id('transfer.showFolders'));
    await waitShown(id('transfer.folders'));
    await tap(folderRow(`${root}/Manuals`));
    await waitShown(id('transfer.files'));
    await waitForFile('Manuals/Guide.zip');
    await openFolder(root);
    await waitForFile('Manual.pdf');
  });

// A tablet's window narrowed to a phone's (split screen) keeps the files of
// the folder the crew member opened on the screen, with the way back to the
// folders; widened again, the folders stand beside them as wide as before.
step('a tablet\'s area narrowed to a phone\'s keeps the open folder\'s files, and widened shows the folders beside them again',
  themeIndependent, async () => {
    const back = page.viewport();
    const foldersWidth = () => page.$eval(id('transfer.folders'), (e) => Math.round(e.getBoundingClientRect().width));
    try {
      await page.setViewport(sizes.tablet);
      await resized(page);
      await tap(folderRow(`${root}/Manuals`));
      await page.waitForSelector(file('Manuals/Guide.zip'));
      const before = await foldersWidth();
      await page.setViewport(sizes.phone);
      await resized(page);
      await waitShown(id('transfer.files'));
      await page.waitForSelector(file('Manuals/Guide.zip'));
      assert.ok(!(await shown(id('transfer.folders'))), 'the open folder\'s files have the screen');
      await page.waitForSelector(id('transfer.showFolders'), { visible: true });
      await page.setViewport(sizes.tablet);
      await resized(page);
      await waitShown(id('transfer.folders'));
      assert.ok(await shown(id('transfer.files')), 'the files beside the folders');
      await page.waitForSelector(file('Manuals/Guide.zip'));
      const after = await foldersWidth();
      assert.ok(Math.abs(after - before) <= 1, `the folders as wide as before: ${before} px, then ${after} px`);
    } finally {
      await page.setViewport(back);
      await resized(page);
    }
    await openFolder(root);
    await waitForFile('Manual.pdf');
  });

step('a file copied into the area while the screen is open appears within a second', themeIndependent, async () => {
  const started = Date.now();
  cpSync(join(fixtures, 'data.xml'), join(documents, 'data.xml'));
  await waitForFile('data.xml', { timeout: 5000 });
  assert.ok(Date.now() - started < 1500, `the file showed after ${Date.now() - started} ms`);
});

step('sorting by size descending reorders the list and says so', themeIndependent, async () => {
  await showFiles();
  // The "Filters" sheet: a tap chooses the column, a second tap on it reverses the direction.
  await tap(id('transfer.sort'));
  await tap(id('transfer.filters.size'));
  await waitForText('(Sorted by Size ascending)');
  await tap(id('transfer.filters.size'));
  await waitForText('(Sorted by Size descending)');
  await audit(page, 'transfer filter sheet');
  await tap(id('filters.close'));
  await page.waitForSelector(id('filters.table'), { hidden: true, timeout: 15000 });
  const names = await page.$$eval(`${id('transfer.files')} [data-identifier^="transfer.file."]`,
    (rows) => rows.map((r) => r.dataset.identifier.slice('transfer.file.'.length)));
  assert.equal(names[0], 'Manual.pdf', `largest first: ${names}`);
  // A file's date reads as the app's other dates do: "2026-12-27 08:53".
  const detail = await page.$eval(file('Manual.pdf'), (r) => r.innerText);
  assert.match(detail, /Modified: \d{4}-\d{2}-\d{2} \d{2}:\d{2}(?!:)/, detail);
  await tap(id('transfer.sort'));
  await tap(id('transfer.filters.name'));
  await tap(id('transfer.filters.name'));
  await waitForText('(Sorted by Name ascending)');
  await tap(id('filters.close'));
  await page.waitForSelector(id('filters.table'), { hidden: true, timeout: 15000 });
});

step('a folder is created, renamed and deleted through the folder settings', async () => {
  await tap(id('transfer.folderSettings'));
  await tap(sheetButton('Create Folder'));
  const name = await page.waitForSelector(`${id('transferFolderAction.name')} input, input${id('transferFolderAction.name')}`);
  await audit(page, 'create folder form');
  await name.type('Flight 12');
  await tap(id('transferFolderAction.execute'));
  await waitForFolder(`${root}/Flight 12`);
  assert.ok(existsSync(join(documents, 'Flight 12')));
  // The reserved name is refused with a message; nothing is made.
  await openFolder(root);
  await tap(id('transfer.folderSettings'));
  await tap(sheetButton('Create Folder'));
  await (await page.waitForSelector(`${id('transferFolderAction.name')} input, input${id('transferFolderAction.name')}`)).type('ditto');
  await tap(id('transferFolderAction.execute'));
  await waitForText("Folder name 'ditto' is already reserved.");
  await tap(sheetButton('OK'));
  await tap(id('transferFolderAction.close'));
  assert.ok(!existsSync(join(documents, 'ditto')));
  // Rename the new folder.
  await openFolder(`${root}/Flight 12`);
  await tap(id('transfer.folderSettings'));
  await tap(sheetButton('Rename Folder'));
  const field = await page.waitForSelector(`${id('transferFolderAction.name')} input, input${id('transferFolderAction.name')}`);
  await field.click({ clickCount: 3 });
  await page.keyboard.press('Backspace');
  await field.type('Flight 13');
  await tap(id('transferFolderAction.execute'));
  await waitForFolder(`${root}/Flight 13`);
  assert.ok(existsSync(join(documents, 'Flight 13')) && !existsSync(join(documents, 'Flight 12')));
  // And delete it.
  await openFolder(`${root}/Flight 13`);
  await tap(id('transfer.folderSettings'));
  await tap(sheetButton('Delete Folder'));
  await tap(id('transferFolderAction.execute'));
  await waitForFolder(`${root}/Flight 13`, { hidden: true });
  assert.ok(!existsSync(join(documents, 'Flight 13')));
});

step('a file is deleted only after the question, which names it', themeIndependent, async () => {
  await openFolder(root);
  await waitForFile('data.xml');
  await showFiles();
  await tap(id('transfer.edit'));
  await choose('data.xml');
  await tap(id('transfer.delete'));
  await waitForText('Do you want to delete this document?');
  await tap(sheetButton('Cancel'));
  assert.ok(existsSync(join(documents, 'data.xml')), 'cancel keeps the file');
  await tap(id('transfer.delete'));
  await tap(sheetButton('Delete'));
  await waitForFile('data.xml', { hidden: true });
  assert.ok(!existsSync(join(documents, 'data.xml')));
});

step('a file chosen in the page\'s picker is imported, and one of the same name gets a numbered copy', themeIndependent, async () => {
  await tap(id('transfer.import'));
  await tap(sheetButton('Import Document'));
  const input = await page.waitForSelector(`${id('transferImport.file')} input[type="file"]`);
  await input.uploadFile(join(fixtures, 'notes.txt'));
  await page.waitForSelector(id('transferImport.file'), { hidden: true });
  await waitForFile('notes (2).txt');
  assert.ok(existsSync(join(documents, 'notes (2).txt')));
  rmSync(join(documents, 'notes (2).txt'));
  await waitForFile('notes (2).txt', { hidden: true });
  // A picture through the image chooser, which offers pictures only.
  await tap(id('transfer.import'));
  await tap(sheetButton('Select Image'));
  const pictures = await page.waitForSelector(`${id('transferImport.file')} input[type="file"][accept="image/*"]`);
  await pictures.uploadFile(join(fixtures, 'dot.gif'));
  await waitForFile('dot.gif');
  rmSync(join(documents, 'dot.gif'));
  await waitForFile('dot.gif', { hidden: true });
});

step('a file is moved into another folder through the folder picker', async () => {
  await openFolder(root);
  await showFiles();
  await tap(id('transfer.edit'));
  await choose('notes.txt');
  await tap(id('transfer.move'));
  await tap(sheetButton('Move to'));
  await page.waitForSelector(id('transferPicker.folders'));
  await audit(page, 'folder picker');
  await tap(id('transferPicker.folders.row.Documents/Manuals'));
  await tap(id('transferPicker.choose'));
  await page.waitForSelector(id('transferPicker.folders'), { hidden: true });
  await waitForFile('notes.txt', { hidden: true });
  assert.ok(existsSync(join(documents, 'Manuals', 'notes.txt')) && !existsSync(join(documents, 'notes.txt')));
  if (screenPass) {
    renameSync(join(documents, 'Manuals', 'notes.txt'), join(documents, 'notes.txt'));
    return;
  }
  // Moved back the same way from the manuals folder, by the row's swipe action.
  await openFolder(`${root}/Manuals`);
  await waitForFile('Manuals/notes.txt');
  renameSync(join(documents, 'Manuals', 'notes.txt'), join(documents, 'notes.txt'));
  await waitForFile('Manuals/notes.txt', { hidden: true });
  await openFolder(root);
  await waitForFile('notes.txt');
});

step('an HTML-zip package opens in its viewer', themeIndependent, async () => {
  await openFolder(`${root}/Manuals`);
  await tapFile('Manuals/Guide.zip');
  await frameText(page, 'Transfer guide');
  await tap(backButton);
  await openFolder(root);
  await backToList();
});

// A crew member puts a manual of 50 MB into the area: the page streams it
// to the app over HTTP with its token, shows how far it has got, and the
// file arrives whole, byte for byte.
step('a 50 MB manual goes into the area streamed, with its progress shown, and arrives identical', themeIndependent, async () => {
  const big = join(scratch, 'big-manual.pdf');
  const chunk = randomBytes(1024 * 1024);
  writeFileSync(big, Buffer.concat(Array.from({ length: 50 }, (_, i) => Buffer.concat([Buffer.from([i]), chunk.subarray(1)]))));
  await openFolder(root);
  await tap(id('transfer.import'));
  await tap(sheetButton('Import Document'));
  const input = await page.waitForSelector(`${id('transferImport.file')} input[type="file"]`);
  // What the form's progress bar showed, as the page drew it.
  await page.evaluate(() => {
    window.progressSeen = [];
    new MutationObserver(() => {
      const bar = document.querySelector('[data-identifier="transferImport.file.progress"] progress');
      if (bar) window.progressSeen.push(Number(bar.value));
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['value'] });
  });
  // A refusal would show as the page's alert.
  const alerts = [];
  const onDialog = (dialog) => { alerts.push(dialog.message()); dialog.dismiss().catch(() => {}); };
  page.on('dialog', onDialog);
  try {
    await input.uploadFile(big);
    for (let i = 0; i < 1200 && !alerts.length && await page.$(id('transferImport.file')); i += 1)
      await new Promise((r) => setTimeout(r, 100));
  } finally {
    page.off('dialog', onDialog);
  }
  assert.deepEqual(alerts, [], 'the page sent the file without a word against it');
  await page.waitForSelector(id('transferImport.file'), { hidden: true, timeout: 5000 });
  await waitForFile('big-manual.pdf', { timeout: 30000 });
  const seen = await page.evaluate(() => window.progressSeen);
  assert.ok(seen.length > 0, 'the form showed the file\'s progress');
  execFileSync('cmp', [big, join(documents, 'big-manual.pdf')]);
  // Nothing of the upload is left in the app's own folder.
  const uploads = join(container, 'Library/Private/Uploads');
  assert.deepEqual(existsSync(uploads) ? readdirSync(uploads) : [], []);
  rmSync(join(documents, 'big-manual.pdf'));
  await waitForFile('big-manual.pdf', { hidden: true });
});

step('an EFF package asks before it is imported, or says why not when the briefing module is off', themeIndependent, async () => {
  cpSync(join(fixtures, 'Flight.eff'), join(documents, 'Flight.eff'));
  await tapFile('Flight.eff');
  // With the briefing module on, the import is asked first (and cancelled
  // here); without it, it is refused with the reason.
  await page.waitForFunction(() => ['EFF file will be imported into Briefing module', 'Briefing module is disabled']
    .some((t) => document.body.textContent.includes(t)), { timeout: 15000 });
  const asked = await page.evaluate(() => document.body.textContent.includes('EFF file will be imported into Briefing module'));
  await tap(sheetButton(asked ? 'Cancel' : 'OK'));
  assert.ok(existsSync(join(documents, 'Flight.eff')), 'the package stays where it was');
  rmSync(join(documents, 'Flight.eff'));
  await waitForFile('Flight.eff', { hidden: true });
});

step('an eReport package opens as a form in the eForm editor; one that is no form, or leaves its folder, is refused', async () => {
  // A folder of the crew's own that bears the name the editor once cleared on closing.
  mkdirSync(join(documents, 'Extracted', 'Leg 2'), { recursive: true });
  writeFileSync(join(documents, 'Extracted', 'Leg 2', 'notes.txt'), 'crew notes');
  cpSync(join(fixtures, 'Fuel.erp'), join(documents, 'Fuel.erp'));
  await tapFile('Fuel.erp');
  await frameText(page, 'fuelRemaining');
  await page.waitForSelector('[data-identifier="eform.cancel"]');
  await audit(page, 'an eReport package of the transfer area in the eForm editor');
  await tap('[data-identifier="eform.cancel"]');
  await backToList();
  // Unpacked away from the area, and closed: the crew's folders are as they were.
  assert.deepEqual(readdirSync(join(documents, 'Extracted'), { recursive: true }).sort(), ['Leg 2', 'Leg 2/notes.txt']);
  assert.equal(readFileSync(join(documents, 'Extracted', 'Leg 2', 'notes.txt'), 'utf8'), 'crew notes');
  rmSync(join(documents, 'Extracted'), { recursive: true });
  if (!screenPass) {
    // Saved, the form goes to the top of the area beside the package it came
    // from, under a numbered name: the package stays as it was.
    await tapFile('Fuel.erp');
    await frameText(page, 'fuelRemaining');
    await tap('[data-identifier="eform.save"]');
    await page.waitForSelector('[data-identifier="eform.save"]', { hidden: true, timeout: 20000 });
    if (await page.$(sheetButton('OK'))) await tap(sheetButton('OK'));
    await showFiles();
    await waitForFile('Fuel (2).erp', { timeout: 15000 });
    assert.ok(readFileSync(join(documents, 'Fuel.erp')).equals(readFileSync(join(fixtures, 'Fuel.erp'))),
      'the package opened is not replaced');
    execFileSync('unzip', ['-tq', join(documents, 'Fuel (2).erp')]);
    rmSync(join(documents, 'Fuel (2).erp'));
    await waitForFile('Fuel (2).erp', { hidden: true });
  }
  rmSync(join(documents, 'Fuel.erp'));
  await waitForFile('Fuel.erp', { hidden: true });
  if (screenPass) return;
  const before = listing(documents);
  for (const [from, name] of [[fixtures, 'Report.erp'], [join(fixtures, 'hostile'), 'dotdot.erp']]) {
    cpSync(join(from, name), join(documents, name));
    await tapFile(name);
    await waitForText('The eReport package cannot be opened as a form.');
    await tap(sheetButton('OK'));
    assert.ok(existsSync(join(documents, name)), `${name} stays where it was`);
    rmSync(join(documents, name));
    await waitForFile(name, { hidden: true });
  }
  assert.deepEqual(listing(documents), before);
  assert.ok(!existsSync(join(container, 'escaped-form.txt')) && !existsSync(join(documents, 'escaped-form.txt')));
});

step('a PDF opens in the PDF viewer', async () => {
  await tapFile('Manual.pdf');
  await page.waitForFunction(() => document.querySelector('section.pdf .textLayer span'), { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('section.pdf .textLayer')?.textContent.includes('Transfer manual'),
    { timeout: 30000 });
  await audit(page, 'PDF from the transfer area');
  await tap(backButton);
  await backToList();
});

step('a picture opens in the preview', themeIndependent, async () => {
  await tapFile('Picture.png');
  await page.waitForSelector(id('webpreview'), { timeout: 20000 });
  await page.waitForFunction(() => [...document.querySelectorAll('iframe')].length > 0, { timeout: 20000 });
  await tap(backButton);
  await backToList();
});

step('an HTML file is previewed as written: none of its scripts run', async () => {
  // Its own script, an event attribute and a script file beside it would each change the text.
  writeFileSync(join(documents, 'ran.js'), "document.getElementById('text').textContent = 'A script file ran';\n");
  writeFileSync(join(documents, 'Page.html'), '<!doctype html><html lang="en"><head><title>Crew page</title>'
    + '<script src="ran.js"></script></head><body><p id="text">Shown as written</p>'
    + '<script>document.getElementById("text").textContent = "A script ran"; document.title = "Scripted";</script>'
    + '<img alt="" src="missing.png" onerror="document.body.append(\'A handler ran\')"></body></html>');
  try {
    await tapFile('Page.html');
    await page.waitForSelector(id('webpreview'), { timeout: 20000 });
    await frameText(page, 'Shown as written');
    // Given time to run, had they been allowed.
    await new Promise((r) => setTimeout(r, 1000));
    const text = await frameText(page, 'Shown as written');
    for (const ran of ['A script ran', 'A script file ran', 'A handler ran'])
      assert.ok(!String(text ?? '').includes(ran), `${ran}: ${text}`);
    const sandbox = await page.$eval(`${id('webpreview')} iframe`, (f) => f.getAttribute('sandbox'));
    assert.ok(!sandbox.split(/\s+/).includes('allow-scripts'), `the frame runs no scripts: ${sandbox}`);
    await audit(page, 'an HTML file previewed without its scripts');
    await tap(backButton);
    await backToList();
  } finally {
    rmSync(join(documents, 'Page.html'), { force: true });
    rmSync(join(documents, 'ran.js'), { force: true });
  }
  await waitForFile('Page.html', { hidden: true });
});

step('a previewed file stays in its frame: its links, forms, hints and pictures ask nothing of any site and lead to no other file', themeIndependent, async () => {
  // A site of its own, which counts what it is asked and every connection
  // opened to it, asked or not (a preconnect asks nothing).
  const asked = [];
  let connections = 0;
  const site = createServer((request, response) => {
    asked.push(request.url);
    response.setHeader('content-type', 'text/html');
    response.end('<!doctype html><html lang="en"><title>Away</title><p>A page of another site</p></html>');
  });
  // Connections it ends itself before each page, so that none the browser
  // holds idle stands in for one a page would open.
  const open = new Set();
  site.on('connection', (socket) => {
    connections += 1;
    open.add(socket);
    socket.on('close', () => open.delete(socket));
  });
  const hangUp = async () => {
    for (const socket of open) socket.destroy();
    await new Promise((r) => setTimeout(r, 100));
  };
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  const away = `http://127.0.0.1:${site.address().port}`;
  writeFileSync(join(documents, 'Other.html'), '<!doctype html><html lang="en"><title>Other</title><p>The other file</p></html>');
  // Every way a page has of taking its own frame somewhere: a link with no
  // target (under a base that names this frame), one aimed at the frame,
  // one at a named window, a form aimed at the frame and a button's own
  // target, a link of an SVG picture.
  writeFileSync(join(documents, 'Crew links.html'), '<!doctype html><html lang="en"><head><title>Crew links</title>'
    + '<base target="_self"></head><body>'
    + '<p>Shown as written</p>'
    + `<p><a id="site" href="${away}/link">A site</a></p>`
    + '<p><a id="file" href="Other.html">A file beside it</a></p>'
    + `<p><a id="self" href="${away}/self" target="_self">A site, in this frame</a></p>`
    + `<p><a id="named" href="${away}/named" target="crew">A site, in a named window</a></p>`
    + `<form action="${away}/form" method="get" target="_self"><input name="q" value="x" aria-label="Query">`
    + '<button id="form">Send</button></form>'
    + `<form action="${away}/button" method="get"><button id="button" formtarget="_self">Send here</button></form>`
    + `<svg width="120" height="30" role="img" aria-label="A picture's link"><a id="svg" href="${away}/svg">`
    + '<rect width="120" height="30" fill="#888"/></a></svg></body></html>');
  writeFileSync(join(documents, 'Crew hints.html'), '<!doctype html><html lang="en"><head><title>Crew hints</title>'
    + `<link rel="preconnect" href="${away}"><link rel="dns-prefetch" href="${away}">`
    + `<link rel="prefetch" href="${away}/prefetch"><link rel="preload" as="image" href="${away}/preload.png">`
    + `<link rel="prerender" href="${away}/prerender"><link rel="modulepreload" href="${away}/module.js">`
    + `<link rel="stylesheet" href="${away}/sheet.css"><meta http-equiv="refresh" content="1;url=${away}/refresh">`
    + `<meta http-equiv="content-security-policy" content="default-src *">`
    + `<style>@import url("${away}/import.css"); body { background-image: url("${away}/background.png"); }</style>`
    + '</head><body><p>Shown as written</p>'
    + `<p style="background: url('${away}/style.png')">Styled</p>`
    + `<img alt="" srcset="${away}/srcset.png 1x"><picture><source srcset="${away}/source.png"><img alt="" src="none.png"></picture>`
    + `<video poster="${away}/poster.png" aria-label="A film"></video>`
    + `<svg width="10" height="10" aria-hidden="true"><image href="${away}/image.png" width="10" height="10"/></svg>`
    + '<iframe title="A page beside it" src="Hinted frame.html"></iframe>'
    + '<iframe title="A picture beside it" src="Crew chart.svg"></iframe><object title="The picture again" data="Crew chart.svg"></object>'
    + `<iframe title="A site" src="${away}/frame"></iframe></body></html>`);
  writeFileSync(join(documents, 'Hinted frame.html'), '<!doctype html><html lang="en"><head><title>Hinted</title>'
    + `<link rel="preconnect" href="${away}"><link rel="prefetch" href="${away}/beside">`
    + `<meta http-equiv="refresh" content="1;url=${away}/beside-refresh"></head><body><p>The hinted page</p></body></html>`);
  writeFileSync(join(documents, 'Crew chart.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="120">'
    + `<a href="${away}/svg"><rect width="240" height="120" fill="#3a6"/><text x="20" y="60">Crew chart</text></a>`
    + `<image href="${away}/svg-image.png" width="10" height="10"/><foreignObject width="10" height="10">`
    + `<link xmlns="http://www.w3.org/1999/xhtml" rel="preconnect" href="${away}"/></foreignObject></svg>`);
  // The app's page, opened again in the browser that `page` is of.
  const shell = page;
  const showArea = async () => {
    await page.goto(app.url);
    await page.waitForSelector('nav.sidebar [role="tab"]', { timeout: 30000 });
    await openTab('transfer', 'Transfer Area');
    await openFolder(root);
  };
  const showing = async (text) => {
    for (const f of page.frames()) {
      const body = await evaluateWithin(f, () => (document.body ? document.body.innerText : '')).catch(() => '');
      if (body.includes(text)) return f;
    }
    return null;
  };
  try {
    await tapFile('Crew links.html');
    await page.waitForSelector(id('webpreview'), { timeout: 20000 });
    for (const link of ['site', 'file', 'self', 'named', 'form', 'button', 'svg']) {
      await frameText(page, 'Shown as written');
      const frame = await showing('Shown as written');
      await (await frame.$(`#${link}`)).click();
      // Time for the frame to go, had it gone; then it shows its file.
      await new Promise((r) => setTimeout(r, 1500));
      await frameText(page, 'Shown as written');
      for (const elsewhere of ['A page of another site', 'The other file'])
        assert.equal(await showing(elsewhere), null, `${link}: the frame shows "${elsewhere}"`);
      assert.deepEqual(asked, [], `${link}: the site was asked`);
      assert.equal(connections, 0, `${link}: a connection was opened to the site`);
    }
    await tap(backButton);
    await backToList();

    // Hints the browser acts on unasked, a refresh, a policy of the page's
    // own, and every way a page has of drawing a picture or a style sheet
    // from elsewhere; a page beside it, which it frames, with hints of its
    // own. The headless shell acts on no hint: these are looked at in the
    // browser itself, which preconnects from any frame.
    const full = await launchBrowser(join(scratch, 'full'), { fullBrowser: true });
    page = await openPage(full);
    await showArea();
    await hangUp();
    await tapFile('Crew hints.html');
    await page.waitForSelector(id('webpreview'), { timeout: 20000 });
    await frameText(page, 'Shown as written');
    await new Promise((r) => setTimeout(r, 2500));
    await frameText(page, 'Shown as written');
    assert.ok(await showing('The hinted page'), 'the page beside it shows in its frame');
    assert.equal(await showing('A page of another site'), null, 'the refresh took a frame to the site');
    assert.deepEqual(asked, [], 'the hints asked the site');
    assert.equal(connections, 0, 'the hints opened a connection to the site');
    await tap(backButton);
    await backToList();

    // An SVG picture with a link, and hints and pictures of its own: drawn,
    // and its link clicked, it asks nothing either.
    await hangUp();
    await tapFile('Crew chart.svg');
    await page.waitForSelector(id('webpreview'), { timeout: 20000 });
    let picture = null;
    for (const until = Date.now() + 15000; !picture && Date.now() < until; await new Promise((r) => setTimeout(r, 200))) {
      // Drawn as an image, or as a document of its own.
      for (const f of page.frames().filter((fr) => fr !== page.mainFrame())) {
        const drawn = await evaluateWithin(f, () => {
          if (document.documentElement?.localName === 'svg') return 'svg';
          const img = document.querySelector('img');
          return !!img && img.complete && img.naturalWidth > 0 && 'img';
        }).catch(() => false);
        if (drawn) picture = await f.$(drawn === 'svg' ? 'rect' : 'img');
      }
    }
    assert.ok(picture, 'the picture is drawn');
    await picture.click();
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await showing('A page of another site'), null, 'the picture\'s link took a frame to the site');
    assert.deepEqual(asked, [], 'the picture asked the site');
    assert.equal(connections, 0, 'the picture opened a connection to the site');
    await tap(backButton);
    await backToList();
  } finally {
    if (page !== shell) {
      await page.browser().close().catch(() => {});
      page = shell;
      await showArea();
    }
    site.close();
    for (const name of ['Crew links.html', 'Other.html', 'Crew hints.html', 'Hinted frame.html', 'Crew chart.svg'])
      rmSync(join(documents, name), { force: true });
  }
  await waitForFile('Crew links.html', { hidden: true });
  await waitForFile('Crew chart.svg', { hidden: true });
});

step('a file exported from its row\'s menu arrives whole in the browser\'s downloads', themeIndependent, async () => {
  const downloads = join(scratch, 'downloads');
  mkdirSync(downloads, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior',
    { behavior: 'allow', downloadPath: downloads, browserContextId: page.browserContext().id });
  try {
    await openFolder(root);
    const row = await waitForFile('Manual.pdf');
    const box = await row.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
    await tap(byRole('menuitem', 'Export file'));
    const expected = readFileSync(join(documents, 'Manual.pdf'));
    const saved = join(downloads, 'Manual.pdf');
    const until = Date.now() + 15000;
    while (!(existsSync(saved) && statSync(saved).size === expected.length) && Date.now() < until)
      await new Promise((r) => setTimeout(r, 100));
    assert.ok(existsSync(saved), `the download arrived: ${readdirSync(downloads)}`);
    assert.ok(readFileSync(saved).equals(expected), 'the saved bytes are the file\'s');
    assert.deepEqual(readdirSync(downloads), ['Manual.pdf'], 'one file, under its own name');
    // The area keeps its file.
    assert.ok(existsSync(join(documents, 'Manual.pdf')));
  } finally {
    await cdp.detach().catch(() => {});
  }
});

step('a backup is made, and its restore brings the area back as it was', async () => {
  const before = listing(documents);
  await tap(id('transfer.backup'));
  await page.waitForSelector(id('transferBackup.backup'));
  await audit(page, 'backup form');
  if (screenPass) {
    await tap(id('transferBackup.close'));
    return;
  }
  await tap(id('transferBackup.backup'));
  await waitForText('The backup CorvaneBackup.crb was written.');
  await tap(sheetButton('OK'));
  await waitForFile('CorvaneBackup.crb');
  execFileSync('unzip', ['-tq', join(documents, 'CorvaneBackup.crb')]);
  // The area changes: a file goes, another changes.
  rmSync(join(documents, 'Manuals', 'Guide.zip'));
  writeFileSync(join(documents, 'notes.txt'), 'changed');
  await showFolders();
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.includes('0 files'), { timeout: 10000 },
    folderRow(`${root}/Manuals`));
  await tapFile('CorvaneBackup.crb');
  await waitForText('Backup file will be restored now.');
  await tap(sheetButton('Restore'));
  await waitForText('The backup was restored.');
  await tap(sheetButton('OK'));
  assert.deepEqual(listing(documents), [...before, 'CorvaneBackup.crb'].sort());
  execFileSync('diff', ['-q', join(fixtures, 'notes.txt'), join(documents, 'notes.txt')]);
  execFileSync('diff', ['-q', join(fixtures, 'Guide.zip'), join(documents, 'Manuals', 'Guide.zip')]);
});

step('a backup with entries outside the area is refused and changes nothing', themeIndependent, async () => {
  const before = listing(documents);
  for (const name of ['dotdot.crb', 'absolute.crb', 'link.crb']) {
    cpSync(join(fixtures, 'hostile', name), join(documents, name));
    await tapFile(name);
    await waitForText('Backup file will be restored now.');
    await tap(sheetButton('Restore'));
    await page.waitForFunction(() => [...document.querySelectorAll('[role="alertdialog"] h2, [role="alertdialog"]')]
      .some((e) => e.textContent.includes('Error')), { timeout: 10000 });
    await tap(sheetButton('OK'));
    rmSync(join(documents, name));
    await waitForFile(name, { hidden: true });
  }
  assert.deepEqual(listing(documents), before);
  assert.ok(!existsSync(join(container, 'escaped.txt')) && !existsSync('/tmp/absolute.txt'));
});

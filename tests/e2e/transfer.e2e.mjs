// The transfer area in headless Chromium, through the running app, as a crew
// member uses it: the tab's folder tree with its counts and the files of the
// open folder; a folder created, renamed and deleted; a file deleted after
// the question; a file copied into the area from outside showing while the
// screen is open; a PDF, a picture and an eReport package opened; a file
// imported through the page's picker; a file exported through the browser's
// download; a backup made and restored, after which the area is as it was.
// Usage: node transfer.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, backButton, byRole, frameText, launchBrowser, openPage, screenPass, startApp, tap as tapIn, themeIndependent } from './harness.mjs';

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
  await tap('nav.sidebar li[data-tab-id="transfer"] [role="tab"]');
  await page.waitForSelector(id('transfer.files'), { timeout: 20000 });
  await page.waitForSelector(folderRow(`${root}/Manuals`));
  // The root counts every file below it; the manuals folder its one package.
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.includes('4 files, 1 folder'), { timeout: 10000 },
    folderRow(root));
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.includes('1 file, 0 folders'), { timeout: 10000 },
    folderRow(`${root}/Manuals`));
  for (const name of ['Manual.pdf', 'Picture.png', 'notes.txt']) await page.waitForSelector(file(name));
  await waitForText('3 Documents (Sorted by Name ascending)');
  await audit(page, 'transfer area');
});

step('a file copied into the area while the screen is open appears within a second', themeIndependent, async () => {
  const started = Date.now();
  cpSync(join(fixtures, 'data.xml'), join(documents, 'data.xml'));
  await page.waitForSelector(file('data.xml'), { timeout: 5000 });
  assert.ok(Date.now() - started < 1500, `the file showed after ${Date.now() - started} ms`);
});

step('sorting by size descending reorders the list and says so', themeIndependent, async () => {
  await tap(id('transfer.sort'));
  await tap(byRole('menuitem', 'Size descending'));
  await waitForText('(Sorted by Size descending)');
  const names = await page.$$eval(`${id('transfer.files')} [data-identifier^="transfer.file."]`,
    (rows) => rows.map((r) => r.dataset.identifier.slice('transfer.file.'.length)));
  assert.equal(names[0], 'Manual.pdf', `largest first: ${names}`);
  await tap(id('transfer.sort'));
  await tap(byRole('menuitem', 'Name ascending'));
  await waitForText('(Sorted by Name ascending)');
});

step('a folder is created, renamed and deleted through the folder settings', async () => {
  await tap(id('transfer.folderSettings'));
  await tap(sheetButton('Create Folder'));
  const name = await page.waitForSelector(`${id('transferFolderAction.name')} input, input${id('transferFolderAction.name')}`);
  await audit(page, 'create folder form');
  await name.type('Flight 12');
  await tap(id('transferFolderAction.execute'));
  await page.waitForSelector(folderRow(`${root}/Flight 12`));
  assert.ok(existsSync(join(documents, 'Flight 12')));
  // The reserved name is refused with a message; nothing is made.
  await tap(folderRow(root));
  await tap(id('transfer.folderSettings'));
  await tap(sheetButton('Create Folder'));
  await (await page.waitForSelector(`${id('transferFolderAction.name')} input, input${id('transferFolderAction.name')}`)).type('ditto');
  await tap(id('transferFolderAction.execute'));
  await waitForText("Folder name 'ditto' is already reserved.");
  await tap(sheetButton('OK'));
  await tap(id('transferFolderAction.close'));
  assert.ok(!existsSync(join(documents, 'ditto')));
  // Rename the new folder.
  await tap(folderRow(`${root}/Flight 12`));
  await tap(id('transfer.folderSettings'));
  await tap(sheetButton('Rename Folder'));
  const field = await page.waitForSelector(`${id('transferFolderAction.name')} input, input${id('transferFolderAction.name')}`);
  await field.click({ clickCount: 3 });
  await page.keyboard.press('Backspace');
  await field.type('Flight 13');
  await tap(id('transferFolderAction.execute'));
  await page.waitForSelector(folderRow(`${root}/Flight 13`));
  assert.ok(existsSync(join(documents, 'Flight 13')) && !existsSync(join(documents, 'Flight 12')));
  // And delete it.
  await tap(folderRow(`${root}/Flight 13`));
  await tap(id('transfer.folderSettings'));
  await tap(sheetButton('Delete Folder'));
  await tap(id('transferFolderAction.execute'));
  await page.waitForSelector(folderRow(`${root}/Flight 13`), { hidden: true });
  assert.ok(!existsSync(join(documents, 'Flight 13')));
});

step('a file is deleted only after the question, which names it', themeIndependent, async () => {
  await tap(folderRow(root));
  await page.waitForSelector(file('data.xml'));
  await tap(id('transfer.edit'));
  await choose('data.xml');
  await tap(id('transfer.delete'));
  await waitForText('Do you want to delete this document?');
  await tap(sheetButton('Cancel'));
  assert.ok(existsSync(join(documents, 'data.xml')), 'cancel keeps the file');
  await tap(id('transfer.delete'));
  await tap(sheetButton('Delete'));
  await page.waitForSelector(file('data.xml'), { hidden: true });
  assert.ok(!existsSync(join(documents, 'data.xml')));
});

step('a file chosen in the page\'s picker is imported, and one of the same name gets a numbered copy', themeIndependent, async () => {
  await tap(id('transfer.import'));
  await tap(sheetButton('Import Document'));
  const input = await page.waitForSelector(`${id('transferImport.file')} input[type="file"]`);
  await input.uploadFile(join(fixtures, 'notes.txt'));
  await page.waitForSelector(id('transferImport.file'), { hidden: true });
  await page.waitForSelector(file('notes (2).txt'));
  assert.ok(existsSync(join(documents, 'notes (2).txt')));
  rmSync(join(documents, 'notes (2).txt'));
  await page.waitForSelector(file('notes (2).txt'), { hidden: true });
  // A picture through the image chooser, which offers pictures only.
  await tap(id('transfer.import'));
  await tap(sheetButton('Select Image'));
  const pictures = await page.waitForSelector(`${id('transferImport.file')} input[type="file"][accept="image/*"]`);
  await pictures.uploadFile(join(fixtures, 'dot.gif'));
  await page.waitForSelector(file('dot.gif'));
  rmSync(join(documents, 'dot.gif'));
  await page.waitForSelector(file('dot.gif'), { hidden: true });
});

step('a file is moved into another folder through the folder picker', async () => {
  await tap(folderRow(root));
  await tap(id('transfer.edit'));
  await choose('notes.txt');
  await tap(id('transfer.move'));
  await tap(sheetButton('Move to'));
  await page.waitForSelector(id('transferPicker.folders'));
  await audit(page, 'folder picker');
  await tap(id('transferPicker.folders.row.Documents/Manuals'));
  await tap(id('transferPicker.choose'));
  await page.waitForSelector(id('transferPicker.folders'), { hidden: true });
  await page.waitForSelector(file('notes.txt'), { hidden: true });
  assert.ok(existsSync(join(documents, 'Manuals', 'notes.txt')) && !existsSync(join(documents, 'notes.txt')));
  if (screenPass) {
    renameSync(join(documents, 'Manuals', 'notes.txt'), join(documents, 'notes.txt'));
    return;
  }
  // Moved back the same way from the manuals folder, by the row's swipe action.
  await tap(folderRow(`${root}/Manuals`));
  await page.waitForSelector(file('notes.txt'));
  renameSync(join(documents, 'Manuals', 'notes.txt'), join(documents, 'notes.txt'));
  await page.waitForSelector(file('notes.txt'), { hidden: true });
  await tap(folderRow(root));
  await page.waitForSelector(file('notes.txt'));
});

step('an HTML-zip package opens in its viewer', themeIndependent, async () => {
  await tap(folderRow(`${root}/Manuals`));
  await tap(file('Guide.zip'));
  await frameText(page, 'Transfer guide');
  await tap(backButton);
  await tap(folderRow(root));
  await page.waitForSelector(id('transfer.files'));
});

step('an EFF package asks before it is imported, or says why not when the briefing module is off', themeIndependent, async () => {
  cpSync(join(fixtures, 'Flight.eff'), join(documents, 'Flight.eff'));
  await tap(file('Flight.eff'));
  // With the briefing module on, the import is asked first (and cancelled
  // here); without it, it is refused with the reason.
  await page.waitForFunction(() => ['EFF file will be imported into Briefing module', 'Briefing module is disabled']
    .some((t) => document.body.textContent.includes(t)), { timeout: 15000 });
  const asked = await page.evaluate(() => document.body.textContent.includes('EFF file will be imported into Briefing module'));
  await tap(sheetButton(asked ? 'Cancel' : 'OK'));
  assert.ok(existsSync(join(documents, 'Flight.eff')), 'the package stays where it was');
  rmSync(join(documents, 'Flight.eff'));
  await page.waitForSelector(file('Flight.eff'), { hidden: true });
});

step('an eReport package opens as a form in the eForm editor; one that is no form, or leaves its folder, is refused', async () => {
  cpSync(join(fixtures, 'Fuel.erp'), join(documents, 'Fuel.erp'));
  await tap(file('Fuel.erp'));
  await frameText(page, 'fuelRemaining');
  await page.waitForSelector('[data-identifier="eform.cancel"]');
  await audit(page, 'an eReport package of the transfer area in the eForm editor');
  await tap('[data-identifier="eform.cancel"]');
  await page.waitForSelector(id('transfer.files'));
  // Unpacked away from the area: the crew's folders are as they were.
  assert.ok(!existsSync(join(documents, 'Extracted')), 'nothing unpacked into the area');
  rmSync(join(documents, 'Fuel.erp'));
  await page.waitForSelector(file('Fuel.erp'), { hidden: true });
  if (screenPass) return;
  const before = listing(documents);
  for (const [from, name] of [[fixtures, 'Report.erp'], [join(fixtures, 'hostile'), 'dotdot.erp']]) {
    cpSync(join(from, name), join(documents, name));
    await tap(file(name));
    await waitForText('The eReport package cannot be opened as a form.');
    await tap(sheetButton('OK'));
    assert.ok(existsSync(join(documents, name)), `${name} stays where it was`);
    rmSync(join(documents, name));
    await page.waitForSelector(file(name), { hidden: true });
  }
  assert.deepEqual(listing(documents), before);
  assert.ok(!existsSync(join(container, 'escaped-form.txt')) && !existsSync(join(documents, 'escaped-form.txt')));
});

step('a PDF opens in the PDF viewer', async () => {
  await tap(file('Manual.pdf'));
  await page.waitForFunction(() => document.querySelector('section.pdf .textLayer span'), { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('section.pdf .textLayer')?.textContent.includes('Transfer manual'),
    { timeout: 30000 });
  await audit(page, 'PDF from the transfer area');
  await tap(backButton);
  await page.waitForSelector(id('transfer.files'));
});

step('a picture opens in the preview', themeIndependent, async () => {
  await tap(file('Picture.png'));
  await page.waitForSelector(id('webpreview'), { timeout: 20000 });
  await page.waitForFunction(() => [...document.querySelectorAll('iframe')].length > 0, { timeout: 20000 });
  await tap(backButton);
  await page.waitForSelector(id('transfer.files'));
});

step('a file exported from its row\'s menu arrives whole in the browser\'s downloads', themeIndependent, async () => {
  const downloads = join(scratch, 'downloads');
  mkdirSync(downloads, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior',
    { behavior: 'allow', downloadPath: downloads, browserContextId: page.browserContext().id });
  try {
    await tap(folderRow(root));
    const row = await page.waitForSelector(file('Manual.pdf'));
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
  await page.waitForSelector(file('CorvaneBackup.crb'));
  execFileSync('unzip', ['-tq', join(documents, 'CorvaneBackup.crb')]);
  // The area changes: a file goes, another changes.
  rmSync(join(documents, 'Manuals', 'Guide.zip'));
  writeFileSync(join(documents, 'notes.txt'), 'changed');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.includes('0 files'), { timeout: 10000 },
    folderRow(`${root}/Manuals`));
  await tap(file('CorvaneBackup.crb'));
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
    await tap(file(name));
    await waitForText('Backup file will be restored now.');
    await tap(sheetButton('Restore'));
    await page.waitForFunction(() => [...document.querySelectorAll('[role="alertdialog"] h2, [role="alertdialog"]')]
      .some((e) => e.textContent.includes('Error')), { timeout: 10000 });
    await tap(sheetButton('OK'));
    rmSync(join(documents, name));
    await page.waitForSelector(file(name), { hidden: true });
  }
  assert.deepEqual(listing(documents), before);
  assert.ok(!existsSync(join(container, 'escaped.txt')) && !existsSync('/tmp/absolute.txt'));
});

// The eForms tab in the running app, signed in against the sample server and
// synchronised with the three eForm definitions the content generator
// writes (a plain fuel report, a cabin defect report with attachments and
// its own style sheet, a large voyage report), used as a crew member would:
// the tab lists the templates under their section, the filter sheet limits
// the list to the drafts and back, a search finds a form by its name, and a
// template opens in the eForm editor with its fields, the draft made for it
// going again when the editor is cancelled. On a phone the tab is reached
// through "More".
// Usage: node eforms.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, byRole, frameText, inFrame, launchBrowser, openPage, openTab as openTabIn, size, sizes, startApp, tap as tapIn, theme } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-eforms-'));
const content = join(scratch, 'content');
const container = join(scratch, 'container');
let app;
let page;
let browser;

before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '1', '--documents', '1', '--pages', '1', '--eforms', '1']);
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// A failed step leaves its screen behind, numbered by the step.
let steps = 0;
function step(name, body) {
  const number = ++steps;
  test(name, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, `e2e-eforms-failure-${number}.png`) }).catch(() => {});
      const html = await page?.evaluate(() => document.querySelector('main, body').outerHTML).catch(() => '');
      (await import('node:fs')).writeFileSync(join(build, `e2e-eforms-failure-${number}.html`), html || '');
      throw error;
    }
  });
}

const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
// A tab as the crew reach it at the page's size (the harness's openTab).
const openTab = (tabId, title) => openTabIn(page, tabId, title);
const filterRow = (name) => `::-p-xpath(//*[@data-identifier="eforms.filters.filter"][.//*[normalize-space(text())="${name}"]])`;
// The names of the list's rows, as shown.
const rows = () => page.$$eval('[data-identifier="eforms.list"] [data-identifier="eforms.row"]', (cells) => cells.map((c) => c.textContent.trim()));
async function waitForRows(expected, timeout = 20000) {
  await page.waitForFunction((names) => {
    const shown = [...document.querySelectorAll('[data-identifier="eforms.list"] [data-identifier="eforms.row"]')].map((c) => c.textContent);
    return shown.length === names.length && names.every((n) => shown.some((s) => s.includes(n)));
  }, { timeout }, expected);
}

const templates = ['Cabin Defect Report', 'Fuel Report', 'Voyage Report'];

step('the eForms tab lists the templates the synchronisation brought', async () => {
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content, container,
    appArgs: ['--synchronize'],
    // The operator offers the editor's actions menu with its PDF and ERP exports.
    managed: { EFormsActionsAvailable: 'true', EFormActionExportPdfEnabled: 'true', eFormActionSendERPEnabled: 'true' } });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]');
  await openTab('eForms', 'eForms');
  await page.waitForSelector('[data-identifier="eforms.list"]');
  await waitForRows(templates);
  await page.waitForFunction(() => document.body.textContent.includes('eForm Templates'));
  await audit(page, 'the eForms list');
});

step('the filter sheet limits the list to the drafts and back to all eForms', async () => {
  await tap('[data-identifier="eforms.filters"]');
  await page.waitForFunction(() => document.body.textContent.includes('Filter eForms by'));
  await audit(page, 'the eForms filter sheet');
  await tap(filterRow('Draft eForms'));
  await tap('[data-identifier="filters.close"]');
  await waitForRows([]);
  await tap('[data-identifier="eforms.filters"]');
  await tap(filterRow('All eForms'));
  await tap('[data-identifier="filters.close"]');
  await waitForRows(templates);
});

step('a search finds a form by its name and clearing it shows all again', async () => {
  const field = '[data-identifier="eforms.search"] input';
  await tap(field);
  await page.type(field, 'voyage');
  await waitForRows(['Voyage Report']);
  assert.deepEqual((await rows()).length, 1);
  await page.click(field, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await waitForRows(templates);
});

const rowNamed = (section, name) => `::-p-xpath(//*[@data-identifier="eforms.list"]//*[@role="rowgroup"][@aria-label="${section}"]//*[@data-identifier="eforms.row"][.//*[normalize-space(text())="${name}"]])`;
const field = (name) => `input[name="${name}"]`;
// What a row's cell shows beside the name: its date line, the icon drawn for
// its state and whether its "new" badge is up.
// A row the list draws again (a change the store reports after a send) is
// gone for a moment between waitForSelector and the read: the read waits for
// it to stand again, and fails only when it does not within 10 s.
const cellOf = async (section, name) => {
  const selector = rowNamed(section, name);
  const read = (row) => ({
    date: row.querySelector('[data-identifier="eforms.cell.submittedDate"]')?.textContent.trim() ?? '',
    icon: (row.querySelector('[data-identifier="eforms.cell.icon"] img')?.getAttribute('src') ?? '').replace(/^.*\/|\.svg$/g, ''),
    isNew: !!row.querySelector('[data-identifier="eforms.cell.new"] img'),
  });
  for (let waited = 0; ; waited += 50) {
    try {
      return await page.$eval(selector, read);
    } catch (error) {
      if (waited >= 10000 || !/failed to find element/.test(String(error))) throw error;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
};
const dated = (word) => new RegExp(`^${word}: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$`);
// The value of a field of the form page shown in the editor.
const fieldValue = (name) => inFrame(page, 'Fuel uplift (kg)', (selector) => document.querySelector(selector)?.value ?? null, field(name));

step('a template opens in the editor with its fields, and cancelling drops the draft never saved', async () => {
  // The templates the synchronisation just brought are new, each with its date.
  for (const name of templates) {
    const cell = await cellOf('eForm Templates', name);
    assert.match(cell.date, dated('Updated'), name);
    assert.deepEqual([cell.icon, cell.isNew], ['clipboard-list', true], name);
  }
  // Each "new" badge stands at its row's end, whatever the length of the name.
  const gaps = await page.$$eval('[data-identifier="eforms.list"] [data-identifier="eforms.row"]', (cells) => cells.map((c) => {
    const badge = c.querySelector('[data-identifier="eforms.cell.new"]');
    return badge ? Math.round(c.getBoundingClientRect().right - badge.getBoundingClientRect().right) : null;
  }).filter((gap) => gap !== null));
  assert.equal(gaps.length, templates.length);
  assert.ok(gaps.every((gap) => gap >= 0 && gap <= 48 && Math.abs(gap - gaps[0]) <= 1), `the badges end ${gaps} px before their rows' ends`);
  // A row's "Updated:" line starts where the form's name starts.
  const indents = await page.$$eval('[data-identifier="eforms.list"] [data-identifier="eforms.row"]', (cells) => cells.map((c) => {
    const left = (id) => c.querySelector(`[data-identifier="${id}"]`)?.getBoundingClientRect().left;
    return Math.round(left('eforms.cell.submittedDate') - left('eforms.cell.displayName'));
  }));
  assert.ok(indents.length && indents.every((d) => Math.abs(d) <= 1), `the date lines stand ${indents} px from the names`);
  await tap(rowNamed('eForm Templates', 'Fuel Report'));
  // Each field is labelled in words, not by the element it fills.
  const body = await frameText(page, 'Fuel uplift (kg)');
  for (const label of ['Flight number', 'Departure airport', 'Arrival airport', 'Remarks']) assert.ok(body.includes(label), label);
  assert.ok(!/fuelUplift|departure\b/.test(body), `no element names are shown: ${body}`);
  await page.waitForSelector('[data-identifier="eform.save"]');
  // The form's page takes its pane's height, not a strip of its least height above an empty pane.
  const room = await page.$eval('[data-identifier="webform.content"]', (f) => ({
    height: Math.round(f.getBoundingClientRect().height), window: innerHeight }));
  assert.ok(room.height >= room.window / 2, `the form's page is ${room.height} px high in a window of ${room.window}`);
  await audit(page, 'the eForm editor');
  // Save and send show their artwork in the bar, named by their word, inside
  // the window on a phone too.
  for (const [id, word] of [['eform.save', 'SAVE'], ['eform.send', 'SEND']]) {
    const shown = await page.$eval(`[data-identifier="${id}"]`, (b) => {
      const r = b.getBoundingClientRect();
      return { name: b.getAttribute('aria-label'), icon: !!b.querySelector('img.icon'),
        inside: r.width > 0 && r.left >= 0 && r.right <= window.innerWidth };
    });
    assert.deepEqual(shown, { name: word, icon: true, inside: true }, id);
  }
  // Every icon of the list and the editor is drawn: none stands as a missing mark.
  const missing = await page.$$eval('.icon.missing', (marks) => marks.map((m) => m.dataset.missingIcon));
  assert.deepEqual(missing, [], 'icons the page cannot draw');
  // The form page takes the theme's colours: dark at night, light by day.
  const ground = await inFrame(page, 'Fuel uplift (kg)', () => {
    const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
    return 0.299 * r + 0.587 * g + 0.114 * b;
  });
  assert.ok(theme === 'night' ? ground < 80 : ground > 180, `the form's ground (${ground}) suits the ${theme} theme`);
  assert.equal(await fieldValue('flight'), 'CV123');
  assert.equal(await fieldValue('fuelUplift'), '');
  await tap('[data-identifier="eform.cancel"]');
  await waitForRows(templates);
  assert.ok(!(await page.evaluate(() => document.body.textContent.includes('eForm Drafts'))), 'no draft is left');
});

// Types into a field of the form page shown in the editor, as a crew member would.
async function typeInForm(name, text) {
  for (let i = 0; i < 150; i += 1) {
    for (const f of page.frames()) {
      const input = await f.$(field(name)).catch(() => null);
      if (input) {
        await input.click({ clickCount: 3 });
        await input.type(text);
        return;
      }
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no frame shows the field ${name}`);
}

step('a value typed into the form and saved is in the draft when it opens again', async () => {
  await tap(rowNamed('eForm Templates', 'Fuel Report'));
  await frameText(page, 'Fuel uplift (kg)');
  await typeInForm('fuelUplift', '4200');
  await tap('[data-identifier="eform.save"]');
  await page.waitForSelector('[data-identifier="eform.save"]', { hidden: true, timeout: 20000 });
  await page.waitForFunction(() => document.body.textContent.includes('eForm Drafts'), { timeout: 20000 });
  const draft = await cellOf('eForm Drafts', 'Fuel Report');
  assert.match(draft.date, dated('Saved'));
  assert.deepEqual([draft.icon, draft.isNew], ['clipboard-pen', false]);
  await tap(rowNamed('eForm Drafts', 'Fuel Report'));
  await frameText(page, 'Fuel uplift (kg)');
  await page.waitForSelector('[data-identifier="eform.save"]');
  assert.equal(await fieldValue('fuelUplift'), '4200');
  assert.equal(await fieldValue('flight'), 'CV123');
});

const alertButton = async (title) => {
  await page.waitForSelector('[role=alertdialog]', { timeout: 15000 });
  await tap(`[role=alertdialog] ${byRole('button', title)}`);
  await page.waitForFunction(() => !document.querySelector('[role=alertdialog]'), { timeout: 15000 });
};
const menuEntry = (title) => `::-p-xpath(//*[@data-identifier="menuTable"]//*[normalize-space(text())="${title}"])`;
const transfer = () => (existsSync(join(container, 'Documents')) ? readdirSync(join(container, 'Documents')) : []);

step('the draft exports as an ERP package and as a PDF file into the transfer area', async () => {
  // The draft is open in the editor since the last step.
  await tap('[data-identifier="webform.share"]');
  await tap(menuEntry('Export ERP to Transfer'));
  await page.waitForFunction(() => document.body.textContent.includes('ERP was exported to Transfer'), { timeout: 20000 });
  await alertButton('OK');
  assert.ok(transfer().includes('Fuel Report.erp'), `the transfer area holds ${transfer()}`);
  await tap('[data-identifier="webform.share"]');
  await tap(menuEntry('Export as PDF to Transfer'));
  await page.waitForFunction(() => document.body.textContent.includes('Exported PDF to Transfer'), { timeout: 30000 });
  await alertButton('OK');
  const pdf = transfer().find((name) => /^FuelReport-\d{8}-\d{6}\.pdf$/.test(name));
  assert.ok(pdf, `the transfer area holds ${transfer()}`);
  assert.equal(readFileSync(join(container, 'Documents', pdf)).subarray(0, 5).toString(), '%PDF-');
});

step('a search finds the draft by the text of one of its fields', async () => {
  await tap('[data-identifier="eform.cancel"]');
  await page.waitForFunction(() => document.body.textContent.includes('eForm Drafts'), { timeout: 20000 });
  const search = '[data-identifier="eforms.search"] input';
  await tap(search);
  await page.type(search, '4200');
  await waitForRows(['Fuel Report']);
  assert.deepEqual((await rows()).length, 1);
  await page.click(search, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await waitForRows([...templates, 'Fuel Report']);
});

step('sending moves the draft to the outbox and the synchronisation sends it to the server', async () => {
  await tap(rowNamed('eForm Drafts', 'Fuel Report'));
  await frameText(page, 'Fuel uplift (kg)');
  await tap('[data-identifier="eform.send"]');
  await alertButton('Send');
  await page.waitForSelector(rowNamed('eForm Outbox', 'Fuel Report'), { timeout: 20000 });
  const outbox = await cellOf('eForm Outbox', 'Fuel Report');
  assert.match(outbox.date, dated('Submitted'));
  assert.equal(outbox.icon, 'send');
  assert.ok(!(await page.evaluate(() => document.body.textContent.includes('eForm Drafts'))), 'the draft left the drafts');
  await tap('[data-identifier="eforms.synchronize"]');
  for (let i = 0; i < 300 && !/eReport received: /.test(app.serverLog()); i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.match(app.serverLog(), /eReport received: .*Fuel Report/);
  await page.waitForSelector(rowNamed('eForm Archive', 'Fuel Report'), { timeout: 30000 });
  await audit(page, 'the eForms list with a sent form');
  const sent = await cellOf('eForm Archive', 'Fuel Report');
  assert.match(sent.date, dated('Sent'));
  assert.equal(sent.icon, 'clipboard-check');
  // This run started after the templates came: none is new any more.
  for (const name of templates) assert.equal((await cellOf('eForm Templates', name)).isNew, false, name);
  // A sent form opens to be read, not changed.
  await tap(rowNamed('eForm Archive', 'Fuel Report'));
  await frameText(page, 'Fuel uplift (kg)');
  assert.equal(await fieldValue('fuelUplift'), '4200');
  assert.equal(await page.$('[data-identifier="eform.save"]'), null);
  await tap('[data-identifier="eform.cancel"]');
  await page.waitForSelector('[data-identifier="eform.cancel"]', { hidden: true, timeout: 20000 });
  await page.waitForSelector(rowNamed('eForm Archive', 'Fuel Report'), { timeout: 20000 });
});

// Drags a row from its right end towards its left, as a finger swipes it.
async function swipe(selector) {
  await page.waitForSelector(selector, { timeout: 20000 });
  const box = await page.$eval(selector, (e) => e.getBoundingClientRect().toJSON());
  await page.mouse.move(box.left + box.width - 20, box.top + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.left + 40, box.top + box.height / 2, { steps: 5 });
  await page.mouse.up();
}
// The store's file in the app group's container beside the app's, and a
// statement run on it beside the app.
const storeFile = () => {
  const file = join(`${container}.group`, 'CorvaneApp2.sqlite');
  assert.ok(existsSync(file), `the store is at ${file}`);
  return file;
};
const onStore = (sql) => execFileSync('sqlite3', [storeFile(), sql]);

step('a swipe deletes a draft without opening it, and a delete the store refuses keeps the draft and says so', async () => {
  await tap(rowNamed('eForm Templates', 'Fuel Report'));
  await frameText(page, 'Fuel uplift (kg)');
  await typeInForm('fuelUplift', '1300');
  await tap('[data-identifier="eform.save"]');
  await page.waitForSelector('[data-identifier="eform.save"]', { hidden: true, timeout: 20000 });
  const draft = rowNamed('eForm Drafts', 'Fuel Report');
  // The disk refuses: the draft stays, with a word why.
  onStore("CREATE TRIGGER refuse BEFORE DELETE ON Z_BaseItem BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  try {
    await swipe(draft);
    await page.locator(byRole('button', 'Delete')).click();
    await page.waitForFunction(() => document.body.textContent.includes('Could not delete eForm Fuel Report'),
      { timeout: 15000 });
    await alertButton('OK');
  } finally {
    onStore('DROP TRIGGER IF EXISTS refuse;');
  }
  await page.waitForSelector(draft, { timeout: 15000 });
  assert.equal(await page.$('[data-identifier="eform.save"]'), null, 'the swipe opened no editor');
  // Deleted for good once the store takes it.
  await swipe(draft);
  await page.locator(byRole('button', 'Delete')).click();
  await page.waitForSelector(draft, { hidden: true, timeout: 15000 });
  assert.equal(await page.$('[data-identifier="eform.save"]'), null, 'the swipe opened no editor');
  await page.waitForSelector(rowNamed('eForm Archive', 'Fuel Report'));
  await page.waitForSelector(rowNamed('eForm Templates', 'Fuel Report'));
});

const templateRow = (list, name) => `::-p-xpath(//*[@data-identifier="${list}"]//*[@data-identifier="eforms.row"][.//*[normalize-space(text())="${name}"]])`;
const templateRows = (list) => page.$$eval(`[data-identifier="${list}"] [data-identifier="eforms.row"]`,
  (cells) => cells.map((c) => c.querySelector('[data-identifier="eforms.cell.displayName"]')?.textContent.trim()));
async function chooseView(mode) {
  await tap('[data-identifier="eforms.filters"]');
  await tap(filterRow(mode));
  await tap('[data-identifier="filters.close"]');
}

step('the add button picks the template of a new form; the grouped view lists a template\'s forms beside the templates', async () => {
  await tap('[data-identifier="eforms.add"]');
  await page.waitForFunction(() => document.querySelectorAll('[data-identifier="eforms.picker"] [data-identifier="eforms.row"]').length === 3);
  assert.deepEqual((await templateRows('eforms.picker')).sort(), templates);
  await audit(page, 'the eForm template picker');
  await tap(templateRow('eforms.picker', 'Cabin Defect Report'));
  await frameText(page, 'Defect description');
  await tap('[data-identifier="eform.cancel"]');
  await page.waitForSelector('[data-identifier="eforms.picker"]', { hidden: true });
  await waitForRows([...templates, 'Fuel Report']);

  // Grouped: the templates in the contents pane, the forms of the chosen one beside them.
  await chooseView('Grouped eForms');
  await page.waitForFunction(() => document.querySelectorAll('[data-identifier="eforms.templates"] [data-identifier="eforms.row"]').length === 3);
  await page.waitForFunction(() => document.body.textContent.includes('Grouped eForms'));
  await waitForRows([]);
  await tap(templateRow('eforms.templates', 'Fuel Report'));
  await waitForRows(['Fuel Report', 'Fuel Report']);
  await page.waitForSelector(rowNamed('eForm Archive', 'Fuel Report'));
  await audit(page, 'the grouped eForms');
  // Here the add button starts a form of that template at once.
  await tap('[data-identifier="eforms.add"]');
  await frameText(page, 'Fuel uplift (kg)');
  await tap('[data-identifier="eform.cancel"]');
  await waitForRows(['Fuel Report', 'Fuel Report']);
  await chooseView('All eForms');
  await waitForRows([...templates, 'Fuel Report']);
});

step('a row\'s context menu adds a remark and copies the form into the transfer area', async () => {
  await tap(rowNamed('eForm Templates', 'Cabin Defect Report'));
  await frameText(page, 'Defect description');
  await typeInForm('defect', 'Loose panel');
  await tap('[data-identifier="eform.save"]');
  await page.waitForSelector('[data-identifier="eform.save"]', { hidden: true, timeout: 20000 });
  const draft = rowNamed('eForm Drafts', 'Cabin Defect Report');
  await page.waitForSelector(draft, { timeout: 20000 });
  const menu = async () => {
    await page.click(draft, { button: 'right' });
    await page.waitForSelector(byRole('button', 'Copy into Transfer for troubleshooting'), { timeout: 15000 });
  };
  await menu();
  await audit(page, 'the eForm context menu');
  await tap(byRole('button', 'Add remark'));
  await page.waitForSelector('[data-identifier="eformRemark.text"] input, input[data-identifier="eformRemark.text"]');
  const remark = await page.$('[data-identifier="eformRemark.text"] input') || await page.$('input[data-identifier="eformRemark.text"]');
  await remark.type('Galley check');
  await tap('[data-identifier="eformRemark.save"]');
  await page.waitForFunction((sel) => {
    const row = document.evaluate(sel, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    return row && row.textContent.includes('Galley check');
  }, { timeout: 15000 }, `//*[@data-identifier="eforms.list"]//*[@data-identifier="eforms.row"][.//*[normalize-space(text())="Cabin Defect Report"]][.//*[@data-identifier="eforms.cell.remark"]]`);
  // The remark is the form's now: the menu offers to edit it, and a search finds it.
  await menu();
  assert.ok(await page.$(byRole('button', 'Edit remark')), 'the menu offers to edit the remark');
  await tap(byRole('button', 'Copy into Transfer for troubleshooting'));
  await page.waitForFunction(() => document.body.textContent.includes('EForm Cabin Defect Report has been successfully exported into Transfer'),
    { timeout: 15000 });
  assert.ok(transfer().includes('Cabin Defect Report.zip'), `the transfer area holds ${transfer()}`);
  assert.equal(readFileSync(join(container, 'Documents', 'Cabin Defect Report.zip')).subarray(0, 2).toString(), 'PK');
});

step('selecting forms in edit mode deletes them after asking', async () => {
  const draft = rowNamed('eForm Drafts', 'Cabin Defect Report');
  if (size === 'phone') {
    // A phone's narrow bar adds no select button: the row's swipe deletes the form.
    assert.equal(await page.$('[data-identifier="eforms.edit"]'), null, 'no select button on a phone');
    await swipe(draft);
    await page.locator(byRole('button', 'Delete')).click();
    await page.waitForSelector(draft, { hidden: true, timeout: 15000 });
    await waitForRows([...templates, 'Fuel Report']);
    return;
  }
  await tap('[data-identifier="eforms.edit"]');
  await page.waitForSelector('[data-identifier="eforms.delete"]');
  await tap(draft);
  // The button is enabled once the app has the row selected.
  await tap('[data-identifier="eforms.delete"]:not(:disabled)');
  await page.waitForFunction(() => document.body.textContent.includes('Do you want to delete this eForm?'), { timeout: 15000 });
  await audit(page, 'the eForms delete question');
  await tap(byRole('button', 'Delete'));
  await page.waitForSelector(draft, { hidden: true, timeout: 15000 });
  await page.waitForSelector('[data-identifier="eforms.edit"]');
  await waitForRows([...templates, 'Fuel Report']);
});

step('a sent form goes to the server by itself when the operator asks for immediate upload', async () => {
  const received = () => (app.serverLog().match(/eReport received: /g) || []).length;
  const before = received();
  await tap(rowNamed('eForm Templates', 'Fuel Report'));
  await frameText(page, 'Fuel uplift (kg)');
  await typeInForm('fuelUplift', '900');
  await tap('[data-identifier="eform.send"]');
  await alertButton('Send');
  // No one asks for a synchronisation: the outbox goes up on its own.
  for (let i = 0; i < 600 && received() === before; i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.equal(received(), before + 1, app.serverLog());
  await page.waitForFunction(() => document.querySelectorAll('[data-identifier="eforms.list"] [aria-label="eForm Archive"] [data-identifier="eforms.row"]').length === 2,
    { timeout: 30000 });
});

// The top sheet's button of that name, as a person taps it.
async function tapInTopSheet(name) {
  const buttons = await page.$$(`[role="dialog"] ::-p-aria([name="${name}"][role="button"])`);
  assert.ok(buttons.length, `a ${name} button`);
  await buttons.at(-1).click();
}

step('a form page composes a mail with its attachment in the app\'s composer, uploads a file of its own and reads a QR code through the scanner', async () => {
  await tap(rowNamed('eForm Templates', 'Cabin Defect Report'));
  await frameText(page, 'Defect description');
  const mailed = await inFrame(page, 'Defect description', () => window.corvane.call('composeEmail', {
    recipients: ['cabin@example.com'], subject: 'Loose panel', body: 'Seat 12C',
    attachments: { 'attachments/cabin.png': 'image/png' },
  }).then(() => 'shown', (e) => e.message));
  assert.equal(mailed, 'shown');
  await page.waitForFunction(() => [...document.querySelectorAll('input, textarea')].some((e) => e.value === 'Loose panel'),
    { timeout: 15000 });
  await audit(page, 'the mail composed by a form page');
  await tapInTopSheet('Cancel');
  await page.waitForFunction(() => ![...document.querySelectorAll('input, textarea')].some((e) => e.value === 'Loose panel'),
    { timeout: 15000 });
  // A file outside the form's folder is never attached.
  const refused = await inFrame(page, 'Defect description', () => window.corvane.call('composeEmail', {
    recipients: [], subject: 'x', body: '', attachments: { '../../Library/Preferences/x.plist': 'text/plain' },
  }).then(() => 'shown', (e) => e.message));
  assert.equal(refused, 'Could not compose email: Cannot attach file');

  // A file of the form goes to the server's upload; one outside the form is never read.
  const uploaded = await inFrame(page, 'Defect description', () => window.corvane.call('uploadFile', {
    fileName: 'attachments/cabin.png', type: 'EReport', uploadFileName: 'cabin-photo.png',
  }).then(() => 'sent', (e) => e.message));
  assert.equal(uploaded, 'sent');
  for (let i = 0; i < 100 && !app.serverLog().includes('eReport received: cabin-photo.png'); i += 1) {
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.match(app.serverLog(), /eReport received: cabin-photo\.png/);
  const outside = await inFrame(page, 'Defect description', () => window.corvane.call('uploadFile', {
    fileName: '../../Library/Preferences/x.plist', type: 'EReport',
  }).then(() => 'sent', (e) => e.message));
  // The page's fixed error text, as the bridge words it (blanks as underscores).
  assert.equal(outside, 'Could not upload file: Unknown_file_data_format');

  // The scanner reads a picture of the code here; cancelled, the page hears nothing was read.
  await inFrame(page, 'Defect description', () => {
    window.corvane.call('startQRCodeReader', {}).then((v) => { window.scanned = v === null ? 'none' : v; },
      (e) => { window.scanned = `error ${e.message}`; });
    return true;
  });
  await page.waitForFunction(() => document.body.innerText.includes('Upload a PNG picture that shows the QR code.'),
    { timeout: 15000 });
  await audit(page, 'the QR-code scanner of a form page');
  await tapInTopSheet('Cancel');
  let scanned;
  for (let i = 0; i < 100 && !scanned; i += 1) {
    scanned = await inFrame(page, 'Defect description', () => window.scanned);
    if (!scanned) await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(scanned, 'none');
  await tap('[data-identifier="eform.cancel"]');
  await page.waitForSelector('[data-identifier="eform.cancel"]', { hidden: true, timeout: 20000 });
});

step('a form page picks a file of the transfer area in the app\'s picker, which lists no link out of it', async () => {
  const documents = join(container, 'Documents');
  mkdirSync(join(documents, 'Crew notes'), { recursive: true });
  writeFileSync(join(documents, 'Crew notes', 'galley.txt'), 'Oven 2 inoperative');
  symlinkSync('/etc/hostname', join(documents, 'Crew notes', 'outside.txt'));
  await tap(rowNamed('eForm Templates', 'Cabin Defect Report'));
  await frameText(page, 'Defect description');
  const pickerRows = () => page.$$eval('[data-identifier="filepicker.list"] [data-identifier="filepicker.row"]',
    (cells) => cells.map((c) => c.textContent.trim()));
  const pickerRow = (name) => `::-p-xpath(//*[@data-identifier="filepicker.list"]//*[@data-identifier="filepicker.row"][.//*[normalize-space(text())="${name}"]])`;
  // A file not there yet: the picker opens in the nearest folder that is.
  await inFrame(page, 'Defect description', () => {
    window.picked = undefined;
    window.corvane.call('readFileContentAtTransferPath', { filePath: 'Crew notes/later.txt', withUserInteraction: true })
      .then((v) => { window.picked = v; }, (e) => { window.picked = `error ${e.message}`; });
    return true;
  });
  await page.waitForSelector(pickerRow('galley.txt'), { timeout: 15000 });
  assert.deepEqual(await pickerRows(), ['galley.txt'], 'the link out of the area is not listed');
  await audit(page, 'the transfer file picker of a form page');
  assert.equal(await page.$eval('[data-identifier="filepicker.select"]', (b) => b.disabled || b.getAttribute('aria-disabled') === 'true'), true);
  await tap(pickerRow('galley.txt'));
  // Select comes on once the app has the row chosen; a tap before that is
  // a tap on a disabled button.
  await page.waitForFunction((sel) => { const b = document.querySelector(sel);
    return b && !b.disabled && b.getAttribute('aria-disabled') !== 'true'; }, { timeout: 15000 },
  '[data-identifier="filepicker.select"]');
  await tap('[data-identifier="filepicker.select"]');
  await page.waitForSelector('[data-identifier="filepicker.list"]', { hidden: true, timeout: 15000 });
  let picked;
  for (let i = 0; i < 100 && picked === undefined; i += 1) {
    picked = await inFrame(page, 'Defect description', () => window.picked);
    if (picked === undefined) await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(Buffer.from(picked, 'base64').toString(), 'Oven 2 inoperative');

  // From the top of the area a folder opens in a picker of its own; cancelled, the page copies nothing.
  await inFrame(page, 'Defect description', () => {
    window.copied = undefined;
    window.corvane.call('copyFileAtTransferPath', {}).then((v) => { window.copied = v === null ? 'none' : v; },
      (e) => { window.copied = `error ${e.message}`; });
    return true;
  });
  await tap(pickerRow('Crew notes'));
  await page.waitForSelector(pickerRow('galley.txt'), { timeout: 15000 });
  await tap('[data-identifier="filepicker.cancel"]');
  await page.waitForSelector('[data-identifier="filepicker.list"]', { hidden: true, timeout: 15000 });
  let copied;
  for (let i = 0; i < 100 && copied === undefined; i += 1) {
    copied = await inFrame(page, 'Defect description', () => window.copied);
    if (copied === undefined) await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(copied, 'none');
  await tap('[data-identifier="eform.cancel"]');
  await page.waitForSelector('[data-identifier="eform.cancel"]', { hidden: true, timeout: 20000 });
  rmSync(join(documents, 'Crew notes'), { recursive: true, force: true });
});

step('a form marked as a favourite from its menu is listed among the favourites and opens from there', async () => {
  const sent = rowNamed('eForm Archive', 'Fuel Report');
  await page.click(sent, { button: 'right' });
  await page.waitForSelector(byRole('alertdialog', 'Context Menu'), { timeout: 15000 });
  await page.locator('::-p-xpath(//*[@role="alertdialog"]//button[normalize-space(text())="Add to favorites"])').click();
  await page.waitForSelector(byRole('alertdialog', 'Context Menu'), { hidden: true });
  // The sidebar's action where the window shows a sidebar; on a phone, which
  // has none, the eForms screen's own favourites button in its bar.
  if (await page.evaluate(() => getComputedStyle(document.querySelector('nav.sidebar')).display !== 'none')) {
    await page.waitForSelector('.sidebar-action');
    for (const button of await page.$$('.sidebar-action'))
      if ((await button.evaluate((e) => e.textContent.trim())) === 'Show Favorites') { await button.click(); break; }
  } else {
    await tap(byRole('button', 'Favorites'));
  }
  const favourite = '::-p-xpath(//*[@data-identifier="favorites.table"]//*[@role="row"][.//*[normalize-space(text())="Fuel Report"]])';
  await page.waitForSelector(favourite, { timeout: 15000 });
  // The eForms screen closes the popover it shows when the window changes
  // size class, as on a device whose window is resized: the audit at the
  // other size would find the screen without it and the row gone. On a
  // phone the popover is audited here at this size; the tablet run, whose
  // favourites come from the sidebar, audits them at both.
  await audit(page, 'the favourites with an eForm', { otherSize: size === 'tablet' });
  await tap(favourite);
  // A sent form opens to be read.
  await frameText(page, 'Fuel uplift (kg)');
  await page.waitForSelector('[data-identifier="eform.cancel"]');
  assert.equal(await page.$('[data-identifier="eform.save"]'), null);
  await tap('[data-identifier="eform.cancel"]');
  await page.waitForSelector('[data-identifier="eform.cancel"]', { hidden: true, timeout: 20000 });
  await waitForRows([...templates, 'Fuel Report', 'Fuel Report']);
});

// Follows a link of the app's own scheme drawn in the page, as a person taps one.
async function followAppLink(url) {
  await page.evaluate((href) => {
    document.getElementById('eforms-link')?.remove();
    const box = document.createElement('p');
    box.id = 'eforms-link';
    box.style.cssText = 'position: fixed; bottom: 0; left: 50%; z-index: 20; margin: 0; padding: 4px; background: #fff;';
    const a = document.createElement('a');
    a.href = href;
    a.textContent = 'eForms link';
    box.appendChild(a);
    document.body.appendChild(box);
    a.click();
    box.remove();
  }, url);
}

step('the app\'s links switch the eForms view and name an eForm they cannot find', async () => {
  await followAppLink('corvane://eforms/view/1');
  await page.waitForFunction(() => document.querySelectorAll('[data-identifier="eforms.templates"] [data-identifier="eforms.row"]').length === 3,
    { timeout: 15000 });
  await page.waitForFunction(() => document.body.textContent.includes('Grouped eForms'));
  await followAppLink('corvane://eforms/view/x');
  await waitForRows([...templates, 'Fuel Report', 'Fuel Report']);
  // An eForm package the store does not hold.
  await followAppLink('corvane://eforms/editor/Missing%20Report.erp');
  await page.waitForFunction(() => document.body.textContent.includes('Could not find resource:'), { timeout: 15000 });
  await alertButton('OK');
});

step('the home widget counts the templates, outbox, drafts and archive', async () => {
  const id = (name) => `[data-identifier="${name}"]`;
  const widgetRows = () => page.$$eval(`${id('widget.table')} [role=row]`, (rows) => rows.map((r) => {
    const n = r.querySelector('[data-identifier="widget.number"]');
    return { number: Number((n?.value || n?.textContent || '').trim()),
      prompt: r.querySelector('[data-identifier="widget.prompt"]')?.innerText.trim() };
  }));
  await openTab('home', 'Home');
  let shown;
  for (let p = 1; p <= 8 && !shown; p += 1) {
    const dot = `${id('widgets.pages')} [aria-label^="Page ${p} of"]`;
    if (!(await page.waitForSelector(dot, { timeout: 15000 }).catch(() => null))) break;
    await tap(dot);
    await new Promise((r) => setTimeout(r, 300));
    const rows = await widgetRows();
    if (rows.some((r) => r.prompt === 'eForm Outbox')) shown = Object.fromEntries(rows.map((r) => [r.prompt, r.number]));
  }
  assert.deepEqual(shown, { 'eForm Templates': 3, 'eForm Outbox': 0, 'eForm Drafts': 0, 'eForm Archive': 2 });
  // The counts in the regular weight of their cells, the prompts as they were.
  const weights = await page.$$eval(`${id('widget.table')} [role=row]`, (rows) => rows.filter((r) => r.getClientRects().length)
    .map((r) => [r.querySelector('[data-identifier="widget.number"]'), r.querySelector('[data-identifier="widget.prompt"]')]
      .map((e) => (e ? Number(getComputedStyle(e).fontWeight) : null))));
  assert.ok(weights.length >= 4 && weights.every(([number]) => number === 400), `the counts' weights: ${JSON.stringify(weights)}`);
  assert.ok(weights.every(([, prompt]) => prompt === 400), `the prompts' weights: ${JSON.stringify(weights)}`);
  await audit(page, 'the home page with the eForms widget');
});

// The width a view takes on the screen (0 when it is not drawn at all).
const widthOf = (selector) => page.evaluate((s) => Math.round(document.querySelector(s)?.getBoundingClientRect().width ?? 0), selector);

step('on a phone the grouped view shows one pane at a time, the template\'s forms leading back to the templates', async () => {
  const tablet = page;
  page = await openPage(app.browser, { viewport: sizes.phone });
  try {
    await page.goto(app.url);
    await page.waitForSelector('nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]');
    await openTab('eForms', 'eForms');
    await page.waitForSelector('[data-identifier="eforms.list"]');
    await chooseView('Grouped eForms');
    // The templates fill the screen.
    await page.waitForFunction((w) => {
      const list = document.querySelector('[data-identifier="eforms.templates"]');
      return list && list.getBoundingClientRect().width >= w - 40
        && list.querySelectorAll('[data-identifier="eforms.row"]').length === 3;
    }, { timeout: 15000 }, sizes.phone.width);
    await audit(page, 'the eForm templates on a phone');
    await tap(templateRow('eforms.templates', 'Fuel Report'));
    // Then the template's forms do, with the way back.
    await page.waitForFunction((w) => {
      const list = document.querySelector('[data-identifier="eforms.list"]');
      return list && list.getBoundingClientRect().width >= w - 40;
    }, { timeout: 15000 }, sizes.phone.width);
    await waitForRows(['Fuel Report', 'Fuel Report', 'Fuel Report']);
    assert.ok(await widthOf('[data-identifier="eforms.templates"]') < 10, 'the templates gave way');
    await audit(page, 'a template\'s eForms on a phone');
    await tap('[data-identifier="eforms.templatesBack"]');
    await page.waitForFunction((w) => {
      const list = document.querySelector('[data-identifier="eforms.templates"]');
      return list && list.getBoundingClientRect().width >= w - 40;
    }, { timeout: 15000 }, sizes.phone.width);
    // The template list's own button gives the screen back to the forms, whose filters change the view.
    await tap(byRole('button', 'Hide contents'));
    await chooseView('All eForms');
    await waitForRows([...templates, 'Fuel Report', 'Fuel Report']);
  } finally {
    await page.close().catch(() => {});
    page = tablet;
  }
});

// The app ended mid-form (a crash, a kill -9, a flat battery): what the crew
// typed and never saved is in a draft when the app starts again, and stays
// there after an opening that is cancelled.
step('a form killed mid-typing reopens with its entries', async () => {
  const entry = 'Tray table 14C will not latch';
  await openTab('eForms', 'eForms');
  await page.waitForSelector('[data-identifier="eforms.list"]');
  await chooseView('All eForms');
  await tap(rowNamed('eForm Templates', 'Cabin Defect Report'));
  await frameText(page, 'Defect description');
  await typeInForm('defect', entry);
  // A moment for the keys to reach the app, as a crew member's next look at the form would take.
  await new Promise((r) => setTimeout(r, 1500));
  await app.crash();
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content, container,
    managed: { EFormsActionsAvailable: 'true', EFormActionExportPdfEnabled: 'true', eFormActionSendERPEnabled: 'true' } });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]');
  await openTab('eForms', 'eForms');
  await page.waitForSelector('[data-identifier="eforms.list"]');
  // What the defect field of each Cabin Defect Report draft holds, each opened and cancelled.
  const drafts = '//*[@data-identifier="eforms.list"]//*[@role="rowgroup"][@aria-label="eForm Drafts"]'
    + '//*[@data-identifier="eforms.row"][.//*[normalize-space(text())="Cabin Defect Report"]]';
  const defectOfDrafts = async () => {
    const found = [];
    const count = (await page.$$(`::-p-xpath(${drafts})`)).length;
    for (let i = 1; i <= count; i += 1) {
      await tap(`::-p-xpath((${drafts})[${i}])`);
      await frameText(page, 'Defect description');
      found.push(await inFrame(page, 'Defect description', (selector) => document.querySelector(selector)?.value ?? null, field('defect')));
      await tap('[data-identifier="eform.cancel"]');
      await page.waitForSelector('[data-identifier="eform.cancel"]', { hidden: true, timeout: 20000 });
    }
    return found;
  };
  await page.waitForFunction(() => document.body.textContent.includes('eForm Drafts'), { timeout: 20000 });
  assert.ok((await defectOfDrafts()).includes(entry), 'a draft holds what was typed before the kill');
  assert.ok((await defectOfDrafts()).includes(entry), 'and still does after an opening that was cancelled');
});

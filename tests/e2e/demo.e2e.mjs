// The demo as a crew member meets it over several runs: a file put into the
// transfer area through the page is there again when the demo is started a
// second time (after Ctrl-C), and the start-up finds the server status it
// stored; the eForms tab holds the demo's templates and the home ticker the
// operator's news; `--fresh` starts over
// with an empty area. The demo's crew: the captain (the default) activates,
// finalises and signs a briefing, which reaches the server; the first officer
// (`--first-officer`) may activate only a copy and is told who finalises. An
// operator's message links a library document that opens from it.
// Usage: node demo.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { backButton, byRole, launchBrowser, openPage, openTab, tap, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-demo-'));
const demoFolder = join(scratch, 'demo');
const browser = launchBrowser(scratch);
browser.catch(() => {});
after(async () => {
  await browser.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

const id = (name) => `[data-identifier="${name}"]`;

// Starts scripts/demo as a person does in a terminal, and waits for the
// address it prints. Answers the address, what it printed and how to end it
// (the Ctrl-C of its terminal: SIGINT to its whole process group).
async function startDemo(args = []) {
  const child = spawn(join(source, 'scripts/demo'), args, {
    detached: true, stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, CORVANE_BUILD_DIR: build, CORVANE_DEMO_DIR: demoFolder, CORVANE_DEMO_NO_BUILD: '1' },
  });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the demo did not start:\n${output}`)), 180000);
    const look = () => {
      const m = output.match(/front end at (\S+)/);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    };
    child.stdout.on('data', look);
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`the demo ended (${code}):\n${output}`)); });
  });
  const stop = () => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) { resolve(); return; }
    const timer = setTimeout(() => process.kill(-child.pid, 'SIGKILL'), 20000);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
    process.kill(-child.pid, 'SIGINT');
  });
  return { url, output: () => output, stop };
}

async function transferArea(url) {
  const context = await (await browser).createBrowserContext();
  const page = await openPage(context);
  await page.goto(url);
  await page.waitForSelector('nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]', { timeout: 30000 });
  await openTab(page, 'transfer', 'Transfer Area');
  await page.waitForSelector(id('transfer.files'), { timeout: 20000 });
  return { page, close: () => context.close() };
}

test('a file put into the transfer area is there at the next start of the demo, and --fresh starts over', themeIndependent,
  async () => {
    const fileName = 'Crew notes.txt';
    const upload = join(scratch, fileName);
    writeFileSync(upload, 'Fuel figures checked with the FO.\n');
    const row = id(`transfer.file.${fileName}`);

    const first = await startDemo();
    try {
      const { page, close } = await transferArea(first.url);
      await tap(page, id('transfer.import'));
      await tap(page, '::-p-xpath(//*[@role="alertdialog" or @role="dialog"]//button[normalize-space()="Import Document"])');
      const input = await page.waitForSelector(`${id('transferImport.file')} input[type="file"]`);
      await input.uploadFile(upload);
      await page.waitForSelector(row, { timeout: 20000 });
      await close();
    } finally {
      await first.stop();
    }

    const second = await startDemo();
    try {
      assert.doesNotMatch(second.output(), /last server status\s+ok\s+none stored/, second.output());
      // The address of the run before (its server had another port) is not asked: nothing alarming is printed.
      assert.doesNotMatch(second.output(), /Check server status failed|127\.0\.0\.1 port/, second.output());
      const { page, close } = await transferArea(second.url);
      await page.waitForSelector(row, { timeout: 20000 });
      // The demo's library holds what a crew meets beside the manuals: eForm templates among them.
      await openTab(page, 'eForms', 'eForms');
      await page.waitForFunction(() => document.querySelectorAll('[data-identifier="eforms.list"] [data-identifier="eforms.row"]').length >= 3,
        { timeout: 20000 });
      // And the news: the start-up's synchronisation brought the operator's, which the home ticker shows.
      await openTab(page, 'home', 'Home');
      let titles = [];
      for (let i = 0; i < 300 && !titles.some((t) => t.startsWith('Crew news')); i += 1) {
        const ticker = page.frames().find((f) => f.url().includes('newsticker.html'));
        titles = ticker ? await ticker.$$eval('#news-list .news-title', (all) => all.map((e) => e.textContent.trim())).catch(() => []) : [];
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.ok(titles.some((t) => t.startsWith('Crew news')), `the ticker shows the operator's news: ${titles}`);
      await close();
    } finally {
      await second.stop();
    }
    // A start whose screens were all shown says nothing to the crew's terminal that reads as a fault.
    const alarming = second.output().split('\n').filter((line) => /^(ERROR|WARNING) /.test(line));
    assert.deepEqual(alarming, [], second.output());

    const fresh = await startDemo(['--fresh']);
    try {
      const { page, close } = await transferArea(fresh.url);
      await page.waitForSelector(id('transfer.folders.row.Documents'), { timeout: 20000 });
      assert.equal(await page.$(row), null, 'a fresh start has an empty area');
      assert.ok(!existsSync(join(demoFolder, 'container/Documents', fileName)));
      await close();
    } finally {
      await fresh.stop();
    }
  });

// The briefings tab of a demo's page, with the helpers of its rows.
async function briefingsTab(url) {
  const context = await (await browser).createBrowserContext();
  const page = await openPage(context);
  await page.goto(url);
  await page.waitForSelector('nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]', { timeout: 30000 });
  await openTab(page, 'briefing', 'Briefings');
  await page.waitForSelector(`${id('briefings.table')} ${id('briefing.cell.displayName')}`, { timeout: 30000 });
  const sheet = '[role=alertdialog][aria-label="Briefing Actions"]';
  const names = () => page.$$eval(`${id('briefings.table')} ${id('briefing.cell.displayName')}`,
    (all) => all.map((e) => e.innerText.trim()));
  const rowOf = (name) => `//*[@data-identifier="briefings.table"]//*[@role="row"][.//*[@data-identifier="briefing.cell.displayName"][normalize-space()="${name}"]]`;
  const actions = async (name) => {
    await tap(page, `::-p-xpath(${rowOf(name)}//*[@data-identifier="briefing.cell.more"])`);
    await page.waitForSelector(sheet, { timeout: 15000 });
    return page.$$eval(`${sheet} button`, (all) => all.map((b) => b.innerText.trim()));
  };
  const choose = async (title) => {
    await tap(page, `${sheet} ${byRole('button', title)}`);
    await page.waitForFunction((s) => !document.querySelector(s), { timeout: 15000 }, sheet);
  };
  const answer = async (button) => {
    await page.waitForSelector('[role=alertdialog]', { timeout: 30000 });
    await tap(page, `[role=alertdialog] ${byRole('button', button)}`);
    await page.waitForFunction(() => !document.querySelector('[role=alertdialog]'), { timeout: 15000 });
  };
  return { page, names, rowOf, actions, choose, answer, close: () => context.close() };
}

const serverSaw = () => readFileSync(join(demoFolder, 'server.url'), 'utf8');

test('the captain finalises and signs a briefing; the first officer activates a copy and is told who finalises', themeIndependent,
  async () => {
    const captain = await startDemo(['--fresh']);
    let finalised;
    try {
      assert.match(captain.output(), /signed in\s+ok\s+captain/, captain.output());
      const tab = await briefingsTab(captain.url);
      for (const name of await tab.names()) {
        const buttons = await tab.actions(name);
        if (buttons.includes('Activate')) { finalised = name; break; }
        await tab.choose('Cancel');
      }
      assert.ok(finalised, 'the captain is the master of a ready briefing');
      await tab.choose('Activate');
      await tab.answer('Activate');
      const buttons = await tab.actions(finalised);
      assert.ok(buttons.includes('Finalize'), `the active master briefing is finalised by its captain: ${buttons}`);
      await tab.choose('Finalize');
      // The flight plan is signed with the captain's certificate first.
      const field = await tab.page.waitForSelector(`${id('briefingSign.password')} input, input${id('briefingSign.password')}`,
        { timeout: 60000 });
      await field.type('crew-pass');
      await tab.page.waitForSelector(`${id('briefingSign.sign')}:not(:disabled)`, { timeout: 15000 });
      await tap(tab.page, id('briefingSign.sign'));
      const deadline = Date.now() + 120000;
      while (!/briefing finalized: /.test(serverSaw()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 250));
      assert.match(serverSaw(), /briefing finalized: /, 'the finalised briefing reached the server');
      await tab.close();
    } finally {
      await captain.stop();
    }

    const officer = await startDemo(['--first-officer']);
    try {
      assert.match(officer.output(), /signed in\s+ok\s+first-officer/, officer.output());
      const tab = await briefingsTab(officer.url);
      let copy;
      for (const name of await tab.names()) {
        if (name === finalised) continue;
        const buttons = await tab.actions(name);
        assert.ok(!buttons.includes('Activate') && !buttons.includes('Finalize'),
          `the first officer neither activates as master nor finalises: ${buttons}`);
        const activation = buttons.find((b) => /^Activate .*copy$/.test(b));
        if (activation) { copy = name; await tab.choose(activation); break; }
        await tab.choose('Cancel');
      }
      assert.ok(copy, 'the first officer may activate a copy');
      await tab.answer('Activate');
      assert.ok(!(await tab.actions(copy)).includes('Finalize'), 'an active copy is not finalised by the first officer');
      await tab.choose('Cancel');
      await tap(tab.page, `::-p-xpath(${tab.rowOf(copy)}//*[@data-identifier="briefing.cell.displayName"])`);
      await tab.page.waitForSelector(id('openBriefing.contents'), { timeout: 30000 });
      await tap(tab.page, id('openBriefing.summaryButton'));
      const info = await tab.page.waitForSelector(id('openBriefing.summary.infoTextLabel'), { timeout: 15000 });
      assert.equal(await info.evaluate((e) => e.innerText.trim()),
        'Only users with the role "captain" can activate and finalize briefings');
      await tap(tab.page, backButton);
      await tab.close();
    } finally {
      await officer.stop();
    }
  });

test("an operator's message links a library document, which opens from it", themeIndependent, async () => {
  const demo = await startDemo();
  try {
    const context = await (await browser).createBrowserContext();
    const page = await openPage(context);
    await page.goto(demo.url);
    await page.waitForSelector('nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]', { timeout: 30000 });
    await openTab(page, 'home', 'Home');
    await tap(page, id('home.messages'), { timeout: 30000 });
    await page.waitForSelector(byRole('dialog', 'Message Center'), { timeout: 20000 });
    const rows = '[data-identifier="messages.table"] [role="row"].cell';
    await page.waitForFunction((s) => [...document.querySelectorAll(s)].some((r) => r.innerText.includes('Operations message: document')),
      { timeout: 30000 }, rows);
    for (const r of await page.$$(rows))
      if ((await r.evaluate((e) => e.innerText)).includes('Operations message: document')) { await r.click(); break; }
    const link = 'a[href^="corvane://documentation/viewer?serverid="]';
    let viewer;
    for (let i = 0; i < 150 && !viewer; i += 1) {
      for (const frame of page.frames().filter((f) => f !== page.mainFrame()))
        if (await frame.$(link).catch(() => null)) { viewer = frame; break; }
      if (!viewer) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(viewer, 'the message shows its linked document');
    const text = await viewer.$eval('body', (b) => b.innerText);
    assert.match(text, /Please read the linked document: \S/, text);
    const name = await viewer.$eval(link, (a) => a.innerText.trim());
    await viewer.click(link);
    // The message center closes over the document, open in its viewer.
    await page.waitForSelector(byRole('dialog', 'Message Center'), { hidden: true, timeout: 15000 });
    await page.waitForFunction((n) => [...document.querySelectorAll('header.navbar')].some((h) => h.innerText.includes(n)),
      { timeout: 30000 }, name);
    await page.waitForSelector('::-p-text(Page 1 of)', { timeout: 30000 });
    await context.close();
  } finally {
    await demo.stop();
  }
});

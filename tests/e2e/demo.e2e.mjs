// The demo as a crew member meets it over several runs: a file put into the
// transfer area through the page is there again when the demo is started a
// second time (after Ctrl-C), and the start-up finds the server status it
// stored; the eForms tab holds the demo's templates; `--fresh` starts over
// with an empty area.
// Usage: node demo.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { launchBrowser, openPage, openTab, tap, themeIndependent } from './harness.mjs';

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
      const { page, close } = await transferArea(second.url);
      await page.waitForSelector(row, { timeout: 20000 });
      // The demo's library holds what a crew meets beside the manuals: eForm templates among them.
      await openTab(page, 'eForms', 'eForms');
      await page.waitForFunction(() => document.querySelectorAll('[data-identifier="eforms.list"] [data-identifier="eforms.row"]').length >= 3,
        { timeout: 20000 });
      await close();
    } finally {
      await second.stop();
    }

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

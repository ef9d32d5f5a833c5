// The synchronisation screen in headless Chromium, in the running app against
// the sample server: a run started with the Synchronize button, watched on
// the card's back (overall progress) and on the statistics page (one row per
// module), ending finished; and a run whose server fails a step ending in
// the error state.
// Usage: node syncscreen.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { launchBrowser, startApp, tap, openPage, audit, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-syncscreen-'));
// One browser for the suite, starting while the content is written; each
// start of the app gets a fresh context of it.
const browser = launchBrowser(scratch);
browser.catch(() => {});
after(async () => {
  await browser.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// The sample content with a generated library of 24 documents.
const content = join(scratch, 'content');
cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
  ['--out', content, '--folders', '4', '--documents', '24', '--pages', '1'], { stdio: 'ignore' });

// One document file of the generated library (a plain path), which the
// failing server refuses.
const sampleFolders = new Set(readdirSync(join(source, 'resources/sample-content')));
const plainFile = readdirSync(content, { recursive: true })
  .filter((p) => /^[A-Za-z0-9._\/-]+\.(pdf|zip)$/.test(p) && !sampleFolders.has(p.split('/')[0]))
  .sort()[0];
assert.ok(plainFile, 'the generated library has a document with a plain path');
const id = (name) => `[data-identifier="${name}"]`;

async function openHome(app) {
  const page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector(`${id('synchronize.button')}:not([disabled])`, { timeout: 30000 });
  return page;
}

// Turns the card's pager to a page by its dot. The dots move when the card
// turns over at the run's start or end, and a click that lands as they move
// meets nothing; a person would tap again, and so does this.
async function turnTo(page, number) {
  const dot = `${id('synchronize.pageControl')} [aria-label="Page ${number} of 2"]`;
  for (let attempt = 0; ; attempt += 1) {
    await tap(page, dot);
    const turned = await page.waitForSelector(`${dot}[aria-current="true"]`, { timeout: 3000 })
      .then(() => true, () => false);
    if (turned) return;
    assert.ok(attempt < 3, `the pager turned to page ${number}`);
  }
}

const statusText = (page) => page.$eval(id('synchronize.status'), (e) => e.textContent).catch(() => '');

// Notes every state of the run the page draws, as it draws it (each message
// from the app is one task, after which the observer runs): the overall bar
// on the card's back, the documents row of the statistics page while that
// page shows, and the status line. Sampling from the test instead misses
// what a loaded machine draws between two samples.
async function recordRun(page) {
  await page.evaluate(() => {
    const run = { overall: [], documents: [], status: [] };
    window.recordedRun = run;
    const note = (series, value) => {
      if (JSON.stringify(series.at(-1)) !== JSON.stringify(value)) series.push(value);
    };
    const look = () => {
      const bar = document.querySelector('[data-identifier="synchronize.back"] progress');
      if (bar) note(run.overall, bar.value);
      const row = document.querySelector('[data-identifier="syncStatistics.CRSynchronizeDocuments"]');
      if (row) {
        note(run.documents, { value: row.querySelector('progress')?.value ?? null,
          spinner: !!row.querySelector('[role="progressbar"][aria-busy="true"]') });
      }
      const status = document.querySelector('[data-identifier="synchronize.status"]');
      if (status) note(run.status, status.textContent);
    };
    new MutationObserver(look).observe(document.body,
      { subtree: true, childList: true, attributes: true, characterData: true });
    look();
  });
}
const recorded = (page) => page.evaluate(() => window.recordedRun);
const between = (values) => new Set(values.filter((v) => v > 0 && v < 1));
const finished = 'synchronization successfully finished';

// How long the server holds one document of the run, leaving the documents
// row part filled while the others arrive.
const heldSeconds = 8;

test('a run started on the screen shows its progress, its modules and its end', async () => {
  // Each request waits a little, so that a person (and this test) can watch;
  // the transfers themselves take almost no time on loopback. The run must
  // outlast the turn to the statistics page on a loaded machine too.
  // The other downloads take a fraction of a second each, four at a time:
  // a loaded machine draws the page after the last of them only (the front
  // end sends what changed once per turn of the app's loop, and such a turn
  // can outlast them all), and the documents row went from empty to full.
  // One document held for a while is a long download, whose part-filled
  // row a crew member sees, whatever the machine's load.
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: content,
    container: join(scratch, 'container-ok'),
    serverArgs: ['--delay', '0.3', '--hold', 'GET', `/CorvaneDownload/GetDocs/${plainFile}`, String(heldSeconds)] });
  try {
    const page = await openHome(app);
    assert.equal(await page.$eval(id('synchronize.button'), (e) => e.textContent.trim()), 'Synchronize');
    // The card shows the app's logo, a picture that loaded and has a name, not an empty place.
    const logo = await page.waitForFunction((sel) => {
      const img = document.querySelector(`${sel} img`);
      return img && img.complete && img.naturalWidth > 0 && { alt: img.alt, width: img.getBoundingClientRect().width };
    }, { timeout: 15000 }, id('synchronize.logo')).then((h) => h.jsonValue());
    assert.equal(logo.alt, 'Corvane');
    assert.ok(logo.width >= 32, `the logo is drawn ${logo.width} px wide`);
    await recordRun(page);
    await page.click(id('synchronize.button'));

    // The card turns: the overall state with its title and a moving bar.
    await page.waitForSelector(id('synchronize.back'), { timeout: 15000 });
    assert.equal(await page.$eval(`${id('synchronize.back')} ${id('syncState.title')}`, (e) => e.textContent),
      'Total progress:');
    // Until the bar has moved (or the run is over: the card has turned back).
    await page.waitForFunction((sel) => new Set(window.recordedRun.overall.filter((v) => v > 0 && v < 1)).size >= 3
      || !document.querySelector(sel), { timeout: 60000 }, id('synchronize.back'));
    const overall = (await recorded(page)).overall;
    assert.ok(between(overall).size >= 3, `the overall progress moved: ${overall}`);

    // The statistics page: a row per module of the run, each with its state.
    await turnTo(page, 2);
    await page.waitForSelector(id('syncStatistics.CRSynchronizeDocuments'), { timeout: 15000 });
    const rows = await page.$$eval('[data-identifier^="syncStatistics."] [data-identifier="syncState.title"]',
      (els) => els.map((e) => e.textContent));
    assert.ok(rows.includes('Documents'), `rows: ${rows}`);
    assert.ok(rows.includes('Environment'), `rows: ${rows}`);
    // Until the documents row is full and still, or the run is over.
    await page.waitForFunction((done) => window.recordedRun.documents.some((r) => r.value === 1 && !r.spinner)
      || window.recordedRun.status.includes(done), { timeout: 60000 }, finished);
    const documents = (await recorded(page)).documents;
    const shown = JSON.stringify(documents);
    assert.ok(documents.some((r) => r.spinner), `the documents row showed its module running: ${shown}`);
    assert.ok(between(documents.map((r) => r.value)).size > 0, `the documents row moved: ${shown}`);
    assert.ok(documents.some((r) => r.value === 1), `the documents row filled: ${shown}`);

    // The end: the card turns back with the outcome.
    await turnTo(page, 1);
    await page.waitForFunction((sel, done) => document.querySelector(sel)?.textContent === done,
      { timeout: 60000 }, id('synchronize.status'), finished);
    await page.waitForSelector(`${id('synchronize.button')}:not([disabled])`);
    assert.equal(await page.$(id('synchronize.back')), null);
    await audit(page, 'the synchronisation card after a run');
  } finally {
    await app.stop();
  }
});

test('a server that fails a step ends the run in the error state', themeIndependent, async () => {
  const app = await startApp({ source, build, browser, signIn: true, contentRoot: content,
    container: join(scratch, 'container-fail'), serverArgs: ['--fail', 'GET', `/CorvaneDownload/GetDocs/${plainFile}`, '500'] });
  try {
    const page = await openHome(app);
    await page.click(id('synchronize.button'));
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'synchronization Error',
      { timeout: 60000 }, id('synchronize.status'));
    assert.equal(await statusText(page), 'synchronization Error');
    // The engine's alert tells why.
    const alert = await page.waitForSelector('[role="alertdialog"]', { timeout: 10000 });
    assert.match(await alert.evaluate((e) => e.textContent), /could not be downloaded/);
  } finally {
    await app.stop();
  }
});

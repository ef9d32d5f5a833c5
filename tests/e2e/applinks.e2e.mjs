// The download list and the app's own links in the running app, against the
// sample server with a generated library, used as a crew member would:
// - the operator asks for a download order: the refresh control of the
//   documentation grid opens the download list, which fetches the catalogue
//   from a slowed server and shows the documents still to download; the crew
//   member drags one to the top, finds the order kept when the list opens
//   again, and downloads them all, after which the list closes by itself;
// - "corvane" links handed to the app by the page: the page opened with a
//   link to a document at a page (the viewer shows that page), a link to a
//   folder followed in the page (the folder opens), and a link to something
//   the library does not hold ("Could not find resource: " and its name);
//   with two pages open, a link followed in the second acts in the second.
// Usage: node applinks.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { byRole, launchBrowser, startApp, tap, openPage, audit, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-applinks-'));
// One browser for the suite, starting while the content is written; each
// start of the app gets a fresh context of it.
const browser = launchBrowser(scratch);
browser.catch(() => {});
after(async () => {
  await browser.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// The sample content with a generated library: "Cabin" holds Manual 1, a PDF
// of six pages whose current version is its second.
function makeContent(name, documents, pages) {
  const content = join(scratch, name);
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '6', '--documents', String(documents), '--pages', String(pages)], { stdio: 'ignore' });
  return content;
}
// The generator's identifiers, as its catalogue names them.
const guid = (kind, n) => `${n.toString(16).padStart(8, '0')}-0000-4000-8${kind.charCodeAt(0).toString(16).padStart(3, '0')}-`
  + (n * 7919 + 1).toString(16).padStart(12, '0');

const id = (name) => `[data-identifier="${name}"]`;

// Until the page has drawn all the app sent: nothing in it changes for half a second.
function quiet(page) {
  return page.evaluate(() => new Promise((resolve) => {
    let last = document.body.innerHTML;
    let still = 0;
    const look = () => {
      const now = document.body.innerHTML;
      still = now === last ? still + 1 : 0;
      last = now;
      if (still >= 5) resolve(); else setTimeout(look, 100);
    };
    setTimeout(look, 100);
  }));
}

async function newPage(app, address = app.url) {
  const page = await openPage(app.browser);
  await page.goto(address);
  await page.waitForSelector('nav.sidebar [role="tab"]', { timeout: 30000 });
  return page;
}

// Runs `body` with the page, leaving a picture of it in the build folder when it fails.
async function withPicture(page, name, body) {
  try {
    await body();
  } catch (error) {
    await page.screenshot({ path: join(build, `e2e-applinks-${name}.png`) }).catch(() => {});
    throw error;
  }
}

// The number of the catalogue's documents outside the notices folder and the folders below it.
function documentsOutsideNotices(content) {
  const menu = readFileSync(join(content, 'menu.xml'), 'utf8');
  const notices = new Set([...menu.matchAll(/<Folder ID="([^"]+)"[^>]*NoticesFolder="true"/g)].map((m) => m[1]));
  for (let grew = true; grew;) {
    grew = false;
    for (const [, id, parent] of menu.matchAll(/<Folder ID="([^"]+)" ParentFolderID="([^"]+)"/g))
      if (notices.has(parent) && !notices.has(id)) { notices.add(id); grew = true; }
  }
  return [...menu.matchAll(/<Document [^>]*FolderID="([^"]+)"/g)].filter(([, folder]) => !notices.has(folder)).length;
}

describe('the download list', () => {
  const content = makeContent('content-download', 6, 1);

  test('opens from the library, takes a new order, keeps it and downloads', themeIndependent, async () => {
    // Each request waits a little, so that the list can be watched while the server answers.
    const app = await startApp({ source, build, browser, signIn: true, contentRoot: content,
      container: join(scratch, 'container-download'), serverArgs: ['--delay', '0.12'],
      // The operator asks the crew to choose and order their downloads.
      managed: { DocumentDownloadPriorityEnabled: 'YES' } });
    const page = await newPage(app);
    try {
      await withPicture(page, 'download', async () => {
        await (await page.waitForSelector('nav.sidebar li[data-tab-id="documentation"] [role="tab"]')).click();
        const list = '[role=dialog][aria-label="Download"]';
        const rows = `${list} ${id('documents.grid')} [role=row]`;
        const names = () => page.$$eval(rows, (all) => all.map((r) =>
          (r.querySelector('[data-identifier="row.title"]') || r).innerText.trim()));

        // The grid's refresh control starts the synchronise action: with a
        // download order asked for, that is the list. A run the app started
        // by itself may still be going on: its explanation is answered and
        // the pull tried again.
        const deadline = Date.now() + 60000;
        while (!(await page.$(list))) {
          assert.ok(Date.now() < deadline, 'the download list opened');
          const refresh = await page.$(`${id('documents.refresh')} button[aria-label="Refresh"]:not(:disabled)`);
          const alert = await page.$('[role=alertdialog]');
          if (alert) {
            assert.match(await alert.evaluate((a) => a.innerText), /Synchronisation is still running/);
            await tap(page, '[role=alertdialog] button');
          } else if (refresh) {
            await refresh.click();
          }
          await new Promise((r) => setTimeout(r, 500));
        }

        // Opening the list fetched the catalogue: the documents not on the device, all of them offered
        // but the notices, which belong to the notices tab.
        const offered = documentsOutsideNotices(content);
        await page.waitForFunction((s, n) => document.querySelectorAll(s).length === n, { timeout: 30000 }, rows, offered);
        await page.waitForSelector(`${list} ${byRole('button', 'Download all')}`);
        const before = await names();
        assert.equal(new Set(before).size, offered, before.join(', '));

        // The third document dragged to the top, one place at a time.
        await tap(page, `${list} ${byRole('button', `Move ${before[2]} up`)}`);
        await page.waitForFunction((s, n) => [...document.querySelectorAll(s)][1]?.innerText.includes(n), {}, rows, before[2]);
        await tap(page, `${list} ${byRole('button', `Move ${before[2]} up`)}`);
        await page.waitForFunction((s, n) => [...document.querySelectorAll(s)][0]?.innerText.includes(n), {}, rows, before[2]);
        const ordered = [before[2], before[0], before[1], ...before.slice(3)];
        assert.deepEqual(await names(), ordered);

        // Closed and opened again (another catalogue fetch): the order is the library's now.
        await tap(page, `${list} ${byRole('button', 'Close')}`);
        await page.waitForFunction((s) => !document.querySelector(s), {}, list);
        await page.waitForSelector(`${id('documents.refresh')} button[aria-label="Refresh"]:not(:disabled)`, { timeout: 30000 });
        await tap(page, `${id('documents.refresh')} button[aria-label="Refresh"]:not(:disabled)`);
        await page.waitForFunction((s, n) => document.querySelectorAll(s).length === n, { timeout: 30000 }, rows, offered);
        assert.deepEqual(await names(), ordered);

        // Everything downloads; the run that leaves nothing to download closes the list.
        // The catalogue run the list started ends before a download can start.
        await page.waitForSelector(`${list} ${id('documents.refresh')} button[aria-label="Refresh"]:not(:disabled)`, { timeout: 30000 });
        await tap(page, `${list} ${byRole('button', 'Download all')}`);
        await page.waitForFunction((s) => !document.querySelector(s), { timeout: 90000 }, list);
      });
    } finally {
      await app.stop();
    }
  });
});

describe('links of the app handed over by the page', () => {
  const content = makeContent('content-links', 4, 6);
  let app;
  after(async () => { await app?.stop(); });

  const link = (url) => `&open=${encodeURIComponent(url)}`;

  test('a link the page was opened with shows a document at the page it names', async () => {
    // The first start synchronises the library before the front end comes up.
    app = await startApp({ source, build, browser, signIn: true, contentRoot: content,
      container: join(scratch, 'container-links'), appArgs: ['--synchronize'] });
    const page = await newPage(app, app.url + link(`corvane://documentation/viewer?serverID=${guid('d', 1)}&page=4`));
    await withPicture(page, 'document', async () => {
      // Pages count from 1 in a link: page 4 is the fourth page.
      await page.waitForFunction(() => {
        const s = document.querySelector('section.pdf');
        return s && s.dataset.pageShown === '3' && s.querySelector('.textLayer span');
      }, { timeout: 30000 });
      assert.match(await page.$eval('section.pdf .textLayer', (t) => t.textContent), /Manual 1 v2 - page 4/);
      await audit(page, 'a document opened by a link');
      // The link left the address, so that a reload does not open it again; the token stays.
      const search = await page.evaluate(() => location.search);
      assert.ok(!search.includes('open='), search);
      assert.ok(search.includes('token='), search);
    });
    await page.close();
  });

  test('a link followed in the page opens a folder; other links stay the browser\'s', themeIndependent, async () => {
    const page = await newPage(app);
    await withPicture(page, 'folder', async () => {
      // Drawn content with links: one of the app's, one to the web.
      const followed = await page.evaluate(() => {
        // It stands where the person sees it, over the screen, so that what
        // the page draws meanwhile does not move it from under the tap.
        const box = document.createElement('p');
        box.style.cssText = 'position: fixed; top: 0; left: 50%; z-index: 20; margin: 0; padding: 4px; background: #fff;';
        box.innerHTML = '<a id="app-link" href="corvane://documentation/folderview/Cabin">Cabin manuals</a>'
          + ' <a id="web-link" href="https://example.com/">the web</a>';
        document.body.appendChild(box);
        // The browser keeps the web link: its click is not taken from it.
        let webTaken = null;
        const web = document.getElementById('web-link');
        web.addEventListener('click', (e) => { webTaken = e.defaultPrevented; e.preventDefault(); });
        web.click();
        return webTaken;
      });
      assert.equal(followed, false, 'a link of another scheme is left to the browser');
      // The page takes over the scene the last page left, with its reader
      // open. A person who taps the link at once, while that reader may
      // still be being drawn, gets the folder the link names: the later
      // request wins, and once the page has drawn everything the folder is
      // still what it shows.
      await tap(page, '#app-link');
      await page.waitForSelector(`${id('documents.grid')} ::-p-text(Manual 1)`, { timeout: 30000 });
      await page.waitForFunction((s) => document.querySelector(s)?.innerText.includes('Cabin'), { timeout: 15000 },
        id('documents.title'));
      await quiet(page);
      assert.equal(await page.$('section.pdf'), null, 'no reader over the folder the link opened');
      assert.ok(await page.$(`${id('documents.grid')} ::-p-text(Manual 1)`), 'the folder the link opened is still shown');
    });
    await page.close();
  });

  test('a link from one of two pages acts in that page alone', themeIndependent, async () => {
    // Each page is a scene with tabs of its own: the link followed in the
    // second opens the folder there and leaves the first where it was.
    const first = await newPage(app);
    const second = await newPage(app);
    const tab = (name) => `nav.sidebar li[data-tab-id="${name}"] [role="tab"]`;
    // A page in a background tab draws no frames: each is brought to the front to be used.
    const showHome = async (page) => {
      await page.bringToFront();
      await tap(page, tab('home'));
      await page.waitForFunction((s) => document.querySelector(s)?.getAttribute('aria-selected') === 'true',
        { timeout: 15000, polling: 100 }, tab('home'));
    };
    await withPicture(second, 'second-page', async () => {
      await showHome(first);
      await showHome(second);
      await second.evaluate(() => {
        const box = document.createElement('p');
        box.innerHTML = '<a id="app-link" href="corvane://documentation/folderview/Cabin">Cabin manuals</a>';
        document.body.appendChild(box);
      });
      await second.click('#app-link');
      await second.waitForSelector(`${id('documents.grid')} ::-p-text(Manual 1)`, { timeout: 30000 });
      await second.waitForFunction((s) => document.querySelector(s)?.innerText.includes('Cabin'), { timeout: 15000 },
        id('documents.title'));
      assert.equal(await second.$eval(tab('documentation'), (t) => t.getAttribute('aria-selected')), 'true');
    });
    await withPicture(first, 'first-page', async () => {
      // The first page got nothing: still its home tab.
      await first.bringToFront();
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(await first.$eval(tab('home'), (t) => t.getAttribute('aria-selected')), 'true');
      assert.equal(await first.$(id('documents.grid')), null, 'the first page shows no grid');
    });
    await second.close();
    await first.close();
  });

  test('a link to what the library does not hold says so with its name', themeIndependent, async () => {
    const page = await newPage(app, app.url + link('corvane://documentation/viewer/Cabin/Missing.pdf?page=2'));
    await withPicture(page, 'missing', async () => {
      const alert = await page.waitForSelector('[role=alertdialog]', { timeout: 15000 });
      assert.equal(await alert.$eval('.alert-message', (m) => m.innerText.trim()),
        'Could not find resource: documentation/viewer/cabin/missing.pdf');
    });
    await page.close();
  });
});

// The home screen in headless Chromium, used as a person would: the home
// widget tells what is new, the new-content overview lists what the device
// does not hold yet, and a picture of a QR code uploaded to the scanner
// reaches the settings screen as a configuration link.
// Usage: node homescreen.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, after, before, beforeEach } from 'node:test';
import { byRole, launchBrowser, startHost, openPage, theme, audit, sizes, contrastOf, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
let gallery;
let browser;
let page;
let scratch;

// `widget`: the home widget's texts in place of its announcement ("nothing-new" or "tip").
function startHomeGallery(mode = theme, widget = '') {
  return startHost(join(build, 'tests/corvane-homescreen-gallery'), [join(source, 'resources'), mode],
    { env: { CORVANE_GALLERY_HOME_WIDGET: widget } });
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-homescreen-'));
  browser = await launchBrowser(scratch);
});
after(async () => {
  await browser?.close().catch(() => {});
  gallery?.child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
});

beforeEach(async () => {
  // The last test's page goes with its gallery: left open, its renderer
  // would live on beside every later test's page.
  await page?.close().catch(() => {});
  gallery?.child.kill('SIGTERM');
  gallery = await startHomeGallery();
  page = await openPage(browser);
  await page.goto(gallery.url);
  await page.waitForSelector('[data-identifier="home"]');
});

const texts = () => page.evaluate(() => document.body.innerText);
const dialogText = (name) => page.$eval(byRole('dialog', name), (d) => d.innerText);
async function waitForText(text, timeout = 10000) {
  await page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
}

test('the home widget announces the new content and the overview lists what is not downloaded', async () => {
  await waitForText('New content available:');
  const home = await texts();
  assert.match(home, /Documentation: 3/);
  assert.match(home, /Briefing: 1/);
  await audit(page, 'the home screen');
  // The widgets' counts read on their ground in either theme (they once came white on white by day).
  const readable = await contrastOf(page, '[data-identifier="widget.number"]');
  assert.ok(readable >= 4.5, `a widget's count has a contrast of ${readable.toFixed(2)}`);
  // The announcement's mark is a picture of the icon set, not a character a
  // browser without a colour-emoji font draws as an empty box.
  const header = await page.$eval('[data-identifier="home.libraryInfo.content"] [data-identifier="widget.number"]',
    (e) => ({ text: e.value ?? e.textContent, mark: Boolean(e.querySelector('.icon.pictograph')) }));
  assert.deepEqual(header, { text: '', mark: true });

  await page.click(byRole('button', 'Show new content'));
  await page.waitForSelector(byRole('dialog', 'Available for download'));
  let overview = await dialogText('Available for download');
  // Three documents whose last version is not downloaded (one has no flag at
  // all), sorted by name; the downloaded one is not listed.
  assert.match(overview, /Documents: 3/);
  const order = ['Cabin Safety Procedures', 'Operations Manual Part A', 'Route Guide Europe']
    .map((name) => overview.indexOf(name));
  assert.ok(order.every((i) => i >= 0), overview);
  assert.deepEqual([...order].sort((a, b) => a - b), order, 'sorted by name');
  assert.ok(!overview.includes('Minimum Equipment List'), 'a downloaded document is not listed');
  await audit(page, 'the new-content overview');

  // The second page: the briefings ready to download, not the active one.
  await page.click(byRole('button', 'Page 2 of 3'));
  await page.waitForFunction(() => document.body.innerText.includes('Briefings: 2'));
  overview = await dialogText('Available for download');
  assert.match(overview, /CVN412/);
  assert.ok(!overview.includes('CVN101'), 'an active briefing is not listed');

  await page.click(byRole('button', 'Page 3 of 3'));
  await page.waitForFunction(() => document.body.innerText.includes('eForms: 2'));

  await page.click('[data-identifier="newContent.close"]');
  await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
});

// The home widget's rows as a crew member reads them, on a tablet and on a
// phone: one row per line of the widget, each with its title and its count
// side by side on that line, nothing cut off or reaching past the widget.
test('the home widget shows each of its rows whole, one to a line, at both sizes', async () => {
  await waitForText('New content available:');
  for (const at of ['tablet', 'phone']) {
    await page.setViewport(sizes[at]);
    await page.waitForFunction((w) => window.innerWidth === w, {}, sizes[at].width);
    await new Promise((r) => setTimeout(r, 300));
    const rows = await page.$$eval('[data-identifier="home.libraryInfo.content"] [data-identifier="widget.table"] [role="row"]', (els) => {
      const box = (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
      const cut = (e) => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1;
      const table = els[0]?.closest('[data-identifier="widget.table"]');
      return els.map((row) => {
        const prompt = row.querySelector('[data-identifier="widget.prompt"]');
        const number = row.querySelector('[data-identifier="widget.number"]');
        const shown = (e) => e && e.getBoundingClientRect().width > 0;
        return { row: box(row), table: box(table), text: row.innerText.replace(/\s+/g, ' ').trim(),
          prompt: shown(prompt) ? { ...box(prompt), text: prompt.textContent.trim(), cut: cut(prompt) } : null,
          number: shown(number) ? { ...box(number), text: (number.value ?? number.textContent).trim(), cut: cut(number) } : null };
      });
    });
    const where = `${at}: ${JSON.stringify(rows.map((r) => r.text))}`;
    assert.ok(rows.length >= 3, where);
    // The rows the library has: each title with its count, once.
    for (const line of [/^Documentation:? ?3$/, /^Briefing:? ?1$/])
      assert.equal(rows.filter((r) => line.test(r.text)).length, 1, `${line} once, ${where}`);
    let previous = null;
    for (const r of rows) {
      assert.ok(r.prompt && r.prompt.text, `a row with a title, ${where}`);
      assert.ok(!r.prompt.cut, `"${r.prompt.text}" is cut off, ${where}`);
      // Within its row, and the row within the widget and the screen.
      assert.ok(r.prompt.left >= r.row.left - 1 && r.prompt.right <= r.row.right + 1, `"${r.prompt.text}" past its row, ${where}`);
      assert.ok(r.row.left >= r.table.left - 1 && r.row.right <= r.table.right + 1 && r.row.right <= sizes[at].width,
        `the row "${r.text}" past the widget, ${where}`);
      // A row without a count reads from its leading edge: no empty field's width before its title.
      if (!r.number) assert.ok(r.prompt.left - r.row.left <= 40, `"${r.text}" starts ${r.prompt.left - r.row.left} px into its row, ${where}`);
      if (r.number && r.number.text) {
        assert.ok(!r.number.cut, `the count of "${r.text}" is cut off, ${where}`);
        // The count on the title's line, beside it.
        const middle = (b) => (b.top + b.bottom) / 2;
        assert.ok(Math.abs(middle(r.number) - middle(r.prompt)) < 6, `the count of "${r.text}" off its title's line, ${where}`);
        assert.ok(r.number.right <= r.prompt.left + 1 || r.number.left >= r.prompt.right - 1, `the count of "${r.text}" over its title, ${where}`);
      }
      // One row to a line: each below the one before.
      if (previous) assert.ok(r.row.top >= previous.row.bottom - 1, `"${r.text}" overlaps "${previous.text}", ${where}`);
      previous = r;
    }
  }
});

// With nothing to announce the widget says so, or gives its tip, in a
// sentence: at a phone's width it wraps within the card, read whole, and no
// part of it is cut off or drawn past its box.
test('the home widget\'s sentences read whole at both sizes', async () => {
  const cases = [
    { widget: 'nothing-new', text: 'No new content available' },
    { widget: 'tip', text: 'Tip: Tap Synchronize-button: to update content' },
  ];
  for (const { widget, text } of cases) {
    await page.close();
    gallery.child.kill('SIGTERM');
    gallery = await startHomeGallery(theme, widget);
    page = await openPage(browser);
    await page.goto(gallery.url);
    // A field's text is its value, which the page's text leaves out.
    await page.waitForFunction(() => document.querySelector('[data-identifier="home.libraryInfo.content"] [data-identifier="widget.table"] [role="row"]'), { timeout: 10000 });
    for (const at of ['tablet', 'phone']) {
      await page.setViewport(sizes[at]);
      await page.waitForFunction((w) => window.innerWidth === w, {}, sizes[at].width);
      await new Promise((r) => setTimeout(r, 300));
      const shown = await page.$$eval('[data-identifier="home.libraryInfo.content"] [data-identifier="widget.table"] [role="row"] :is([data-identifier="widget.prompt"], [data-identifier="widget.number"])',
        (els) => els.filter((e) => e.getBoundingClientRect().width > 0).map((e) => {
          const own = e.getBoundingClientRect();
          const card = e.closest('[data-identifier="widget.table"]').getBoundingClientRect();
          // Where the text itself is drawn (a field's text has no range: its box stands for it).
          let drawn = own;
          if (e.tagName !== 'INPUT') { const range = document.createRange(); range.selectNodeContents(e); drawn = range.getBoundingClientRect(); }
          return { text: (e.value ?? e.textContent).trim(), cut: e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1,
            within: drawn.left >= own.left - 1 && drawn.right <= own.right + 1 && own.left >= card.left - 1 && own.right <= card.right + 1
              && own.right <= window.innerWidth };
        }));
      const where = `${widget}, ${at}: ${JSON.stringify(shown)}`;
      assert.deepEqual(shown.map((e) => e.text).filter(Boolean), [text], where);
      for (const e of shown) {
        assert.ok(!e.cut, `"${e.text}" is cut off, ${where}`);
        assert.ok(e.within, `"${e.text}" reaches past its box or the card, ${where}`);
      }
    }
    await audit(page, `the home widget's text (${widget})`);
  }
});

test('on a phone the settings sheet covers the screen and nothing reaches past its edge', themeIndependent, async () => {
  await page.setViewport(sizes.phone);
  await page.click(byRole('button', 'Settings'));
  const sheet = await page.waitForSelector(byRole('dialog', 'Settings'));
  const box = await sheet.boundingBox();
  assert.deepEqual([Math.round(box.x), Math.round(box.width)], [0, sizes.phone.width]);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the page fits the phone');
});

test('a picture of a QR code uploaded to the scanner reaches the settings screen', async () => {
  await page.click(byRole('button', 'Settings'));
  await page.waitForSelector('[data-identifier="qrCodeButton"]');
  await audit(page, 'the settings screen');
  // A row's disclosure mark, which the audit passes over (screen readers
  // skip it), reads on its row as well as the audit asks of the row's text.
  const mark = await contrastOf(page, '[role="dialog"] .cell > .accessory[aria-hidden="true"]');
  assert.ok(mark >= 4.5, `a settings row's disclosure mark has a contrast of ${mark.toFixed(2)}`);
  await page.click('[data-identifier="qrCodeButton"]');
  await page.waitForSelector(byRole('dialog', 'Scan QR Code'));
  await audit(page, 'the QR-code scanner');
  const input = await page.waitForSelector('input[type="file"]');
  await input.uploadFile(join(source, 'tests/e2e/homescreen/config-qr.png'));
  await waitForText('Configuration was successfully applied');
  assert.match(gallery.output(), /configuration link: corvane:\/\/config\?serverurl=https%3A%2F%2Fcrew\.example\.org/);
  assert.equal(await page.$(byRole('dialog', 'Scan QR Code')), null, 'the scanner closed after reading the code');
});

test('a file without a code keeps the scanner open with a note', themeIndependent, async () => {
  await page.click(byRole('button', 'Settings'));
  await page.waitForSelector('[data-identifier="qrCodeButton"]');
  await page.click('[data-identifier="qrCodeButton"]');
  await page.waitForSelector(byRole('dialog', 'Scan QR Code'));
  const input = await page.waitForSelector('input[type="file"]');
  // A file that is no picture at all.
  await input.uploadFile(join(source, 'resources/frontend/index.html'));
  await waitForText('No QR code could be read from this picture');
  assert.ok(await page.$(byRole('dialog', 'Scan QR Code')), 'the scanner stays open');
});

// Opening a briefing in headless Chromium, in the running app against the
// sample server with generated briefings: a row of the briefing list opens
// the briefing's split view, whose contents list shows the definition's
// groups closed; a tap on a group's header opens it, a web section shows its
// page made from the section's document beside the list, the same section
// tapped again shows the briefing's summary. The loadsheet, a "Native"
// section, shows its text document and has the section toolbar: its page stands alone and is
// restored, and the brightness popover over it dims the screen and brightens
// it again. The weather charts, a PDF
// section of two documents, open at the first page, show their pages as
// pictures, turn a page; a chart starred and a note written on its page are
// kept, the clipboard opens the chart at its own first page; a search lists
// the sections of both groups that name the departure airport and opens a
// hit with the term marked; the briefing opens again from the list with its
// star and note, and the star of the page takes the chart off the clipboard.
// A sign-out closes the open briefing and leaves no briefing record or file.
// Usage: node openbriefing.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, backButton, byRole, evaluateWithin, frameText, inFrame, launchBrowser, openPage, openTab as openTabIn, size, startApp, tap as tapIn,
  theme } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-openbriefing-'));
const content = join(scratch, 'content');
let browser;
let app;
let page;
let generated;
let sectionsOfGroup0 = [];

before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '1', '--documents', '1', '--pages', '1', '--briefings', '2'], { stdio: 'ignore' });
  generated = JSON.parse(readFileSync(join(content, 'briefings/briefings.json'), 'utf8')).briefings;
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content, container: join(scratch, 'container') });
  page = await openPage(app.browser);
  await page.goto(app.url);
  await page.waitForSelector('nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]', { timeout: 30000 });
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

// A step that leaves the page's picture and markup behind when it fails.
function step(name, body) {
  test(name, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, `e2e-openbriefing-${size}-failure.png`) }).catch(() => {});
      const html = await page?.evaluate(() => document.body.outerHTML).catch(() => '');
      writeFileSync(join(build, `e2e-openbriefing-${size}-failure.html`), html || '');
      throw error;
    }
  });
}

const id = (name) => `[data-identifier="${name}"]`;
// On a phone the open briefing's own bar (back to the list) stands above the
// bar of its one column, whose back button returns from a section to the
// contents: the innermost back button is that one.
const innerBack = '::-p-xpath((//header[contains(@class, "navbar")]//button[contains(@class, "back")])[last()])';
const tap = (selector) => tapIn(page, selector);
const list = id('briefings.table');
const contents = id('openBriefing.contents');
const nameOf = (b) => `${b.departure_airport_iata} - ${b.arrival_airport_iata}`;
const sectionRows = () => page.$$eval(`${contents} [data-identifier^="openBriefing.section."]`,
  (all) => all.map((e) => e.innerText.split('\n')[0].trim()));

// A tab as the crew reach it at the page's size (the harness's openTab).
const openTab = (tabId, title) => openTabIn(page, tabId, title);

async function openBriefing(name) {
  await tap(`::-p-xpath(//*[@data-identifier="briefings.table"]//*[@role="row"]//*[@data-identifier="briefing.cell.displayName"][normalize-space()="${name}"])`);
  await page.waitForSelector(contents, { timeout: 30000 });
}

step('a briefing from the list opens with its contents by group', async () => {
  await openTab('briefing', 'Briefings');
  await page.waitForSelector(list);
  await tap(`${id('briefings.refresh')} button[aria-label="Refresh"]:not(:disabled)`);
  await page.waitForFunction((sel) => document.querySelectorAll(sel).length > 0, { timeout: 120000 },
    `${list} ${id('briefing.cell.displayName')}`);
  await openBriefing(nameOf(generated[0]));
  // Every group starts closed: its header shows, its sections do not.
  await page.waitForSelector(id('openBriefing.group.0'));
  assert.deepEqual(await sectionRows(), [], 'the groups start closed');
  if (size === 'tablet') await page.waitForSelector(id('openBriefing.summary'));
  await tap(id('openBriefing.group.0.toggle'));
  await page.waitForFunction((sel) => document.querySelectorAll(sel).length >= 2, { timeout: 15000 },
    `${contents} [data-identifier^="openBriefing.section."]`);
  const rows = await sectionRows();
  assert.ok(rows.includes('Flight Plan'), `sections: ${rows}`);
  sectionsOfGroup0 = rows;
  // The open group's header reads its title and its count, with the arrow
  // pointing down; the axe audit below holds the badge's contrast.
  const header = await page.$eval(`${contents} ${id('openBriefing.group.0')}`, (e) => ({
    text: e.innerText.replace(/\s+/g, ' ').trim(),
    arrows: [...e.querySelectorAll('img.icon')].map((i) => i.getAttribute('src')),
  }));
  // The title reads first, the count after it.
  assert.match(header.text, new RegExp(`^[A-Za-z].* ${rows.length}$`), `the group header: ${header.text}`);
  assert.ok(header.arrows.some((src) => src.includes('chevron-down')), `the open group's arrow: ${header.arrows}`);
  await audit(page, 'the open briefing\'s contents');
});

step('a section row reads its name on one line and both its dates in full', async () => {
  const rows = await page.$$eval(`${contents} [data-identifier^="openBriefing.section."]`, (all) => all.map((row) => {
    const part = (name) => row.querySelector(`[data-identifier="openBriefing.sectionCell.${name}"]`);
    // The lines a text takes: its boxes' distinct tops.
    const lines = (e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    };
    const pane = row.closest('[data-identifier="openBriefing.contents"]').getBoundingClientRect();
    const dates = ['originalDate', 'lastUpdated'].map((name) => {
      const e = part(name);
      const box = e.getBoundingClientRect();
      return { name, text: e.innerText.trim(), lines: lines(e), clipped: e.scrollWidth > e.clientWidth,
        outside: box.right > Math.min(pane.right, row.getBoundingClientRect().right) + 0.5 };
    });
    // What the id's line shows: nothing there that shows nothing (a
    // section whose documents are neither text nor pictures counts none).
    const blank = [...part('info').children].filter((c) => !c.innerText.trim() && !c.querySelector('img, .icon'))
      .map((c) => c.dataset.identifier || c.className);
    // The symbol of what it holds, drawn: the flight plan's XML counts as
    // neither text nor picture, and its row stood without one.
    const symbol = part('documentsImage');
    const drawn = symbol && symbol.getBoundingClientRect();
    const icon = !!drawn && drawn.width > 0 && drawn.height > 0 && !!symbol.querySelector('img, svg, .icon');
    return { name: part('displayName').innerText.trim(), nameLines: lines(part('displayName')), dates, blank, icon };
  }));
  assert.ok(rows.length >= 2, `rows: ${JSON.stringify(rows)}`);
  for (const row of rows) {
    assert.equal(row.nameLines, 1, `${row.name} on one line: ${JSON.stringify(row)}`);
    assert.ok(row.icon, `${row.name} shows its documents' symbol: ${JSON.stringify(row)}`);
    assert.deepEqual(row.blank, [], `${row.name}'s id line leaves no gap: ${JSON.stringify(row)}`);
    for (const d of row.dates) {
      assert.match(d.text, /\d{4}-\d\d-\d\d \d\d:\d\d$/, `${row.name}'s ${d.name}: ${JSON.stringify(d)}`);
      assert.ok(d.lines === 1 && !d.clipped && !d.outside, `${row.name}'s ${d.name} reads in full: ${JSON.stringify(d)}`);
    }
  }
});

step('the web sections show their text, and the section tapped again the summary', async () => {
  // The NOTAM section's page holds the text of its NOTAM file.
  await tap(`${contents} ${id('openBriefing.section.0.1')}`);
  const notams = await sectionFrameText('CLSD FOR MAINT');
  assert.match(notams, new RegExp(`${generated[0].departure_airport_icao} RWY`), `the NOTAM page: ${notams}`);
  if (size !== 'tablet') {
    await tap(innerBack);
    await page.waitForSelector(contents);
  }
  // The flight plan's page is its own document through the section's style
  // sheet: the flight, its route and the waypoints' table. Only the section's
  // own frame counts: the front end's page around it shows the flight number
  // too, in the contents and the title.
  await tap(`${contents} ${id('openBriefing.section.0.0')}`);
  const body = await sectionFrameText(`Flight ${generated[0].flight_number}`);
  assert.match(body, /Waypoint/, `the flight plan's page: ${body}`);
  assert.match(body, new RegExp(`${nameOf(generated[0])}`), `the flight plan's route: ${body}`);
  // The page keeps the app's style sheet, so by night its ground is dark
  // (an unstyled white page glares on a dark flight deck) and by day light.
  // The sheet and the theme's class on the page come in after its text, so
  // the look is asked again until it has a ground (what the crew would see).
  const lookOnce = () => inFrame(page, `Flight ${generated[0].flight_number}`, () => {
    const link = [...document.querySelectorAll('link[rel="stylesheet"]')].find((l) => /corvane\.css$/.test(l.getAttribute('href')));
    let rules = 0;
    try { rules = link?.sheet?.cssRules.length || 0; } catch { /* not loaded */ }
    let ground = null;
    for (let e = document.body; e && !ground; e = e.parentElement) {
      const v = getComputedStyle(e).backgroundColor.match(/[\d.]+/g).map(Number);
      if (v.length < 4 || v[3] >= 0.5) ground = v.slice(0, 3);
    }
    return { linked: !!link, rules, ground };
  });
  let look = await lookOnce();
  for (const until = Date.now() + 15000; !(look.linked && look.rules > 0 && look.ground) && Date.now() < until;) {
    await new Promise((r) => setTimeout(r, 200));
    look = await lookOnce();
  }
  assert.ok(look.linked && look.rules > 0, `the flight plan has the app's style sheet: ${JSON.stringify(look)}`);
  assert.ok(look.ground, `the flight plan's page has a ground of its own: ${JSON.stringify(look)}`);
  const lightness = (look.ground[0] * 0.299 + look.ground[1] * 0.587 + look.ground[2] * 0.114) / 255;
  assert.ok(theme === 'night' ? lightness < 0.3 : lightness > 0.7,
    `the flight plan's ground in the ${theme} theme: rgb(${look.ground})`);
  await audit(page, 'a web section of the open briefing');
  if (size === 'tablet') {
    await tap(`${contents} ${id('openBriefing.section.0.0')}`);
    await page.waitForSelector(id('openBriefing.summary'));
  } else {
    await tap(innerBack);
    await page.waitForSelector(contents);
  }
});

step('the Briefing Info button shows the summary, each prompt beside its value', async () => {
  await tap(id('openBriefing.summaryButton'));
  await page.waitForSelector(id('openBriefing.summary'), { visible: true });
  const rows = await page.evaluate(() => ['displayNameLabel', 'flightIDLabel', 'scheduledTimeOfDepartureLabel'].map((name) => {
    const prompt = document.querySelector(`[data-identifier="openBriefing.summary.${name}.prompt"]`);
    const value = document.querySelector(`[data-identifier="openBriefing.summary.${name}"]`);
    const p = prompt.getBoundingClientRect();
    const v = value.getBoundingClientRect();
    return { name, prompt: prompt.innerText.trim(), value: value.innerText.trim(), gap: v.left - p.right,
      overlap: Math.min(p.bottom, v.bottom) - Math.max(p.top, v.top) };
  }));
  assert.deepEqual(rows.map((r) => [r.prompt, r.value]), [['Display Name', nameOf(generated[0])],
    ['Flight ID', generated[0].flight_number],
    ['STD', generated[0].scheduled_departure_at.slice(0, 16).replace('T', ' ')]]);
  for (const r of rows) assert.ok(r.gap >= 4 && r.overlap > 0, `${r.name} beside its prompt: ${JSON.stringify(r)}`);
  // The master user is the one the server names for the briefing, and the
  // comment the version's own; a first version has none, and the page shows
  // no "Comment" prompt with nothing after it.
  const valueOf = (name) => page.$eval(`[data-identifier="openBriefing.summary.${name}"]`, (e) => e.innerText.trim());
  await page.waitForFunction((name) => document.querySelector('[data-identifier="openBriefing.summary.masterUserLabel"]')
    ?.innerText.trim() === name, { timeout: 10000 }, generated[0].master_user.name).catch(() => {});
  assert.equal(await valueOf('masterUserLabel'), generated[0].master_user.name);
  const comment = generated[0].versions[0].comment;
  assert.equal(comment, '', 'the first generated briefing\'s version has no comment');
  assert.equal(await page.$(id('openBriefing.summary.commentLabel')), null, 'no empty "Comment" row');
  assert.equal(await page.$(id('openBriefing.summary.commentLabel.prompt')), null, 'no "Comment" prompt alone');
  // Downloaded from the server, not received from a crew device: no row for the device.
  assert.equal(await page.$(id('openBriefing.summary.downloadedFromLabel')), null, 'no empty "downloaded from" row');
  // Nothing on the clipboard yet: the list under its heading says so.
  const clipboard = await page.$eval(id('openBriefing.summary.clipboard'), (e) => ({
    text: e.innerText.trim(), box: e.querySelector('[data-identifier="openBriefing.clipboard.empty"]')
      ?.getBoundingClientRect().toJSON() }));
  assert.equal(clipboard.text, 'Notes and clipboard items: 0', `the empty clipboard list: ${JSON.stringify(clipboard)}`);
  assert.ok(clipboard.box && clipboard.box.height > 0, `its message is drawn: ${JSON.stringify(clipboard)}`);
  await audit(page, 'the open briefing\'s summary');
  if (size !== 'tablet') {
    await tap(innerBack);
    await page.waitForSelector(contents);
    return;
  }
  // Beside the contents, the summary's bar hides them and shows them again.
  await tap(`::-p-aria([name="Hide contents"][role="button"])`);
  await page.waitForSelector(contents, { hidden: true });
  assert.ok(await page.$eval(id('openBriefing.summary'), (e) => e.getClientRects().length > 0), 'the summary stays');
  await tap(`::-p-aria([name="Contents"][role="button"])`);
  await page.waitForSelector(contents, { visible: true });
});

// ---- a section without a viewer, and its toolbar

// The brightness as the page dims itself for it: 0 when it does not.
const dimming = () => page.evaluate(() => (document.body.dataset.dimming === 'on'
  ? Number(document.body.style.getPropertyValue('--dimming')) : 0));
async function setBrightness(value) {
  const slider = await page.waitForSelector('input[type="range"][aria-label="Brightness"]');
  await slider.evaluate((e, v) => { e.value = String(v); e.dispatchEvent(new Event('change', { bubbles: true })); }, value);
}

step('the loadsheet, a "Native" section, shows its document and has the toolbar, whose brightness popover dims the screen', async () => {
  await openGroup(2);
  await tap(`${contents} ${id('openBriefing.section.2.0')}`);
  await page.waitForSelector(id('openBriefing.defaultDetail'), { visible: true });
  // Its text document opens in the preview, in place of a note that nothing shows it.
  const shown = await frameText(page, 'LOADSHEET');
  assert.match(shown, new RegExp(`LOADSHEET ${generated[0].flight_number}`), shown);
  assert.match(shown, /ZFW 61200/, shown);
  await page.waitForSelector(id('openBriefing.defaultDetail.text'), { hidden: true, timeout: 5000 });
  // Read at night too: the preview's page is not a white glare.
  if (theme === 'night') {
    const ground = await inFrame(page, 'LOADSHEET', () => getComputedStyle(document.body).backgroundColor);
    assert.doesNotMatch(ground, /rgb\(255, 255, 255\)/, `the loadsheet's background at night: ${ground}`);
  }
  if (size === 'tablet') {
    // Beside the contents the page can stand alone, and be restored.
    await tap(id('openBriefing.detail.maximize'));
    await page.waitForSelector(contents, { hidden: true });
    await page.waitForSelector(`${id('openBriefing.detail.maximize')}[aria-label="Restore"], ${id('openBriefing.detail.maximize')} [aria-label="Restore"]`);
    await tap(id('openBriefing.detail.maximize'));
    await page.waitForSelector(contents, { visible: true });
  } else {
    assert.equal(await page.$(id('openBriefing.detail.maximize')), null, 'one column has nothing to maximise over');
  }
  await tap(id('openBriefing.detail.brightness'));
  await page.waitForSelector('input[type="range"][aria-label="Brightness"]', { visible: true });
  // The popover stands over the section's page, below the button.
  const where = await page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect().toJSON();
    const slider = document.querySelector('input[type="range"][aria-label="Brightness"]');
    const button = document.querySelector('[data-identifier="openBriefing.detail.brightness"]');
    const detail = document.querySelector('[data-identifier="openBriefing.defaultDetail"]');
    return { slider: box(slider), button: box(button), detail: box(detail), width: innerWidth };
  });
  assert.ok(where.slider.top >= where.button.bottom && where.slider.right <= where.width
    && where.slider.bottom > where.detail.top && where.slider.left < where.detail.right,
  `the popover over the section: ${JSON.stringify(where)}`);
  await audit(page, 'the brightness popover over a section');
  await setBrightness(0.4);
  await page.waitForFunction(() => document.body.dataset.dimming === 'on'
    && Math.abs(Number(document.body.style.getPropertyValue('--dimming')) - 0.6) < 0.01, { timeout: 10000 });
  // Full brightness again, so that nothing after this step is dimmed.
  await setBrightness(1);
  await page.waitForFunction(() => document.body.dataset.dimming !== 'on'
    || Number(document.body.style.getPropertyValue('--dimming')) < 0.01, { timeout: 10000 });
  assert.ok(await dimming() < 0.01);
  await page.evaluate(() => document.querySelector('.popover-layer')
    ?.dispatchEvent(new MouseEvent('click', { bubbles: true })));
  await page.waitForSelector('input[type="range"][aria-label="Brightness"]', { hidden: true });
  await toContents();
});

// ---- a PDF section

// The page the PDF viewer shows, once drawn with its text.
async function waitForPdfPage(index) {
  await page.waitForFunction((i) => {
    const s = document.querySelector('section.pdf');
    return s && s.dataset.pageShown === String(i)
      && s.querySelector(`.pdf-slot[aria-label="Page ${i + 1}"] .textLayer span`);
  }, { timeout: 30000 }, index);
}
const pdfPageText = (index) => page.$eval(`section.pdf .pdf-slot[aria-label="Page ${index + 1}"] .textLayer`,
  (t) => t.textContent);
const navTitles = () => page.$$eval('header.navbar .nav-title', (all) => all.map((t) => t.textContent.trim()));

// The text of the first frame other than the front end's page that shows
// `text`; throws when none does within the time.
async function sectionFrameText(text) {
  for (let i = 0; i < 150; i += 1) {
    for (const f of page.frames()) {
      if (f === page.mainFrame()) continue;
      let body = '';
      try { body = await evaluateWithin(f, () => (document.body ? document.body.innerText : '')); } catch { /* frame went away */ }
      if (body.includes(text)) return body;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no section frame shows "${text}"`);
}

async function openGroup(index) {
  const rows = await page.$$(`${contents} [data-identifier^="openBriefing.section.${index}."]`);
  if (rows.length === 0) await tap(id(`openBriefing.group.${index}.toggle`));
  await page.waitForSelector(`${contents} ${id(`openBriefing.section.${index}.0`)}`);
}
// On a phone, back from a section to the contents pane (the list, or the
// search results while a search is shown).
async function toContents() {
  if (size === 'tablet') return;
  const pane = id('openBriefing.contentsPane');
  if (await page.$(pane) && await page.$eval(pane, (e) => e.getClientRects().length > 0)) return;
  await tap(innerBack);
  await page.waitForSelector(pane);
}

step('a PDF section opens at its first page, turns a page a quarter and shows its pages as pictures', async () => {
  await openGroup(1);
  await tap(`${contents} ${id('openBriefing.section.1.0')}`);
  await waitForPdfPage(0);
  assert.match(await pdfPageText(0), /Significant Weather/);
  assert.ok((await navTitles()).includes('Significant Weather'), `titles: ${await navTitles()}`);
  // The pages as pictures, one chosen: the strip again at that page, the
  // second chart's first page.
  await tap(id('pdf.mode'));
  await page.locator(byRole('menuitem', 'Thumbnails')).click();
  await tap(byRole('button', 'Page 3'));
  await waitForPdfPage(2);
  assert.match(await pdfPageText(2), /Winds Aloft .* - page 1/);
  await page.waitForFunction(() => [...document.querySelectorAll('header.navbar .nav-title')]
    .some((t) => t.textContent.trim() === 'Winds Aloft'), { timeout: 10000 });
  // A quarter turn as shown; four come round to where it started.
  await tap(id('openBriefing.pdf.rotate'));
  await page.waitForSelector('section.pdf .pdf-slot[aria-label="Page 3"] [data-rotation="90"]', { timeout: 15000 });
  await audit(page, 'a PDF section of the open briefing');
});

step('a chart starred and noted on its page is on the clipboard and opens at its own first page', async () => {
  // The star of the page shown marks its document.
  await tap(id('openBriefing.pdf.clipboard'));
  await page.waitForSelector(`${id('openBriefing.pdf.clipboard')}[aria-label="Remove from Clipboard"], ${id('openBriefing.pdf.clipboard')} [aria-label="Remove from Clipboard"]`, { timeout: 10000 })
    .catch(() => {});
  // A note on the page, written into the section's file.
  await tap(id('pdf.note'));
  const note = await page.waitForSelector('[role="alertdialog"] input');
  await note.type('Jet stream FL340');
  await tap('::-p-xpath(//*[@role="alertdialog"]//button[normalize-space()="Save"])');
  await page.waitForFunction(() => !document.querySelector('[role="alertdialog"]'));
  await waitForPdfPage(2);
  await page.waitForSelector('section.pdf ::-p-aria([name="Note: Jet stream FL340"][role="button"])', { timeout: 15000 });
  // Elsewhere in the briefing, the clipboard brings the chart back at its first page.
  await toContents();
  await openGroup(0);
  await tap(`${contents} ${id('openBriefing.section.0.0')}`);
  await tap(id('openBriefing.clipboardButton'));
  const entry = '::-p-xpath(//*[@data-identifier="openBriefing.clipboard"]//*[@data-identifier="openBriefing.clipboard.item"][.//*[normalize-space(text())="Winds Aloft"]])';
  await page.waitForSelector(entry, { timeout: 15000 });
  await audit(page, 'the open briefing\'s clipboard');
  await tap(entry);
  await waitForPdfPage(2);
  assert.match(await pdfPageText(2), /Winds Aloft .* - page 1/);
});

step('a search finds the term in sections of two groups and opens a hit with the term marked', async () => {
  await toContents();
  const term = generated[0].departure_airport_icao;
  const field = await page.waitForSelector(`${id('openBriefing.search')} input`);
  await field.click({ clickCount: 3 });
  await field.type(term);
  const results = id('openBriefing.searchResults');
  // The NOTAMs name both airports, the charts' pages the route.
  const expected = sectionsOfGroup0.includes('NOTAM') ? ['NOTAM', 'Weather Charts'] : ['Weather Charts'];
  // The search runs as the term is typed: on a loaded machine the hits of a
  // shorter prefix can stand for a while before the whole term's arrive.
  const hits = () => page.$$eval(`${results} [data-identifier^="openBriefing.searchResult."]`,
    (all) => all.map((e) => e.innerText.split('\n')[0].trim()));
  let found = await hits();
  for (const deadline = Date.now() + 30000; JSON.stringify(found) !== JSON.stringify(expected) && Date.now() < deadline;) {
    await new Promise((r) => setTimeout(r, 200));
    found = await hits();
  }
  assert.deepEqual(found, expected);
  await audit(page, 'the open briefing\'s search results');
  await tap(`${results} ::-p-xpath(.//*[starts-with(@data-identifier, "openBriefing.searchResult.")][.//*[normalize-space(text())="Weather Charts"]])`);
  await page.waitForSelector('section.pdf .textLayer span.match', { timeout: 30000 });
  const marked = await page.$$eval('section.pdf .textLayer span.match', (all) => all.map((m) => m.textContent));
  assert.ok(marked.some((m) => m.includes(term)), `marked: ${marked}`);
  // Cancel brings the contents back.
  await toContents();
  await tap(`${id('openBriefing.search')} ::-p-aria([name="Cancel"][role="button"])`);
  await page.waitForSelector(`${contents} ${id('openBriefing.group.0')}`, { visible: true });
});

step('the briefing opens again from the list with its star and its note, and the star is taken off', async () => {
  await tap(backButton);
  await page.waitForSelector(list);
  await openBriefing(nameOf(generated[0]));
  await page.waitForSelector(id('openBriefing.group.0'));
  const entry = '::-p-xpath(//*[@data-identifier="openBriefing.clipboard"]//*[@data-identifier="openBriefing.clipboard.item"][.//*[normalize-space(text())="Winds Aloft"]])';
  if (size === 'tablet') {
    // The list keeps the open briefing as it was left, on the chart found
    // last; the chart tapped again gives the summary, which lists the starred
    // chart among the notes and clipboard entries and opens it where it starts.
    if (!await page.$(id('openBriefing.summary'))) {
      await openGroup(1);
      await tap(`${contents} ${id('openBriefing.section.1.0')}`);
      await page.waitForSelector(id('openBriefing.summary'));
    }
    await tap('::-p-xpath(//*[@data-identifier="openBriefing.summary.clipboard"]//*[@data-identifier="openBriefing.clipboard.item"][.//*[normalize-space(text())="Winds Aloft"]])');
  } else {
    await tap(id('openBriefing.clipboardButton'));
    await tap(entry);
  }
  await waitForPdfPage(2);
  await page.waitForSelector('section.pdf ::-p-aria([name="Note: Jet stream FL340"][role="button"])', { timeout: 15000 });
  // The star of its page takes it off the clipboard again: the clipboard
  // button has nothing left to show.
  await tap(id('openBriefing.pdf.clipboard'));
  await page.waitForSelector(`${id('openBriefing.clipboardButton')}[disabled]`, { timeout: 15000 });
});

step('a swipe across a clipboard entry offers Delete, which takes it off the clipboard', async () => {
  // The chart starred again is the clipboard's one entry.
  await tap(id('openBriefing.pdf.clipboard'));
  await page.waitForSelector(`${id('openBriefing.clipboardButton')}:not([disabled])`, { timeout: 15000 });
  await tap(id('openBriefing.clipboardButton'));
  const entry = '::-p-xpath(//*[@data-identifier="openBriefing.clipboard"]//*[@data-identifier="openBriefing.clipboard.item"][.//*[normalize-space(text())="Winds Aloft"]])';
  const row = await page.waitForSelector(entry, { timeout: 15000 });
  const box = await row.evaluate((e) => e.getBoundingClientRect().toJSON());
  await page.mouse.move(box.left + box.width - 20, box.top + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.left + 40, box.top + box.height / 2, { steps: 5 });
  await page.mouse.up();
  const remove = `${id('openBriefing.clipboard')} ::-p-aria([name="Delete"][role="button"])`;
  await page.waitForSelector(remove, { timeout: 10000 });
  await audit(page, 'a clipboard entry with its swipe action');
  await tap(remove);
  await page.waitForSelector(entry, { hidden: true, timeout: 15000 });
  await page.waitForSelector(`${id('openBriefing.clipboardButton')}[disabled]`, { timeout: 15000 });
});

step('the briefing search shows its Cancel only once the field is in use, and Cancel puts it away again', async () => {
  // The emptied clipboard's popover may still be up: the first tap outside it
  // closes it. On a phone it stands over the chart, so that tap is the one on
  // back, which only closes it; the next goes back to the contents.
  const clipboard = id('openBriefing.clipboard');
  if (size !== 'tablet' && await page.$(clipboard)) {
    await tap(innerBack);
    await page.waitForSelector(clipboard, { hidden: true, timeout: 15000 });
  }
  await toContents();
  const bar = id('openBriefing.search');
  const cancel = `${bar} ::-p-aria([name="Cancel"][role="button"])`;
  await page.waitForSelector(`${bar} input`);
  assert.equal(await page.$(cancel), null, 'no Cancel while nothing is searched');
  if (await page.$(clipboard)) {
    await tap(`${bar} input`);
    await page.waitForSelector(clipboard, { hidden: true, timeout: 15000 });
    await page.$eval(`${bar} input`, (e) => e.blur());
  }
  await tap(`${bar} input`);
  await page.waitForSelector(cancel, { timeout: 15000 });
  await tap(cancel);
  await page.waitForSelector(cancel, { hidden: true, timeout: 15000 });
  await page.waitForSelector(`${contents} ${id('openBriefing.group.0')}`, { visible: true });
});

// On a shared device the next crew member must not read this one's
// briefings: after the sign-out no briefing record or file of the user is
// left, and the briefing that was open is no longer on the screen.
step('a sign-out closes the open briefing and leaves no briefing record or file behind', async () => {
  if (!await page.$(contents)) {
    await openTab('briefing', 'Briefings');
    // On a phone the tab keeps the briefing open at its section, over the
    // list: back from the section to the briefing's contents.
    if (size !== 'tablet' && await page.$(innerBack)) await toContents();
    if (!await page.$(contents)) await openBriefing(nameOf(generated[0]));
  }
  const container = join(scratch, 'container');
  const briefingFiles = () => {
    const folder = join(container, 'Library/Private/Briefings');
    return existsSync(folder) ? readdirSync(folder, { recursive: true })
      .filter((p) => statSync(join(folder, p)).isFile()) : [];
  };
  const records = () => JSON.parse(execFileSync('python3', ['-c', `
import json, sqlite3, sys
db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)
print(json.dumps({t: db.execute('SELECT count(*) FROM "Z_' + t + '"').fetchone()[0]
                  for t in ('Briefing', 'BriefingDescription', 'BriefingDefinition', 'BriefingDocument')}))
`, join(`${container}.group`, 'CorvaneApp2.sqlite')], { encoding: 'utf8' }));
  assert.ok(briefingFiles().length > 0 && records().Briefing > 0, 'the briefings are on the device before');

  await openTab('home', 'Home');
  await tap(id('logoutButton'));
  await page.waitForSelector(byRole('alertdialog', 'Logout'));
  const question = await page.$eval(byRole('alertdialog', 'Logout'), (e) => e.innerText);
  assert.match(question, /briefings/, `the question names the briefings: ${question}`);
  await tap('::-p-xpath(//*[@role="alertdialog"]//button[normalize-space(text())="Logout"])');
  await page.waitForSelector(id('logoutButton'), { hidden: true, timeout: 15000 });

  await openTab('briefing', 'Briefings');
  await page.waitForSelector(list);
  assert.equal(await page.$(contents), null, 'the briefing that was open is closed');
  for (let i = 0; i < 100 && (briefingFiles().length || Object.values(records()).some((n) => n > 0)); i += 1)
    await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(briefingFiles(), [], 'no briefing file is left');
  assert.deepEqual(records(), { Briefing: 0, BriefingDescription: 0, BriefingDefinition: 0, BriefingDocument: 0 },
    'no briefing record is left');
});

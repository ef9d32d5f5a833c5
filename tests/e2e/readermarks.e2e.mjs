// The reader's marks, listening and sharing in the running app, as a crew
// member uses them: a page bookmarked is found in the bookmark list and
// jumped back to; a passage selected becomes a highlight from the page's
// selection bar, is tapped to change its colour, takes a typed note that
// is there when it is opened again (a note too long to keep or to send is
// refused where it is typed, never cut), and is removed; the player menu of a
// book with media overlays plays its recording into a WAV sink, marking
// the text read; a chapter and a quote card are shared into the browser's
// downloads. Signed in against the sample server with a generated library
// holding the media-overlay book, its recording spoken by espeak-ng.
// Usage: node readermarks.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { after, before, test } from 'node:test';
import { launchBrowser, startApp, openLibraryFolder, openTab, tap as tapIn, openPage, audit, backButton, theme, size, sizes, resized } from './harness.mjs';

const tabs = 'nav.sidebar [role="tab"], nav.sidebar-tabbar [role="tab"]';
const book = 'Cabin Crew Safety Procedures';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-readermarks-'));
const content = join(scratch, 'content');
const downloads = join(scratch, 'downloads');
let app;
let page;
let browser;

// The book's recording, spoken by espeak-ng now: one clip for each of the
// overlay's fragments, each padded with silence to the span its SMIL gives
// (the heading to 2.5 s, the paragraphs to 6, 9.5 and 12.5 s), as one WAV file.
function recording(folder) {
  const spans = [['Evacuation.', 2.5], ['Commands are shouted.', 3.5], ['Slides inflate.', 3.5],
    ['See fire and above.', 3]];
  let format;
  const clips = spans.map(([text, seconds], i) => {
    const file = join(folder, `clip-${i}.wav`);
    execFileSync('espeak-ng', ['-w', file, text]);
    const wav = readFileSync(file);
    let fmt;
    let data;
    for (let at = 12; at + 8 <= wav.length;) {
      const id = wav.toString('latin1', at, at + 4);
      const length = Math.min(wav.readUInt32LE(at + 4), wav.length - at - 8);
      if (id === 'fmt ') fmt = wav.subarray(at + 8, at + 8 + length);
      if (id === 'data') data = wav.subarray(at + 8, at + 8 + length);
      at += 8 + length + (length % 2);
    }
    assert.ok(fmt && data, `espeak-ng wrote a WAV file for "${text}"`);
    format ??= fmt;
    const bytes = Math.round(seconds * fmt.readUInt32LE(4)) * fmt.readUInt16LE(12);
    const clip = Buffer.alloc(bytes);
    data.copy(clip, 0, 0, Math.min(bytes, data.length));
    return clip;
  });
  const sound = Buffer.concat(clips);
  const head = Buffer.alloc(20);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(4 + 8 + format.length + 8 + sound.length, 4);
  head.write('WAVEfmt ', 8, 'latin1');
  head.writeUInt32LE(format.length, 16);
  const dataHead = Buffer.alloc(8);
  dataHead.write('data', 0, 'latin1');
  dataHead.writeUInt32LE(sound.length, 4);
  const file = join(folder, 'recording.wav');
  writeFileSync(file, Buffer.concat([head, format, dataHead, sound]));
  return file;
}

before(async () => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  execFileSync(join(build, 'apps/content-generator/corvane-content-generator'),
    ['--out', content, '--folders', '12', '--documents', '10', '--pages', '2', '--epub-documents', '2',
      '--epub-recording', recording(scratch)]);
  // The second book, read aloud below, is one the crew may not export.
  const menu = join(content, 'menu.xml');
  const closed = readFileSync(menu, 'utf8').replace(/(DisplayName="Safety Procedures 2"[^>]*?)Exportable="true"/, '$1Exportable="false"');
  assert.match(closed, /DisplayName="Safety Procedures 2"[^>]*Exportable="false"/, 'the second book is made not exportable');
  writeFileSync(menu, closed);
  app = await startApp({ source, build, browser, signIn: true, contentRoot: content,
    container: join(scratch, 'container'), appArgs: ['--synchronize', '--audio-output', join(scratch, 'sink.wav')] });
  page = await openPage(app.browser);
  mkdirSync(downloads, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior',
    { behavior: 'allow', downloadPath: downloads, browserContextId: page.browserContext().id });
  await page.goto(app.url);
  await page.waitForSelector(tabs);
});
after(async () => {
  await app?.stop();
  await browser?.then((b) => b.close(), () => {});
  if (!process.env.KEEP) rmSync(scratch, { recursive: true, force: true });
});

function step(name, options, body) {
  if (!body) [options, body] = [{}, options];
  test(name, options, async () => {
    try {
      await body();
    } catch (error) {
      await page?.screenshot({ path: join(build, `e2e-readermarks-failure-${size}-${theme}.png`) }).catch(() => {});
      throw error;
    }
  });
}

const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const libraryShown = '[data-identifier="folderTree"], [data-identifier="documents.grid"]';
const foldersBack = 'header.navbar ::-p-aria([name="Folders"][role="button"])';
const sheetButton = (title) =>
  `::-p-xpath(//*[@role="alertdialog" or @role="dialog"]//button[normalize-space()="${title}"])`;
const segment = (control, title) =>
  `[data-identifier="${control}"] ::-p-xpath(.//*[@role="radio" or @role="tab" or self::button][normalize-space(.)="${title}"])`;
const picture = (name) => page.screenshot({ path: join(build, `e2e-readermarks-${name}-${size}-${theme}.png`) });

async function openBook(title) {
  await openTab(page, 'documentation', 'Documentation');
  await page.waitForSelector(libraryShown);
  const cell = `::-p-xpath(//*[@data-identifier="documents.grid"]//*[normalize-space(text())="${title}"])`;
  if (!(await page.$('[data-identifier="folderTree"]'))) await tap(foldersBack);
  await openLibraryFolder(page, 'Training');
  await page.waitForSelector(cell);
  for (let attempt = 0; ; attempt += 1) {
    await tap(cell);
    const shown = await page.waitForSelector('[data-identifier="reader"]', { timeout: 10000 }).then(() => true, () => false);
    if (shown) return;
    assert.ok(attempt < 3, `${title} opened`);
  }
}

// The chapter page on screen: its frame element and frame.
async function shownFrame() {
  for (let i = 0; i < 100; i += 1) {
    for (const handle of await page.$$('[data-identifier="reader.page"] iframe')) {
      const box = await handle.boundingBox();
      if (box && box.width > 0 && box.height > 0) return { handle, box, frame: await handle.contentFrame() };
    }
    await sleep(100);
  }
  throw new Error('no chapter page on screen');
}

// Waits until the page on screen, with the reader's script, passes `check`.
async function inPage(check, what, ...args) {
  for (let i = 0; i < 150; i += 1) {
    const { frame } = await shownFrame();
    const ok = frame ? await frame.evaluate(check, ...args).catch(() => false) : false;
    if (ok) return ok;
    await sleep(100);
  }
  throw new Error(`the chapter page on screen: ${what}`);
}

const shownText = (text) => inPage((t) => typeof getHTML === 'function' && document.body.innerText.includes(t),
  `shows "${text}"`, text);

// A file that arrived whole in the browser's downloads.
async function downloaded(pattern) {
  for (let i = 0; i < 150; i += 1) {
    const name = readdirSync(downloads).find((n) => pattern.test(n) && !n.endsWith('.crdownload'));
    if (name) {
      await sleep(200);
      return { name, bytes: readFileSync(join(downloads, name)) };
    }
    await sleep(100);
  }
  throw new Error(`no download like ${pattern}: ${readdirSync(downloads)}`);
}

// A tap on the element's first line box: the middle of a passage over
// several lines can fall between two of them, where the paragraph is hit.
async function tapInPage(selector) {
  const { box, frame } = await shownFrame();
  const rect = await inPage((s) => {
    const e = document.querySelector(s);
    if (!e) return false;
    e.scrollIntoView({ block: 'center' });
    const r = [...e.getClientRects()].find((line) => line.width > 0);
    return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : false;
  }, `has ${selector}`, selector);
  void frame;
  await page.mouse.click(box.x + rect.x, box.y + rect.y);
}

step('a bookmarked page is in the bookmark list and a pick jumps back to it', async () => {
  await openBook(book);
  await shownText('Commands are shouted.');
  await tap('[data-identifier="reader.bookmarkButton"]');
  // Another chapter, then back through the bookmark.
  await tap('[data-identifier="reader.contentsButton"]');
  await page.waitForSelector('[data-identifier="reader.chapterList"]');
  await tap('[data-identifier="reader.chapterList"] ::-p-text(Fire)');
  await shownText('Back to');
  await tap('[data-identifier="reader.contentsButton"]');
  await tap(segment('reader.contents.segments', 'Bookmarks'));
  await page.waitForSelector('[data-identifier="reader.bookmarks.row.0"]');
  await audit(page, 'the bookmark list');
  await picture('bookmarks');
  await tap('[data-identifier="reader.bookmarks.row.0"]');
  await shownText('Commands are shouted.');
});

step('a bookmark swiped away in the list is gone from it and from the page', async () => {
  await tap('[data-identifier="reader.contentsButton"]');
  await tap(segment('reader.contents.segments', 'Bookmarks'));
  const row = await page.waitForSelector('[data-identifier="reader.bookmarks.row.0"]');
  // A finger drawn across the row, as on a tablet, offers its Delete.
  const box = await row.boundingBox();
  await page.mouse.move(box.x + box.width * 0.8, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  await tap('::-p-xpath(//button[normalize-space()="Delete"])');
  await page.waitForFunction(() => !document.querySelector('[data-identifier="reader.bookmarks.row.0"]'), { timeout: 15000 });
  await tap('[data-identifier="reader.contents.close"]');
  await page.waitForFunction(() => !document.querySelector('[data-identifier="reader.contents"]'), { timeout: 15000 });
  // Opened again, the list stays empty: the file no longer holds it.
  await tap('[data-identifier="reader.contentsButton"]');
  await tap(segment('reader.contents.segments', 'Bookmarks'));
  await sleep(500);
  assert.equal(await page.$('[data-identifier="reader.bookmarks.row.0"]'), null, 'the deleted bookmark stays deleted');
  await tap('[data-identifier="reader.contents.close"]');
  await page.waitForFunction(() => !document.querySelector('[data-identifier="reader.contents"]'), { timeout: 15000 });
});

step('a selected passage becomes a highlight from the selection bar and changes colour', async () => {
  // The crew's selection of a passage, as the finger would make it.
  await inPage(() => {
    const p = document.getElementById('p10');
    if (!p) return false;
    const range = document.createRange();
    range.selectNodeContents(p);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    return true;
  }, 'selects a passage');
  await inPage(() => getComputedStyle(document.getElementById('quirebook-selection-bar')).display === 'flex',
    'shows its selection bar');
  await picture('selection');
  await tapInPage('#quirebook-selection-bar [aria-label="Yellow"]');
  await inPage(() => document.querySelector('highlight.highlight-yellow')?.textContent === 'Slides inflate.',
    'marks the passage yellow');

  await tapInPage('highlight');
  await page.waitForSelector(sheetButton('Blue'));
  await audit(page, 'the menu of a highlight', { otherSize: false });
  await tap(sheetButton('Blue'));
  await inPage(() => document.querySelector('highlight')?.className === 'highlight-blue', 'marks it blue');
  // Every other colour of the menu, ending on one that is not the first.
  for (const [title, style] of [['Green', 'highlight-green'], ['Underline', 'highlight-underline'],
    ['Yellow', 'highlight-yellow'], ['Pink', 'highlight-pink']]) {
    await tapInPage('highlight');
    await tap(sheetButton(title));
    await inPage((s) => document.querySelector('highlight')?.className === s, `marks it ${title}`, style);
  }
});

step('the highlight takes a note, and a failed write keeps the editor open', async () => {
  await tapInPage('highlight');
  await tap(sheetButton('Add note'));
  const noteField = 'textarea[data-identifier="reader.note.text"], [data-identifier="reader.note.text"] textarea';
  const field = await page.waitForSelector(noteField);
  await field.click();
  await field.type('Check the girt bar first');
  await audit(page, 'the note editor');
  await picture('note');
  // A store that cannot be written: the editor stays open and says so.
  const store = join(scratch, 'container/Library/Private/EpubViewer/highlights.sqlite');
  if (existsSync(store)) {
    // A folder where the store's file was: no write reaches it, even as root.
    renameSync(store, `${store}.away`);
    mkdirSync(store);
    try {
      await tap('[data-identifier="reader.note.save"]');
      await page.waitForSelector('[data-identifier="reader.note.error"]');
      assert.ok(await page.$('[data-identifier="reader.note"]'), 'the editor stays open after a failed write');
      await picture('note-error');
    } finally {
      rmSync(store, { recursive: true, force: true });
      renameSync(`${store}.away`, store);
    }
  }
  await tap('[data-identifier="reader.note.save"]');
  await page.waitForFunction(() => !document.querySelector('[data-identifier="reader.note"]'), { timeout: 15000 });

  // The note is there when the highlight is tapped again.
  await tapInPage('highlight');
  await tap('::-p-xpath(//*[@role="alertdialog" or @role="dialog"]//button[normalize-space()="Edit note" or normalize-space()="Add note"])');
  const note = await page.waitForSelector(noteField);
  const text = await note.evaluate((e) => e.value);
  assert.match(String(text), /girt bar/, 'the note was kept');

  // Pasted past what the app can be sent (over 256 KB), the field keeps the
  // note the app has and says why; past what a note holds, the editor says
  // so and Save waits. Nothing is cut: closing leaves the stored note.
  const kept = String(text);
  const paste = (value) => note.evaluate((e, v) => {
    e.focus();
    e.value = v;
    e.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
  await paste(`${kept} ${'wing '.repeat(60 * 1024)}`);
  await page.waitForFunction((selector, was) => {
    const e = document.querySelector(selector);
    return e && e.value === was && /too long/.test(e.validationMessage);
  }, { timeout: 15000 }, noteField, kept);
  await paste(`${kept} ${'flap '.repeat(12500)}`);
  await page.waitForSelector('::-p-xpath(//*[@data-identifier="reader.note.error"][contains(., "too long")])', { timeout: 15000 });
  assert.ok(await page.$eval('[data-identifier="reader.note.save"]',
    (e) => e.disabled === true || e.getAttribute('aria-disabled') === 'true'), 'Save waits for a shorter note');
  await tap('::-p-aria([name="Close"][role="button"])');
  await page.waitForFunction(() => !document.querySelector('[data-identifier="reader.note"]'), { timeout: 15000 });
});

step('the highlight, its colour and its note are there when the book is opened again', async () => {
  await tap(backButton);
  await page.waitForSelector(libraryShown);
  await openBook(book);
  await inPage(() => {
    const h = document.querySelector('highlight');
    return h?.className === 'highlight-pink' && h.textContent === 'Slides inflate.';
  }, 'shows the stored highlight in its last colour');
  await tapInPage('highlight');
  await tap(sheetButton('Edit note'));
  const note = await page.waitForSelector('textarea[data-identifier="reader.note.text"], [data-identifier="reader.note.text"] textarea');
  assert.match(String(await note.evaluate((e) => e.value)), /girt bar/, 'the note was kept in the store');
  await tap('::-p-aria([name="Close"][role="button"])');
  await page.waitForFunction(() => !document.querySelector('[data-identifier="reader.note"]'), { timeout: 15000 });
});

step('a quote card of the highlight is shared as a picture', async () => {
  await tapInPage('highlight');
  await tap(sheetButton('Quote image'));
  await page.waitForSelector('[data-identifier="reader.quote.card"]');
  await tap('[data-identifier="reader.quote.background.5"]');
  // The pick reaches the card with the app's next answer; audit the card
  // the crew chose, not the one it opened with.
  await page.waitForFunction(() => {
    const card = document.querySelector('[data-identifier="reader.quote.card"]');
    const item = document.querySelector('[data-identifier="reader.quote.background.5"]');
    return card && item && getComputedStyle(card).backgroundColor === getComputedStyle(item).backgroundColor;
  }, { timeout: 15000 });
  await audit(page, 'the quote card');
  await picture('quote');
  await tap('[data-identifier="reader.quote.share"]');
  const { name, bytes } = await downloaded(/\.png$/);
  assert.ok(bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), `${name} is a PNG`);
  assert.ok(bytes.length > 5000, `${name} holds a drawn card (${bytes.length} bytes)`);
});

// A photo as a camera would give it: wider than high, RGB, its middle a
// blue disc on an orange ground, as a PNG written here.
function photoPNG(file, width = 1200, height = 900) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = y * (width * 3 + 1) + 1 + x * 3;
      const disc = (x - width / 2) ** 2 + (y - height / 2) ** 2 < (height / 3) ** 2;
      raw[at] = disc ? 30 : 240;
      raw[at + 1] = disc ? 90 : 140 + Math.round((y / height) * 60);
      raw[at + 2] = disc ? 220 : 40;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
  writeFileSync(file, png);
  return file;
}

step('a photo chosen through the photo cell becomes the card\'s background and is shared', async () => {
  const cell = '[data-identifier="reader.quote.photo"]';
  const input = await page.waitForSelector(`${cell} input[type="file"]`);
  assert.equal(await page.$(`${cell} .icon.missing`), null, 'the camera icon is drawn');
  assert.ok(await page.$(`${cell} img.icon`), 'the cell shows the camera');
  // A file that is not a picture is refused with the reason, and adds nothing.
  const notPicture = join(scratch, 'notes.png');
  writeFileSync(notPicture, 'these are notes, not a picture');
  await input.uploadFile(notPicture);
  await page.waitForSelector(sheetButton('OK'));
  assert.match(await page.$eval('[role="alertdialog"]', (e) => e.textContent), /not a picture/);
  await tap(sheetButton('OK'));
  await page.waitForFunction(() => !document.querySelector('[role="alertdialog"]'), { timeout: 15000 });
  assert.equal(await page.$('[data-identifier="reader.quote.card.image"] img'), null);

  const again = await page.waitForSelector(`${cell} input[type="file"]`);
  await again.uploadFile(photoPNG(join(scratch, 'cabin.png')));
  // The photo is the first background, chosen, and on the card at 0.6 over black.
  await page.waitForFunction(() => {
    const shown = document.querySelector('[data-identifier="reader.quote.card.image"]');
    const item = document.querySelector('[data-identifier="reader.quote.background.0"]');
    const card = document.querySelector('[data-identifier="reader.quote.card"]');
    return shown?.querySelector('img.picture') && item?.classList.contains('selected') &&
      item.querySelector('img.picture') && getComputedStyle(shown).opacity === '0.6' &&
      getComputedStyle(card).backgroundColor === 'rgb(0, 0, 0)';
  }, { timeout: 15000 });
  const order = await page.$$eval('[data-identifier="reader.quote"] > *', (all) => all.map((e) => e.dataset.identifier));
  assert.deepEqual(order.slice(0, 3), ['reader.quote.card', 'reader.quote.photo', 'reader.quote.background.0'],
    'the photo cell leads the strip, the photo after it');
  assert.equal(order.filter((n) => n?.startsWith('reader.quote.background.')).length, 9);
  await audit(page, 'the quote card with a photo');
  await picture('quote-photo');
  for (const n of readdirSync(downloads)) if (/\.png$/.test(n)) rmSync(join(downloads, n));
  await tap('[data-identifier="reader.quote.share"]');
  const { name, bytes } = await downloaded(/\.png$/);
  assert.ok(bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), `${name} is a PNG`);
  assert.ok(bytes.length > 20000, `${name} holds the photo (${bytes.length} bytes)`);
});

step('the chapter is shared as a text file, and the highlight is removed', async () => {
  await tap('::-p-aria([name="Close"][role="button"])');
  await page.waitForFunction(() => !document.querySelector('[data-identifier="reader.quote"]'), { timeout: 15000 });
  await tap('[data-identifier="reader.shareButton"]');
  const { bytes } = await downloaded(/\.txt$/);
  assert.match(bytes.toString('utf8'), /Commands are shouted\./);

  await tapInPage('highlight');
  await tap(sheetButton('Remove'));
  await inPage(() => !document.querySelector('highlight') && document.body.innerText.includes('Slides inflate.'),
    'shows the passage without its highlight');
});

step('the player menu of a recorded book plays into the WAV sink', async () => {
  await tap('[data-identifier="reader.audioButton"]');
  await page.waitForSelector('[data-identifier="reader.player.play"]');
  await audit(page, 'the player menu');
  await picture('player');
  await playerMenuLaidOut();
  await recordMarks();
  await tap('[data-identifier="reader.player.play"]');
  assert.ok(await page.$('[data-identifier="reader.player.play"]'), 'the menu stays up while the book plays');
});

// On a phone the player menu is a panel at the bottom of the screen, as tall
// as what it holds, over the reader it dims; its three style buttons each
// draw their own mark (a rounded ground, a dotted underline, the colour
// alone), so that the crew can tell them apart and see which is chosen.
async function playerMenuLaidOut() {
  const back = page.viewport();
  await page.setViewport(sizes.phone);
  try {
    await resized(page);
    await page.screenshot({ path: join(build, `e2e-readermarks-player-${theme}-on-phone.png`) });
    const drawn = await page.evaluate(() => {
      const box = (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, width: r.width, height: r.height }; };
      const panel = document.querySelector('[data-identifier="reader.player.panel"]');
      const held = [...panel.children].reduce((sum, c) => sum + c.getBoundingClientRect().height, 0);
      const styles = ['default', 'underline', 'color'].map((id) => {
        const run = document.querySelector(`[data-identifier="reader.player.style.${id}"] .title-run`);
        if (!run) return null;
        const s = getComputedStyle(run);
        return { background: s.backgroundColor, radius: s.borderTopLeftRadius, line: s.textDecorationLine,
          pattern: s.textDecorationStyle, lineColor: s.textDecorationColor, color: s.color,
          selected: run.closest('button').classList.contains('selected') };
      });
      return { screen: { width: window.innerWidth, height: window.innerHeight }, panel: box(panel), held, styles };
    });
    const { screen, panel, held, styles } = drawn;
    assert.ok(panel.top >= 0 && Math.abs(panel.bottom - screen.height) <= 1 && panel.left === 0 &&
      Math.abs(panel.width - screen.width) <= 1, `the panel lies at the screen's bottom, across it (${JSON.stringify(panel)})`);
    assert.ok(panel.height < screen.height / 2 && Math.abs(panel.height - held) <= 2,
      `the panel is as tall as what it holds (${panel.height} px for ${held} px)`);
    assert.ok(styles.every(Boolean), 'each style button draws a styled title');
    const [ground, underline, coloured] = styles;
    const clear = (c) => c === 'rgba(0, 0, 0, 0)' || c === 'transparent';
    assert.ok(!clear(ground.background) && ground.radius !== '0px', `the default style shows a rounded ground (${JSON.stringify(ground)})`);
    assert.ok(underline.line.includes('underline') && underline.pattern === 'dotted' && clear(underline.background),
      `the underline style shows a dotted underline (${JSON.stringify(underline)})`);
    assert.ok(!coloured.line.includes('underline') && clear(coloured.background),
      `the colour style shows its colour alone (${JSON.stringify(coloured)})`);
    assert.equal(styles.filter((st) => st.selected).length, 1, 'one style is chosen');
    const chosen = styles.find((st) => st.selected);
    const others = styles.filter((st) => !st.selected);
    // The chosen one stands out in the tint: its ground, its line or its text.
    const tint = chosen === ground ? chosen.background : chosen === underline ? chosen.lineColor : chosen.color;
    assert.ok(others.every((st) => ![st.color, st.background, st.lineColor].includes(tint)),
      `the chosen style alone is in ${tint} (${JSON.stringify(styles)})`);
  } finally {
    await page.setViewport(back);
    await resized(page);
  }
}

// The moments, on the page's clock, at which fragments take the book's
// active class, kept in the page from now on.
async function recordMarks() {
  const { frame } = await shownFrame();
  await frame.evaluate(() => {
    window.corvaneMarks = [];
    new MutationObserver((records) => {
      const at = performance.timeOrigin + performance.now();
      for (const r of records) {
        const was = (r.oldValue || '').split(/\s+/).includes('-epub-media-overlay-active');
        const last = window.corvaneMarks[window.corvaneMarks.length - 1];
        // A fragment marked again as it is read is still one mark.
        if (!was && r.target.classList.contains('-epub-media-overlay-active') && last?.id !== r.target.id) {
          window.corvaneMarks.push({ id: r.target.id, at });
        }
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'], attributeOldValue: true });
  });
}

const frame0Marks = () => inPage(() => window.corvaneMarks, 'keeps its marks');

// Each fragment is marked when its clip starts on the sink's timeline: the
// first mark goes with the start of the sound, and the sink (a WAV file,
// written in real time) plays a clip that starts at `begin` seconds of the
// recording `begin / rate` seconds later. 100 ms either way.
async function marksKeepTime(expected, rate, from = 0) {
  const marks = await inPage((n) => window.corvaneMarks?.length >= n && window.corvaneMarks,
    `marks ${from + expected.length} fragments`, from + expected.length);
  const timed = marks.slice(from, from + expected.length);
  assert.deepEqual(timed.map((m) => m.id), expected.map(([id]) => id));
  const [, first] = expected[0];
  for (const [i, [id, begin]] of expected.entries()) {
    const late = (timed[i].at - timed[0].at) - ((begin - first) / rate) * 1000;
    assert.ok(Math.abs(late) <= 100, `${id} is marked ${Math.round(late)} ms from its clip's start at ${rate}x`);
  }
}

// Where each clip's sound starts on the WAV sink's own timeline, in seconds
// from the start of what it wrote: the recording's clips are speech padded
// with silence, so a clip starts where sound follows 400 ms of silence (or
// the file's first sound). The writer keeps its last block, so only clips
// well before the end of what was played are there.
function sinkClipStarts(file) {
  const wav = readFileSync(file);
  let fmt;
  let data;
  for (let at = 12; at + 8 <= wav.length;) {
    const id = wav.toString('latin1', at, at + 4);
    const declared = wav.readUInt32LE(at + 4);
    // A sink still being written has no sizes in its header yet: its data runs to the end.
    const length = id === 'data' ? wav.length - at - 8 : Math.min(declared, wav.length - at - 8);
    if (id === 'fmt ') fmt = wav.subarray(at + 8, at + 8 + length);
    if (id === 'data') data = wav.subarray(at + 8, at + 8 + length);
    at += 8 + length + (length % 2);
  }
  assert.ok(fmt && data, 'the sink is a WAV file with sound');
  const float = fmt.readUInt16LE(0) === 3;
  const channels = fmt.readUInt16LE(2);
  const rate = fmt.readUInt32LE(4);
  const bytes = fmt.readUInt16LE(14) / 8;
  const frames = Math.floor(data.length / (bytes * channels));
  const window = Math.round(rate / 100); // 10 ms
  const loud = (i) => {
    for (let c = 0; c < channels; c += 1) {
      const at = (i * channels + c) * bytes;
      const v = float ? data.readFloatLE(at) : (bytes === 2 ? data.readInt16LE(at) / 32768 : data.readInt32LE(at) / 2147483648);
      if (Math.abs(v) > 0.01) return true;
    }
    return false;
  };
  const starts = [];
  let quiet = Infinity;
  for (let w = 0; (w + 1) * window <= frames; w += 1) {
    let sound = false;
    for (let i = w * window; i < (w + 1) * window && !sound; i += 1) sound = loud(i);
    if (sound && quiet >= 40) starts.push((w * window) / rate);
    quiet = sound ? 0 : quiet + 1;
  }
  return starts;
}

// The recording plays into the WAV sink in real time: each fragment is
// marked in its turn, one at a time, and the marking stops with the sound.
// The book names both classes of its overlays: its active class goes on the
// fragment read, its playback class on the document while the sound plays.
step('the text read is marked while the book plays, in time at either speed', async () => {
  const marked = (id) => [...document.querySelectorAll('.-epub-media-overlay-active')].map((e) => e.id).join(' ') === id &&
    document.documentElement.classList.contains('-epub-media-overlay-playing');
  await inPage(marked, 'marks the first paragraph as it is read aloud', 'p1');
  await marksKeepTime([['h1', 0], ['p1', 2.5]], 1);
  // At one and a half times, from the next clip on: its successor comes
  // 3.5 s of the recording, 2.33 s, later.
  await tap(segment('reader.player.speed', '1½x'));
  await inPage(marked, 'marks the next one in its turn', 'p10');
  await picture('playing');
  await marksKeepTime([['p10', 6], ['slides', 9.5]], 1.5, 2);
  await tap('[data-identifier="reader.player.play"]');
  // And on what the sink wrote: the first three clips start there as far
  // apart as their fragments were marked in the page, the speed changed
  // between the second and the third.
  const marks = await frame0Marks();
  const heard = sinkClipStarts(join(scratch, 'sink.wav'));
  assert.ok(heard.length >= 3, `the sink holds the first three clips (${heard})`);
  for (const i of [1, 2]) {
    const late = (marks[i].at - marks[0].at) - (heard[i] - heard[0]) * 1000;
    assert.ok(Math.abs(late) <= 100,
      `${marks[i].id} is marked ${Math.round(late)} ms from its clip's start in the sink (${heard.map((t) => t.toFixed(2))})`);
  }
  await inPage(() => !document.documentElement.classList.contains('-epub-media-overlay-playing') &&
    document.querySelectorAll('.-epub-media-overlay-active').length === 1,
    'shows no playback once paused, and keeps the place read');
});

// A book without recordings is read aloud by espeak-ng into the same sink,
// sentence by sentence in the order of the text, each marked with the
// book's class as it is spoken; a pause holds the sentence and the place in
// it, and Play goes on from there rather than from the top.
step('a book without recordings is read aloud sentence by sentence, and pauses and goes on', async () => {
  // The player menu closes on a tap outside its panel.
  if (await page.$('[data-identifier="reader.player.play"]')) {
    await tap('[data-identifier="reader.player.close"]');
    await page.waitForFunction(() => !document.querySelector('[data-identifier="reader.player.play"]'), { timeout: 15000 });
  }
  await tap(backButton);
  await page.waitForSelector(libraryShown);
  await openBook('Safety Procedures 2');
  await inPage(() => typeof getHTML === 'function' && document.querySelectorAll('span.sentence').length > 2,
    'has its sentences wrapped for speech');
  const { frame } = await shownFrame();
  await frame.evaluate(() => {
    window.corvaneSpoken = [];
    new MutationObserver((records) => {
      for (const r of records) {
        const was = (r.oldValue || '').split(/\s+/).includes('epub-media-overlay-playing');
        // The script clears the class from every sentence before it marks
        // one: the sentence marked again is still one mark.
        const at = [...document.querySelectorAll('span.sentence')].indexOf(r.target);
        if (!was && r.target.classList.contains('epub-media-overlay-playing') && window.corvaneSpoken.at(-1) !== at) {
          window.corvaneSpoken.push(at);
        }
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'], attributeOldValue: true });
  });
  await tap('[data-identifier="reader.audioButton"]');
  await page.waitForSelector('[data-identifier="reader.player.play"]');
  await tap(segment('reader.player.speed', '2x'));
  await tap('[data-identifier="reader.player.play"]');
  const spoken = (n) => inPage((count) => window.corvaneSpoken?.length >= count && window.corvaneSpoken,
    `speaks ${n} sentences`, n);
  assert.deepEqual((await spoken(2)).slice(0, 2), [0, 1], 'the first two sentences, in their order');
  await picture('speaking');

  await tap('[data-identifier="reader.player.play"]');
  const held = (await spoken(2)).length;
  // Longer than a sentence takes at this speed: a pause that did not hold
  // would have moved on by now.
  await sleep(9000);
  const after = await frame.evaluate(() => window.corvaneSpoken.length);
  assert.equal(after, held, 'no sentence is spoken while paused');

  await tap('[data-identifier="reader.player.play"]');
  const went = await spoken(held + 1);
  assert.equal(went[held], went[held - 1] + 1, `goes on with the next sentence (${went})`);
  await tap('[data-identifier="reader.player.play"]');
});

// A book the crew may not export offers no Share anywhere: not in the bar,
// not in the menu of a highlight (its quote image neither).
step('a book that is not exportable offers no Share in its bar or in a highlight\'s menu', async () => {
  await tap('[data-identifier="reader.player.close"]');
  await page.waitForFunction(() => !document.querySelector('[data-identifier="reader.player.play"]'), { timeout: 15000 });
  assert.ok(await page.$('[data-identifier="reader.fontsButton"]'), 'the bar is shown');
  assert.equal(await page.$('[data-identifier="reader.shareButton"]'), null, 'no Share button in the bar');
  await inPage(() => {
    const p = document.querySelector('p');
    if (!p) return false;
    const range = document.createRange();
    range.selectNodeContents(p.querySelector('span.sentence') || p);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    return true;
  }, 'selects a passage');
  await inPage(() => getComputedStyle(document.getElementById('quirebook-selection-bar')).display === 'flex',
    'shows its selection bar');
  await tapInPage('#quirebook-selection-bar [aria-label="Green"]');
  await inPage(() => document.querySelector('highlight.highlight-green'), 'marks the passage green');
  await tapInPage('highlight');
  await page.waitForSelector(sheetButton('Remove'));
  for (const title of ['Share', 'Quote image']) {
    assert.equal(await page.$(sheetButton(title)), null, `no ${title} in the highlight's menu`);
  }
  await tap(sheetButton('Remove'));
  await inPage(() => !document.querySelector('highlight'), 'shows the passage without its highlight');
});

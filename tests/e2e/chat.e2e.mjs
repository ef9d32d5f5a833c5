// The peer chat in headless Chromium, shown by a small program that runs two
// devices' stores on one in-memory network (tests/e2e/chat): device A's chat
// screen on the page, device B scripted through standard input. A message
// written on A reaches B and one from B shows on A (how fast a message
// travels between two devices is bench_chat_room's to measure, beside its
// reference, not a clock's in a loaded test run); an edit of
// one's own message and its deletion reach both; a picture from B shows its
// thumbnail on A, whose tap fetches the large image into a preview that
// closes; the keyboard opening keeps the newest message in view; hostile
// rooms and messages from B are skipped or shown safely.
// Usage: node chat.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, launchBrowser, openPage, startHost, tap as tapIn } from './harness.mjs';

const [source, build] = process.argv.slice(2);
let host;
let browser;
let page;
let scratch;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'corvane-chat-'));
  browser = await launchBrowser(scratch);
  host = await startHost(join(build, 'tests/corvane-chat-gallery'), [join(source, 'resources'), '0'], { stdin: 'pipe' });
  page = await openPage(browser);
  await page.goto(host.url);
  await tap(id('start.chat'), 30000);
  await page.waitForSelector(id('chat.screen'), { timeout: 15000 });
});
after(async () => {
  await browser?.close().catch(() => {});
  host?.child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
});

function id(name) { return `[data-identifier="${name}"]`; }
const tap = (selector, timeout = 15000) => tapIn(page, selector, { timeout });
const script = (line) => host.child.stdin.write(`${line}\n`);
const lines = () => host.output().split('\n');
async function waitForLine(line, timeout = 10000) {
  const until = Date.now() + timeout;
  while (!lines().includes(line) && Date.now() < until) await new Promise((r) => setTimeout(r, 25));
  assert.ok(lines().includes(line), `B printed "${line}"`);
}
async function waitForText(text, timeout = 15000) {
  await page.waitForFunction((t) => document.body.innerText.includes(t), { timeout }, text);
}
// With CORVANE_CHAT_SHOTS set to a folder, the suite leaves a PNG of each
// screen there for a person to look at.
async function shot(name) {
  if (process.env.CORVANE_CHAT_SHOTS) await page.screenshot({ path: join(process.env.CORVANE_CHAT_SHOTS, `${name}.png`) });
}
const inputField = async () => page.waitForSelector(`input${id('chat.input')}, ${id('chat.input')} input`);
async function typeMessage(text) {
  const field = await inputField();
  await field.click();
  await field.type(text);
}

test('a message written on A shows on B, and one from B shows on A', async () => {
  await audit(page, 'chat screen, empty');
  await typeMessage('Boarding complete');
  await tap(id('chat.send'));
  await waitForLine('b sees Boarding complete', 30000);
  script('send Catering on board');
  await waitForText('Catering on board');
  const value = await (await inputField()).evaluate((e) => e.value);
  assert.equal(value, '', 'the input is empty once sent');
  await audit(page, 'chat screen, two messages');
  await shot('chat');
});

test('editing one\'s own message changes it on both; deleting shows the marker on both', async () => {
  await tap(id('chat.message.edit'));
  const field = await page.waitForSelector(`input${id('chat.edit.input')}, ${id('chat.edit.input')} input`);
  assert.equal(await field.evaluate((e) => e.value), 'Boarding complete');
  await audit(page, 'message edit');
  await field.click();
  await field.type(', doors closed');
  await tap(id('chat.edit.save'));
  await waitForLine('b sees Boarding complete, doors closed');
  await waitForText('Boarding complete, doors closed');
  await tap(id('chat.message.delete'));
  await waitForLine('b sees [text deleted by sender]');
  await waitForText('[text deleted by sender]');
});

test('a picture from B shows its thumbnail on A, and a tap opens the large image, which closes', async () => {
  script('picture');
  await waitForLine('b picture sent', 20000);
  await page.waitForSelector(`${id('chat.message.picture')} img`, { timeout: 15000 });
  await tap(id('chat.message.picture'));
  await page.waitForSelector(id('chat.preview'), { timeout: 15000 });
  await page.waitForSelector(id('chat.preview.image'), { timeout: 15000 });
  await audit(page, 'attachment preview');
  await shot('preview');
  await tap(id('chat.preview.close'));
  await page.waitForSelector(id('chat.preview'), { hidden: true, timeout: 5000 });
});

test('the keyboard opening keeps the newest message in view', async () => {
  await (await inputField()).click();
  // The list scrolls once the keyboard's change reaches it: wait for what
  // the crew member would see, the newest message on screen.
  const visible = await page.waitForFunction((sel) => {
    const e = document.querySelector(sel);
    if (!e) return false;
    const r = e.getBoundingClientRect();
    return r.bottom > 0 && r.top < (window.visualViewport?.height ?? window.innerHeight);
  }, { timeout: 15000 }, id('chat.lastMessage')).then(() => true, () => false);
  assert.ok(visible, 'the last message is on screen');
});

test('hostile rooms and messages from a peer are skipped or shown safely', async () => {
  script('hostile');
  await waitForText('wwwwwwwwww');
  const shown = await page.$$eval(id('chat.message.text'), (els) => Math.max(...els.map((e) => e.innerText.length)));
  assert.ok(shown < 5000, `a megabyte of text is cut for the screen (${shown})`);
  await waitForText('UnknownUserName');
  assert.ok(!(await page.evaluate(() => document.body.innerText.includes('Briefings'))), 'the briefing room is not offered');
  await audit(page, 'chat screen with hostile messages');
  await shot('hostile');
});

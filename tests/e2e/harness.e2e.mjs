// The e2e harness itself, where a fault of it would fail or mislead every
// suite: a tap lands on the element it names even when the page moves it
// while the click is on its way, and an app killed by its test and then
// stopped by the suite's teardown ends once, without a failure of its own
// that would hide the step's.
// Usage: node harness.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test, after } from 'node:test';
import { launchBrowser, openPage, startApp, tap } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-harness-'));
let browser;
after(async () => {
  await browser?.close().catch(() => {});
  rmSync(scratch, { recursive: true, force: true });
});

// The first time the pointer moves over the page (the click's own move, once
// the tap has found the button at rest), a notice is put above the button:
// the button slides down and the notice's own button takes its place under
// the pointer, as a list redrawn with a new row on top would.
const shiftingPage = `<!doctype html><html lang="en"><head><title>Shift</title><style>
  body { margin: 0; font: 16px sans-serif; } button { display: block; width: 300px; height: 60px; margin: 0; }
</style></head><body><main id="list"><button id="target" type="button">Send</button></main><script>
  window.clicks = [];
  document.addEventListener('click', (e) => { if (e.target.id) window.clicks.push(e.target.id); });
  addEventListener('mousemove', () => {
    if (document.getElementById('decoy')) return;
    const decoy = document.createElement('button');
    decoy.id = 'decoy';
    decoy.type = 'button';
    decoy.textContent = 'Delete';
    document.getElementById('list').prepend(decoy);
  }, { once: true });
</script></body></html>`;

test('a tap lands on its element when the page moves it between the aim and the click', async () => {
  browser = await launchBrowser(scratch);
  const page = await openPage(browser);
  await page.setContent(shiftingPage);
  await tap(page, '#target');
  assert.ok(await page.$('#decoy'), 'the page moved the button as the click came');
  // The tap ends once its click has been handled.
  assert.deepEqual(await page.evaluate(() => window.clicks), ['target'], 'only the button named was clicked');
  await page.close();
});

test('an app killed by its test and stopped by the teardown ends once, and the stop does not fail', async () => {
  const app = await startApp({ source, build });
  await app.crash();
  await app.stop();
  await app.crash();
});

test('a stop that fails says so to its caller once: the teardown\'s stop after it does not fail again', async () => {
  const app = await startApp({ source, build });
  const args = app.process.spawnargs;
  const working = join(dirname(args[args.indexOf('--container') + 1]), 'working');
  assert.ok(existsSync(working), working);
  // A file in the folder the app runs from fails its end, as it must.
  writeFileSync(join(working, 'stray.txt'), 'left');
  await assert.rejects(app.stop(), /wrote "stray.txt" in the folder it ran from/);
  await app.stop();
  assert.ok(!existsSync(working), 'the app\'s folder is removed');
});

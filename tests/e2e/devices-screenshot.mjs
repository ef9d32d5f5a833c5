// Writes PNGs of the device-link screens as the browser draws them, at a
// tablet's and a phone's size in the day and the night theme: the
// connection sheet looking, with devices found, with a failed connection
// and connected; a device's question; a file row's menu with "Transfer to
// other Device". Arguments: SOURCE BUILD OUT_PREFIX
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, sizes, startHost, tap } from './harness.mjs';

const [source, build, prefix] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-shot-'));
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const id = (name) => `[data-identifier="${name}"]`;

const browser = await launchBrowser(scratch);
try {
  for (const theme of ['day', 'night']) {
    for (const [sizeName, viewport] of Object.entries(sizes)) {
      const host = await startHost(join(build, 'tests/corvane-devices-gallery'), [join(source, 'resources'), '0'],
        { stdin: 'pipe', env: { CORVANE_GALLERY_THEME: theme } });
      const script = (line) => host.child.stdin.write(`${line}\n`);
      const shot = async (what) => {
        await pause(500);
        await page.screenshot({ path: `${prefix}-${sizeName}-${theme}-${what}.png` });
      };
      const page = await browser.newPage();
      try {
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: theme === 'day' ? 'light' : 'dark' }]);
        await page.setViewport(viewport);
        await page.goto(host.url);
        await tap(page, id('start.connect'));
        await page.waitForSelector(id('connection.sheet'));
        await shot('looking');
        script('announce 10.0.0.9 Tablet Alpha');
        script('peer 42 Tablet Charlie');
        await page.waitForFunction((s) => document.querySelectorAll(s).length === 2, { timeout: 8000 }, id('devices.row'));
        await shot('devices');
        await tap(page, `::-p-xpath(//*[@data-identifier="devices.row"][.//*[normalize-space(text())="Tablet Alpha"]])`);
        await shot('connecting');
        script('fail 10.0.0.9 The device did not answer.');
        await shot('failed');
        script('established 1 Tablet Alpha');
        await pause(200);
        await page.screenshot({ path: `${prefix}-${sizeName}-${theme}-connected.png` });
        await page.waitForSelector(id('connection.sheet'), { hidden: true, timeout: 5000 });
        script('ask Bravo');
        await shot('question');
        await tap(page, '::-p-aria([name="Accept"][role="button"])');
        await tap(page, id('start.files'));
        const row = await page.waitForSelector(id('transfer.file.Manual.pdf'));
        const box = await row.boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
        await shot('file-menu');
      } finally {
        await page.close();
        host.child.kill('SIGTERM');
      }
    }
  }
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}

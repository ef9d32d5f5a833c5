// The reference side of bench_web_pdf: Chromium, started once and kept
// running as the app keeps its browser, prints a file to PDF over the
// DevTools protocol (puppeteer's page.pdf, A4), a new page each time.
// One request a line on stdin, "<html file>\t<pdf file>"; it answers one
// line, "ok <seconds>" or "error <text>", and ends at the end of its input.
//
//   node bench/web-pdf-reference.mjs BROWSER PROFILE-FOLDER
import puppeteer from '../tests/e2e/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js';
import { createInterface } from 'node:readline';

const [executablePath, profile] = process.argv.slice(2);
const browser = await puppeteer.launch({
  pipe: true,
  executablePath,
  headless: executablePath.endsWith('headless-shell') ? 'shell' : true,
  args: ['--headless', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`],
});
process.stdout.write('ready\n');
for await (const line of createInterface({ input: process.stdin })) {
  const [html, pdf] = line.split('\t');
  try {
    const started = process.hrtime.bigint();
    const page = await browser.newPage();
    await page.goto(`file://${html}`, { waitUntil: 'load' });
    await page.pdf({ path: pdf, format: 'A4' });
    await page.close();
    process.stdout.write(`ok ${Number(process.hrtime.bigint() - started) / 1e9}\n`);
  } catch (e) {
    process.stdout.write(`error ${String(e.message || e).replace(/\n/g, ' ')}\n`);
  }
}
await browser.close();

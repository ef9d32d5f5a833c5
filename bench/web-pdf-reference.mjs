// The reference side of bench_web_pdf: Chromium, started once and kept
// running as the app keeps its browser, prints a file to PDF over the
// DevTools protocol (puppeteer's page.pdf, A4), a new page each time.
// One request a line on stdin, "<html file>\t<pdf file>"; it answers
// "ok <seconds>" once the file is written (or "error <text>"), then closes the
// page and answers "closed", so that the close is timed on neither side, as
// the app's page goes after its clock stops too. It prints as the app's host
// does: A4, no margins, backgrounds printed. It ends at the end of its input.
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
  let page;
  try {
    const started = process.hrtime.bigint();
    page = await browser.newPage();
    await page.goto(`file://${html}`, { waitUntil: 'load' });
    await page.pdf({ path: pdf, format: 'A4', printBackground: true, margin: { top: 0, right: 0, bottom: 0, left: 0 } });
    process.stdout.write(`ok ${Number(process.hrtime.bigint() - started) / 1e9}\n`);
  } catch (e) {
    process.stdout.write(`error ${String(e.message || e).replace(/\n/g, ' ')}\n`);
  }
  await page?.close().catch(() => {});
  process.stdout.write('closed\n');
}
await browser.close();

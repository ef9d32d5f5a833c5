// Writes a PNG of the page as the app draws it. Arguments: SOURCE BUILD OUT [--signed-in]
import { startApp } from './harness.mjs';

const [source, build, out, flag] = process.argv.slice(2);
const app = await startApp({ source, build, signIn: flag === '--signed-in' });
try {
  const page = await app.browser.newPage();
  await page.setViewport({ width: 1024, height: 768 });
  await page.goto(app.url);
  await page.waitForSelector('.window');
  await new Promise((r) => setTimeout(r, 300));
  await page.screenshot({ path: out });
} finally {
  await app.stop();
}

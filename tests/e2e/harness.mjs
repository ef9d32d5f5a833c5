// Starts the sample server and the app with its front end, and headless
// Chromium, for the end-to-end tests and the screenshot script.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

export const user = 'crew';
export const password = 'demo-password';
// The app and the sample server read the password from their environment,
// never from a command line (which every local user can read).
const secretEnvironment = { ...process.env, CORVANE_PASSWORD: password };

// The first match of the pattern in what the child prints.
function firstMatch(child, pattern, what, seconds = 30) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${seen}`)), seconds * 1000);
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const m = seen.match(pattern);
      if (m) { clearTimeout(timer); resolve(m); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`${what} ended (${code}): ${seen}`)); });
  });
}
const firstLine = async (child, pattern, what, seconds) => (await firstMatch(child, pattern, what, seconds))[1];

// Headless Chromium with a profile of its own under `scratch`. It is driven
// over a pipe, so it ends with the test even when the test is killed.
// The suites run in Chromium's headless shell where it is installed: the
// browser's own engine, at half the browser's CPU, but without what only the
// browser itself offers, such as notifications. A test that needs that asks
// for `{ fullBrowser: true }`. CHROMIUM names the program to use for all.
const browserProgram = '/usr/bin/chromium';
const headlessShell = '/usr/bin/chromium-headless-shell';
export function launchBrowser(scratch, { fullBrowser = false } = {}) {
  const executablePath = process.env.CHROMIUM || (!fullBrowser && existsSync(headlessShell) ? headlessShell : browserProgram);
  return puppeteer.launch({
    pipe: true,
    executablePath,
    headless: executablePath === headlessShell ? 'shell' : true,
    // Chromium's sandbox refuses to run as root, and only there is it left off.
    args: ['--headless', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--user-data-dir=${join(scratch, 'chromium')}`],
  });
}

// Starts a test host, a small program that serves some screens through the
// front end, and waits for it to print its address. `pattern` may capture more
// than the address (`match`); `stdin: 'pipe'` lets the test write to the host;
// `output()` is all the host printed so far.
export async function startHost(program, args, { pattern = /front end at (\S+)/, stdin = 'ignore' } = {}) {
  const child = spawn(program, args, { stdio: [stdin, 'pipe', 'inherit'] });
  let seen = '';
  child.stdout.on('data', (chunk) => { seen += chunk; });
  const match = await firstMatch(child, pattern, 'the test host');
  return { child, url: match[1], match, output: () => seen };
}

// Ends a test host and waits until it has gone (at most 10 s).
export async function stopHost(host) {
  if (host) await ended(host.child, 10000);
}

// `contentRoot`: the server's content folder (default the sample content);
// `container`: the app's container, kept after stop (default a scratch one);
// `appArgs`: more arguments for the app; `serverArgs`: for the sample server.
// `browser`: a browser the suite launched (launchBrowser, or the promise it
// gave) and closes itself, for suites that start the app more than once: each
// start then gets a fresh context of it (no cookies, storage, cache or pages
// of an earlier start), which costs a fraction of a browser's own start.
// Without it the app gets a browser of its own. Either way the app's
// `browser` is what to open pages in.
// `serverLog()` answers what the server printed after its address.
export async function startApp({ source, build, signIn = false, contentRoot, container, appArgs = [], serverArgs = [],
  browser: shared }) {
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-e2e-'));
  // Chromium takes longer to start than the server and the app together, and
  // needs neither until the test opens a page, so it starts beside them.
  const launching = shared ? Promise.resolve(shared).then((b) => b.createBrowserContext()) : launchBrowser(scratch);
  // A browser that fails to start is reported below, after the programs' own start.
  launching.catch(() => {});
  const server = spawn(join(build, 'apps/sample-server/corvane-sample-server'), [
    '--root', contentRoot || join(source, 'resources/sample-content'), '--user', user,
    '--credentials-plist', join(source, 'resources/CorvaneGlobal.plist'), ...serverArgs],
  { stdio: ['ignore', 'pipe', 'inherit'], env: secretEnvironment });
  let app;
  let serverURL;
  let url;
  let browser;
  // What the server printed after its address (it announces what it received,
  // such as read confirmations).
  let serverOutput = '';
  try {
    serverURL = await firstLine(server, /^(http\S+)/m, 'the sample server');
    server.stdout.on('data', (chunk) => { serverOutput += chunk; });
    const args = ['--container', container || join(scratch, 'container'), '--resources', join(source, 'resources'),
      '--server', serverURL, '--frontend', ...appArgs];
    if (signIn) args.push('--user', user);
    app = spawn(join(build, 'apps/corvane/corvane'), args, { stdio: ['ignore', 'pipe', 'inherit'], env: secretEnvironment });
    url = await firstLine(app, /front end at (\S+)/, 'the app');
  } catch (error) {
    // Neither the browser nor the programs may outlive a failed start.
    await launching.then((b) => b.close(), () => {});
    app?.kill('SIGTERM');
    server.kill('SIGTERM');
    rmSync(scratch, { recursive: true, force: true });
    throw error;
  }
  try {
    browser = await launching;
  } catch (error) {
    app.kill('SIGTERM');
    server.kill('SIGTERM');
    rmSync(scratch, { recursive: true, force: true });
    throw error;
  }
  // A script error in the page leaves it drawing an old state; say so beside the test's own failure.
  browser.on('targetcreated', async (target) => {
    const page = await target.page().catch(() => null);
    page?.on('pageerror', (error) => process.stderr.write(`page error: ${error.message}\n`));
  });
  const stop = async () => {
    // A context closes with its pages; the suite's browser stays.
    await browser.close().catch(() => {});
    // The scratch folder goes once the app and the server have ended (they
    // write into it until then).
    await Promise.all([app, server].map((child) => ended(child, 10000)));
    rmSync(scratch, { recursive: true, force: true });
  };
  return { url, serverURL, browser, stop, serverLog: () => serverOutput };
}

// Ends a child with SIGTERM and waits until it has ended; one still running
// after `ms` is killed. A suite that starts the app again over the same
// container must never have two apps writing to it.
function ended(child, ms) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) { resolve(); return; }
    const timer = setTimeout(() => child.kill('SIGKILL'), ms);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
    child.kill('SIGTERM');
  });
}

// Clicks what the selector finds. A redraw may replace the element between
// finding and clicking it (the browser then calls it detached); the click is
// made again on the element that took its place, as a person's would land.
export async function tap(page, selector, { timeout = 15000 } = {}) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      await (await page.waitForSelector(selector, { timeout })).click();
      return;
    } catch (error) {
      if (!/detached|not clickable/i.test(String(error)) || attempt >= 4) throw error;
    }
  }
}

// A control by ARIA role and accessible name, as a screen reader finds it.
export const byRole = (role, name) => `::-p-aria([name="${name}"][role="${role}"])`;

// Waits until a frame of the page shows the text (web views draw in frames that
// come and go as they load) and returns that frame's text.
export async function frameText(page, text, { tries = 150 } = {}) {
  for (let i = 0; i < tries; i += 1) {
    for (const f of page.frames()) {
      let body = '';
      try { body = await f.evaluate(() => (document.body ? document.body.innerText : '')); } catch { /* frame went away */ }
      if (body.includes(text)) return body;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no frame shows "${text}"`);
}

// Starts the sample server and the app with its front end, and headless
// Chromium, for the end-to-end tests and the screenshot script.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import dgram from 'node:dgram';
import http from 'node:http';
import net from 'node:net';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

export const user = 'crew';
export const password = 'demo-password';
// The app and the sample server read the password from their environment,
// never from a command line (which every local user can read).
const secretEnvironment = { ...process.env, CORVANE_PASSWORD: password };

// The device a suite runs on and the theme it runs in: a tablet (1366x1024)
// or a phone held upright (390x844), the day or the night theme. CTest runs
// every suite in both themes (CORVANE_E2E_THEME); each run also looks at
// every screen it audits at the other size (below), so that every suite sees
// both sizes and both themes. CORVANE_E2E_SIZE runs the flows themselves at
// the phone size.
export const sizes = { tablet: { width: 1366, height: 1024 }, phone: { width: 390, height: 844 } };
export const size = process.env.CORVANE_E2E_SIZE || 'tablet';
export const theme = process.env.CORVANE_E2E_THEME || 'night';
if (!sizes[size]) throw new Error(`CORVANE_E2E_SIZE must be tablet or phone, not "${size}"`);
if (theme !== 'day' && theme !== 'night') throw new Error(`CORVANE_E2E_THEME must be day or night, not "${theme}"`);
export const viewport = sizes[size];
// For a test of behaviour that no theme changes (a token check, a file
// written, a link handed over): it runs in the night run only, and the day
// run spends its time on the screens. `test(name, themeIndependent, body)`.
// The day run is thus a pass over the screens the suite audits: a test that
// audits nothing and checks nothing of the theme's look (no contrast, no
// colours) runs at night alone, unless a later test needs what it leaves.
export const themeIndependent = { skip: theme !== 'night' && 'the same in every theme: runs in the night theme' };
// In the day run a test may also end once it has audited its screens, where
// what it goes on to check is behaviour alone: `if (screenPass) return;`.
export const screenPass = theme !== 'night';
const otherSize = size === 'tablet' ? 'phone' : 'tablet';

// A new page of the browser at the suite's size, in the colour scheme of its
// theme (the page's own parts, such as its scroll bars, follow it).
export async function openPage(browser, { viewport: shape = viewport } = {}) {
  const page = await browser.newPage();
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: theme === 'night' ? 'dark' : 'light' }]);
  await page.setViewport(shape);
  // The audit's script (half a megabyte) goes to the browser once with the
  // page and runs as each document of the app's own page starts, rather than
  // being sent at the first audit of every page; frames still get it when
  // they are audited.
  await page.evaluateOnNewDocument((source) => {
    // eslint-disable-next-line no-eval
    if (window === window.top) (0, eval)(source);
  }, axeSource);
  return page;
}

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
// Its close ends once no process of it uses its profile any more (the
// browser's helpers end a moment after it), so that the suite may remove the
// folder then.
export async function launchBrowser(scratch, { fullBrowser = false } = {}) {
  const executablePath = process.env.CHROMIUM || (!fullBrowser && existsSync(headlessShell) ? headlessShell : browserProgram);
  const profile = join(scratch, 'chromium');
  const browser = await puppeteer.launch({
    pipe: true,
    // Puppeteer tracks no request: no suite asks it about one (a suite that
    // watches responses opens a DevTools session of its own), and with it on,
    // the browser reported every request and every WebSocket frame of the
    // app's page to this process, about a tenth of a suite's processor time.
    networkEnabled: false,
    executablePath,
    headless: executablePath === headlessShell ? 'shell' : true,
    // Chromium's sandbox refuses to run as root, and only there is it left off.
    args: ['--headless', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--user-data-dir=${profile}`],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      await untilNoProcessIn(profile);
    }
  };
  return browser;
}

// Starts a test host, a small program that serves some screens through the
// front end, and waits for it to print its address. `pattern` may capture more
// than the address (`match`); `stdin: 'pipe'` lets the test write to the host;
// `output()` is all the host printed so far; `env` adds to its environment.
// The host shows its screens in the suite's theme unless its arguments say otherwise.
export async function startHost(program, args, { pattern = /front end at (\S+)/, stdin = 'ignore', env = {} } = {}) {
  const child = spawn(program, args, { stdio: [stdin, 'pipe', 'inherit'],
    env: { ...process.env, CORVANE_GALLERY_THEME: theme, ...env } });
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
// `managed`: keys of the operator's managed configuration (strings); the
// app starts in the suite's theme unless they name a "DefaultTheme".
// `beforeApp(serverURL)`: runs once the server answers and before the app
// starts, to give the server what the app's first requests should find.
// `appEnv`: more of the app's environment (the desktop's $BROWSER).
// Ports free now for one app's device links (TCP link, UDP discovery,
// nearby beacons), so that apps of suites running side by side never find or
// disturb each other through them.
export async function freeLinkPorts() {
  const tcp = await new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
  });
  const udp = () => new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    socket.once('error', reject);
    socket.bind(0, '127.0.0.1', () => { const { port } = socket.address(); socket.close(() => resolve(port)); });
  });
  const discovery = await udp();
  let beacons = await udp();
  while (beacons === discovery) beacons = await udp();
  return `${tcp},${discovery},${beacons}`;
}

export async function startApp({ source, build, signIn = false, contentRoot, container, appArgs = [], serverArgs = [],
  browser: shared, managed = {}, beforeApp, appEnv = {} }) {
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-e2e-'));
  const managedPlist = join(scratch, 'managed.plist');
  const appTemporary = join(scratch, 'tmp');
  // The app runs from a folder of its own, which must stay empty: a file
  // there came from a path that lost its folder (or a page's download).
  const appWorking = join(scratch, 'working');
  writeManagedConfig(managedPlist, { DefaultTheme: theme, ...managed });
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
    if (beforeApp) await beforeApp(serverURL);
    const args = ['--container', container || join(scratch, 'container'), '--resources', join(source, 'resources'),
      '--server', serverURL, '--frontend', '--managed-config', managedPlist, ...appArgs];
    if (!appArgs.includes('--link-ports')) args.push('--link-ports', await freeLinkPorts());
    if (signIn) args.push('--user', user);
    // The app's temporary files go to a folder of its own, which must be
    // empty once it has ended: what it writes there (a browser profile with
    // its cookies, a package being mailed) is the crew's and goes with it.
    mkdirSync(appTemporary);
    mkdirSync(appWorking);
    app = spawn(join(build, 'apps/corvane/corvane'), args,
      { cwd: appWorking, stdio: ['ignore', 'pipe', 'inherit'], env: { ...secretEnvironment, TMPDIR: appTemporary, ...appEnv } });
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
  // The app ends once: a device killed by its test and then stopped by the
  // suite's teardown (a step failed after the kill, before the device was
  // started again) has nothing left to stop, and a second end must not fail
  // on the folder the first removed and hide what failed the step.
  let ending = null;
  const once = (end) => () => {
    // What the first end failed on was reported by its caller; what it
    // could not remove then goes now, as far as it can.
    if (ending) return ending.then(() => {}, () => { try { rmSync(scratch, { recursive: true, force: true }); } catch { /* still in use */ } });
    ending = end();
    return ending;
  };
  const stop = once(async () => {
    // A context closes with its pages; the suite's browser stays.
    await browser.close().catch(() => {});
    // The scratch folder goes once the app and the server have ended (they
    // write into it until then).
    await Promise.all([app, server].map((child) => ended(child, 10000)));
    await untilNoProcessIn(scratch);
    const left = readdirSync(appTemporary);
    const stray = readdirSync(appWorking);
    rmSync(scratch, { recursive: true, force: true });
    if (left.length) throw new Error(`the app left ${left.join(', ')} in its temporary folder`);
    if (stray.length) throw new Error(`the app wrote ${stray.map((n) => JSON.stringify(n)).join(', ')} in the folder it ran from`);
  });
  // The app killed as by `kill -9` (nothing of it runs its end), then the
  // rest goes as in stop; what the killed app leaves in its temporary folder
  // is not asked about.
  const crash = once(async () => {
    app.kill('SIGKILL');
    await ended(app, 10000);
    await browser.close().catch(() => {});
    await ended(server, 10000);
    // The killed app's browser ends with it, its helpers a moment later.
    await untilNoProcessIn(scratch);
    const stray = readdirSync(appWorking);
    rmSync(scratch, { recursive: true, force: true });
    if (stray.length) throw new Error(`the app wrote ${stray.map((n) => JSON.stringify(n)).join(', ')} in the folder it ran from`);
  });
  // `process`: the app's own process, for a suite that ends it as a crash would.
  return { url, serverURL, browser, stop, crash, serverLog: () => serverOutput, process: app };
}

// The processes (other than this one) that use `folder`: one with a file
// in it open, running from it, or started with it in its arguments (a
// browser's profile). Processes that end while they are looked at are left out.
function processesIn(folder) {
  const inside = (path) => path === folder || path.startsWith(`${folder}/`);
  const found = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const uses = args.includes(folder) || inside(readlinkSync(`/proc/${pid}/cwd`))
        || readdirSync(`/proc/${pid}/fd`).some((fd) => {
          try { return inside(readlinkSync(`/proc/${pid}/fd/${fd}`)); } catch { return false; }
        });
      if (uses) found.push(`${pid} (${args.split('\0')[0]})`);
    } catch { /* it ended, or is a zombie that holds nothing */ }
  }
  return found;
}

// Until no other process uses `folder` (processesIn), so that it can be
// removed: a process still writing in it (a killed app's browser, its
// helpers) would add files while it goes. Fails naming those left after `ms`.
export async function untilNoProcessIn(folder, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const left = processesIn(folder);
    if (!left.length) return;
    if (Date.now() >= deadline) throw new Error(`processes still use ${folder}: ${left.join(', ')}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A request of a test to the sample server's own test endpoints, on a
// connection of its own that closes after the reply ("Connection: close"):
// none is ever reused, so none can be one the server is just closing for
// having been idle (a kept-alive connection's reply then never comes, and
// fetch reads "other side closed"). Answers { status, text }.
export function controlRequest(serverURL, path, { method = 'GET', body } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(new URL(path, serverURL), {
      method, agent: false, timeout: 30000,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
    }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, text }));
      response.on('error', reject);
    });
    request.on('timeout', () => request.destroy(new Error(`${method} ${path}: the sample server did not answer`)));
    request.on('error', reject);
    request.end(body);
  });
}

const xmlText = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
function writeManagedConfig(path, keys) {
  const entries = Object.entries(keys).map(([k, v]) => `<key>${xmlText(k)}</key><string>${xmlText(v)}</string>`).join('');
  writeFileSync(path, '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>' + entries + '</dict></plist>\n');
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
// A redraw may also move it: the click waits until the element is at rest
// and is what the page shows at its centre (restingPoint). Between that look
// and the click the page can still move (a row drawn above, a sheet coming
// up), so a click aimed at an element seen there is watched as it arrives
// (guardClick): one whose press lands on anything but the element reaches
// nothing of the page and is made again, as a person whose finger the screen
// had moved from would tap again.
// On a loaded machine a list may redraw several times in a row, or show the
// element with no box for a while (still being laid out): the click is tried
// again a tenth of a second later until the timeout has passed.
export async function tap(page, selector, { timeout = 15000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      const element = await page.waitForSelector(selector, { timeout: Math.max(1000, deadline - Date.now()) });
      const point = await restingPoint(element);
      // An element that never showed at rest (something stands over it, such
      // as a popover the tap is to close) is clicked where it is, on
      // whatever stands there, as a person's tap would land.
      if (!point) { await element.click(); return; }
      const guard = await guardClick(element);
      let landed;
      try {
        await page.mouse.click(point.x, point.y);
      } finally {
        landed = await guard.outcome();
      }
      if (!landed.missed) return;
      throw new Error(`the tap on ${selector} landed on ${landed.on} instead: not clickable there`);
    } catch (error) {
      if (!/detached|not clickable/i.test(String(error)) || Date.now() >= deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

// Watches the next click of the mouse in the page: when its press lands on
// something other than `element`, neither that press nor its release nor the
// click it makes reaches the page's own handlers, which all listen below the
// window. `outcome()` ends the watch and answers { missed, on } (what the
// press landed on). A click that never reached the page's own document (it
// went into a frame) counts as landed, as before the watch.
async function guardClick(element) {
  const armed = await element.evaluate((e) => {
    const describe = (n) => (n instanceof Element
      ? n.tagName.toLowerCase() + (n.dataset.identifier ? `[data-identifier="${n.dataset.identifier}"]` : '')
        + (n.getAttribute('role') ? `[role="${n.getAttribute('role')}"]` : '')
        + (n.textContent.trim() ? ` "${n.textContent.trim().slice(0, 40)}"` : '')
      : String(n));
    const state = { pressed: null, on: '' };
    const look = (event) => {
      if (!event.isTrusted) return;
      if (state.pressed === null && (event.type === 'pointerdown' || event.type === 'mousedown')) {
        state.pressed = event.composedPath().includes(e);
        if (!state.pressed) state.on = describe(event.target);
      }
      if (state.pressed === false) { event.preventDefault(); event.stopImmediatePropagation(); }
    };
    const types = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'auxclick', 'dblclick', 'contextmenu'];
    window.__corvaneTapGuard?.end();
    for (const type of types) window.addEventListener(type, look, true);
    const guard = {
      end: () => {
        for (const type of types) window.removeEventListener(type, look, true);
        if (window.__corvaneTapGuard === guard) delete window.__corvaneTapGuard;
        return { missed: state.pressed === false, on: state.on };
      },
    };
    window.__corvaneTapGuard = guard;
    return true;
  }).catch((error) => {
    if (/detached|destroyed|not connected/i.test(String(error))) return false;
    throw error;
  });
  return {
    outcome: async () => (armed
      ? element.evaluate(() => window.__corvaneTapGuard?.end() ?? { missed: false, on: '' })
        .catch(() => ({ missed: false, on: '' }))
      : { missed: false, on: '' }),
  };
}

// The centre of the element once it has stopped moving (the same box over
// two frames) and the page draws it there, not something that took its
// place: a list that redraws between the find and the click moves its rows,
// and a click at the row's old place opened the row below (the picture for
// the manual asked). None when it does not come to rest within a second:
// the caller then clicks as before.
function restingPoint(element) {
  return element.evaluate((e) => new Promise((resolve) => {
    const started = performance.now();
    let last = '';
    const look = () => {
      if (!e.isConnected) { resolve(null); return; }
      let r = e.getBoundingClientRect();
      if (r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth) {
        e.scrollIntoView({ block: 'center', inline: 'nearest' });
        r = e.getBoundingClientRect();
      }
      const box = `${r.left},${r.top},${r.width},${r.height}`;
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const shown = document.elementFromPoint(x, y);
      if (box === last && r.width > 0 && r.height > 0 && shown && (shown === e || e.contains(shown))) {
        resolve({ x, y });
        return;
      }
      last = box;
      if (performance.now() - started > 1000) resolve(null); else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  })).catch((error) => {
    if (/detached|destroyed|not connected/i.test(String(error))) return null;
    throw error;
  });
}

// A control by ARIA role and accessible name, as a screen reader finds it.
export const byRole = (role, name) => `::-p-aria([name="${name}"][role="${role}"])`;
// The navigation bar's back button, whose name is the screen it goes back to ("Manuals, Back").
export const backButton = 'header.navbar button.back';

// Opens a tab as the crew reach it at the page's size: in the sidebar where
// the window shows one (by the tab's id); else, on a phone, in the tab bar at
// the bottom or under its last tab "More", both by the tab's title, since the
// bar's buttons carry no id.
export async function openTab(page, tabId, title) {
  // Right after a change of the viewport the sidebar of the other size may
  // still be drawn; which control holds the tab depends on the new layout.
  await laidOutForWidth(page);
  const sidebarTab = `nav.sidebar li[data-tab-id="${tabId}"] [role="tab"]`;
  if (await page.$(sidebarTab)
      && await page.evaluate(() => getComputedStyle(document.querySelector('nav.sidebar')).display !== 'none')) {
    await tap(page, sidebarTab);
    return;
  }
  const barTab = `::-p-xpath(//nav[contains(@class, "sidebar-tabbar")]//*[@role="tab"][.//*[normalize-space(text())="${title}"]])`;
  if (await page.$(barTab)) { await tap(page, barTab); return; }
  await tap(page, 'nav.sidebar-tabbar [role="tab"]:last-child');
  await tap(page, `::-p-xpath(//*[@role="dialog"][@aria-label="More"]//button[.//*[normalize-space(text())="${title}"]])`);
}

// Opens a folder at the top of the library's tree (a tablet's, beside the
// grid) unless it is open already: a tap on the name of an open folder closes
// it. Whether it is open is read from the tree, which draws an open folder's
// picture open, and not from the grid: coming back from a document, the grid
// draws its cells again a moment after the library shows, and a look at it in
// that moment took the open folder for a closed one, whose tap then closed it.
export async function openLibraryFolder(page, name) {
  const picture = `[data-identifier="folderTree"] button[data-identifier="folderSection.folder"][aria-label="${name}"]`;
  await page.waitForSelector(picture);
  if (!(await page.$(`${picture}.selected`))) await tap(page, `[data-identifier="folderTree"] ::-p-text(${name})`);
  await page.waitForSelector(`${picture}.selected`);
}

// Waits until a frame of the page shows the text (web views draw in frames that
// come and go as they load) and returns that frame's text.
// A frame's evaluate can wait for ever on a frame that is being replaced and
// never gets its new document; a look at frames gives up on it after a while.
// Under load puppeteer can also miss the start of the script context of a
// frame that runs in a process of its own: the frame has its document and
// answers the browser, but puppeteer's evaluate in it never returns. Such a
// frame is then asked through a DevTools session of its own, from then on at
// once. The function and its arguments cross as text and JSON, so both must
// be plain (no handles), as everywhere in these suites.
const unanswering = new WeakSet();
const browserSessions = new WeakMap();

async function evaluateThroughTarget(frame, fn, args) {
  const browser = frame.page().browser();
  if (!browserSessions.has(browser)) browserSessions.set(browser, browser.target().createCDPSession());
  const root = await browserSessions.get(browser);
  const { sessionId } = await root.send('Target.attachToTarget', { targetId: frame._id, flatten: true });
  const session = root.connection().session(sessionId);
  try {
    const reply = await session.send('Runtime.evaluate', {
      expression: `(${fn.toString()})(...${JSON.stringify(args)})`, awaitPromise: true, returnByValue: true,
    });
    if (reply.exceptionDetails)
      throw new Error(reply.exceptionDetails.exception?.description || reply.exceptionDetails.text);
    return reply.result.value;
  } finally {
    session.detach().catch(() => {});
  }
}

function withinTime(promise, ms) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('frame did not answer')), ms); }),
  ]).finally(() => clearTimeout(timer));
}

export async function evaluateWithin(frame, fn, ms = 3000, ...args) {
  if (unanswering.has(frame)) return withinTime(evaluateThroughTarget(frame, fn, args), ms);
  try {
    return await withinTime(frame.evaluate(fn, ...args), ms);
  } catch (error) {
    if (error.message !== 'frame did not answer' || frame.detached || frame === frame.page().mainFrame()) throw error;
    // Only a frame that answers its own session counts as one puppeteer lost.
    const answer = await withinTime(evaluateThroughTarget(frame, fn, args), ms);
    unanswering.add(frame);
    return answer;
  }
}

export async function frameText(page, text, { tries = 150 } = {}) {
  for (let i = 0; i < tries; i += 1) {
    for (const f of page.frames()) {
      let body = '';
      try { body = await evaluateWithin(f, () => (document.body ? document.body.innerText : '')); } catch { /* frame went away */ }
      if (body.includes(text)) return body;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no frame shows "${text}"`);
}

// The accessibility audit (axe-core) of what the page shows now, in the page
// and in each of its frames: no finding of impact "serious" or "critical"
// (a control without a name, text without enough contrast, ...), and at the
// phone size no page wider than the screen. It then looks at the same screen
// at the other size the same way and comes back to the suite's size, so a
// suite that runs its flows on a tablet has each of its screens audited on a
// phone too. `label` names the screen in the failure. Throws with every
// finding listed.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const failingImpacts = new Set(['serious', 'critical']);
const documentRules = new Set(['html-has-lang', 'html-lang-valid', 'document-title']);
export const audited = [];

export async function audit(page, label, { otherSize: alsoOther = true } = {}) {
  const findings = await auditAt(page, label, size);
  if (alsoOther) {
    const back = page.viewport();
    await page.setViewport(sizes[otherSize]);
    try {
      await resized(page);
      findings.push(...await auditAt(page, label, otherSize));
    } finally {
      await page.setViewport(back);
      await resized(page);
    }
  }
  if (findings.length) throw new Error(`accessibility audit of "${label}":\n  ${findings.join('\n  ')}`);
}

// Runs in a frame: its findings, or null when the frame has no axe-core yet.
async function runAxe() {
  if (!window.axe) return null;
  // The rules of the accessibility guidelines (levels A and AA); the
  // advice beyond them weighs "moderate" at most and would only cost time.
  const result = await window.axe.run(document, { iframes: false, resultTypes: ['violations'],
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
  return result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
    nodes: v.nodes.slice(0, 4).map((n) => `${n.target.join(' ')}${n.failureSummary ? ' (' + n.failureSummary.split('\n').slice(1).join(' ').trim() + ')' : ''}`) }));
}

async function auditAt(page, label, at) {
  audited.push(`${label} (${at}, ${theme})`);
  const findings = [];
  const where = `${at}, ${theme}`;
  const wide = await page.evaluate(() => {
    const screen = window.innerWidth;
    // The innermost views that reach past the screen's edge, to say where.
    const reach = (e) => Math.max(e.getBoundingClientRect().right, e.getBoundingClientRect().left + e.scrollWidth);
    const past = [...document.querySelectorAll('body *')].filter((e) => reach(e) > screen + 1
      && ![...e.children].some((c) => reach(c) > screen + 1));
    const name = (e) => e.tagName.toLowerCase() + (e.dataset.identifier ? `[data-identifier="${e.dataset.identifier}"]` : '')
      + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : '');
    return { page: document.documentElement.scrollWidth, screen, past: past.slice(0, 3).map(name) };
  });
  if (wide.page > wide.screen + 1)
    findings.push(`[${where}] the page is ${wide.page} px wide on a ${wide.screen} px screen: ${wide.past.join(', ')}`);
  // A screen reader reads a dialog's name: a class name ("NavigationController") says nothing.
  const classNamed = await page.$$eval('[role="dialog"][aria-label], [role="alertdialog"][aria-label]',
    (all) => all.map((d) => d.getAttribute('aria-label')).filter((n) => /^[A-Z][A-Za-z]*(Controller|View)$/.test(n)));
  for (const name of classNamed) findings.push(`[${where}] a dialog is named by its class: "${name}"`);
  for (const frame of page.frames()) {
    // A frame drawn without scripts runs none, the audit's neither: what it
    // shows is a file's own document, read as written.
    if (frame !== page.mainFrame() && await withoutScripts(frame)) continue;
    let violations;
    try {
      // The audit's script (half a megabyte) goes to a frame only when the
      // frame has none yet: sent with every run, it cost a good part of the run.
      // A frame being replaced can leave an evaluate waiting for ever; one
      // that is still there and does not answer fails the audit instead.
      violations = await evaluateWithin(frame, runAxe, 30000);
      if (violations === null) {
        // eslint-disable-next-line no-eval
        await evaluateWithin(frame, (source) => { (0, eval)(source); }, 30000, axeSource);
        violations = await evaluateWithin(frame, runAxe, 30000);
      }
    } catch (error) {
      // A frame that went away while it was audited (a page of a web view loading) has nothing to show.
      if (/detached|navigat|destroyed|Target closed/i.test(String(error)) || frame.detached) continue;
      throw error;
    }
    const inFrame = frame === page.mainFrame() ? '' : ` in frame ${frame.url().replace(/\?.*$/, '')}`;
    for (const v of violations) {
      if (!failingImpacts.has(v.impact)) continue;
      // A document's own pages (the operator's HTML) name their language or not; the app cannot.
      if (inFrame && documentRules.has(v.id)) continue;
      findings.push(`[${where}${inFrame}] ${v.id} (${v.impact}): ${v.help}: ${v.nodes.join('; ')}`);
    }
  }
  return findings;
}

async function withoutScripts(frame) {
  const element = await frame.frameElement().catch(() => null);
  const sandbox = element ? await element.evaluate((f) => f.getAttribute('sandbox')).catch(() => null) : null;
  return typeof sandbox === 'string' && !sandbox.split(/\s+/).includes('allow-scripts');
}

// Until the app has drawn the page for its new size (two quiet frames).
// After a change of the viewport: the app lays out again once the page has
// told it the new size, which on a loaded machine can take longer than the
// page takes to look quiet. So wait first until every window the page draws
// has the size class of the new width (the app's own threshold is 700 px),
// then until the page stops changing.
export async function resized(page) {
  await laidOutForWidth(page);
  await settled(page);
}

// Until every window the page draws has the size class of the page's width.
function laidOutForWidth(page) {
  return page.waitForFunction(() => {
    const expected = window.innerWidth < 700 ? 'compact' : 'regular';
    const windows = [...document.querySelectorAll('[data-size-class]')];
    return windows.every((w) => w.dataset.sizeClass === expected);
  }, { timeout: 20000 });
}

async function settled(page) {
  await page.evaluate(() => new Promise((resolve) => {
    let quiet = 0;
    let last = document.body.innerHTML.length;
    const check = () => {
      const now = document.body.innerHTML.length;
      quiet = now === last ? quiet + 1 : 0;
      last = now;
      if (quiet >= 3) resolve(); else setTimeout(check, 60);
    };
    setTimeout(check, 60);
  }));
}

// The contrast of the text of what the selector finds against the first
// opaque ground behind it (1 to 21; 4.5 reads as body text). For what the
// audit leaves out, such as fields that only show a value.
export function contrastOf(page, selector) {
  return page.$eval(selector, (element) => {
    const parse = (text) => {
      const v = text.match(/[\d.]+/g).map(Number);
      return { rgb: v.slice(0, 3), alpha: v.length > 3 ? v[3] : 1 };
    };
    const luminance = ([r, g, b]) => {
      const [R, G, B] = [r, g, b].map((c) => { const s = c / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * R + 0.7152 * G + 0.0722 * B;
    };
    let ground = [255, 255, 255];
    for (let e = element; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c.alpha >= 0.5) { ground = c.rgb; break; }
    }
    const [a, b] = [luminance(parse(getComputedStyle(element).color).rgb), luminance(ground)];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  });
}

// Evaluates `fn` in the frame of the page whose text holds `text` (as found by
// frameText), with `args`; answers what it returns.
export async function inFrame(page, text, fn, ...args) {
  for (let i = 0; i < 150; i += 1) {
    for (const f of page.frames()) {
      try {
        if ((await evaluateWithin(f, () => (document.body ? document.body.innerText : ''))).includes(text)) return await evaluateWithin(f, fn, 15000, ...args);
      } catch { /* frame went away */ }
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no frame shows "${text}"`);
}

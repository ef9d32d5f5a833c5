// The second-generation sign-in through the running app against the sample
// server's OpenID provider: the app opens the provider's login page in a new
// tab, the crew member signs in there, the provider's redirect to the app's
// own scheme comes back as the desktop hands it over (a second launch of the
// app given the address), the app lands signed in; then "Upload Logs" sends
// the logs to the server, and shows an error when the server refuses them.
// Usage: node signin2.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { audit, byRole, launchBrowser, openPage, password, size, startApp, tap, theme, user } from './harness.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-signin2-'));
const realm = '/realms/corvane';
let browser;
let starts = 0;

// The desktop's browser as xdg-open finds it ($BROWSER): it hands the page
// it is given to this test, which opens it in its own browser. The app uses
// it when no page of its screens could open the tab (the sign-in starts
// before the first page connects).
const desktopOpened = join(scratch, 'desktop-opened');
const desktopBrowser = join(scratch, 'desktop-browser');
writeFileSync(desktopBrowser, `#!/bin/sh\nprintf '%s\\n' "$1" > "${desktopOpened}.part" && mv "${desktopOpened}.part" "${desktopOpened}"\n`);
chmodSync(desktopBrowser, 0o700);

before(() => {
  browser = launchBrowser(scratch);
  browser.catch(() => {});
});
after(async () => {
  await browser?.then((b) => b.close(), () => {});
  rmSync(scratch, { recursive: true, force: true });
});

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
  });
}

// What the desktop's handler for the app's scheme does with the redirect: a
// second launch of the app on the same container, which hands it over and ends.
function handOver(container, address) {
  return new Promise((resolve, reject) => {
    const child = spawn(join(build, 'apps/corvane/corvane'), ['--container', container, address],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => { errors += chunk; });
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, errors }));
  });
}

async function waitFor(condition, what, ms = 30000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const shownUser = (page) => page.evaluate(() => {
  const field = document.querySelector('[data-identifier="usernameTextField"]');
  return field ? (field.value ?? field.querySelector('input')?.value ?? field.textContent) : null;
});

// The app on a second-generation server, signed in through the browser.
async function signedIn({ serverArgs = [] } = {}) {
  const port = await freePort();
  // The REST hosts are "<service>.<tenant>.localhost", which lead back to loopback.
  const server = `http://localhost:${port}`;
  const container = join(scratch, `container-${++starts}`);
  // The server stores what it receives beside its content: a copy of its own.
  const content = join(scratch, `content-${starts}`);
  cpSync(join(source, 'resources/sample-content'), content, { recursive: true });
  const app = await startApp({ source, build, browser, container, contentRoot: content,
    serverArgs: ['--port', String(port), ...serverArgs], appArgs: ['--server', server],
    appEnv: { BROWSER: desktopBrowser },
    managed: { UseKeycloak: 'true', DirectKeycloakAuthEnabled: 'false', ClientID: 'crew-app',
      KeycloakURL: `${server}${realm}/protocol/openid-connect`, Tenant: 'crew', DefaultServerUrl: server } });
  try {
    const page = await openPage(app.browser);
    await page.goto(app.url);
    await page.waitForSelector('[data-identifier="usernameTextField"]');
    // The login page in a tab of its own; a browser that blocked the tab
    // leaves a link to it in the page, or the home screen's Login starts again.
    const isLogin = (p) => p.url().includes(`${realm}/protocol/openid-connect/auth`);
    const login = await waitFor(async () => {
      const pages = await app.browser.pages();
      const found = pages.find(isLogin);
      if (found) return found;
      const link = await page.$('.opentab-blocked a');
      if (link) await link.click();
      if (existsSync(desktopOpened)) {
        const address = readFileSync(desktopOpened, 'utf8').trim();
        rmSync(desktopOpened);
        assert.ok(address.startsWith(`${server}${realm}/protocol/openid-connect/auth?`), address);
        const opened = await openPage(app.browser);
        await opened.goto(address);
        return opened;
      }
      return null;
    }, 'the provider\'s login page');
    await login.setViewport(page.viewport());
    await login.waitForSelector('#username');
    let redirect = null;
    login.on('response', (response) => {
      const location = response.headers().location;
      if (response.status() === 302 && location?.startsWith('corvane://')) redirect = location;
    });
    await login.type('#username', user);
    await login.type('#password', password);
    await login.click('#signin');
    await waitFor(() => redirect, 'the provider\'s redirect');
    assert.match(redirect, /^corvane:\/\/keycloak\?code=[A-Za-z0-9_-]+&state=/);
    const handed = await handOver(container, redirect);
    assert.equal(handed.code, 0, handed.errors);
    await login.close();
    await page.bringToFront();
    await page.waitForFunction((name) => {
      const field = document.querySelector('[data-identifier="usernameTextField"]');
      return field && (field.value ?? field.querySelector('input')?.value ?? field.textContent) === name;
    }, { timeout: 30000 }, user).catch(async () => assert.fail(`the home screen shows ${await shownUser(page)}`));
    // A redirect that is no sign-in's (spent, or made up) is refused by the
    // running sign-in and changes nothing; a malformed one not even handed over.
    assert.equal((await handOver(container, redirect)).code, 0);
    assert.notEqual((await handOver(container, 'corvane://keycloak?code=a b')).code, 0);
    assert.equal(await shownUser(page), user);
    return { app, page, container, server };
  } catch (error) {
    await app.stop().catch(() => {});
    throw error;
  }
}

async function sidebarAction(page, title) {
  // On a phone the sidebar's actions are under the tab bar's last tab, "More".
  if (size === 'phone') {
    await tap(page, 'nav.sidebar-tabbar [role="tab"]:last-child');
    await tap(page, `::-p-xpath(//*[@role="dialog"][@aria-label="More"]//button[.//*[normalize-space(text())="${title}"]])`);
    return;
  }
  await page.waitForSelector('.sidebar-action');
  for (const button of await page.$$('.sidebar-action'))
    if ((await button.evaluate((e) => e.textContent.trim())) === title) return button.click();
  throw new Error(`no sidebar action ${title}`);
}

const inDialog = (text) => `::-p-xpath(//*[@role="alertdialog" or @role="dialog"]//button[normalize-space()="${text}"])`;

async function uploadLogs(page, outcome) {
  await sidebarAction(page, 'System Information');
  await page.waitForSelector(byRole('dialog', 'System Information'));
  await tap(page, byRole('button', 'System actions'));
  await page.waitForSelector(inDialog('Upload Logs'));
  await audit(page, 'the system actions of a second-generation server');
  await tap(page, inDialog('Upload Logs'));
  const alert = byRole('alertdialog', 'Uploading Log files');
  await page.waitForSelector(alert, { timeout: 60000 });
  const message = await page.$eval('[role="alertdialog"]', (e) => e.innerText);
  await audit(page, 'the upload\'s outcome');
  await page.screenshot({ path: join(build, `e2e-signin2-upload-${outcome}-${size}-${theme}.png`) });
  await tap(page, inDialog('OK'));
  await page.waitForSelector(alert, { hidden: true });
  const closes = await page.$$(`[role="dialog"] ::-p-aria([name="Close"][role="button"])`);
  await closes.at(-1).click();
  await page.waitForSelector(byRole('dialog', 'System Information'), { hidden: true });
  return message;
}

test('a crew member signs in in the browser and uploads the logs', async () => {
  const { app, page, container, server } = await signedIn();
  try {
    const message = await uploadLogs(page, 'done');
    assert.match(message, /Log files have been successfully uploaded/);
    await waitFor(() => /debug file linked: \S+/.test(app.serverLog()), 'the server\'s "debug file linked"');
    assert.match(app.serverLog(), new RegExp(`debug file linked: ${user}_`));

    // Signing out ends the provider's session too, on a page the app opens
    // in this browser. Here the browser blocks new tabs, as a person's may:
    // the app's page then offers the address as a link (a tab that opened
    // would follow the provider's answer before this test could read it).
    await page.evaluate(() => { window.open = () => null; });
    await page.locator(byRole('button', 'Logout')).click();
    const confirm = byRole('alertdialog', 'Logout');
    await page.waitForSelector(confirm);
    for (const button of await page.$$('[role="alertdialog"] button'))
      if ((await button.evaluate((e) => e.textContent.trim())) === 'Logout') { await button.click(); break; }
    const signOutPage = await page.waitForSelector('.opentab-blocked a', { timeout: 30000 })
      .then((link) => link.evaluate((a) => a.href));
    assert.ok(signOutPage.startsWith(`${server}${realm}/protocol/openid-connect/logout?`), signOutPage);
    assert.match(signOutPage, /id_token_hint=/);
    // What the browser would be sent back to: the app's scheme, with the state.
    const answer = await fetch(signOutPage, { redirect: 'manual' });
    assert.equal(answer.status, 302);
    const back = answer.headers.get('location');
    assert.match(back, /^corvane:\/\/keycloak\?state=/);
    const handedBack = await handOver(container, back);
    assert.equal(handedBack.code, 0, handedBack.errors);
    await page.waitForFunction(() => {
      const field = document.querySelector('[data-identifier="usernameTextField"]');
      return field && (field.value ?? field.querySelector('input')?.value ?? field.textContent) === 'Not signed in';
    }, { timeout: 30000 }).catch(async () => assert.fail(`the home screen shows ${await shownUser(page)}`));
  } finally {
    await app.stop();
  }
});

test('a server that refuses the logs gets an error shown', async () => {
  const { app, page } = await signedIn({ serverArgs: ['--fail', 'POST', '/debug-files/linked-file', '500'] });
  try {
    const message = await uploadLogs(page, 'refused');
    assert.match(message, /Error while uploading Log files/);
    assert.doesNotMatch(app.serverLog(), /debug file linked/);
  } finally {
    await app.stop();
  }
});

// The app in headless Chromium, used as a person would: by roles and names.
// Usage: node frontend.e2e.mjs SOURCE_DIR BUILD_DIR
import assert from 'node:assert/strict';
import http from 'node:http';
import { test, after, before } from 'node:test';
import { byRole, password, startApp, user, openPage, audit, contrastOf, sizes, themeIndependent } from './harness.mjs';

const [source, build] = process.argv.slice(2);
let app;
let page;

// What the home screen's user section shows as the user's name.
const shownUser = (p) => p.evaluate(() => {
  const field = document.querySelector('[data-identifier="usernameTextField"]');
  return field ? (field.value ?? field.querySelector('input')?.value ?? field.textContent) : null;
});

before(async () => {
  // The operator shows the sign-out button on the home screen.
  app = await startApp({ source, build, managed: { LogoutButtonAtHomeEnabled: 'YES' } });
  page = await openPage(app.browser);
});
after(async () => {
  await app?.stop();
});

// The status of a WebSocket upgrade request to the app (101 when it is accepted).
function upgrade(url, origin) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, {
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', Origin: origin },
    });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', reject);
  });
}

test('the page and its socket need the token and the app\'s own origin', themeIndependent, async () => {
  const base = new URL(app.url);
  const token = base.searchParams.get('token');
  assert.equal((await fetch(`${base.origin}/`)).status, 403);
  assert.equal((await fetch(`${base.origin}/?token=${'0'.repeat(token.length)}`)).status, 403);
  assert.equal((await fetch(app.url)).status, 200);
  const socket = `${base.origin}/ws?token=${token}`;
  assert.equal(await upgrade(socket, 'http://evil.example'), 403);
  assert.equal(await upgrade(`${base.origin}/ws?token=nope`, base.origin), 403);
  assert.equal(await upgrade(socket, base.origin), 101);
});

test('sign in, change a setting, answer an alert and sign out', async () => {
  await page.goto(app.url);
  const dialog = byRole('dialog', 'Login');
  await page.waitForSelector(dialog);
  await audit(page, 'the sign-in screen');
  // Behind it the home widget's tip reads as the one sentence it is, on one row.
  const tip = await page.waitForFunction(() => [...document.querySelectorAll(
    '[data-identifier="home.libraryInfo.content"] [data-identifier="widget.table"] [role="row"]')]
    .map((row) => row.innerText.trim()).filter(Boolean).join(' | ') || null,
  { timeout: 20000 }).then((h) => h.jsonValue());
  assert.equal(tip, 'Tip: Tap Login-button: to sign in');
  await page.locator(byRole('textbox', 'User')).fill(user);
  await page.locator(byRole('textbox', 'Password')).fill(password);
  await page.locator(byRole('button', 'Login')).click();
  await page.waitForSelector(dialog, { hidden: true, timeout: 20000 });
  // The home screen's user section names who signed in.
  await page.waitForFunction((name) => {
    const field = document.querySelector('[data-identifier="usernameTextField"]');
    return field && (field.value ?? field.querySelector('input')?.value ?? field.textContent) === name;
  }, { timeout: 20000 }, user);
  // In either theme the name reads on its ground (it once came white on white by day).
  const readable = await contrastOf(page, '[data-identifier="usernameTextField"]');
  assert.ok(readable >= 4.5, `the user's name has a contrast of ${readable.toFixed(2)}`);

  // Never synchronised, against a server whose folder offers no documents:
  // the status check of the sign-in finds nothing new, so the widget gives
  // its tip and nothing announces new content (it once announced
  // "Documentation: 1" for a file no synchronisation could bring, with a
  // banner beside the tip and a badge on the library's tab).
  const widgetRows = () => page.evaluate(() => [...document.querySelectorAll(
    '[data-identifier="home.libraryInfo.content"] [data-identifier="widget.table"] [role="row"]')]
    .map((row) => row.innerText.trim()).filter(Boolean).join(' | '));
  await page.waitForFunction(() => [...document.querySelectorAll(
    '[data-identifier="home.libraryInfo.content"] [data-identifier="widget.table"] [role="row"]')]
    .some((row) => row.innerText.includes('Tap Synchronize-button')), { timeout: 20000 })
    .catch(async () => assert.fail(`the widget reads: ${await widgetRows()}`));
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal(await widgetRows(), 'Tip: Tap Synchronize-button: to update content');
  assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /New content available/);
  assert.equal(await page.$('[data-identifier="messageAlert"]'), null, 'no new-content banner');
  assert.equal(await page.evaluate(() => document.querySelector('[data-identifier="home.newContent"]')?.getClientRects().length || 0), 0,
    'no way into new content beside the tip');
  assert.equal(await page.evaluate(() => document.querySelector('nav.sidebar li[data-tab-id="documentation"] .badge')
    ?.textContent.trim() || ''), '', 'no badge on the library tab');

  // A switch of the settings screen keeps its new value when the screen is opened again.
  const settings = byRole('dialog', 'Settings');
  await page.locator(byRole('button', 'Settings')).click();
  await page.waitForSelector(settings);
  await page.waitForSelector('[role="switch"]');
  await audit(page, 'the settings screen');
  const first = await page.$('[role="switch"]');
  const name = await first.evaluate((e) => e.getAttribute('aria-label'));
  const before = await first.evaluate((e) => e.getAttribute('aria-checked'));
  await first.click();
  const wanted = before === 'true' ? 'false' : 'true';
  await page.waitForSelector(`[role="switch"][aria-label="${name}"][aria-checked="${wanted}"]`);
  await page.locator(byRole('button', 'Close')).click();
  await page.waitForSelector(settings, { hidden: true });
  await page.locator(byRole('button', 'Settings')).click();
  await page.waitForSelector(`[role="switch"][aria-label="${name}"][aria-checked="${wanted}"]`);
  await page.locator(byRole('button', 'Close')).click();
  await page.waitForSelector(settings, { hidden: true });

  // Signing out asks first; the alert is answered in the page.
  await page.locator(byRole('button', 'Logout')).click();
  const alert = byRole('alertdialog', 'Logout');
  await page.waitForSelector(alert);
  for (const button of await page.$$('[role="alertdialog"] button')) {
    if ((await button.evaluate((e) => e.textContent.trim())) === 'Logout') { await button.click(); break; }
  }
  await page.waitForSelector(alert, { hidden: true });
  // Signed out, the user section says so and offers no sign-out.
  await page.waitForFunction(() => {
    const field = document.querySelector('[data-identifier="usernameTextField"]');
    return field && (field.value ?? field.querySelector('input')?.value ?? field.textContent) === 'Not signed in';
  }, { timeout: 20000 });
  assert.equal(await page.$(byRole('button', 'Logout')), null);
});

test('each page is a scene of its own: a second page draws a main window of its own, the first keeps its window', themeIndependent, async () => {
  assert.equal(await shownUser(page), 'Not signed in');
  const second = await openPage(app.browser, { viewport: { width: 800, height: 600 } });
  try {
    await second.goto(app.url);
    // The second page's scene went through the scene start-up: tabs and the home screen.
    await second.waitForSelector('[data-identifier="usernameTextField"]');
    assert.equal(await shownUser(second), 'Not signed in');
    // The app presents its screens (the login) in the main window, which the first page draws.
    assert.equal(await second.$(byRole('button', 'Login')), null);
    // A screen opened in the second page stays there.
    await second.locator(byRole('button', 'Settings')).click();
    await second.waitForSelector(byRole('dialog', 'Settings'));
  } finally {
    await second.close();
  }
  // The first page goes on drawing the main window, without the other page's screen.
  await page.bringToFront();
  assert.equal(await shownUser(page), 'Not signed in');
  assert.equal(await page.$(byRole('dialog', 'Settings')), null);
});

test('on a phone the More list sets each row\'s badge and chevron at the row\'s trailing edge', async () => {
  const phone = await openPage(app.browser, { viewport: sizes.phone });
  try {
    await phone.goto(app.url);
    await phone.locator(byRole('tab', 'More')).click();
    await phone.waitForSelector(byRole('dialog', 'More'));
    const rows = await phone.$$eval('.more-list .more-row', (list) => list.map((row) => {
      const box = (e) => e && e.getBoundingClientRect().toJSON();
      return { title: row.textContent.trim(), row: box(row), text: box(row.querySelector('.more-title')),
        chevron: box(row.querySelector('img[src$="/chevron-right.svg"]')), badge: box(row.querySelector('.badge')),
        padding: parseFloat(getComputedStyle(row).paddingRight) };
    }));
    const tabs = rows.filter((r) => r.chevron);
    assert.ok(tabs.length >= 2, `the More list shows the tabs past the bar's (${rows.map((r) => r.title).join(', ')})`);
    for (const r of tabs) {
      assert.ok(Math.abs(r.row.right - r.padding - r.chevron.right) <= 1,
        `${r.title}: the chevron ends at the row's trailing edge (${r.chevron.right} in a row to ${r.row.right})`);
      assert.ok(r.text.left < r.chevron.left - 40, `${r.title}: the title starts well before the chevron`);
      if (r.badge) assert.ok(r.badge.right <= r.chevron.left && r.badge.left > r.text.left, `${r.title}: the badge stands before the chevron`);
    }
    await audit(phone, 'the More list of a phone', { otherSize: false });
  } finally {
    await phone.close();
  }
});

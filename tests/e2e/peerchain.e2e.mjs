// Three crew devices in headless Chromium, each a running app with its own
// container, settings, sample server and page, whose peer-sync stores form a
// chain on this host: A and C each dial only B (and, naming a peer, send and
// hear no beacons), so what A and C write reaches the other only as B's
// store passes it on. A and C hold the briefing (B need not): a briefing
// activated on A shows active on C, and C's crew finalising it shows on A.
// Usage: node peerchain.e2e.mjs SOURCE_DIR BUILD_DIR
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { byRole, launchBrowser, themeIndependent } from './harness.mjs';
import { act, activate, keepLogs, makeContent, makeResources, nameOf, openBriefings, startDevices, synchronise,
  waitForState } from './peerdevices.mjs';

const [source, build] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'corvane-peerchain-'));
let browser;
let generated;

describe('three devices in a chain through the peer store', { skip: themeIndependent.skip }, () => {
  let a;
  let b;
  let c;
  let failed = false;
  before(async () => {
    const made = makeContent({ source, build, scratch, args: ['--briefings', '1', '--briefing-ofp-versions', '1'] });
    generated = made.generated;
    browser = launchBrowser(scratch);
    browser.catch(() => {});
    const world = { source, build, browser, scratch, content: made.content, resources: makeResources({ source, scratch }) };
    [a, b, c] = await startDevices(world, ['A', 'B', 'C'], { A: ['B'], C: ['B'] });
  });
  after(async () => {
    // A failed run's logs are kept, each run's under a name of its own (and
    // every run's with CORVANE_E2E_KEEP_LOGS, to hold a passing run beside a failed one).
    if (failed || process.env.CORVANE_E2E_KEEP_LOGS) for (const d of [a, b, c]) {
      const kept = keepLogs(d, build, `e2e-peerchain-${process.pid}`);
      if (kept) console.log(`# ${d.name}'s logs: ${kept}`);
    }
    await Promise.all([a?.app.stop(), b?.app.stop(), c?.app.stop()]);
    await browser?.then((x) => x.close(), () => {});
    rmSync(scratch, { recursive: true, force: true });
  });
  const step = (title, body) => test(title, async () => {
    try {
      await body();
    } catch (error) {
      failed = true;
      throw error;
    }
  });

  step('a briefing activated on A shows active on C, through B', async () => {
    const name = nameOf(generated[0]);
    await Promise.all([synchronise(a, generated), synchronise(c, generated)]);
    await activate(a, name);
    await openBriefings(c);
    await waitForState(c, name, /^active$/, 90000);
  });

  step('C finalising it shows on A, through B', async () => {
    const name = nameOf(generated[0]);
    await act(c, name, 'Finalize');
    await c.page.waitForSelector('[role=alertdialog]', { timeout: 15000 });
    await c.tap(`[role=alertdialog] ${byRole('button', 'Finalize')}`);
    await waitForState(c, name, /^(finalized|archived)$/);
    await waitForState(a, name, /^(finalized|archived)$/, 90000);
  });
});

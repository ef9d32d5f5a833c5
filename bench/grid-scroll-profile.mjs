// Where the grid page's time goes while it scrolls: attaches to the browser
// of bench_document_grid_scroll, scrolls a screen at a time with the
// benchmark's own step while the DevTools Tracing or Profiler domain records,
// and prints the renderer main thread's time per screen by event, the style
// recalculations and layouts that scripts forced, and the scripts' own time.
//
//   GRID_BENCH_DEVTOOLS_PORT=9342 GRID_BENCH_HOLD=60 taskset -c 5-8 build-bench/bench/bench_document_grid_scroll --load 2 20000 3 &
//   node bench/grid-scroll-profile.mjs 9342 [screens, default 40] [trace|profile|both] [down|jump]
//
// The trace is left in /tmp/grid-scroll-trace.json and the profile in
// /tmp/grid-scroll.cpuprofile (both open in Chromium's DevTools). Tracing
// slows the page, and each step here waits for its frame by asking the page
// every 2 ms: the times are for comparing the parts, not for figures.
import puppeteer from '../tests/e2e/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js';
import { writeFileSync } from 'node:fs';

const port = process.argv[2] || '9333';
const screens = Number(process.argv[3] || 40);
const mode = process.argv[4] || 'both';
// The steps recorded: a screen down each (the default), or a jump anywhere,
// as the benchmark's jumps.
const recorded = process.argv[5] === 'jump'
  ? 's.scrollTop = Math.floor(Math.random() * (s.scrollHeight - innerHeight));'
  : 's.scrollTop += innerHeight;';
let browser;
for (let i = 0; i < 200; i++) {
  try { browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null }); break; }
  catch { await new Promise((r) => setTimeout(r, 500)); }
}
const pages = await browser.pages();
let page = null;
for (const p of pages) if (await p.evaluate(() => !!window.__step).catch(() => false)) page = p;
if (!page) { console.error('no page'); process.exit(1); }
const cdp = await page.createCDPSession();
const step = (js) => page.evaluate((js) => new Promise((resolve) => {
  window.__step(new Function('s', js));
  const wait = () => (window.__times.framed ? resolve(window.__times.framed - window.__times.start) : setTimeout(wait, 2));
  wait();
}), js);
// A few screens first, so that the page's code is compiled and its caches warm.
for (let i = 0; i < 5; i++) await step('s.scrollTop += innerHeight;');
const chunks = [];
if (mode !== 'profile') {
  cdp.on('Tracing.dataCollected', (e) => chunks.push(...e.value));
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing', 'v8', 'blink', 'cc', 'toplevel', 'disabled-by-default-devtools.timeline.stack', 'v8.execute', 'blink.gc', 'disabled-by-default-devtools.timeline.invalidationTracking'] },
  });
}
if (mode !== 'trace') { await cdp.send('Profiler.enable'); await cdp.send('Profiler.setSamplingInterval', { interval: 100 }); await cdp.send('Profiler.start'); }
const times = [];
for (let i = 0; i < screens; i++) times.push(await step(recorded));
let profile = null;
if (mode !== 'trace') profile = (await cdp.send('Profiler.stop')).profile;
if (mode !== 'profile') {
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.end');
  await done;
}
times.sort((a, b) => a - b);
console.log('steps in page ms: mean', (times.reduce((a, b) => a + b, 0) / times.length).toFixed(1), 'median', times[times.length >> 1].toFixed(1));
if (chunks.length) {
  writeFileSync('/tmp/grid-scroll-trace.json', JSON.stringify({ traceEvents: chunks }));
  // The renderer main thread.
  const names = new Map();
  for (const e of chunks) if (e.ph === 'M' && e.name === 'thread_name') names.set(e.pid + ':' + e.tid, e.args.name);
  const main = [...names].filter(([, n]) => n === 'CrRendererMain').map(([k]) => k);
  const total = new Map();
  const top = new Map();
  for (const e of chunks) {
    if (!main.includes(e.pid + ':' + e.tid) || e.ph !== 'X' || !e.dur) continue;
    total.set(e.name, (total.get(e.name) || 0) + e.dur);
  }
  // Top-level self: events not nested in others (depth 0) per name.
  const evs = chunks.filter((e) => main.includes(e.pid + ':' + e.tid) && e.ph === 'X' && e.dur).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  let end = 0;
  for (const e of evs) { if (e.ts >= end) { top.set(e.name, (top.get(e.name) || 0) + e.dur); end = e.ts + e.dur; } }
  const print = (m, title) => {
    console.log(title);
    for (const [n, d] of [...m].sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log('  ', (d / 1000 / screens).toFixed(2).padStart(8), 'ms/screen ', n);
  };
  print(total, 'renderer main thread, inclusive per event name:');
  print(top, 'renderer main thread, top-level:');
  // Forced layouts: Layout / UpdateLayoutTree events with a stack (beginData.stackTrace)
  const forced = new Map();
  for (const e of chunks) {
    if (!main.includes(e.pid + ':' + e.tid)) continue;
    if ((e.name === 'Layout' || e.name === 'UpdateLayoutTree') && e.args && e.args.beginData && e.args.beginData.stackTrace) {
      const f = e.args.beginData.stackTrace[0];
      const k = e.name + ' from ' + f.functionName + ' ' + f.url.replace(/^.*\//, '') + ':' + f.lineNumber;
      const v = forced.get(k) || [0, 0];
      v[0] += 1; v[1] += e.dur || 0;
      forced.set(k, v);
    }
  }
  console.log('forced (script-triggered) style/layout:');
  for (const [k, [c, d]] of [...forced].sort((a, b) => b[1][1] - a[1][1]).slice(0, 20)) console.log('  ', (d / 1000 / screens).toFixed(2).padStart(8), 'ms/screen', String(c).padStart(5), 'x ', k);
}
if (profile) {
  writeFileSync('/tmp/grid-scroll.cpuprofile', JSON.stringify(profile));
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = new Map();
  for (let i = 0; i < profile.samples.length; i++) dt.set(profile.samples[i], (dt.get(profile.samples[i]) || 0) + (profile.timeDeltas[i] || 0));
  const self = new Map();
  for (const [id, d] of dt) {
    const n = byId.get(id);
    const f = n.callFrame;
    const k = (f.functionName || '(anon)') + ' ' + f.url.replace(/^.*\//, '') + ':' + (f.lineNumber + 1);
    self.set(k, (self.get(k) || 0) + d);
  }
  console.log('JS self time:');
  for (const [k, d] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log('  ', (d / 1000 / screens).toFixed(2).padStart(8), 'ms/screen ', k);
}
await browser.disconnect();

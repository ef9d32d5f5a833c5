// PDF documents drawn with PDF.js, in three layouts: one page at a time
// (with selectable text, search matches marked and links), a horizontal strip
// of pages, and a grid of page pictures to choose from. The app keeps the
// page, the zoom, the layout and the text searched for; this side reports what
// it shows, what was chosen and what went wrong. A long document is never
// drawn whole: the strip and the grid draw the pages near the view only.
import { Component, createRef, h } from '/vendor/preact.js';
import htm from '/vendor/htm.js';

const html = htm.bind(h);
const token = new URLSearchParams(location.search).get('token') || '';
let send = () => {};
let library = null;
// One worker for every document: starting a worker parses the whole PDF.js
// worker script again, which costs more than opening most documents.
let worker = null;
// The worker's script and PDF.js start loading with the app's first message,
// before any document is asked for: parsing them is most of what a first
// open would wait for. The worker parses on its own thread; PDF.js itself is
// compiled while the page waits for the app's first tree.
let early = null;
const mounted = new Set();

// The app's page loads PDF.js and its worker once it is told to, ahead of a
// first document; a page that shows none (the favourites widget's) is told
// not to, and loads it only for a document it is asked to show.
export function configurePdf(sendToApp, preloadWanted = true) {
  send = sendToApp;
  if (preloadWanted) preload();
}

function preload() {
  if (!early && typeof Worker === 'function') {
    early = { port: null, started: false, failed: false, used: false };
    try {
      const port = new Worker('/vendor/pdf.worker.mjs', { type: 'module' });
      early.port = port;
      port.addEventListener('message', () => { early.started = true; announceReady(); }, { once: true });
      port.addEventListener('error', () => {
        if (early.started) return;
        early.failed = true;
        announceReady();
        // Documents that wait for a worker that never came start again
        // with one that PDF.js makes itself.
        if (worker && worker.port === port) {
          worker = null;
          for (const doc of mounted) doc.open();
        }
      });
    } catch {
      early.failed = true;
    }
  }
  pdfjs().then(announceReady, () => {});
}

// Once PDF.js and its worker are loaded, a small document goes the whole way
// once (parsed, a page drawn with its text), so that the reader's first
// document does not pay for the first run of each step. Then the page's root
// element says so (data-pdf-viewer="ready"), for whoever measures what a
// first open waits for.
let warming = null;
function announceReady() {
  if (!library || !early || (!early.started && !early.failed) || warming) return;
  warming = library.then(warmUp).catch(() => {}).then(() => {
    document.documentElement.dataset.pdfViewer = 'ready';
  });
}

// A PDF of some pages, each with a line of text in a standard font, as most
// manuals have: enough objects for the worker's parser to be run in earnest.
const kWarmUpPages = 300;
function tinyDocument() {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  for (let i = 0; i < kWarmUpPages; i += 1) {
    const text = `BT /F1 12 Tf 10 50 Td (Page ${i + 1}) Tj ET`;
    kids.push(`${objects.length + 1} 0 R`);
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length + 2} 0 R >>`);
    objects.push(`<< /Length ${text.length} >>\nstream\n${text}\nendstream`);
  }
  objects[1] = `<< /Type /Pages /Count ${kWarmUpPages} /Kids [${kids.join(' ')}] >>`;
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  out += offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(out);
}

async function warmUp(lib) {
  const task = lib.getDocument({ data: tinyDocument(), worker: sharedWorker(lib), isEvalSupported: false, enableXfa: false });
  const scratch = document.createElement('div');
  scratch.className = 'pdf-page';
  scratch.setAttribute('aria-hidden', 'true');
  Object.assign(scratch.style, { position: 'fixed', left: '-10000px', top: '0', visibility: 'hidden' });
  try {
    const doc = await task.promise;
    const page = await doc.getPage(kWarmUpPages);
    warmingPage = true;
    useViewerStyles();
    document.body.appendChild(scratch);
    await drawPage(lib, doc, page, 1, scratch, { cancelled: false, render: null }, { links: () => document.createElement('a') });
  } finally {
    scratch.remove();
    warmingPage = false;
    useViewerStyles();
    await task.destroy();
  }
}

// PDF.js's sheet styles its text layer, but it also styles classes of its
// own viewer with names the app's views carry too (.sidebar, .toolbar,
// .hidden, .dialog, ...): added to the page as it is, it gave the app's
// sidebar a white card with a border and a shadow. So its rules reach the
// reader's pages only, as they did there before. A sheet that did not load
// is asked for again with the next document.
//
// The sheet is on only while the page holds a document or the warm-up's
// page: a scope does not keep a rule from being tried, and its thousand
// rules were tried on every element the page styled, more than half of the
// style of a window of tiles.
const kViewerScope = 'section.pdf, .pdf-page';
const kViewerSheet = '/vendor/pdf_viewer.css';
let viewerSheet = null;
let viewerRules = null; // the sheet, once loaded
let warmingPage = false;
function viewerStyles() {
  if (!viewerSheet) {
    viewerSheet = fetch(kViewerSheet).then((response) => {
      if (!response.ok) throw new Error(`${kViewerSheet}: ${response.status}`);
      return response.text();
    }).then((text) => {
      const sheet = new CSSStyleSheet({ baseURL: new URL(kViewerSheet, location.href).href });
      sheet.replaceSync(`@scope (${kViewerScope}) {\n${text}\n}`);
      viewerRules = sheet;
      useViewerStyles();
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    }).catch(() => { viewerSheet = null; });
  }
  return viewerSheet;
}

function useViewerStyles() {
  if (viewerRules) viewerRules.disabled = mounted.size === 0 && !warmingPage;
}

// PDF.js is loaded with the page (by preload) or, when that failed, again for
// the next document shown.
function pdfjs() {
  viewerStyles();
  if (!library) {
    library = import('/vendor/pdf.mjs').then((lib) => {
      lib.GlobalWorkerOptions.workerSrc = '/vendor/pdf.worker.mjs';
      return lib;
    }, (error) => { library = null; throw error; });
  }
  return library;
}

function sharedWorker(lib) {
  if (worker && !worker.destroyed) return worker;
  if (early && early.port && !early.failed && !early.used) {
    early.used = true;
    worker = new lib.PDFWorker({ port: early.port });
  } else {
    worker = new lib.PDFWorker();
  }
  return worker;
}

// The places of the searched text are marked where they stand in the text
// layer's spans, not the whole span (a span is often a whole line). A span
// marked before gets its own text back first, so that the marks follow the
// search and go with it.
function markMatches(root, text) {
  const needle = (text || '').toLowerCase();
  let count = 0;
  for (const span of root.querySelectorAll('.textLayer span[data-marked]')) {
    span.replaceChildren(document.createTextNode(span.textContent));
    delete span.dataset.marked;
  }
  if (!needle) return 0;
  for (const span of root.querySelectorAll('.textLayer span')) {
    if (span.children.length) continue;
    const whole = span.textContent;
    const lower = whole.toLowerCase();
    // Lower-casing keeps the length of all but a few scripts; where it does
    // not, the places found in the lowered text would not fit the shown one.
    if (lower.length !== whole.length) continue;
    let at = lower.indexOf(needle);
    if (at < 0) continue;
    const parts = [];
    let from = 0;
    while (at >= 0) {
      if (at > from) parts.push(document.createTextNode(whole.slice(from, at)));
      const hit = document.createElement('span');
      hit.className = 'match';
      hit.textContent = whole.slice(at, at + needle.length);
      parts.push(hit);
      count += 1;
      from = at + needle.length;
      at = lower.indexOf(needle, from);
    }
    if (from < whole.length) parts.push(document.createTextNode(whole.slice(from)));
    span.replaceChildren(...parts);
    span.dataset.marked = '';
  }
  return count;
}

// A note of the file (a text annotation) shown where it stands on the page,
// with its text to read: the page's drawing leaves out notes without a
// picture of their own.
function noteMark(a, viewport) {
  const [x1, y1, x2, y2] = viewport.convertToViewportRectangle(a.rect);
  const text = typeof a.contentsObj === 'object' && a.contentsObj ? a.contentsObj.str : a.contents;
  const mark = document.createElement('button');
  mark.type = 'button';
  mark.className = 'pdf-note';
  // A note sheet with a folded corner, drawn here: no font has to hold it.
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const sheet = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  sheet.setAttribute('d', 'M2.5 2.5h11v7l-4 4h-7z M9.5 13.5v-4h4 M5 6h6 M5 8.5h3');
  svg.appendChild(sheet);
  mark.appendChild(svg);
  mark.setAttribute('aria-label', text ? `Note: ${text}` : 'Note');
  mark.title = text || '';
  Object.assign(mark.style, { left: Math.min(x1, x2) + 'px', top: Math.min(y1, y2) + 'px',
    width: Math.max(20, Math.abs(x2 - x1)) + 'px', height: Math.max(20, Math.abs(y2 - y1)) + 'px' });
  mark.addEventListener('click', (e) => { e.stopPropagation(); mark.classList.toggle('open'); });
  if (text) {
    const bubble = document.createElement('span');
    bubble.className = 'pdf-note-text';
    bubble.textContent = text;
    mark.appendChild(bubble);
  }
  return mark;
}

// Pages drawn at once by the strip and the grid; the rest wait their turn,
// and those scrolled away meanwhile are not drawn at all.
const kParallelDraws = 2;
// Page pictures of the grid are this wide (CSS pixels).
const kThumbWidth = 120;

// A page's canvas, text and links in `holder`, at `scale`. Resolves when all
// is drawn; `job.cancelled` stops it between steps, `job.render` is the
// running canvas draw.
// The turn the app asks for on top of the page's own, in degrees.
function turnOf(pdf, index) { return Number(((pdf || {}).rotations || {})[String(index)] || 0); }
function rotationOf(page, turn) { return ((page.rotate || 0) + turn) % 360; }

async function drawPage(lib, doc, page, scale, holder, job, { text = true, links = null, search = '', turn = 0 } = {}) {
  const viewport = page.getViewport({ scale, rotation: rotationOf(page, turn) });
  holder.dataset.rotation = String(rotationOf(page, turn));
  holder.style.setProperty('--scale-factor', String(scale));
  holder.style.setProperty('--total-scale-factor', String(scale));
  const canvas = document.createElement('canvas');
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.floor(viewport.width * ratio));
  canvas.height = Math.max(1, Math.floor(viewport.height * ratio));
  canvas.style.width = viewport.width + 'px';
  canvas.style.height = viewport.height + 'px';
  canvas.setAttribute('aria-hidden', 'true');
  job.render = page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport,
    transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : null });
  await job.render.promise;
  if (job.cancelled) return;
  holder.appendChild(canvas);
  if (!text) return;
  const textLayer = document.createElement('div');
  textLayer.className = 'textLayer';
  holder.appendChild(textLayer);
  await new lib.TextLayer({ textContentSource: page.streamTextContent(), container: textLayer, viewport }).render();
  if (job.cancelled) return;
  markMatches(holder, search);
  if (!links) return;
  for (const a of await page.getAnnotations()) {
    if (job.cancelled) return;
    if (a.subtype === 'Text') { holder.appendChild(noteMark(a, viewport)); continue; }
    if (a.subtype !== 'Link' || (!a.url && !a.dest)) continue;
    holder.appendChild(links(a, viewport));
  }
}

// The strip and the grid scroll inside the window's height below them,
// whatever the screen's own layout leaves them: only then do they know which
// pages are in view. Answers that height.
function fillHeight(box) {
  const height = Math.max(Math.floor(window.innerHeight - box.getBoundingClientRect().top), 120);
  box.style.flex = 'none';
  box.style.height = height + 'px';
  return height;
}

// The strip's and the grid's slots, one per page, drawn while near the view
// and emptied when they leave it, so that memory follows what is seen.
class Slots {
  constructor(box, count, drawSlot) {
    this.box = box;
    this.drawSlot = drawSlot;
    this.near = new Set();
    this.drawn = new Map();
    this.waiting = [];
    this.running = 0;
    this.closed = false;
    this.elements = [];
    this.observer = new IntersectionObserver((entries) => {
      for (const e of entries) {
        const index = Number(e.target.dataset.page);
        if (e.isIntersecting) { this.near.add(index); this.waiting.push(index); }
        else { this.near.delete(index); this.release(index); }
      }
      this.pump();
    }, { root: box, rootMargin: '100%' });
  }
  add(element, index) {
    element.dataset.page = String(index);
    this.elements[index] = element;
    this.observer.observe(element);
  }
  release(index) {
    const job = this.drawn.get(index);
    if (!job) return;
    job.cancelled = true;
    if (job.render) job.render.cancel();
    this.drawn.delete(index);
    const holder = this.elements[index] && this.elements[index].querySelector('.pdf-slot-content');
    if (holder) holder.replaceChildren();
  }
  pump() {
    while (!this.closed && this.running < kParallelDraws && this.waiting.length) {
      const index = this.waiting.shift();
      if (!this.near.has(index) || this.drawn.has(index)) continue;
      const job = { cancelled: false, render: null };
      this.drawn.set(index, job);
      this.running += 1;
      Promise.resolve(this.drawSlot(index, this.elements[index], job)).catch(() => {
        if (!job.cancelled) this.drawn.delete(index);
      }).finally(() => { this.running -= 1; this.pump(); });
    }
  }
  close() {
    this.closed = true;
    this.observer.disconnect();
    for (const index of [...this.drawn.keys()]) this.release(index);
  }
}

// Zoom steps of the buttons, the keys and a pinch, and the pause after the
// last wheel turn of a pinch before the app is told its end.
const kZoomStep = 1.25;
const kPinchSettle = 150;

// The keys of a reader, for the document in view: arrows and Page Up/Down
// turn the pages (Page Down first scrolls a page larger than the view), Home
// and End go to the first and last page, + and - zoom, 0 fits the page.
// Typing into a field, a dialog or a menu keeps its keys.
function onReaderKey(e) {
  if (e.defaultPrevented || e.altKey || e.metaKey || e.ctrlKey) return;
  const target = e.target instanceof Element ? e.target : null;
  if (target && target.closest('input, textarea, select, [contenteditable], [role="menu"], [role="dialog"], [role="alertdialog"]')) return;
  if (document.querySelector('.overlay, .popover-layer, .context-menu')) return;
  const reader = [...mounted].reverse().find((d) => d.inView());
  if (reader && reader.key(e)) e.preventDefault();
}
document.addEventListener('keydown', onReaderKey);

class PdfDocument extends Component {
  constructor(props) {
    super(props);
    this.state = { doc: null, failure: null, shown: -1, goTo: false, invalid: false };
    this.box = createRef();
    this.pinch = null;
    this.loading = null;
    this.drawing = null;
    this.slots = null;
    this.scrolled = null;
  }

  componentDidMount() {
    mounted.add(this);
    useViewerStyles();
    this.wheel = (e) => this.onWheel(e);
    // Not passive: a pinch (a wheel turn with Ctrl) zooms the page, not the window.
    if (this.box.current) this.box.current.addEventListener('wheel', this.wheel, { passive: false });
    // A window that is resized (a tablet turned, a window made narrower)
    // gets its pages fitted to the new room, once the resizing has settled.
    if (this.box.current && window.ResizeObserver) {
      this.measured = null;
      // The box's height is set from the window's (fillHeight): the window's counts.
      this.onResize = () => {
        const box = this.box.current;
        if (!box) return;
        const now = { width: box.clientWidth, height: window.innerHeight };
        const was = this.measured;
        this.measured = now;
        if (!was || !this.state.doc || this.layout() === 'thumbnails') return;
        const pdf = this.props.n.pdf || {};
        // Only the width counts unless the whole page is fitted (the page scrolls in its height).
        if (Math.abs(now.width - was.width) < 2 && (!pdf.fit || Math.abs(now.height - was.height) < 2)) return;
        clearTimeout(this.refit);
        this.refit = setTimeout(() => this.draw(), 120);
      };
      this.resized = new ResizeObserver(this.onResize);
      this.resized.observe(this.box.current);
      window.addEventListener('resize', this.onResize);
    }
    this.open();
  }
  componentWillUnmount() {
    mounted.delete(this);
    useViewerStyles();
    if (this.box.current) this.box.current.removeEventListener('wheel', this.wheel);
    if (this.resized) this.resized.disconnect();
    if (this.onResize) window.removeEventListener('resize', this.onResize);
    clearTimeout(this.refit);
    if (this.pinch) clearTimeout(this.pinch.timer);
    this.close();
    this.cancelDraw();
  }
  componentDidUpdate(before, was) {
    const pdf = this.props.n.pdf || {};
    const old = before.n.pdf || {};
    if (pdf.src !== old.src) { this.open(); return; }
    const layout = pdf.layout || 'page';
    if (this.state.doc !== was.doc || layout !== (old.layout || 'page')
      || JSON.stringify(pdf.rotations || {}) !== JSON.stringify(old.rotations || {})
      || ((pdf.zoom !== old.zoom || !!pdf.fit !== !!old.fit) && layout === 'page')) this.draw();
    else if (pdf.page !== old.page) this.followPage();
    else if (pdf.search !== old.search) this.mark();
  }

  report(fields) { send({ type: 'pdf', vid: this.props.n.vid, ...fields }); }

  layout() { return (this.props.n.pdf || {}).layout || 'page'; }
  // The zoom read at, 1 the page's width fitted: the page's own measure
  // while the whole page is fitted.
  zoom() {
    const pdf = this.props.n.pdf || {};
    return pdf.fit && this.fitted ? this.fitted : pdf.zoom || 1;
  }
  inView() {
    const box = this.box.current;
    return !!(this.state.doc && box && box.isConnected && box.getClientRects().length);
  }
  turnTo(page) {
    const { doc, shown } = this.state;
    if (!doc || shown < 0) return;
    const to = Math.min(Math.max(page, 0), doc.numPages - 1);
    if (to !== shown) this.report({ event: 'page', page: to });
  }
  zoomBy(factor) { this.report({ event: 'zoom', zoom: Math.min(8, Math.max(0.25, this.zoom() * factor)) }); }

  // Answers whether the key was the reader's.
  key(e) {
    const layout = this.layout();
    const box = this.box.current;
    const { shown } = this.state;
    if (e.key === '+' || e.key === '=') { if (layout !== 'page') return false; this.zoomBy(kZoomStep); return true; }
    if (e.key === '-') { if (layout !== 'page') return false; this.zoomBy(1 / kZoomStep); return true; }
    if (e.key === '0') { if (layout !== 'page') return false; this.report({ event: 'fit' }); return true; }
    if (layout === 'thumbnails') return false;
    const overflows = layout === 'page' && box.scrollHeight > box.clientHeight + 2;
    const atBottom = box.scrollTop + box.clientHeight >= box.scrollHeight - 2;
    const atTop = box.scrollTop <= 2;
    switch (e.key) {
      case 'ArrowRight': this.turnTo(shown + 1); return true;
      case 'ArrowLeft': this.turnTo(shown - 1); return true;
      case 'PageDown': case ' ':
        if (overflows && !atBottom) box.scrollBy({ top: box.clientHeight * 0.9 });
        else this.turnTo(shown + 1);
        return true;
      case 'PageUp':
        if (overflows && !atTop) box.scrollBy({ top: -box.clientHeight * 0.9 });
        else this.turnTo(shown - 1);
        return true;
      case 'ArrowDown': if (!overflows) return false; box.scrollBy({ top: 40 }); return true;
      case 'ArrowUp': if (!overflows) return false; box.scrollBy({ top: -40 }); return true;
      case 'Home': this.turnTo(0); return true;
      case 'End': this.turnTo(Infinity); return true;
      default: return false;
    }
  }

  // A pinch on a touch pad (a wheel turn with Ctrl): the page is scaled at
  // once as a preview, and the app told the zoom when the fingers rest.
  onWheel(e) {
    if (!e.ctrlKey || this.layout() !== 'page' || !this.state.doc) return;
    e.preventDefault();
    const pinch = this.pinch || (this.pinch = { factor: 1, timer: null });
    pinch.factor = Math.min(8 / this.zoom(), Math.max(0.25 / this.zoom(), pinch.factor * Math.exp(-e.deltaY / 200)));
    const page = this.box.current && this.box.current.querySelector('.pdf-page');
    if (page) { page.style.transformOrigin = 'top center'; page.style.transform = `scale(${pinch.factor})`; }
    clearTimeout(pinch.timer);
    pinch.timer = setTimeout(() => {
      this.pinch = null;
      const to = Math.min(8, Math.max(0.25, this.zoom() * pinch.factor));
      // At a limit already: nothing is drawn again, so the preview goes.
      if (to === this.zoom() && page) page.style.transform = '';
      else this.report({ event: 'zoom', zoom: to });
    }, kPinchSettle);
  }

  goToTyped(input) {
    const { doc } = this.state;
    const wanted = Number(input.value);
    if (!doc || !Number.isInteger(wanted) || wanted < 1 || wanted > doc.numPages) {
      this.setState({ invalid: true });
      return;
    }
    this.setState({ goTo: false, invalid: false });
    this.turnTo(wanted - 1);
  }

  close() {
    if (this.loading) { this.loading.destroy(); this.loading = null; }
  }
  cancelDraw() {
    if (this.drawing) { this.drawing.cancelled = true; if (this.drawing.render) this.drawing.render.cancel(); }
    this.drawing = null;
    if (this.slots) { this.slots.close(); this.slots = null; }
    if (this.box.current && this.scrolled) this.box.current.removeEventListener('scroll', this.scrolled);
    this.scrolled = null;
    if (this.box.current) {
      // The single page keeps its box while it is drawn again, so that what
      // is below does not jump; another layout sizes its own.
      if (this.layout() !== 'page') { this.box.current.style.height = ''; this.box.current.style.flex = ''; }
      this.box.current.style.paddingInline = '';
    }
  }

  open() {
    this.close();
    this.cancelDraw();
    this.setState({ doc: null, failure: null, shown: -1 });
    if (this.box.current) this.box.current.replaceChildren();
    const src = (this.props.n.pdf || {}).src;
    if (!src) return;
    pdfjs().then((lib) => {
      if ((this.props.n.pdf || {}).src !== src) return;
      const url = src + '?token=' + encodeURIComponent(token);
      const task = lib.getDocument({
        url, worker: sharedWorker(lib), isEvalSupported: false, enableXfa: false,
      });
      this.loading = task;
      task.promise.then((doc) => {
        if (this.loading !== task) return;
        this.setState({ doc });
        this.report({ event: 'loaded', pageCount: doc.numPages });
      }, (error) => {
        if (this.loading !== task) return;
        const message = error && error.name === 'PasswordException'
          ? 'The document is protected by a password.' : 'The document could not be read.';
        this.setState({ failure: message });
        this.report({ event: 'error', message });
      });
    }, () => this.setState({ failure: 'The PDF viewer could not be loaded.' }));
  }

  mark() {
    if (this.box.current) markMatches(this.box.current, (this.props.n.pdf || {}).search);
  }

  pageIndex() {
    const { doc } = this.state;
    const page = (this.props.n.pdf || {}).page || 0;
    return Math.min(Math.max(page, 0), doc ? doc.numPages - 1 : 0);
  }

  draw() {
    const { doc } = this.state;
    if (!doc || !this.box.current) return;
    this.cancelDraw();
    const layout = (this.props.n.pdf || {}).layout || 'page';
    // The single page stays until the next one is drawn; another layout starts afresh.
    if (layout !== 'page' || this.box.current.querySelector('.pdf-slot, .pdf-thumb')) this.box.current.replaceChildren();
    if (layout === 'strip') this.drawStrip(doc);
    else if (layout === 'thumbnails') this.drawThumbnails(doc);
    else this.drawSingle(doc);
  }

  followPage() {
    const layout = (this.props.n.pdf || {}).layout || 'page';
    if (layout === 'page') { this.draw(); return; }
    const index = this.pageIndex();
    if (layout === 'strip') {
      if (this.state.shown !== index) this.scrollTo(index);
    } else {
      this.highlight(index);
    }
  }

  drawSingle(doc) {
    const job = { cancelled: false, render: null };
    this.drawing = job;
    const pdf = this.props.n.pdf || {};
    const index = this.pageIndex();
    (async () => {
      const lib = await pdfjs();
      const page = await doc.getPage(index + 1);
      if (job.cancelled) return;
      const turn = turnOf(pdf, index);
      const base = page.getViewport({ scale: 1, rotation: rotationOf(page, turn) });
      const box = this.box.current;
      fillHeight(box);
      // Fitted to the width inside the scroll bar, so that zoom 1 shows no
      // sideways scrolling; fitting the page, to the box's height as well.
      const width = (box.clientWidth || 800) - 24;
      const widthScale = width / base.width;
      const whole = Math.min(widthScale, Math.max(120, box.clientHeight - 16) / base.height);
      this.fitted = pdf.fit ? whole / widthScale : null;
      const scale = Math.max(0.1, pdf.fit ? whole : widthScale * (pdf.zoom || 1));
      const viewport = page.getViewport({ scale, rotation: rotationOf(page, turn) });
      const holder = document.createElement('div');
      holder.className = 'pdf-page';
      holder.style.width = viewport.width + 'px';
      holder.style.height = viewport.height + 'px';
      await drawPage(lib, doc, page, scale, holder, job,
        { search: pdf.search, links: (a, vp) => this.link(doc, a, vp), turn });
      if (job.cancelled) return;
      const turned = this.state.shown !== index;
      this.box.current.replaceChildren(holder);
      // Another page starts at its top; the same page drawn again (zoomed,
      // marked) stays where it was read.
      if (turned) this.box.current.scrollTop = 0;
      this.setState({ shown: index });
    })().catch(() => {
      if (!job.cancelled) this.setState({ failure: 'This page could not be drawn.' });
    });
  }

  // Every page side by side, each fitted whole into the view, one page a
  // swipe; the page in the middle is the one shown.
  drawStrip(doc) {
    const job = { cancelled: false, render: null };
    this.drawing = job;
    const box = this.box.current;
    (async () => {
      const lib = await pdfjs();
      const first = await doc.getPage(this.pageIndex() + 1);
      if (job.cancelled) return;
      const base = first.getViewport({ scale: 1 });
      const height = fillHeight(box) - 32;
      const fit = Math.min((box.clientWidth || 800) / base.width, Math.max(100, height) / base.height);
      // Whole pages, whatever zoom the single page is read at.
      const scale = Math.max(0.1, fit);
      const width = Math.floor(base.width * scale);
      // Room before the first page and after the last, so that each can stand in the middle.
      box.style.paddingInline = Math.max(0, (box.clientWidth - width) / 2) + 'px';
      const slots = new Slots(box, doc.numPages, async (index, slot, slotJob) => {
        const page = await doc.getPage(index + 1);
        if (slotJob.cancelled) return;
        const turn = turnOf(this.props.n.pdf, index);
        const own = page.getViewport({ scale: 1, rotation: rotationOf(page, turn) });
        const pageScale = Math.max(0.1, Math.min(scale * base.width / own.width, scale * base.height / own.height));
        const content = slot.querySelector('.pdf-slot-content');
        await drawPage(lib, doc, page, pageScale, content, slotJob,
          { search: (this.props.n.pdf || {}).search, links: (a, vp) => this.link(doc, a, vp), turn });
      });
      this.slots = slots;
      const pages = [];
      for (let i = 0; i < doc.numPages; i += 1) {
        const slot = document.createElement('div');
        slot.className = 'pdf-page pdf-slot';
        slot.style.width = width + 'px';
        slot.style.height = Math.floor(base.height * scale) + 'px';
        slot.setAttribute('role', 'group');
        slot.setAttribute('aria-label', `Page ${i + 1}`);
        const content = document.createElement('div');
        content.className = 'pdf-slot-content';
        slot.appendChild(content);
        pages.push(slot);
      }
      box.replaceChildren(...pages);
      pages.forEach((slot, i) => slots.add(slot, i));
      this.scrollTo(this.pageIndex());
      let settle = null;
      this.scrolled = () => {
        clearTimeout(settle);
        settle = setTimeout(() => this.stripSettled(), 120);
      };
      box.addEventListener('scroll', this.scrolled, { passive: true });
    })().catch(() => {
      if (!job.cancelled) this.setState({ failure: 'This page could not be drawn.' });
    });
  }

  scrollTo(index) {
    const box = this.box.current;
    const slot = this.slots && this.slots.elements[index];
    if (!box || !slot) return;
    box.scrollLeft = slot.offsetLeft - (box.clientWidth - slot.offsetWidth) / 2;
    this.setState({ shown: index });
  }

  stripSettled() {
    const box = this.box.current;
    if (!box || !this.slots) return;
    const middle = box.scrollLeft + box.clientWidth / 2;
    let best = -1;
    let distance = Infinity;
    // Slots are in page order and of one width: a bisection finds the middle one.
    const slots = this.slots.elements;
    let lo = 0;
    let hi = slots.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const s = slots[mid];
      const centre = s.offsetLeft + s.offsetWidth / 2;
      const d = Math.abs(centre - middle);
      if (d < distance) { distance = d; best = mid; }
      if (centre < middle) lo = mid + 1; else hi = mid - 1;
    }
    if (best < 0 || best === this.state.shown) return;
    this.setState({ shown: best });
    this.report({ event: 'page', page: best });
  }

  // Small pictures of every page; choosing one opens that page.
  drawThumbnails(doc) {
    const job = { cancelled: false, render: null };
    this.drawing = job;
    const box = this.box.current;
    (async () => {
      const lib = await pdfjs();
      const first = await doc.getPage(1);
      if (job.cancelled) return;
      const base = first.getViewport({ scale: 1 });
      fillHeight(box);
      const height = Math.round(kThumbWidth * base.height / base.width);
      const slots = new Slots(box, doc.numPages, async (index, button, slotJob) => {
        const page = await doc.getPage(index + 1);
        if (slotJob.cancelled) return;
        const own = page.getViewport({ scale: 1 });
        const scale = Math.min(kThumbWidth / own.width, height / own.height);
        await drawPage(lib, doc, page, scale, button.querySelector('.pdf-slot-content'), slotJob, { text: false });
      });
      this.slots = slots;
      const buttons = [];
      for (let i = 0; i < doc.numPages; i += 1) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'pdf-thumb';
        button.setAttribute('aria-label', `Page ${i + 1}`);
        const content = document.createElement('div');
        content.className = 'pdf-slot-content';
        content.style.width = kThumbWidth + 'px';
        content.style.height = height + 'px';
        const label = document.createElement('span');
        label.textContent = String(i + 1);
        label.setAttribute('aria-hidden', 'true');
        button.append(content, label);
        button.addEventListener('click', () => this.report({ event: 'chosen', page: i }));
        buttons.push(button);
      }
      box.replaceChildren(...buttons);
      buttons.forEach((button, i) => slots.add(button, i));
      this.highlight(this.pageIndex());
      const current = buttons[this.pageIndex()];
      if (current) box.scrollTop = current.offsetTop - (box.clientHeight - current.offsetHeight) / 2;
    })().catch(() => {
      if (!job.cancelled) this.setState({ failure: 'The pages could not be drawn.' });
    });
  }

  highlight(index) {
    if (!this.slots) return;
    for (const button of this.box.current.querySelectorAll('.pdf-thumb[aria-current]')) button.removeAttribute('aria-current');
    const button = this.slots.elements[index];
    if (button) button.setAttribute('aria-current', 'page');
    this.setState({ shown: index });
  }

  link(doc, a, viewport) {
    const [x1, y1, x2, y2] = viewport.convertToViewportRectangle(a.rect);
    const link = document.createElement('a');
    link.className = 'pdf-link';
    link.href = a.url || '#';
    link.setAttribute('aria-label', a.url || 'Go to page');
    Object.assign(link.style, { left: Math.min(x1, x2) + 'px', top: Math.min(y1, y2) + 'px',
      width: Math.abs(x2 - x1) + 'px', height: Math.abs(y2 - y1) + 'px' });
    link.addEventListener('click', async (e) => {
      e.preventDefault();
      if (a.url) { this.report({ event: 'link', url: a.url }); return; }
      try {
        const dest = typeof a.dest === 'string' ? await doc.getDestination(a.dest) : a.dest;
        this.report({ event: 'page', page: await doc.getPageIndex(dest[0]) });
      } catch { /* a link to nowhere does nothing */ }
    });
    return link;
  }

  render({ n }) {
    const { doc, failure, shown } = this.state;
    const error = failure || (n.pdf || {}).error;
    const layout = (n.pdf || {}).layout || 'page';
    const go = (page) => this.report({ event: 'page', page });
    const zoom = this.zoom();
    return html`<section class=${(n.pdf || {}).invert ? 'pdf pdf-inverted' : 'pdf'} data-vid=${n.vid} data-identifier=${n.identifier || null}
        aria-label=${n.accessibilityLabel || 'PDF document'} data-page-shown=${shown >= 0 ? shown : null} data-layout=${layout}>
      ${error ? html`<p class="pdf-error" role="alert">${error}</p>` : null}
      ${doc && layout !== 'thumbnails' ? html`<div class="pdf-bar" role="toolbar" aria-label="Pages">
        <button type="button" aria-label="Previous page" disabled=${shown <= 0} onClick=${() => go(shown - 1)}>‹</button>
        ${this.state.goTo ? html`<input class="field pdf-goto" type="number" inputmode="numeric" min="1" max=${doc.numPages}
            aria-label=${`Go to page (1 to ${doc.numPages})`} placeholder=${`1–${doc.numPages}`}
            aria-invalid=${this.state.invalid ? 'true' : null}
            ref=${(input) => { if (input && document.activeElement !== input) { input.focus(); input.select(); } }}
            onKeyDown=${(e) => {
              if (e.key === 'Enter') { e.preventDefault(); this.goToTyped(e.currentTarget); }
              else if (e.key === 'Escape') { e.preventDefault(); this.setState({ goTo: false, invalid: false }); }
            }}
            onBlur=${() => this.setState({ goTo: false, invalid: false })} />`
          : html`<button type="button" class="pdf-page-number" title="Go to page" aria-haspopup="dialog"
            disabled=${shown < 0} onClick=${() => this.setState({ goTo: true, invalid: false })}>
            ${shown >= 0 ? `Page ${shown + 1} of ${doc.numPages}` : 'Page'}</button>`}
        <button type="button" aria-label="Next page" disabled=${shown < 0 || shown >= doc.numPages - 1}
            onClick=${() => go(shown + 1)}>›</button>
        ${layout === 'page' ? html`<span class="pdf-zoom" role="group" aria-label="Zoom">
          <button type="button" aria-label="Zoom out" disabled=${zoom <= 0.25} onClick=${() => this.zoomBy(1 / kZoomStep)}>−</button>
          <button type="button" aria-label="Fit page" title="Fit page" onClick=${() => this.report({ event: 'fit' })}>Fit</button>
          <button type="button" aria-label="Zoom in" disabled=${zoom >= 8} onClick=${() => this.zoomBy(kZoomStep)}>+</button>
        </span>` : null}
      </div>` : null}
      <div class=${'pdf-pages' + (layout === 'strip' ? ' pdf-strip' : layout === 'thumbnails' ? ' pdf-thumbs' : '')}
          role="region" aria-label="Document pages" tabindex="0" data-zoom=${layout === 'page' ? zoom : null}
          ref=${this.box}></div>
    </section>`;
  }
}

export const pdfDrawers = {
  PDFDocumentView(n) { return html`<${PdfDocument} key=${n.vid} n=${n} />`; },
};

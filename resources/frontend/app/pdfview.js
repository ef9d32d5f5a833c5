// PDF documents drawn with PDF.js: one page at a time, with selectable text,
// search matches marked and links. The app keeps the page, the zoom and the
// text searched for; this side reports what it shows and what went wrong.
import { Component, createRef, h } from '/vendor/preact.js';
import htm from '/vendor/htm.js';

const html = htm.bind(h);
const token = new URLSearchParams(location.search).get('token') || '';
let send = () => {};
let library = null;

export function configurePdf(sendToApp) { send = sendToApp; }

// PDF.js is loaded when the first document is shown, not with the page.
function pdfjs() {
  if (!library) {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = '/vendor/pdf_viewer.css';
    document.head.appendChild(link);
    library = import('/vendor/pdf.mjs').then((lib) => {
      lib.GlobalWorkerOptions.workerSrc = '/vendor/pdf.worker.mjs';
      return lib;
    });
  }
  return library;
}

function markMatches(layer, text) {
  const needle = (text || '').toLowerCase();
  let count = 0;
  for (const span of layer.querySelectorAll('span')) {
    const hit = needle && span.textContent.toLowerCase().includes(needle);
    span.classList.toggle('match', !!hit);
    if (hit) count += 1;
  }
  return count;
}

class PdfDocument extends Component {
  constructor(props) {
    super(props);
    this.state = { doc: null, failure: null, shown: -1 };
    this.box = createRef();
    this.loading = null;
    this.drawing = null;
  }

  componentDidMount() { this.open(); }
  componentWillUnmount() { this.close(); this.cancelDraw(); }
  componentDidUpdate(before, was) {
    const pdf = this.props.n.pdf || {};
    const old = before.n.pdf || {};
    if (pdf.src !== old.src) { this.open(); return; }
    if (this.state.doc !== was.doc || pdf.page !== old.page || pdf.zoom !== old.zoom) this.draw();
    else if (pdf.search !== old.search) this.mark();
  }

  report(fields) { send({ type: 'pdf', vid: this.props.n.vid, ...fields }); }

  close() {
    if (this.loading) { this.loading.destroy(); this.loading = null; }
  }
  cancelDraw() {
    if (this.drawing) { this.drawing.cancelled = true; if (this.drawing.render) this.drawing.render.cancel(); }
    this.drawing = null;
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
      const task = lib.getDocument({ url, isEvalSupported: false, enableXfa: false });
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
    const layer = this.box.current && this.box.current.querySelector('.textLayer');
    if (layer) markMatches(layer, (this.props.n.pdf || {}).search);
  }

  draw() {
    const { doc } = this.state;
    if (!doc || !this.box.current) return;
    this.cancelDraw();
    const job = { cancelled: false, render: null };
    this.drawing = job;
    const pdf = this.props.n.pdf || {};
    const index = Math.min(Math.max(pdf.page || 0, 0), doc.numPages - 1);
    (async () => {
      const lib = await pdfjs();
      const page = await doc.getPage(index + 1);
      if (job.cancelled) return;
      const base = page.getViewport({ scale: 1 });
      const width = this.box.current.clientWidth || 800;
      const scale = Math.max(0.1, (width / base.width) * (pdf.zoom || 1));
      const viewport = page.getViewport({ scale });
      const holder = document.createElement('div');
      holder.className = 'pdf-page';
      holder.style.setProperty('--scale-factor', String(scale));
      holder.style.setProperty('--total-scale-factor', String(scale));
      holder.style.width = viewport.width + 'px';
      holder.style.height = viewport.height + 'px';
      const canvas = document.createElement('canvas');
      const ratio = window.devicePixelRatio || 1;
      canvas.width = Math.floor(viewport.width * ratio);
      canvas.height = Math.floor(viewport.height * ratio);
      canvas.style.width = viewport.width + 'px';
      canvas.style.height = viewport.height + 'px';
      canvas.setAttribute('aria-hidden', 'true');
      holder.appendChild(canvas);
      job.render = page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport,
        transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : null });
      await job.render.promise;
      if (job.cancelled) return;
      const textLayer = document.createElement('div');
      textLayer.className = 'textLayer';
      holder.appendChild(textLayer);
      await new lib.TextLayer({ textContentSource: page.streamTextContent(), container: textLayer, viewport }).render();
      if (job.cancelled) return;
      markMatches(textLayer, pdf.search);
      for (const a of await page.getAnnotations()) {
        if (a.subtype !== 'Link' || (!a.url && !a.dest)) continue;
        holder.appendChild(this.link(doc, a, viewport));
      }
      if (job.cancelled) return;
      this.box.current.replaceChildren(holder);
      this.setState({ shown: index });
    })().catch(() => {
      if (!job.cancelled) this.setState({ failure: 'This page could not be drawn.' });
    });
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
    const go = (page) => this.report({ event: 'page', page });
    return html`<section class=${(n.pdf || {}).invert ? 'pdf pdf-inverted' : 'pdf'} data-vid=${n.vid} data-identifier=${n.identifier || null}
        aria-label=${n.accessibilityLabel || 'PDF document'} data-page-shown=${shown >= 0 ? shown : null}>
      ${error ? html`<p class="pdf-error" role="alert">${error}</p>` : null}
      ${doc ? html`<div class="pdf-bar" role="toolbar" aria-label="Pages">
        <button type="button" aria-label="Previous page" disabled=${shown <= 0} onClick=${() => go(shown - 1)}>‹</button>
        <span role="status">${shown >= 0 ? `Page ${shown + 1} of ${doc.numPages}` : ''}</span>
        <button type="button" aria-label="Next page" disabled=${shown < 0 || shown >= doc.numPages - 1}
            onClick=${() => go(shown + 1)}>›</button>
      </div>` : null}
      <div class="pdf-pages" ref=${this.box}></div>
    </section>`;
  }
}

export const pdfDrawers = {
  PDFDocumentView(n) { return html`<${PdfDocument} key=${n.vid} n=${n} />`; },
};

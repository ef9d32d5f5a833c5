// Web views of the app, drawn as frames of the app's frame origin (another
// port than this page's): their content can never reach this page's socket
// or token. Messages pass between a frame and the app through here, and only
// from the frame a view shows and from the frame origin.
import { h } from '/vendor/preact.js';
import htm from '/vendor/htm.js';

const html = htm.bind(h);
// A message from a frame is one call of its page; longer ones are dropped.
const kMaxFrameMessage = 128 * 1024;
let framePort = 0;
let sendToApp = () => {};
const frames = new Map(); // vid -> iframe element

const frameOrigin = () => `${location.protocol}//${location.hostname}:${framePort}`;
// Each web view's documents come from an origin of their own, named after the
// random part of its paths ("/frame/<part>/..." from "<part>.localhost"), so
// that one view's document can neither script another's nor reach its agent.
const viewOrigin = (src) => {
  const m = /^\/frame\/([0-9a-f]{1,63})\//.exec(src || '');
  return m && framePort ? `${location.protocol}//${m[1]}.localhost:${framePort}` : null;
};
const originOfFrame = (frame) => viewOrigin(frame.dataset.src) || frameOrigin();

export function configureFrames(message, send) {
  if (Number.isInteger(message.framePort) && message.framePort > 0 && message.framePort < 65536) {
    framePort = message.framePort;
  }
  sendToApp = send;
}

// The app's messages for the agents in the frames.
export function deliverToFrames(messages) {
  for (const m of messages || []) {
    const frame = frames.get(m.vid);
    if (!frame || !frame.contentWindow || typeof m.data !== 'string') continue;
    frame.contentWindow.postMessage({ corvaneApp: m.data }, originOfFrame(frame));
  }
}

window.addEventListener('message', (e) => {
  if (!framePort || !e.data || typeof e.data.corvaneFrame !== 'string') return;
  if (e.data.corvaneFrame.length > kMaxFrameMessage) return;
  for (const [vid, frame] of frames) {
    if (frame.contentWindow === e.source) {
      if (e.origin !== originOfFrame(frame)) return;
      sendToApp({ type: 'frameMessage', vid, data: e.data.corvaneFrame });
      return;
    }
  }
});

// A page of another site that the app forwards tells where its frame went
// by itself (a link followed in it), so that the web view's history follows:
// only the document the view's frame shows now, only from a site's own name
// under localhost on the frame port (never the view's own documents, whose
// agent speaks for them), and only its own address, which the app reads
// back to the site's.
const kMaxReportedURL = 8 * 1024;
const forwardedOrigin = /^http:\/\/[0-9a-f]{32}\.localhost:(\d{1,5})$/;
window.addEventListener('message', (e) => {
  if (!framePort || !e.data || typeof e.data.corvaneNavigated !== 'string') return;
  const url = e.data.corvaneNavigated;
  const m = forwardedOrigin.exec(e.origin);
  if (!m || Number(m[1]) !== framePort || url.length > kMaxReportedURL || !url.startsWith(e.origin + '/')) return;
  for (const [vid, frame] of frames) {
    if (frame.contentWindow !== e.source) continue;
    if (e.origin === originOfFrame(frame)) return;
    const title = typeof e.data.title === 'string' ? e.data.title.slice(0, 1000) : '';
    sendToApp({ type: 'frameNavigated', vid, origin: e.origin, url, title });
    return;
  }
});

// A frame whose scripts are off shows its one file, inside a page of the
// app's own that lets it show nothing else; the app serves the file so that
// its links and forms open nothing. Should the frame itself go to another
// document all the same, it is put back on its file as soon as that
// document has loaded.
const stillFrames = new WeakMap(); // iframe -> 'shown' | 'returning'
function keepOnItsFile(e) {
  const frame = e.currentTarget;
  if (stillFrames.get(frame) !== 'shown') {
    stillFrames.set(frame, 'shown');
    return;
  }
  stillFrames.set(frame, 'returning');
  frame.setAttribute('src', frame.getAttribute('src'));
}

function frameSource(src) {
  if (!src) return null;
  if (src.startsWith('/frame/')) return viewOrigin(src) ? viewOrigin(src) + src : null;
  if (/^https?:\/\//i.test(src)) return src;
  return null;
}

export const embeddedDrawers = {
  WebFrameView(n) {
    const doc = n.document || {};
    const src = frameSource(doc.src);
    const ref = (el) => { if (el) frames.set(n.vid, el); else frames.delete(n.vid); };
    // A frame whose scripts the app turned off runs none, in any document it
    // shows: it keeps only its origin, to read its own folder.
    const sandbox = doc.scripts === false ? 'allow-same-origin' : 'allow-scripts allow-same-origin allow-forms allow-popups';
    // A new load makes a new frame, so that a reload of the same source happens.
    return html`<div class="webframe" data-vid=${n.vid} data-identifier=${n.identifier || null}>
      ${src ? html`<iframe key=${doc.load + (doc.scripts === false ? '-still' : '')} ref=${ref} src=${src} data-src=${doc.src}
          title=${n.accessibilityLabel || 'Web content'}
          sandbox=${sandbox}
          onLoad=${doc.scripts === false ? keepOnItsFile : undefined}
          referrerpolicy="no-referrer"></iframe>` : null}
    </div>`;
  },
};

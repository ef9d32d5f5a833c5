// Web addresses the app hands to the browser, as a device hands a link to
// its browser: each opens in a new tab. Only http and https addresses, so no
// message can run script here; the new tab gets neither this page (no
// opener) nor its address, which holds the token (the page sends no
// referrer). A browser that blocks the tab leaves a link in the page that
// the person can follow instead.
import { h, render } from '/vendor/preact.js';
import htm from '/vendor/htm.js';

const html = htm.bind(h);
const kMaxURL = 8 * 1024;
let blockedRoot = null;
let blocked = null;

function webAddress(text) {
  if (typeof text !== 'string' || text.length > kMaxURL) return null;
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

function drawBlocked() {
  if (!blockedRoot) {
    blockedRoot = document.createElement('div');
    blockedRoot.className = 'opentab-blocked';
    document.body.appendChild(blockedRoot);
  }
  render(blocked ? html`<section class="notice-list" aria-label="Link to open">
    <div class="notice" role="alert">
      <div class="notice-text">
        <a href=${blocked} target="_blank" rel="noopener noreferrer" onClick=${() => { blocked = null; drawBlocked(); }}>${blocked}</a>
      </div>
      <button type="button" class="button" aria-label="Dismiss" onClick=${() => { blocked = null; drawBlocked(); }}>×</button>
    </div>
  </section>` : null, blockedRoot);
}

export function receiveOpenTabMessage(message) {
  if (message.type !== 'openTab') return false;
  const url = webAddress(message.url);
  if (!url) return true;
  // Opened blank first, so that a blocked tab shows; the address follows
  // once the new tab can no longer reach this page.
  const tab = window.open('about:blank', '_blank');
  if (!tab) {
    blocked = url;
    drawBlocked();
    return true;
  }
  tab.opener = null;
  tab.location.replace(url);
  return true;
}

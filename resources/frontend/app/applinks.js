// Links of the app's own scheme ("corvane:") belong to the app: one followed
// anywhere the page draws it, and one the page was opened with
// ("/?token=...&open=<the link, URL-encoded>"), go to the app's link
// handling. Links of every other scheme are left to the browser.
const kScheme = 'corvane:';
// As long as the app takes; a longer text is no link of the app's.
const kMaxLink = 8 * 1024;

function appLink(text) {
  if (typeof text !== 'string' || !text || text.length > kMaxLink) return null;
  let url;
  try { url = new URL(text); } catch { return null; }
  return url.protocol.toLowerCase() === kScheme ? text : null;
}

// Follows the app's links in the page before anything drawn under them
// reacts to the click.
export function installAppLinks(send) {
  document.addEventListener('click', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const anchor = e.target.closest('a[href]');
    const link = anchor && appLink(anchor.getAttribute('href'));
    if (!link) return;
    e.preventDefault();
    e.stopPropagation();
    send({ type: 'openURL', url: link });
  }, true);
}

// The link the page was opened with, taken once: it leaves the address, so
// that reloading the page does not open it again.
export function takeOpeningLink() {
  const params = new URLSearchParams(location.search);
  if (!params.has('open')) return null;
  const link = appLink(params.get('open'));
  params.delete('open');
  history.replaceState(history.state, '', `${location.pathname}?${params}${location.hash}`);
  return link;
}

// The tab bar at the bottom of a window. On a compact window (a phone held
// upright) it holds four tabs and "More", and More lists the other tabs over
// the screen, as the tab bar of such a device does; on a wider one every tab
// stands in the bar. Which tabs stand in the bar is the page's to choose: the
// app only learns which tab was chosen. The page lays out compact below the
// width at which the app makes a window's horizontal size class compact
// (kCompactWidth of the front end's page session), so that the bar and the
// app's own layout change together; the page changes at once, without
// waiting for the app's answer to the new size.
import { h } from '/vendor/preact.js';
import htm from '/vendor/htm.js';

const html = htm.bind(h);
export const compactWindow = window.matchMedia('(width < 700px)');
let compact = compactWindow.matches;
export function setCompact(value) { compact = Boolean(value); }
const kTabsInNarrowBar = 5;
const openMore = new Set(); // vids of tab bars whose More list is open

// `tabs`: { key, title, image, badge, selected, select } in the bar's order.
// `actions`: groups { key, title, items: [{ title, image, run }] } that the
// sidebar of a wide window lists below its tabs; a compact bar lists them
// in More, so that they stay in reach on a phone.
export function drawTabButtons(n, tabs, { icon, redraw, moreTitle = 'More', className = 'tabbar', titleClass = 'tab-title',
  actions = [] }) {
  const button = (t, onClick = () => { openMore.delete(n.vid); t.select(); redraw(); }) => html`<button type="button"
      role="tab" key=${t.key} aria-selected=${t.selected ? 'true' : 'false'} onClick=${onClick}>
    ${icon(t.image)}<span class=${titleClass}>${t.title}</span>
    ${t.badge ? html`<span class="badge" aria-label=${'badge ' + t.badge}>${t.badge}</span>` : null}</button>`;
  const groups = actions.filter((g) => g.items && g.items.length);
  if (!compact || (tabs.length <= kTabsInNarrowBar && !groups.length)) {
    openMore.delete(n.vid);
    return html`<nav class=${className} role="tablist">${tabs.map((t) => button(t))}</nav>`;
  }
  const inBar = tabs.slice(0, kTabsInNarrowBar - 1);
  const rest = tabs.slice(kTabsInNarrowBar - 1);
  const open = openMore.has(n.vid);
  const more = { key: 'more', title: moreTitle, image: { name: 'ellipsis', source: 'symbol' },
    selected: open || (!inBar.some((t) => t.selected) && rest.some((t) => t.selected)) };
  const toggle = () => { if (open) openMore.delete(n.vid); else openMore.add(n.vid); redraw(); };
  return html`<div class="tabbar-host">
    ${open ? html`<div class="more-list" role="dialog" aria-label=${moreTitle}>
      <h1 class="nav-title">${moreTitle}</h1>
      <ul>${rest.map((t) => html`<li key=${t.key}><button type="button" class="more-row"
          aria-current=${t.selected ? 'page' : null}
          onClick=${() => { openMore.delete(n.vid); t.select(); redraw(); }}>
        ${icon(t.image)}<span class=${titleClass + ' more-title'}>${t.title}</span>
        ${t.badge ? html`<span class="badge" aria-label=${'badge ' + t.badge}>${t.badge}</span>` : null}
        ${icon({ name: 'chevron.right', source: 'symbol' })}</button></li>`)}</ul>
      ${groups.map((g) => html`<div key=${g.key} role="group" aria-label=${g.title}>
        <h2 class="more-heading">${g.title}</h2>
        <ul>${g.items.map((a, i) => html`<li key=${i}><button type="button" class="more-row"
            onClick=${() => { openMore.delete(n.vid); redraw(); a.run(); }}>
          ${icon(a.image)}<span class=${titleClass + ' more-title'}>${a.title}</span></button></li>`)}</ul>
      </div>`)}
    </div>` : null}
    <nav class=${className} role="tablist">
      ${inBar.map((t) => button(t))}
      ${button(more, toggle)}
    </nav>
  </div>`;
}

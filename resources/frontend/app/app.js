// Draws the app's key window from the nodes the app sends, and sends the
// user's taps, typing and choices back by view id. The app owns all state:
// the page keeps only what it was last shown and redraws it with Preact.
import { h, render, Component } from '/vendor/preact.js';
import htm from '/vendor/htm.js';
import { configureFrames, deliverToFrames, embeddedDrawers } from './frames.js';
import { configurePdf, pdfDrawers } from './pdfview.js';
import { fileInputDrawers } from './fileinput.js';
import { appAssetIcons, appIconSymbols, appImageFiles, systemSymbolIcons } from './appicons.js';
import { drawSidebarTabBar } from './sidebar.js';
import { compactWindow, drawTabButtons, setCompact } from './tabbar.js';
import { installMultiTouch } from './touches.js';
import { installAppLinks, takeOpeningLink } from './applinks.js';
import { receiveDownloadMessage } from './download.js';
import { receiveOpenTabMessage } from './opentab.js';

const html = htm.bind(h);
const token = new URLSearchParams(location.search).get('token') || '';
const nodes = new Map();
let root = null;
let socket = null;
let drawn = 0;
// What the page shows on its own between the app's messages: an open bar
// button or context menu, and the actions of a row that was swiped.
let openBarMenu = null;     // { vid, side, index }
let contextMenu = null;     // { token, menu, x, y }
let rowActions = null;      // { vid, leading, trailing }
let pointer = { x: 0, y: 0 };

// Symbol names of the app to icons of the page's icon set.
const symbols = { ...systemSymbolIcons, ...appIconSymbols };

function send(message) {
  // What was typed before goes first, so that the app has it when it hears the rest.
  if (typed) flushTyping();
  if (message.vid !== undefined && rowEvents.has(message.type) && !message.row) {
    const row = rowOf(message.vid);
    if (row) message.row = row;
    // A row or tile the page drew whose view the app has since taken away
    // (or given to another row it sent with it) cannot be said to be the
    // one the person saw: named by its view alone, the event would reach
    // whatever that view shows now. It reaches nothing.
    else if (drawnRows.has(message.vid) && !nodes.has(message.vid)) return;
  }
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

// Typing goes to the app as the whole text, but not at every keystroke: what
// is typed within a short while goes as one message, so that a long text is
// not sent (and taken in by the app) again for each character. Anything else
// the page says, and leaving the field, sends it at once.
let typed = null;
let typedTimer = 0;
const kTypingInterval = 60;
// The app reads no message longer than this (PageSession::kMaxMessageBytes):
// a text that would not fit is refused where it is typed, and the field goes
// back to the text the app has, told why, rather than the app never hearing
// of it and the crew losing it on the next drawing.
const kMaxMessageBytes = 256 * 1024;
const kTextTooLong = 'This text is too long for the app to take: the last change was not added.';
const utf8 = new TextEncoder();
const lastTyped = new Map(); // vid (as text) -> the text last sent while the field has the focus
function flushTyping() {
  if (!typed) return;
  clearTimeout(typedTimer);
  typedTimer = 0;
  const message = typed;
  typed = null;
  send(message);
}
// Leaving a field sends what was typed; the app's text is the field's again.
function leaveTyping(e) {
  flushTyping();
  if (e?.currentTarget?.dataset) lastTyped.delete(e.currentTarget.dataset.vid);
}
function sendTyping(vid, text, field) {
  const message = { type: 'text', vid, text };
  // A character takes at most 6 bytes in the message (an escaped control character).
  if (text.length * 6 + 200 > kMaxMessageBytes && utf8.encode(JSON.stringify(message)).length > kMaxMessageBytes) {
    if (field) {
      const kept = lastTyped.has(String(vid)) ? lastTyped.get(String(vid)) : (node(vid)?.text ?? '');
      field.value = kept;
      field.setSelectionRange?.(kept.length, kept.length);
      field.setCustomValidity(kTextTooLong);
      field.setAttribute('aria-invalid', 'true');
      field.reportValidity();
    }
    return;
  }
  if (field && field.validationMessage === kTextTooLong) {
    field.setCustomValidity('');
    field.removeAttribute('aria-invalid');
  }
  lastTyped.set(String(vid), text);
  if (typed && typed.vid !== vid) flushTyping();
  typed = message;
  if (!typedTimer) typedTimer = setTimeout(flushTyping, kTypingInterval);
}

// A table or collection that reloads builds its rows again under new ids,
// often while a tap is on its way. What the person does in a row therefore
// also says where it was done: the table, the row's place, the path from the
// row down to the view, and what the person saw there (each view's kind,
// identifier, label and button title; the row's first label). The app acts
// on the row now at that place only while it is still that row.
const rowEvents = new Set(['tap', 'longPress', 'contextMenu', 'swipeAction', 'rowActions', 'editRow', 'moveRow', 'value']);
const rowKey = (n) => [n.type || '', n.identifier || '', n.accessibilityLabel || '',
  typeof n.title === 'string' ? n.title : ''];
// What the page last drew of each row and tile: its place, its title and
// its own key. The person acts on what is drawn, which can be older than the
// page's nodes: a message that gave a tile's view to another document may
// have come between the drawing and the tap, and a held press asks for its
// menu only once it has been held. Described by its nodes, the event would
// name the document the view shows now, and the app would act on that one.
const drawnRows = new Map(); // cell vid -> { item, title, key }

function rowTitle(n) {
  if (!n || n.hidden) return null;
  if ('lines' in n && typeof n.text === 'string' && n.text) return n.text;
  for (const c of n.children || []) {
    const t = rowTitle(node(c));
    if (t) return t;
  }
  return null;
}

function rowOf(vid) {
  const path = [];
  const keys = [];
  for (let v = vid; path.length <= 32;) {
    const n = node(v);
    const holder = node(parents.get(v));
    if (!n || !holder) return null;
    keys.unshift(rowKey(n));
    for (const s of holder.sections || []) {
      const list = s.rows || s.items || [];
      const at = list.indexOf(v);
      if (at < 0) continue;
      const first = s.rows ? s.firstRow : s.firstItem;
      let item = (first || 0) + at;
      let title = rowTitle(n) || '';
      // The row as it is drawn, where a message has changed it since.
      const shown = drawnRows.get(v);
      if (shown) { item = shown.item; title = shown.title; keys[0] = shown.key; }
      // Texts past what the app reads of a row: the event goes by its view's id alone.
      if ([title, ...keys.flat()].some((t) => t.length > 5000)) return null;
      return { in: holder.vid, section: s.section, item, path, keys, title };
    }
    // Headers and the views of bars are in no row.
    const at = (holder.children || []).indexOf(v);
    if (holder.sections || at < 0) return null;
    path.unshift(at);
    v = holder.vid;
  }
  return null;
}

function sendEnvironment() {
  send({
    type: 'environment', width: window.innerWidth, height: window.innerHeight,
    dark: window.matchMedia('(prefers-color-scheme: dark)').matches,
  });
}

const node = (id) => nodes.get(id);
const shownChildren = (n) => (n.children || []).map(node).filter((c) => c && !c.hidden);

// Asset images the page draws with the icon set until their files are served.
const assets = appAssetIcons;

// Pictographs the app shows as the whole text of a label or a read-only
// field, drawn from the page's icon set: a browser without a colour-emoji
// font would draw them as an empty box.
const pictographs = { '\u{1F538}': { icon: 'diamond', colour: '#f08a24' } };

function pictograph(n) {
  const mark = pictographs[(n.text || '').trim()];
  if (!mark) return null;
  return html`<span class="pictograph-holder" ...${common(n)} aria-hidden="true"><span class="icon pictograph"
      style=${{ '--pictograph': `url(/icons/${mark.icon}.svg)`, background: mark.colour }}></span></span>`;
}

// The names the page has said it cannot draw.
const missingIcons = new Set();

function icon(image, label) {
  if (!image) return null;
  // A picture the app received (a chat photo) comes as a file image whose
  // name is a JPEG data URL: the page draws it without the app serving any
  // file. Only that exact form is drawn this way.
  if (image.source === 'file' && /^data:image\/jpeg;base64,[A-Za-z0-9+/=]*$/.test(image.name)) {
    return html`<img class="picture" src=${image.name} alt=${label || ''} />`;
  }
  // Asset and file images are known by their file's base name.
  const base = image.name.replace(/^.*\//, '').replace(/\.[a-z]+$/i, '');
  // A name the app's icon table did not resolve to a file comes as a symbol.
  const name = image.source === 'symbol' ? (symbols[image.name] || assets[image.name]) : (assets[base] || symbols[base]);
  if (!name && image.source !== 'symbol' && appImageFiles[base]) {
    return html`<img class="app-image" src=${'/app/' + appImageFiles[base]} alt=${label || ''} />`;
  }
  if (name) return html`<img class="icon" src=${'/icons/' + name + '.svg'} alt=${label || ''} />`;
  if (image.source !== 'symbol') {
    return label ? html`<span class="asset" role="img" aria-label=${label}></span>` : null;
  }
  // A name the icon table lacks is a fault of the page: it draws a mark
  // that shows something is missing, never the name, and says which once.
  if (!missingIcons.has(image.name)) {
    missingIcons.add(image.name);
    console.error(`no icon in the page's icon table for "${image.name}"`);
  }
  return html`<span class="icon missing" data-missing-icon=${image.name} role=${label ? 'img' : null}
      aria-label=${label || null} aria-hidden=${label ? null : 'true'}>◻</span>`;
}

// Text readable on a background the app chose: light on dark, dark on light.
// A clear or nearly clear background shows what lies behind it, which decides nothing.
function contrastOn(c) {
  const hex = colour(c);
  if (!hex || hex.length < 7) return null;
  if (hex.length >= 9 && parseInt(hex.slice(7, 9), 16) < 0x80) return null;
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return 0.299 * r + 0.587 * g + 0.114 * b < 140 ? '#fff' : '#111';
}

// The text a view shows, for names of controls that have none of their own.
function textOf(n) {
  if (!n || n.hidden) return '';
  if (n.accessibilityLabel) return n.accessibilityLabel;
  if (n.type === 'Label' || n.type.endsWith('Label')) return n.text || '';
  return shownChildren(n).map(textOf).filter(Boolean).join(' ');
}

// The text a view's labels show, without the names of its other parts.
function shownText(n) {
  if (!n || n.hidden) return '';
  if (n.type === 'Label' || n.type.endsWith('Label')) return (n.text || '').trim();
  return shownChildren(n).map(shownText).filter(Boolean).join(' ');
}

// A switch or field in a row is named by the row's label, as a screen reader would read it.
function siblingLabel(n, parent) {
  if (!parent) return '';
  for (const c of shownChildren(parent)) if (c !== n && c.type === 'Label' && c.text) return c.text;
  return '';
}

// A button's name: the app's accessibility label, which a person who reads
// the title and says it must find in it, so a label that leaves the title
// out follows it.
function buttonName(n, fallback) {
  if (!n.title) return n.accessibilityLabel || fallback;
  if (!n.accessibilityLabel) return null;
  return n.accessibilityLabel.toLowerCase().includes(n.title.trim().toLowerCase())
    ? n.accessibilityLabel : `${n.title.trim()}, ${n.accessibilityLabel}`;
}

// A presented screen is named by its title, or by the title its navigation
// bar shows, or by the title of the screen it holds (a navigation
// controller's own screen); never by the name of its class, which says
// nothing to a person ("NavigationController").
function dialogName(layer) {
  if (layer.controller.title) return layer.controller.title;
  const stack = [layer];
  let held = '';
  while (stack.length) {
    const n = stack.shift();
    if (n.type === 'NavigationBar' && n.title) return n.title;
    if (!held && n !== layer && n.controller && n.controller.title) held = n.controller.title;
    stack.push(...shownChildren(n));
  }
  return held || 'Screen';
}

// A label the app dims stays readable: dimmed, it still stands out from its ground.
const kLeastTextOpacity = 0.75;

function style(n) {
  const s = {};
  if (n.alpha !== undefined) {
    const isText = n.type === 'Label' || (n.type || '').endsWith('Label');
    s.opacity = isText && n.alpha > 0 ? Math.max(n.alpha, kLeastTextOpacity) : n.alpha;
  }
  if (n.backgroundColor) s.background = colour(n.backgroundColor);
  if (n.cornerRadius) s.borderRadius = n.cornerRadius + 'px';
  if (n.borderWidth) s.border = `${n.borderWidth}px solid ${colour(n.borderColor) || 'currentColor'}`;
  if (n.align) s.textAlign = n.align;
  if (n.textColor) s.color = colour(n.textColor);
  else if (n.backgroundColor && contrastOn(n.backgroundColor)) s.color = contrastOn(n.backgroundColor);
  return s;
}

// One run of a styled title: its colour, its ground (4 px wider than the
// text on each side, rounded when the app says so) and its underline.
function titleRun(r, i) {
  const s = {};
  if (colour(r.color)) s.color = colour(r.color);
  if (colour(r.background)) {
    s.background = colour(r.background);
    s.padding = '0 4px';
    if (r.cornerRadius) s.borderRadius = r.cornerRadius + 'px';
  }
  if (r.underline) {
    s.textDecorationLine = 'underline';
    s.textDecorationStyle = r.underline === 'dotted' ? 'dotted' : 'solid';
    if (colour(r.underlineColor)) s.textDecorationColor = colour(r.underlineColor);
  }
  return html`<span key=${i} class="title-run" style=${s}>${r.text}</span>`;
}

function colour(c) {
  if (!c) return null;
  const hex = typeof c === 'string' ? c : c.rgba;
  return hex && hex.startsWith('#') ? hex : null;
}

// A font the app asks for in bold or heavier.
const heavyFont = (font) => !!font && ['semibold', 'bold', 'heavy', 'black'].includes(font.weight);

function common(n) {
  return { 'data-vid': n.vid, 'data-identifier': n.identifier || null, 'data-covers-window': n.coversWindow ? 'true' : null,
    style: style(n) };
}

// Right click (or a long press on touch) asks the app for the view's context menu.
// `row`: the row as it was when the press began (rowOf), for a press that asks later.
function askContextMenu(e, vid, row = null) {
  e.preventDefault();
  e.stopPropagation();
  pointer = { x: e.clientX, y: e.clientY };
  send(row ? { type: 'contextMenu', vid, row } : { type: 'contextMenu', vid });
}

// The key by which a popover finds the bar button it points at.
const itemKey = (item) => item.identifier || item.label || item.title || (item.image && item.image.name) || '';

// A menu's entries as menu items; `pick` gets the path of the chosen entry.
function menuList(menu, path, pick, label) {
  return html`<div role="menu" class="menu-list" aria-label=${label || menu.title || 'Menu'}>
    ${menu.title && path.length ? html`<div class="menu-heading" role="presentation">${menu.title}</div>` : null}
    ${(menu.children || []).map((c, i) => {
      if (!c) return null;
      if (c.children) return html`<div key=${i} role="group" class="menu-group">${menuList(c, [...path, i], pick, c.title)}</div>`;
      return html`<button type="button" role=${c.checked ? 'menuitemcheckbox' : 'menuitem'} key=${i}
          class=${'menu-item' + (c.destructive ? ' destructive' : '')} disabled=${c.disabled || null}
          aria-checked=${c.checked ? 'true' : null}
          onClick=${(e) => { e.stopPropagation(); pick([...path, i], c); }}>
        ${icon(c.image)}<span>${c.title}</span>${c.checked ? html`<span aria-hidden="true">✓</span>` : null}
      </button>`;
    })}
  </div>`;
}

function closeMenus() {
  if (contextMenu && contextMenu.token !== undefined) send({ type: 'menuClose', token: contextMenu.token });
  const changed = contextMenu || openBarMenu || rowActions;
  contextMenu = null; openBarMenu = null; rowActions = null;
  if (changed) draw();
}

// What was drawn is drawn again only where it changed: each node has a
// version, bumped when the node or one below it changes, and a view whose
// node, parent and their versions are as last drawn keeps its elements.
// What the page shows of its own (open menus, a row's actions) bumps the
// epoch, and then everything is drawn again.
let epoch = 0;
let nextVersion = 1;
const versions = new Map(); // vid -> version
const parents = new Map();  // vid -> vid of the node that holds it

function childIdsOf(n) {
  const out = [];
  const add = (v) => { if (typeof v === 'number') out.push(v); };
  (n.children || []).forEach(add);
  add(n.titleView); add(n.tableHeader); add(n.tableFooter); add(n.backgroundView);
  for (const s of n.sections || []) {
    (s.rows || []).forEach(add); (s.items || []).forEach(add);
    add(s.headerView); add(s.header); add(s.footer);
  }
  return out;
}

// Marks the nodes of a message and those that hold them as changed.
function noteChanged(list) {
  const bumped = new Set();
  for (const n of list) for (const c of childIdsOf(n)) parents.set(c, n.vid);
  for (const n of list) {
    for (let v = n.vid; v !== undefined && !bumped.has(v); v = parents.get(v)) {
      bumped.add(v);
      versions.set(v, nextVersion++);
    }
  }
}

class View extends Component {
  shouldComponentUpdate(next) {
    const { n, parent } = next;
    // A change below the parent concerns this view only when it is named by
    // a label beside it: a tile whose title changed draws its title again,
    // not its other parts.
    return n !== this.props.n || parent !== this.props.parent || this.drawnEpoch !== epoch
      || (n && this.drawnVersion !== versions.get(n.vid))
      || (parent && this.drawnParentVersion !== versions.get(parent.vid) && n && namedBySibling(n));
  }
  render({ n, parent }) {
    this.drawnEpoch = epoch;
    this.drawnVersion = n ? versions.get(n.vid) : undefined;
    this.drawnParentVersion = parent ? versions.get(parent.vid) : undefined;
    return drawView(n, parent);
  }
}

function drawView(n, parent) {
  if (!n || n.hidden) return null;
  // An alert's screen draws as a dialog, whatever kind of view its root is.
  if (n.controller && n.controller.alert) return drawAlert(n, n.controller.alert);
  return drawerOf(n)(n, parent);
}

const drawerOf = (n) => drawers[n.type] || drawerBySuffix(n.type) || drawByKind(n);

// Controls without a name of their own take the text of a label beside them.
const namedBySibling = (n) => {
  const draw = drawerOf(n);
  return draw === drawers.TextField || draw === drawers.TextView || draw === drawers.Switch || draw === drawers.Slider;
};

// A screen's own kind of view draws as the platform view it derives from
// ("CRSearchBar" as a SearchBar): the longest drawer name it ends with.
const suffixDrawers = new Map(); // type -> drawer, or null

function drawerBySuffix(type) {
  if (suffixDrawers.has(type)) return suffixDrawers.get(type);
  const found = findDrawerBySuffix(type);
  suffixDrawers.set(type, found);
  return found;
}

function findDrawerBySuffix(type) {
  let best = null;
  for (const name of Object.keys(drawers)) {
    if (name !== 'Window' && type.endsWith(name) && (!best || name.length > best.length)) best = name;
  }
  return best ? drawers[best] : null;
}

function drawByKind(n) {
  if (n.sections && n.style) return drawers.TableView;
  if (n.sections) return drawers.CollectionView;
  if ('on' in n) return drawers.Switch;
  if ('placeholder' in n) return drawers.TextField;
  if ('title' in n && 'enabled' in n && !n.items) return drawers.Button;
  if ('text' in n && 'lines' in n) return drawers.Label;
  return drawers.View;
}

const kids = (n) => shownChildren(n).map((c) => html`<${View} key=${c.vid} n=${c} parent=${n} />`);

// A view that answers a tap (a user area, a widget) takes clicks and the
// Enter key; it is a button to a screen reader unless it holds controls of
// its own, which must not sit inside a button.
const holdsControls = (n) => shownChildren(n).some((c) =>
  ['Button', 'Switch', 'Slider', 'SegmentedControl', 'PageControl'].some((t) => c.type.endsWith(t))
  || (c.type.endsWith('TextField') && c.enabled !== false) || c.tappable || holdsControls(c));
function tappable(n) {
  if (!n.tappable) return {};
  const tapped = (e) => { e.stopPropagation(); send({ type: 'tap', vid: n.vid }); };
  const plain = holdsControls(n);
  return {
    tabindex: 0, role: plain ? null : 'button',
    // Named by the app's label, else by the text it shows (which a person
    // who reads it and says it must find in its name), else by what its
    // parts are called (a picture's label).
    'aria-label': plain ? null : (n.accessibilityLabel || (shownText(n) ? null : textOf(n)) || null),
    onClick: (e) => { if (!e.target.closest('button,input,textarea,[role=button]:not(.tappable)')) tapped(e); },
    onKeyDown: (e) => { if ((e.key === 'Enter' || e.key === ' ') && e.target === e.currentTarget) { e.preventDefault(); tapped(e); } },
  };
}
// A table's own header and footer and a section's header view stand in a
// row of the grid of their own, as a screen reader expects of a grid; the
// row takes no room of its own.
const inRow = (content) => html`<div role="row" class="header-row"><div role="columnheader">${content}</div></div>`;

// A view that holds the sidebar tab bar lays its screen out beside the bar
// (style.css). The page marks it as it draws it: found by the style sheet
// with `:has()`, every view was one that might hold the bar, and each tile a
// scrolled grid inserted restyled the whole window.
const holdsSidebar = (n) => shownChildren(n).some((c) => c.sidebar && !(c.controller && c.controller.alert)
  && drawerOf(c) === drawers.TabBar);
// A view that holds a web page screen at any depth grows in its column
// (embedded.css), and one that holds a frame does so inside a file preview.
// Found with a descendant `:has()`, every element inserted anywhere (each
// tile of a scrolled grid) had every view above it restyled and searched
// again. The answer is kept per node until something under it changes.
const webPageIdentifiers = new Set(['webform.content', 'webpreview']);
const heldBy = new WeakMap(); // node -> { version, page, frame }: what it or a view below it is
function heldBelow(n) {
  const found = { page: false, frame: false };
  for (const id of childIdsOf(n)) {
    const c = node(id);
    if (!c || c.hidden) continue;
    const below = held(c);
    found.page = found.page || below.page;
    found.frame = found.frame || below.frame;
  }
  return found;
}
function held(n) {
  const version = versions.get(n.vid);
  const known = heldBy.get(n);
  if (known && version !== undefined && known.version === version) return known;
  const below = heldBelow(n);
  const found = { version, page: webPageIdentifiers.has(n.identifier) || below.page,
    frame: drawerOf(n) === drawers.WebFrameView || below.frame };
  heldBy.set(n, found);
  return found;
}
const holdsClasses = (n) => {
  const { page, frame } = heldBelow(n);
  return (page ? ' holds-page' : '') + (frame ? ' holds-frame' : '');
};
const viewClass = (n, kind) => kind + (holdsSidebar(n) ? ' holds-sidebar' : '') + holdsClasses(n);

// A page sheet keeps its size; a screen over the full screen fills the
// window, its own clear parts showing what lies below.
const sheetKinds = { pageSheet: ' page-sheet', overFullScreen: ' over-full-screen' };

// A view laid straight on the window (a cover, a floating button, an
// overlay) stands where the app placed it, in the window's points, over the
// window's content and what was presented before it; drawn in the page's
// flow it would come after the whole content, below the screen's bottom.
// One as large as the window covers the whole page at every size and keeps
// what lies under it out of reach.
function coversWholeWindow(l, win) {
  const [x, y, w, h] = l.frame || [0, 0, 0, 0];
  const [, , ww, wh] = win.frame || [0, 0, 0, 0];
  return ww > 0 && wh > 0 && x <= 0 && y <= 0 && x + w >= ww - 1 && y + h >= wh - 1;
}
function onWindow(l, win, body, covered) {
  const whole = coversWholeWindow(l, win);
  const [x, y, w, h] = l.frame || [0, 0, 0, 0];
  const place = whole ? null : { left: x + 'px', top: y + 'px', width: w + 'px', height: h + 'px' };
  return html`<div key=${l.vid} class=${'layer on-window' + (whole ? ' whole' : '')} style=${place}
      inert=${covered || null}>${body}</div>`;
}

const drawers = {
  View(n) {
    const alert = n.controller && n.controller.alert;
    if (alert) return drawAlert(n, alert);
    return html`<div class=${viewClass(n, n.tappable ? 'view tappable' : 'view')} ...${common(n)} ...${tappable(n)}>${kids(n)}</div>`;
  },
  // Panes side by side, each as wide as the app made it; the last fills the rest.
  ColumnsView(n) {
    const panes = shownChildren(n);
    // A pane as wide as the view covers the rest (a split view collapsed to one column).
    const full = n.frame ? n.frame[2] : 0;
    const covering = panes.findIndex((c, i) => i < panes.length - 1 && full > 0 && c.frame && c.frame[2] >= full - 1);
    return html`<div class="columns" ...${common(n)}>
      ${panes.map((c, i) => {
        const w = c.frame ? c.frame[2] : 0;
        if (covering >= 0 && i > covering) return null;
        if (covering === i) return html`<div key=${c.vid} class="pane" style=${{ flex: '1 1 0' }}><${View} n=${c} parent=${n} /></div>`;
        if (w <= 0 && i < panes.length - 1) return null;
        const s = i === panes.length - 1 ? { flex: '1 1 0' } : { flex: `0 0 ${w}px`, width: w + 'px' };
        return html`<div key=${c.vid} class="pane" style=${s}><${View} n=${c} parent=${n} /></div>`;
      })}
    </div>`;
  },
  ScrollView(n) {
    if (!n.paging) return html`<div class=${viewClass(n, 'view scroll')} ...${common(n)}>${kids(n)}</div>`;
    // A pager shows the page at its offset.
    const x = (n.contentOffset && n.contentOffset[0]) || 0;
    const pages = shownChildren(n).filter((c) => c.type !== 'RefreshControl');
    const page = pages.find((c) => c.frame && Math.abs(c.frame[0] - x) < 1) || pages[0];
    return html`<div class=${'view pager' + holdsClasses(n)} ...${common(n)} aria-roledescription="pager">
      ${page ? html`<${View} key=${page.vid} n=${page} parent=${n} />` : null}
    </div>`;
  },
  PageControl(n) {
    if (!n.pages) return null;
    return html`<div class="page-dots" role="group" ...${common(n)} aria-label=${n.accessibilityLabel || 'Pages'}>
      ${Array.from({ length: n.pages }, (_, i) => html`<button type="button" key=${i}
          class=${'dot' + (i === n.currentPage ? ' current' : '')} aria-label=${`Page ${i + 1} of ${n.pages}`}
          aria-current=${i === n.currentPage ? 'true' : null}
          onClick=${(e) => { e.stopPropagation(); send({ type: 'value', vid: n.vid, value: i }); }}></button>`)}
    </div>`;
  },
  RefreshControl(n) {
    // The button keeps its room while the spinner stands over it, so that
    // what lies below does not move when a run starts or ends.
    return html`<div class=${'refresh' + (n.refreshing ? ' busy' : '')} ...${common(n)}>
      <button type="button" class="button" aria-label="Refresh" disabled=${!!n.refreshing}
          onClick=${() => send({ type: 'refresh', vid: n.vid })}>${icon({ name: 'arrow.clockwise', source: 'symbol' })}</button>
      ${n.refreshing ? html`<span class="spinner" role="progressbar" aria-busy="true" aria-label="Refreshing"></span>` : null}
    </div>`;
  },
  SearchBar(n) {
    return html`<div class="searchbar" role="search" ...${common(n)}>
      <div class="search-row">${kids(n)}
        ${n.showsCancel ? html`<button type="button" class="button"
            onClick=${() => send({ type: 'searchCancel', vid: n.vid })}>Cancel</button>` : null}
      </div>
      ${n.scopes ? html`<div role="radiogroup" class="segments" aria-label="Search scope">
        ${n.scopes.map((t, i) => html`<button type="button" role="radio" key=${i}
            aria-checked=${n.selectedScope === i ? 'true' : 'false'}
            onClick=${() => send({ type: 'searchScope', vid: n.vid, index: i })}>${t}</button>`)}
      </div>` : null}
    </div>`;
  },
  Window(n) {
    const layers = shownChildren(n);
    // What lies under a sheet or an alert is out of reach until it closes
    // (a popover leaves it in reach: a tap outside closes the popover).
    const isModal = (l, i) => i > 0 && (l.controller ? (l.controller.presentation || l.controller.alert)
      && !l.controller.popover : coversWholeWindow(l, n));
    let topModal = -1;
    layers.forEach((l, i) => { if (isModal(l, i)) topModal = i; });
    // The page's own layout (tab bar or sidebar, sheets at full width)
    // changes where the app's does; the app's own size class is marked too.
    const appCompact = Boolean(n.traits && n.traits.horizontal === 'compact');
    return html`<div class=${'window ' + ((n.traits && n.traits.style) || 'light') + (drawnCompact ? ' compact' : '')}
        data-vid=${n.vid} data-size-class=${appCompact ? 'compact' : 'regular'}>
      ${layers.map((l, i) => {
        const presented = l.controller && (l.controller.presentation || l.controller.alert);
        const body = html`<${View} n=${l} parent=${n} />`;
        const covered = i < topModal;
        if (i > 0 && !presented && !l.controller) return onWindow(l, n, body, covered);
        if (!presented || i === 0) return html`<div key=${l.vid} class="layer" inert=${covered || null}>${body}</div>`;
        const alert = l.controller.alert;
        const pop = l.controller.popover;
        if (pop) {
          // Drawn beside what it points at (placed after drawing); a click
          // outside asks the app to close it.
          const anchor = pop.view !== undefined ? `[data-vid="${pop.view}"]`
            : pop.barItem ? `[data-item-key="${CSS.escape(itemKey(pop.barItem))}"]` : '';
          const size = pop.size ? { width: pop.size[0] + 'px' } : {};
          return html`<div key=${l.vid} class="layer popover-layer" inert=${covered || null}
              onClick=${(e) => { if (e.target === e.currentTarget) send({ type: 'dismiss', vid: l.vid }); }}>
            <div class="popover" data-anchor=${anchor} style=${size} role=${alert ? null : 'dialog'}
                aria-label=${alert ? null : dialogName(l)}>${body}</div>
          </div>`;
        }
        return html`<div key=${l.vid} class="layer overlay" inert=${covered || null}>
          ${alert ? body : html`<div class=${'sheet' + (sheetKinds[l.controller.presentation] || '')}
              role="dialog" aria-modal="true"
              aria-label=${dialogName(l)}>${body}</div>`}
        </div>`;
      })}
    </div>`;
  },
  Label(n) {
    if (n.runs) {
      return html`<span class="label" ...${common(n)}>${n.runs.map((r, i) => r.link
        ? html`<a key=${i} href="#" onClick=${(e) => { e.preventDefault(); send({ type: 'tap', vid: n.vid }); }}>${r.text}</a>`
        : html`<span key=${i} style=${{ color: colour(r.color) }}>${r.text}</span>`)}</span>`;
    }
    const mark = pictograph(n);
    if (mark) return mark;
    const big = n.font && n.font.size >= 22;
    return big
      ? html`<h2 class="label title" ...${common(n)}>${n.text}</h2>`
      : html`<span class=${'label' + (heavyFont(n.font) ? ' bold' : '')} ...${common(n)}>${n.text}</span>`;
  },
  Button(n) {
    const name = n.accessibilityLabel || n.title || (n.image && n.image.name) || n.identifier || 'button';
    // A filled button: its text on its own ground, in the colour that reads there.
    const fill = n.filled && colour(n.filled.background);
    const filled = fill ? { background: fill, color: colour(n.filled.foreground) || contrastOn(n.filled.background) || '#fff',
      borderRadius: `${n.filled.cornerRadius || 0}px`, border: 'none',
      // The insets come top, leading, bottom, trailing.
      padding: [0, 3, 2, 1].map((i) => `${(n.filled.insets || [])[i] || 0}px`).join(' ') } : null;
    return html`<button type="button" class=${'button' + (n.selected ? ' selected' : '') + (fill ? ' filled' : '')}
        ...${common(n)} style=${filled ? { ...style(n), ...filled } : style(n)}
        disabled=${n.enabled === false} aria-label=${buttonName(n, name)}
        aria-haspopup=${n.menu ? 'menu' : null}
        onClick=${(e) => {
          if (n.menu) { e.stopPropagation(); pointer = { x: e.clientX, y: e.clientY }; openButtonMenu(n); }
          else send({ type: 'tap', vid: n.vid });
        }}
        onContextMenu=${(e) => askContextMenu(e, n.vid)}>
      ${icon(n.image)}${n.titleRuns ? html`<span>${n.titleRuns.map(titleRun)}</span>`
        : n.title ? html`<span>${n.title}</span>` : null}
    </button>`;
  },
  TextField(n, parent) {
    const mark = n.enabled === false && pictograph(n);
    if (mark) return mark;
    // The first name that says something: a label of blanks (an icon and a space) says nothing.
    // A read-only field without a caption is named by what it shows, never by its identifier.
    const name = [n.accessibilityLabel, n.placeholder, siblingLabel(n, parent), n.enabled === false ? n.text : null, n.identifier]
      .map((t) => (t || '').trim()).find(Boolean) || 'text';
    // A secure field's text never comes back from the app; the page keeps what was typed.
    // While the user types, the field keeps its own text: the app's echo may
    // lag a keystroke behind and must not undo the newer one.
    const focused = document.activeElement && document.activeElement.dataset.vid === String(n.vid);
    const value = focused ? undefined : n.secure ? (n.text ? undefined : '') : n.text;
    return html`<input class=${'field' + (heavyFont(n.font) ? ' bold' : '')} ...${common(n)} type=${n.secure ? 'password' : 'text'}
        aria-label=${name} placeholder=${n.placeholder || ''} value=${value}
        disabled=${n.enabled === false} autocomplete="off"
        onFocus=${() => { if (!n.editing) send({ type: 'tap', vid: n.vid }); }}
        onInput=${(e) => sendTyping(n.vid, e.currentTarget.value, e.currentTarget)} onBlur=${leaveTyping}
        onKeyDown=${(e) => {
          if (e.key === 'Enter') { e.preventDefault(); send({ type: 'key', vid: n.vid, key: 'return' }); }
          else if (e.key === 'Escape') { send({ type: 'key', vid: n.vid, key: 'escape' }); e.currentTarget.blur(); }
        }} />`;
  },
  TextView(n, parent) {
    const name = n.accessibilityLabel || siblingLabel(n, parent) || 'text';
    if (!n.editable) return html`<p class="textview" ...${common(n)}>${n.text}</p>`;
    // As a text field: while the crew type, the area keeps its own text, since
    // the app's echo may lag a keystroke behind; otherwise the app's text shows.
    const focused = document.activeElement && document.activeElement.dataset.vid === String(n.vid);
    return html`<textarea class="field" ...${common(n)} aria-label=${name} value=${focused ? undefined : n.text}
        onFocus=${() => { if (!n.editing) send({ type: 'tap', vid: n.vid }); }}
        onInput=${(e) => sendTyping(n.vid, e.currentTarget.value, e.currentTarget)} onBlur=${leaveTyping} />`;
  },
  Switch(n, parent) {
    const name = n.accessibilityLabel || siblingLabel(n, parent) || n.identifier || 'switch';
    return html`<button type="button" role="switch" class="switch" ...${common(n)} aria-checked=${n.on ? 'true' : 'false'}
        aria-label=${name} disabled=${n.enabled === false}
        onClick=${() => send({ type: 'value', vid: n.vid, value: !n.on })}><span class="knob"></span></button>`;
  },
  Slider(n, parent) {
    const name = n.accessibilityLabel || siblingLabel(n, parent) || 'slider';
    return html`<input type="range" class="slider" ...${common(n)} aria-label=${name} min=${n.min} max=${n.max}
        step="any" value=${n.value} disabled=${n.enabled === false}
        onChange=${(e) => send({ type: 'value', vid: n.vid, value: Number(e.currentTarget.value) })} />`;
  },
  SegmentedControl(n) {
    return html`<div role="radiogroup" class="segments" ...${common(n)} aria-label=${n.accessibilityLabel || null}>
      ${n.segments.map((s, i) => html`<button type="button" role="radio" key=${i}
          aria-checked=${n.selectedSegment === i ? 'true' : 'false'} disabled=${n.enabled === false || !s.enabled}
          onClick=${() => send({ type: 'value', vid: n.vid, value: i })}>${icon(s.image, s.title ? '' : 'segment')}${s.title}</button>`)}
    </div>`;
  },
  ProgressView(n) {
    return html`<progress ...${common(n)} max="1" value=${n.progress} aria-label=${n.accessibilityLabel || 'Progress'}></progress>`;
  },
  ActivityIndicatorView(n) {
    if (!n.animating) return null;
    return html`<span class="spinner" role="progressbar" aria-busy="true" ...${common(n)}
        aria-label=${n.accessibilityLabel || 'Loading'}></span>`;
  },
  ImageView(n) {
    if (!n.image) return null;
    return html`<span class="image" ...${common(n)}>${icon(n.image, n.accessibilityLabel || '')}</span>`;
  },
  StackView(n) {
    // The spacing lies along the axis only, as the app means it; a stack the
    // page lets wrap sets the gap between its lines itself.
    const s = { ...style(n), [n.axis === 'horizontal' ? 'columnGap' : 'rowGap']: (n.spacing || 0) + 'px' };
    const placed = (n.alignment ? ' align-' + n.alignment : '') + (n.distribution ? ' distribute-' + n.distribution : '');
    return html`<div class=${'stack ' + n.axis + placed + (n.tappable ? ' tappable' : '')} data-vid=${n.vid}
        data-identifier=${n.identifier || null} style=${s} ...${tappable(n)}>${kids(n)}</div>`;
  },
  NavigationBar(n) {
    const items = (side) => (n[side] || []).map((item, i) => {
      // An item that is a view of the app's own (the clock) shows that view,
      // drawn as any other, where it has no title or picture of its own.
      const own = !item.title && !item.image && !item.menu && item.view !== undefined && node(item.view);
      if (own) {
        return html`<span class="bar-slot bar-view" key=${side + i} data-identifier=${item.identifier || null}><${View}
            n=${own} parent=${n} /></span>`;
      }
      // An item the page has nothing to draw for would be an empty button without a name.
      if (!item.title && !item.image && !item.menu && !item.space) return null;
      const open = item.menu && openBarMenu && openBarMenu.vid === n.vid && openBarMenu.side === side && openBarMenu.index === i;
      return html`<span class="bar-slot" key=${side + i}><button type="button"
          class=${'bar-item' + (item.style === 'done' ? ' done' : '')} disabled=${!item.enabled}
          data-identifier=${item.identifier || null} data-item-key=${itemKey(item)}
          aria-label=${item.label || (item.title ? null : (item.identifier || (item.image && item.image.name) || 'item'))}
          aria-haspopup=${item.menu ? 'menu' : null} aria-expanded=${item.menu ? (open ? 'true' : 'false') : null}
          onClick=${(e) => {
            if (!item.menu) { send({ type: 'barItem', vid: n.vid, side, index: i }); return; }
            e.stopPropagation();
            openBarMenu = open ? null : { vid: n.vid, side, index: i };
            draw();
          }}>
        ${icon(item.image)}${item.title}</button>
        ${open ? html`<div class="dropdown">${menuList(item.menu, [], (path, entry) => {
          openBarMenu = null;
          send({ type: 'barItem', vid: n.vid, side, index: i, menuItem: entry.title });
          draw();
        }, item.label || item.title)}</div>` : null}
      </span>`;
    });
    const left = items('left'), right = items('right');
    const titleView = n.titleView !== undefined ? node(n.titleView) : null;
    // A bar with nothing to show (a split view's pane whose screen has no
    // title and no buttons) takes no room: drawn, it was a band of its
    // padding and its line above the pane.
    const shows = (list) => list.some(Boolean);
    if (!n.back && !(n.title || '').trim() && !(titleView && !titleView.hidden) && !shows(left) && !shows(right)) return null;
    return html`<header class="navbar" role="toolbar" aria-label="Navigation" ...${common(n)}>
      <div class="left">
        ${n.back ? html`<button type="button" class="back" aria-label=${`${n.back}, Back`}
            onClick=${() => send({ type: 'back', vid: n.vid })}>‹ ${n.back}</button>` : null}
        ${left}
      </div>
      ${n.titleView ? html`<${View} n=${titleView} parent=${n} />` : html`<h1 class="nav-title">${n.title}</h1>`}
      <div class="right">${right}</div>
    </header>`;
  },
  Toolbar(n) {
    return html`<div class="toolbar" role="toolbar" ...${common(n)}>
      ${(n.items || []).map((item, i) => item.space ? html`<span key=${i} class=${'bar-space ' + item.space}></span>`
        : html`<button type="button" key=${i} disabled=${!item.enabled}
          aria-label=${item.label || (item.title ? null : (item.identifier || 'item'))} data-item-key=${itemKey(item)}
          onClick=${() => send({ type: 'barItem', vid: n.vid, index: i })}>${icon(item.image)}${item.title}</button>`)}
    </div>`;
  },
  TabBar(n) {
    if (n.sidebar) return drawSidebarTabBar(n, { icon, send, common, colour, redraw: draw });
    return html`<div class="tabbar-holder" ...${common(n)}>${drawTabButtons(n, (n.items || []).map((item, i) => ({
      key: i, title: item.title, image: item.image, badge: item.badge, selected: item.selected,
      select: () => send({ type: 'tab', vid: n.vid, index: i }) })), { icon, redraw: draw, moreTitle: n.moreTitle })}</div>`;
  },
  TableView(n) {
    const total = (n.sections || []).reduce((sum, s) => sum + (s.rowCount || 0), 0);
    return html`<div class=${'table ' + n.style} role="grid" ...${common(n)}
        aria-label=${n.accessibilityLabel || (n.identifier || null)}
        aria-rowcount=${n.truncated ? total : null} data-row-window=${n.window ? n.window.join(',') : null}>
      ${n.tableHeader ? inRow(html`<${View} n=${node(n.tableHeader)} parent=${n} />`) : null}
      ${sectionSpace(n, 'sections-above')}
      ${(n.sections || []).map((s) => html`<div role="rowgroup" class="section" key=${s.section}
          aria-label=${s.header || null} data-section=${s.section} data-rows=${s.rowCount}>
        ${s.header ? html`<div role="row"><div role="columnheader" class="section-header">${s.header}</div></div>` : null}
        ${s.headerView ? inRow(html`<${View} n=${node(s.headerView)} parent=${n} />`) : null}
        ${sectionRows(n, s)}
        ${s.footer ? html`<div class="section-footer">${s.footer}</div>` : null}
      </div>`)}
      ${sectionSpace(n, 'sections-below')}
      ${n.tableFooter ? inRow(html`<${View} n=${node(n.tableFooter)} parent=${n} />`) : null}
      ${n.backgroundView ? html`<div role="row" class="table-background"><div role="gridcell">
        <${View} n=${node(n.backgroundView)} parent=${n} /></div></div>` : null}
    </div>`;
  },
  CollectionView(n) {
    const layout = n.layout || {};
    const columns = Math.max(1, layout.columns || 1);
    const total = (n.sections || []).reduce((sum, s) => sum + (s.itemCount || 0), 0);
    const tiles = layout.columns ? {
      '--grid-columns': columns, '--grid-gap': (layout.spacing ?? 10) + 'px', '--grid-inset': (layout.inset ?? 10) + 'px',
      '--tile-height': layout.itemSize ? layout.itemSize[1] + 'px' : null,
    } : {};
    return html`<div class=${'collection' + (layout.columns ? ' tiles' : '') + (layout.columns && layout.itemSize ? ' sized' : '')}
        role="grid" ...${common(n)}
        style=${{ ...style(n), ...tiles }} aria-label=${n.accessibilityLabel || (n.identifier || null)}
        aria-rowcount=${n.truncated ? total : null} data-columns=${columns}
        data-row-window=${n.window ? n.window.join(',') : null}>
      ${(n.sections || []).map((s) => html`<div role="rowgroup" class="section" key=${s.section}>
        ${s.header ? html`<${View} n=${node(s.header)} parent=${n} />` : null}
        ${sectionItems(n, s, columns)}
        ${s.footer ? html`<${View} n=${node(s.footer)} parent=${n} />` : null}
      </div>`)}
    </div>`;
  },
};

Object.assign(drawers, embeddedDrawers, pdfDrawers, fileInputDrawers(send));

// A long table is drawn a window of rows at a time: the rows the app sent,
// with room kept above and below for the rest, so that the page scrolls as
// if all were there. The page asks the app for the rows it shows.
const rowPixels = new Map(); // table vid -> measured height of a row

function sectionRows(table, s) {
  const rows = (s.rows || []).map(node).filter(Boolean);
  const count = s.rowCount === undefined ? rows.length : s.rowCount;
  const first = s.firstRow || 0;
  const px = rowPixels.get(table.vid) || table.rowHeight || 44;
  const above = first * px;
  const below = Math.max(0, count - first - rows.length) * px;
  const multi = !!table.multipleSelection;
  const all = rows.map((cell, i) => html`<${Cell} key=${cell.vid} cell=${cell} index=${first + i} count=${count} multi=${multi} />`);
  if (above) all.unshift(html`<div key="above" class="row-space" aria-hidden="true" style=${{ height: above + 'px' }}></div>`);
  if (below) all.push(html`<div key="below" class="row-space" aria-hidden="true" style=${{ height: below + 'px' }}></div>`);
  return all;
}

// A table of many sections draws the headers of a window of sections; the
// sections before and after it are room of their estimated height.
const sectionPixels = new Map(); // table vid -> measured height of a section without rows

function sectionsHeight(table, from, to) {
  const counts = table.sectionRows || [];
  const head = sectionPixels.get(table.vid) || table.sectionHeaderHeight || 28;
  const row = rowPixels.get(table.vid) || table.rowHeight || 44;
  let rows = 0;
  for (let i = Math.max(0, from); i < Math.min(to, counts.length); i++) rows += counts[i] || 0;
  return Math.max(0, Math.min(to, counts.length) - Math.max(0, from)) * head + rows * row;
}

function sectionSpace(table, key) {
  if (!table.sectionRows) return null;
  const first = table.sectionWindow ? Number(table.sectionWindow[0]) || 0 : 0;
  const drawn = (table.sections || []).length;
  const px = key === 'sections-above' ? sectionsHeight(table, 0, first)
    : sectionsHeight(table, first + drawn, table.sectionRows.length);
  return px > 0 ? html`<div key=${key} class="row-space" aria-hidden="true" style=${{ height: px + 'px' }}></div>` : null;
}

// The sections and rows of a table of many sections that meet the shown
// part of the page, found by walking the sections' estimated heights.
function seenSectionsAndRows(grid, n, top, bottom) {
  const counts = n.sectionRows;
  const head = sectionPixels.get(n.vid) || n.sectionHeaderHeight || 28;
  const px = rowPixels.get(n.vid) || n.rowHeight || 44;
  // Where the first section starts, below any table header.
  const firstPart = grid.querySelector(':scope > .row-space, :scope > [role=rowgroup]');
  const origin = firstPart ? firstPart.getBoundingClientRect().top - grid.getBoundingClientRect().top : 0;
  let y = origin, row = 0;
  let firstSection = -1, lastSection = 0, firstRow = 0, lastRow = 0;
  for (let i = 0; i < counts.length; i++) {
    const rows = counts[i] || 0;
    const h = head + rows * px;
    if (firstSection < 0 && y + h > top) {
      firstSection = i;
      firstRow = row + Math.max(0, Math.min(rows, Math.floor((top - y - head) / px)));
    }
    if (firstSection >= 0) {
      lastSection = i;
      lastRow = row + Math.max(0, Math.min(rows, Math.ceil((bottom - y - head) / px)));
    }
    y += h;
    row += rows;
    if (y > bottom && firstSection >= 0) break;
  }
  if (firstSection < 0) { firstSection = lastSection = Math.max(0, counts.length - 1); firstRow = lastRow = row; }
  return { firstSection, lastSection, firstRow, lastRow };
}

const kSpareSections = 12;

function askForTableWindow(grid, n, vid, top, bottom) {
  const empty = grid.querySelector(':scope > [role=rowgroup][data-rows="0"]');
  // A grouped table keeps a gap between its sections.
  const gap = parseFloat(getComputedStyle(grid).rowGap) || 0;
  if (empty && empty.offsetHeight > 0) sectionPixels.set(vid, empty.offsetHeight + gap);
  const seen = seenSectionsAndRows(grid, n, top, bottom);
  const [first, count] = n.window.map(Number);
  const [firstSection, sections] = (n.sectionWindow || [0, n.sectionRows.length]).map(Number);
  // Asked again before the shown part reaches the edge of what was built.
  const margin = kSpareRows / 2, sectionMargin = kSpareSections / 2;
  const total = n.sectionRows.length;
  const covers = first <= Math.max(0, seen.firstRow - margin) && first + count >= seen.lastRow + margin
    && firstSection <= Math.max(0, seen.firstSection - sectionMargin)
    && firstSection + sections >= Math.min(total, seen.lastSection + 1 + sectionMargin);
  if (covers) return;
  const f = Math.max(0, seen.firstRow - kSpareRows);
  const c = Math.max(1, Math.min(kMaxShownRows, seen.lastRow - seen.firstRow + 2 * kSpareRows));
  const fs = Math.max(0, seen.firstSection - kSpareSections);
  const cs = Math.max(1, Math.min(kMaxShownSections, seen.lastSection + 1 - seen.firstSection + 2 * kSpareSections));
  const ask = `${f},${c},${fs},${cs}`;
  if (askedWindows.get(vid) === ask) return;
  askedWindows.set(vid, ask);
  send({ type: 'rows', vid, first: f, count: c, firstSection: fs, sections: cs });
}

// A long collection likewise: its items a window at a time, in lines of as
// many items as it has columns, with room for the lines not drawn.
//
// Tiles are keyed by their place in the collection, not by their view: the
// app hands a tile that left one end of the window to an item at the other
// end, and keyed by view nearly every tile's element would be moved to follow
// it, which restyles and lays out the whole grid. Keyed by place, a window
// that slid loses the elements at one end and gains those at the other.
function sectionItems(collection, s, columns) {
  const first = s.firstItem || 0;
  const items = [];
  (s.items || []).forEach((id, i) => { const cell = node(id); if (cell) items.push({ cell, index: first + i }); });
  const count = s.itemCount === undefined ? items.length : s.itemCount;
  const px = rowPixels.get(collection.vid) || itemLinePixels(collection);
  const linesAbove = Math.floor(first / columns);
  const linesBelow = Math.max(0, Math.ceil(count / columns) - Math.ceil((first + items.length) / columns));
  const layout = collection.layout || {};
  // Only a window of a longer list: a collection drawn whole is drawn at once.
  const seen = layout.columns && layout.itemSize && count > items.length ? seenItems.get(collection.vid) : undefined;
  const margin = shownMargin(collection.vid, columns);
  const defer = (index) => seen !== undefined && (index < seen[0] - margin || index > seen[1] + margin);
  const all = items.map(({ cell, index }) => html`<${Cell} key=${'item' + index} cell=${cell} index=${index} count=${count}
      holder=${collection.vid} defer=${defer(index)} />`);
  if (linesAbove) all.unshift(html`<div key="above" class="row-space" aria-hidden="true" style=${{ height: linesAbove * px + 'px' }}></div>`);
  if (linesBelow) all.push(html`<div key="below" class="row-space" aria-hidden="true" style=${{ height: linesBelow * px + 'px' }}></div>`);
  return all;
}

function itemLinePixels(n) {
  const layout = n.layout || {};
  if (layout.columns && layout.itemSize) return layout.itemSize[1] + (layout.spacing ?? 10);
  return 44;
}

// Rows a table should have built: those in view, and as many again on
// either side, so that scrolling draws at once. For a collection a row is a
// line of items.
const kMaxShownRows = 500;
const kMaxShownSections = 500;
const kSpareRows = 20;
const askedWindows = new Map(); // table vid -> "first,count" last asked

function askForShownRows() {
  // What the page noted of tables and collections that are gone goes with them.
  for (const notes of [askedWindows, scrolledTops, scrolledDown, sparesAfter, spareAfterJump, seenItems])
    for (const vid of notes.keys()) if (!nodes.has(vid)) notes.delete(vid);
  for (const grid of document.querySelectorAll('[role=grid][data-row-window]')) {
    const vid = Number(grid.dataset.vid);
    const n = node(vid);
    if (!n || !n.sections) continue;
    const isCollection = n.type === 'CollectionView' || n.itemCount !== undefined || (n.sections[0] && n.sections[0].itemCount !== undefined);
    const columns = isCollection ? Math.max(1, Number(grid.dataset.columns) || 1) : 1;
    const row = grid.querySelector('[role=row][data-vid]');
    // A row's height to the fraction (a tile's height often has one): the
    // room above and below a window is this times many lines, and rounded
    // it made the grid change its height by pixels with each new window. The
    // box on screen is that height unless a transform (a sheet that slides
    // in scaled) stands over it; then the rounded height serves.
    const rowBox = row ? row.getBoundingClientRect().height : 0;
    const rowHeight = row ? (Math.abs(rowBox - row.offsetHeight) < 1 ? rowBox : row.offsetHeight) : 0;
    if (rowHeight > 0) {
      const gap = isCollection ? parseFloat(getComputedStyle(grid).getPropertyValue('--grid-gap')) || 0 : 0;
      rowPixels.set(vid, rowHeight + (columns > 1 ? gap : 0));
    }
    const px = rowPixels.get(vid) || (isCollection ? itemLinePixels(n) : n.rowHeight || 44);
    const box = grid.getBoundingClientRect();
    const top = Math.max(0, -box.top);
    const bottom = Math.max(top, Math.min(box.height, window.innerHeight - box.top));
    if (!isCollection && n.sectionRows) { askForTableWindow(grid, n, vid, top, bottom); continue; }
    const firstSeen = Math.floor(top / px) * columns;
    const lastSeen = Math.ceil(bottom / px) * columns;
    if (isCollection) {
      seenItems.set(vid, [firstSeen, lastSeen]);
      const margin = shownMargin(vid, columns);
      drawShownTiles(vid, firstSeen - margin, lastSeen + margin);
    }
    const [first, count] = n.window.map(Number);
    const total = n.sections.reduce((sum, s) => sum + (s.rowCount || s.itemCount || 0), 0);
    const seenLines = Math.ceil((bottom - top) / px) + 1;
    // A table's rows are cheap, so it keeps many on either side, and asks
    // again once the shown rows come within half of them of the window's edge.
    if (!isCollection) {
      const margin = (kSpareRows / 2) * columns;
      const covers = first <= Math.max(0, firstSeen - margin) && first + count >= Math.min(total, lastSeen + margin);
      const wanted = Math.min(kMaxShownRows, lastSeen - firstSeen + 2 * kSpareRows);
      if (covers && count <= 2 * wanted) continue;
      askWindow(vid, Math.max(0, firstSeen - kSpareRows), wanted);
      continue;
    }
    // A collection's tiles are dear: every tile held is laid out again when
    // the window moves, and all are built and drawn after a jump. It keeps a
    // screen of them behind and three ahead, in the way the page last
    // scrolled, and asks for the next window once a screen and a half is left
    // ahead: a person who scrolls a screen at a time then finds the next
    // screen built even when the answer to the last ask is still on its way.
    // Each answer the page draws costs it a good part of a frame whatever it
    // brings (the path down to the collection drawn again, the style and
    // layout of the grid), and its tiles' states follow in a message of their
    // own: with two screens ahead every screen scrolled brought both, with
    // three every second one does, with the tiles of both screens (four,
    // every third or fourth, scrolled no faster and held the page longer when
    // one came). After a jump it first asks for the shown lines alone, which
    // come soonest, and the spare lines a moment later, two screens ahead of
    // them, as a person who stops there may not scroll on; the next ask as
    // the page scrolls on reaches three.
    const was = scrolledTops.get(vid);
    const down = was === undefined || top === was ? scrolledDown.get(vid) !== false : top > was;
    scrolledTops.set(vid, top);
    scrolledDown.set(vid, down);
    // A screen of at least three lines, so that a collection barely in view
    // (a sheet that opens) still keeps a few spare lines.
    const screenLines = Math.max(3, seenLines);
    const screen = screenLines * columns;
    const ahead = (spareAfterJump.has(vid) ? kScreensAheadAfterJump : kScreensAhead) * screen, behind = screen;
    const before = down ? behind : ahead, after = down ? ahead : behind;
    const shownHeld = first <= firstSeen && first + count >= Math.min(total, lastSeen);
    const keepBefore = Math.ceil((down ? 0.5 : 1.5) * screenLines) * columns;
    const keepAfter = Math.ceil((down ? 1.5 : 0.5) * screenLines) * columns;
    const covers = first <= Math.max(0, firstSeen - keepBefore) && first + count >= Math.min(total, lastSeen + keepAfter);
    const wanted = Math.min(kMaxShownRows, lastSeen - firstSeen + before + after);
    if (covers && count <= 2 * wanted) continue;
    if (!shownHeld && count > 0) {
      awaitingShown = vid;
      sparesAfter.set(vid, performance.now() + kSpareDelayAfterJump);
      spareAfterJump.add(vid);
      askWindow(vid, Math.max(0, firstSeen - columns), Math.min(kMaxShownRows, lastSeen - firstSeen + 2 * columns));
      continue;
    }
    const wait = (sparesAfter.get(vid) || 0) - performance.now();
    if (wait > 0) {
      if (!spareTimer) spareTimer = setTimeout(() => { spareTimer = null; askForShownRowsSoon(); }, wait);
      continue;
    }
    spareAfterJump.delete(vid);
    askWindow(vid, Math.max(0, firstSeen - before), wanted);
  }
}

// The collection that was asked for tiles it shows and has none of: its
// answer is drawn at once.
let awaitingShown = null;
// After a jump the spare tiles are asked for once the page has stayed there
// a moment: a person who drags the scroll bar passes many screens, and
// building the spares of each would hold up the screens that follow.
const kSpareDelayAfterJump = 150;
const sparesAfter = new Map(); // collection vid -> page time before which its spares wait
// Screens of tiles kept ahead of the shown ones, and for the spares after a jump.
const kScreensAhead = 3;
const kScreensAheadAfterJump = 2;
const spareAfterJump = new Set(); // collection vids whose next ask is for the spares after a jump
let spareTimer = null;

// Where each collection was last seen scrolled to, and whether it went down.
const scrolledTops = new Map();
const scrolledDown = new Map();

function askWindow(vid, f, c) {
  const ask = `${f},${c}`;
  if (askedWindows.get(vid) === ask) return;
  askedWindows.set(vid, ask);
  send({ type: 'rows', vid, first: f, count: c });
}

let rowsAskPending = false;
function askForShownRowsSoon() {
  if (rowsAskPending) return;
  rowsAskPending = true;
  requestAnimationFrame(() => { rowsAskPending = false; askForShownRows(); });
}
document.addEventListener('scroll', askForShownRowsSoon, true);
window.addEventListener('resize', askForShownRowsSoon);

// What the person does on a row or tile is heard by listeners on the page,
// not on each row's element: a collection that scrolls builds a screen of
// tiles at a time, and a listener per tile and event was a good part of
// building one. Each row the event passed through, the innermost first,
// takes it as its own listener would have.
const cellsAt = (e) => {
  const out = [];
  for (let c = e.target instanceof Element ? e.target.closest('.cell[role=row][data-vid]') : null; c;
    c = c.parentElement && c.parentElement.closest('.cell[role=row][data-vid]')) out.push(Number(c.dataset.vid));
  return out;
};
// A press held still on a row or tile, with a mouse as with a finger, asks
// for its context menu as a right click does; the click that ends the press
// then opens nothing.
const kHoldMs = 500;
const kHoldSlack = 10;
let hold = null;      // { timer, x, y }
let heldClick = false;
let heldAt = 0;       // when a held press of a finger or pen last asked for a menu
document.addEventListener('pointerdown', (e) => {
  if (hold) clearTimeout(hold.timer);
  hold = null;
  heldClick = false;
  if (e.button !== 0 || !e.isPrimary || e.target.closest('button,input,textarea')) return;
  const [vid] = cellsAt(e);
  if (vid === undefined) return;
  const at = { clientX: e.clientX, clientY: e.clientY, preventDefault() {}, stopPropagation() {} };
  const touch = e.pointerType !== 'mouse';
  // The tile as pressed: what the app sends while the press is held may
  // fill its view with another document.
  const row = rowOf(vid);
  hold = { x: e.clientX, y: e.clientY, timer: setTimeout(() => {
    hold = null;
    heldClick = true;
    if (touch) heldAt = Date.now();
    askContextMenu(at, vid, row);
  }, kHoldMs) };
}, true);
document.addEventListener('pointermove', (e) => {
  if (hold && Math.hypot(e.clientX - hold.x, e.clientY - hold.y) > kHoldSlack) { clearTimeout(hold.timer); hold = null; }
}, true);
for (const name of ['pointerup', 'pointercancel'])
  document.addEventListener(name, () => { if (hold) { clearTimeout(hold.timer); hold = null; } }, true);
document.addEventListener('click', (e) => {
  if (heldClick) { heldClick = false; e.stopPropagation(); e.preventDefault(); }
  if (swipedClick) { swipedClick = false; e.stopPropagation(); e.preventDefault(); }
}, true);
document.addEventListener('click', (e) => {
  if (e.target instanceof Element && e.target.closest('.cell.inert')) return;
  for (const vid of cellsAt(e)) if (!e.target.closest('button,input,textarea')) send({ type: 'tap', vid });
});
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' && e.key !== ' ') return;
  for (const vid of cellsAt(e)) { e.preventDefault(); send({ type: 'tap', vid }); }
});
// A horizontal drag across a row asks for its swipe actions.
let dragStart = null;
let swipedClick = false;
document.addEventListener('pointerdown', (e) => {
  for (const vid of cellsAt(e)) dragStart = { x: e.clientX, vid };
});
document.addEventListener('pointerup', (e) => {
  for (const vid of cellsAt(e)) {
    if (dragStart && dragStart.vid === vid && Math.abs(e.clientX - dragStart.x) > 40) {
      send({ type: 'rowActions', vid });
      // The click that ends the drag is no tap on the row.
      swipedClick = true;
    }
    dragStart = null;
  }
});
document.addEventListener('contextmenu', (e) => {
  // A touch screen's own long-press menu after the held press asked already.
  if (Date.now() - heldAt < 1500) { e.preventDefault(); return; }
  const [vid] = cellsAt(e);
  if (vid !== undefined) askContextMenu(e, vid);
});

// A row or tile, drawn again only when it or what it holds changed, or it moved.
// A tile of a known size that comes in an answer while off screen stands
// first as an empty box of its size and is drawn a few tiles at a time in
// tasks of their own (pendingTiles), so that the page yields to the frame
// between them: drawn in one go, the two dozen tiles of an answer held the
// page for a good part of a frame, often the frame of the next scroll.
class Cell extends Component {
  constructor(props) {
    super(props);
    this.pending = props.defer === true;
  }
  componentDidMount() {
    if (this.pending) { pendingTiles.add(this); queueTilesTask(); }
  }
  componentWillUnmount() {
    pendingTiles.delete(this);
  }
  shouldComponentUpdate(next) {
    const was = this.props;
    return next.cell !== was.cell || next.index !== was.index || next.count !== was.count || next.multi !== was.multi
      || this.drawnEpoch !== epoch || this.drawnVersion !== versions.get(next.cell.vid);
  }
  render({ cell, index, count, multi }) {
    if (this.pending) return html`<div class="tile-pending" aria-hidden="true"></div>`;
    this.drawnEpoch = epoch;
    this.drawnVersion = versions.get(cell.vid);
    drawnRows.set(cell.vid, { item: index, title: rowTitle(cell) || '', key: rowKey(cell) });
    return drawCell(cell, { index, count, multi });
  }
}

// Tiles that stand as empty boxes until drawn, in the order they came. Each
// task draws a few and lays them out, then lets the page draw its frame and
// read its messages before the next few; a scroll that brings pending tiles
// into view draws those at once (drawShownTiles).
const kTilesPerTask = 6;
const pendingTiles = new Set();
let tilesTaskQueued = false;

const queueTilesTask = (() => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => { tilesTaskQueued = false; drawPendingTiles(); };
  return () => {
    if (tilesTaskQueued || pendingTiles.size === 0) return;
    tilesTaskQueued = true;
    channel.port2.postMessage(0);
  };
})();

function drawTiles(cells) {
  if (cells.length === 0) return;
  for (const c of cells) { pendingTiles.delete(c); c.pending = false; c.forceUpdate(); }
  // Preact draws what was marked in a microtask; laid out right after it,
  // not in the frame that follows.
  queueMicrotask(layOutNow);
}

function drawPendingTiles() {
  const next = [];
  for (const c of pendingTiles) { next.push(c); if (next.length === kTilesPerTask) break; }
  drawTiles(next);
  queueTilesTask();
}

// The pending tiles of a collection whose items from `first` to `last` are
// in view (or about to be) are drawn now, before the frame that shows them.
function drawShownTiles(vid, first, last) {
  if (pendingTiles.size === 0) return;
  const shown = [];
  for (const c of pendingTiles)
    if (c.props.holder === vid && c.props.index >= first && c.props.index <= last) shown.push(c);
  drawTiles(shown);
}

// The items of each sized collection in view when the page last looked:
// those and a line on either side are drawn at once, the rest may wait.
const seenItems = new Map(); // collection vid -> [first, last]

// The items beyond those in view that are drawn at once: a line on either
// side, ready for a small scroll; after a jump none, until the page has
// stayed there: the answer to a jump is drawn while the person waits for
// the screen, and the lines off it (a third of that answer's tiles) follow
// a few at a time after its frame, or at once when a scroll brings them in.
const shownMargin = (vid, columns) => (spareAfterJump.has(vid) ? 0 : columns);

// A control beside a row's content stands in a cell of the row of its own
// (a row of a grid holds cells), which takes no room of its own.
const gridCell = (content, key) => html`<span role="gridcell" class="row-control" key=${key}>${content}</span>`;

function drawCell(cell, where = {}) {
  const interactive = (c) => ['Switch', 'TextField', 'Button', 'Slider', 'SegmentedControl'].includes(c.type)
    || shownChildren(c).some(interactive);
  const hasControls = interactive(cell);
  const name = textOf(cell) || 'row';
  const edit = cell.edit;
  const multi = where.multi;
  const actions = rowActions && rowActions.vid === cell.vid ? rowActions : null;
  const actionButton = (a) => html`<button type="button" key=${a.title}
      class=${'row-action ' + a.style} onClick=${(e) => {
        e.stopPropagation(); rowActions = null; send({ type: 'swipeAction', vid: cell.vid, title: a.title }); draw();
      }}>${a.title}</button>`;
  // A row that takes no touches (an older version not on the device) says so
  // and is no stop of the keyboard.
  const inert = cell.interaction === false;
  return html`<div role="row" key=${cell.vid} class=${'cell' + (cell.selected ? ' selected' : '') + (edit ? ' editing' : '')
      + (inert ? ' inert' : '')}
      data-vid=${cell.vid} data-identifier=${cell.identifier || null} aria-disabled=${inert ? 'true' : null}
      aria-selected=${cell.selected ? 'true' : 'false'} tabindex=${hasControls || inert ? null : 0}>
    ${edit && multi ? gridCell(html`<span class="check" role="img" aria-label=${cell.selected ? 'selected' : 'not selected'}>
        ${cell.selected ? '☑' : '☐'}</span>`, 'check') : null}
    ${edit && edit.style === 'delete' ? gridCell(html`<button type="button" class="edit-delete" aria-label=${'Delete ' + name}
        onClick=${(e) => { e.stopPropagation(); send({ type: 'editRow', vid: cell.vid, style: 'delete' }); }}>−</button>`) : null}
    ${edit && edit.style === 'insert' ? gridCell(html`<button type="button" class="edit-insert" aria-label=${'Insert ' + name}
        onClick=${(e) => { e.stopPropagation(); send({ type: 'editRow', vid: cell.vid, style: 'insert' }); }}>+</button>`) : null}
    ${actions ? actions.leading.map((a) => gridCell(actionButton(a), a.title)) : null}
    <div role="gridcell" class="cell-content">${kids(cell)}</div>
    ${actions ? actions.trailing.map((a) => gridCell(actionButton(a), a.title)) : null}
    ${edit && edit.move ? html`<span class="move" role="gridcell">
        <button type="button" aria-label=${'Move ' + name + ' up'} disabled=${where.index === 0}
          onClick=${(e) => { e.stopPropagation(); send({ type: 'moveRow', vid: cell.vid, to: where.index - 1 }); }}>↑</button>
        <button type="button" aria-label=${'Move ' + name + ' down'} disabled=${where.index >= where.count - 1}
          onClick=${(e) => { e.stopPropagation(); send({ type: 'moveRow', vid: cell.vid, to: where.index + 1 }); }}>↓</button>
      </span>` : null}
    ${cell.accessory === 'disclosureIndicator' ? html`<span class="accessory" aria-hidden="true">›</span>` : null}
    ${cell.accessory === 'checkmark' ? html`<span class="accessory" role="img" aria-label="checked">✓</span>` : null}
  </div>`;
}

function drawAlert(n, alert) {
  const title = alert.title || '';
  const fields = [];
  const walk = (c) => { if (c.type === 'TextField') fields.push(c); else shownChildren(c).forEach(walk); };
  shownChildren(n).forEach(walk);
  return html`<div class=${'alert ' + alert.style} role="alertdialog" aria-modal="true" aria-label=${title}
      data-vid=${n.vid}>
    ${title ? html`<h2 class="alert-title">${title}</h2>` : null}
    ${alert.message ? html`<p class="alert-message">${alert.message}</p>` : null}
    ${fields.map((f) => html`<${View} key=${f.vid} n=${f} parent=${n} />`)}
    <div class="alert-actions">
      ${alert.actions.map((a, i) => html`<button type="button" key=${i} class=${'action ' + a.style}
          disabled=${!a.enabled} autofocus=${a.preferred || null}
          onClick=${() => send({ type: 'alertAction', vid: n.vid, index: i })}>${a.title}</button>`)}
    </div>
  </div>`;
}

let firstDraw = true;
let drawnCompact = null; // the window's size class last drawn: compact or not

// `everything` when what the page shows of its own changed (see epoch).
function draw(everything = true) {
  // What waited for the next frame is drawn now.
  if (drawPending) { everything = everything || drawEverything; drawPending = false; drawEverything = false; }
  const top = root !== null ? node(root) : null;
  // The page's own layout (the tab bar or the sidebar) changes where the
  // app's size class does (tabbar.js): when it changes, everything is drawn anew.
  const compact = compactWindow.matches;
  if (compact !== drawnCompact) { drawnCompact = compact; setCompact(compact); everything = true; }
  if (everything) epoch += 1;
  const app = document.getElementById('app');
  if (firstDraw) { app.textContent = ''; firstDraw = false; }
  const menu = contextMenu ? html`<div class="context-menu" style=${{ left: contextMenu.x + 'px', top: contextMenu.y + 'px' }}>
      ${menuList(contextMenu.menu, [], (path, entry) => {
        const open = contextMenu;
        contextMenu = null;
        if (open.pick) open.pick(path, entry); else send({ type: 'menuPick', token: open.token, path });
        draw();
      }, contextMenu.menu.title || 'Context menu')}</div>` : null;
  render(top ? html`<${View} n=${top} />${menu}` : html`<p class="status" role="status">No window is shown.</p>`, app);
  // Rows no longer in the nodes are no longer drawn either.
  for (const vid of drawnRows.keys()) if (!nodes.has(vid)) drawnRows.delete(vid);
  // The browser's own ground and controls follow the window's theme
  // (style.css): marked here, as the style sheet's `:root:has(.window.dark)`
  // had the root restyled and the whole page searched at every insertion.
  document.documentElement.classList.toggle('night-window', !!(top && top.traits && top.traits.style === 'dark'));
  placePopovers();
  askForShownRowsSoon();
  noteDrawnThisFrame();
  drawn += 1;
  document.body.dataset.drawn = String(drawn);
}

// Puts each popover beside its anchor: below it when there is room, else
// above, kept inside the window.
function placePopovers() {
  for (const pop of document.querySelectorAll('.popover')) {
    const anchor = pop.dataset.anchor ? document.querySelector(pop.dataset.anchor) : null;
    if (!anchor) { pop.classList.add('centred'); continue; }
    pop.classList.remove('centred');
    const a = anchor.getBoundingClientRect();
    const p = pop.getBoundingClientRect();
    let top = a.bottom + 8;
    if (top + p.height > window.innerHeight && a.top - p.height - 8 >= 0) top = a.top - p.height - 8;
    const left = Math.max(8, Math.min(a.left + a.width / 2 - p.width / 2, window.innerWidth - p.width - 8));
    pop.style.top = Math.max(8, top) + 'px';
    pop.style.left = left + 'px';
  }
}

// A button's menu comes with the tree; a choice goes back by title.
function openButtonMenu(n) {
  closeMenus();
  contextMenu = {
    menu: n.menu, x: pointer.x, y: pointer.y,
    pick: (path, entry) => { send({ type: 'menuItem', vid: n.vid, title: entry.title }); },
  };
  draw();
}

function receive(event) {
  let message;
  try { message = JSON.parse(event.data); } catch { return; }
  if (message.type === 'config') { configureFrames(message, send); configurePdf(send, message.preloadPdf !== false); return; }
  if (receiveDeviceMessage(message)) return;
  if (receiveDownloadMessage(message, token)) return;
  if (receiveOpenTabMessage(message)) return;
  if (message.type === 'frames') { deliverToFrames(message.messages); return; }
  if (message.type === 'menu') {
    if (contextMenu && contextMenu.token !== undefined) send({ type: 'menuClose', token: contextMenu.token });
    contextMenu = { token: message.token, menu: message.menu, x: pointer.x, y: pointer.y };
    draw();
    return;
  }
  if (message.type === 'rowActions') {
    rowActions = (message.leading.length || message.trailing.length) ? message : null;
    draw();
    return;
  }
  if (message.type === 'tree') { nodes.clear(); parents.clear(); versions.clear(); }
  for (const n of message.nodes || []) nodes.set(n.vid, n);
  for (const id of message.removed || []) { nodes.delete(id); parents.delete(id); versions.delete(id); }
  noteChanged(message.nodes || []);
  root = message.root;
  const urgent = awaitingShown !== null && (message.nodes || []).some((n) => n.vid === awaitingShown);
  if (urgent) awaitingShown = null;
  drawSoon(message.type === 'tree', urgent);
}

// The app's messages are drawn at most about once per frame, however many
// came since the last one: a scroll often brings a window of tiles and their
// refresh together. A message that finds nothing drawn since the last frame
// began is drawn at once, as the frame it will show in is yet to come: a
// lone change, such as a label's new text, would otherwise wait up to a
// frame before it is even in the page. What comes after it is drawn together
// once the messages already in the page's queue are read, or in the next
// frame if that comes first, never after it (the page would show for longer
// rows the app has changed since, and a tap there would reach the row as it
// is now). Drawn in the frame, it would hold up the frame, which often is the
// one that shows a scroll. Of messages that keep coming one at a time, one
// more is drawn that way in a frame's time and the rest together in the
// frame, so that a stream of small changes is not laid out for each. An
// answer that brings tiles the page shows and had none of is drawn at once.
let drawPending = false;
let drawEverything = false;
let drewThisFrame = false;
let queuedThisFrame = false;
let frameWatched = false;

function noteDrawnThisFrame() {
  drewThisFrame = true;
  if (frameWatched) return;
  frameWatched = true;
  requestAnimationFrame(() => { frameWatched = false; drewThisFrame = false; queuedThisFrame = false; });
}

// A task queued behind the messages that have come already.
const afterQueued = (() => {
  const channel = new MessageChannel();
  let queued = [];
  channel.port1.onmessage = () => { const run = queued; queued = []; for (const f of run) f(); };
  return (f) => { queued.push(f); if (queued.length === 1) channel.port2.postMessage(0); };
})();

function drawSoon(everything, urgent = false) {
  drawEverything = drawEverything || everything;
  // A hidden page gets no frames; it draws at once.
  if (document.visibilityState === 'hidden') { drawPending = false; drawQueued(); return; }
  if (!drewThisFrame || urgent) { drawPending = false; drawQueued(); layOutNow(); return; }
  if (drawPending) return;
  drawPending = true;
  if (!queuedThisFrame) {
    queuedThisFrame = true;
    afterQueued(() => { if (drawPending) { drawPending = false; drawQueued(); layOutNow(); } });
  }
  requestAnimationFrame(() => { if (drawPending) { drawPending = false; drawQueued(); } });
}

// What a message drew is laid out at once, while the page waits for its next
// frame, rather than in that frame: the window of tiles that a scroll asked
// for comes while the page scrolls, and laid out in the frame it would hold
// up the scroll's frame by as much.
function layOutNow() {
  void document.documentElement.offsetHeight;
}

function drawQueued() {
  const everything = drawEverything;
  drawEverything = false;
  draw(everything);
}

// ---- What the page does for the app in place of the device's own services:
// the icon badge in the title, a screen wake lock while the app asks for
// one, and the app's notices (the browser's notifications when the person
// allows them, else banners in the page).

const baseTitle = document.title;
let keepAwake = false;
let wakeLock = null;
const notices = new Map(); // id -> { id, title, body, system }
let noticeRoot = null;

function receiveDeviceMessage(message) {
  if (message.type === 'device') {
    const badge = Number(message.badge) || 0;
    document.title = badge > 0 ? `(${badge}) ${baseTitle}` : baseTitle;
    keepAwake = message.keepAwake === true;
    updateWakeLock();
    // Software dimming: the page has no backlight, so a layer darkens it.
    const dimming = Math.min(Math.max(Number(message.dimming) || 0, 0), 0.9);
    document.body.style.setProperty('--dimming', String(dimming));
    document.body.dataset.dimming = dimming > 0 ? 'on' : 'off';
    return true;
  }
  if (message.type === 'notifications') {
    showNotices(Array.isArray(message.shown) ? message.shown : []);
    return true;
  }
  return false;
}

function markWakeLock() {
  document.body.dataset.wakeLock = keepAwake ? (wakeLock ? 'held' : 'wanted') : 'off';
}

async function updateWakeLock() {
  markWakeLock();
  if (!keepAwake && wakeLock) {
    const lock = wakeLock;
    wakeLock = null;
    markWakeLock();
    lock.release().catch(() => {});
    return;
  }
  if (!keepAwake || wakeLock || !navigator.wakeLock || document.visibilityState !== 'visible') return;
  try {
    const lock = await navigator.wakeLock.request('screen');
    if (!keepAwake || wakeLock) { lock.release().catch(() => {}); return; }
    wakeLock = lock;
    // The browser lets go when the page is hidden; it is asked again when it shows.
    lock.addEventListener('release', () => { if (wakeLock === lock) { wakeLock = null; markWakeLock(); } });
  } catch {
    // Refused (no secure context, a policy): the app's wish stays marked.
  }
  markWakeLock();
}

document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') updateWakeLock(); });

function systemNotificationsAllowed() {
  return 'Notification' in window && Notification.permission === 'granted';
}

function showSystemNotice(entry) {
  try {
    const shown = new Notification(entry.title, { body: entry.body, tag: entry.id });
    shown.addEventListener('close', () => {
      // Closed by the person, not replaced or taken back by the app.
      if (notices.get(entry.id) === entry && !entry.closing) dismissNotice(entry.id);
    });
    return shown;
  } catch {
    return null;
  }
}

function showNotices(list) {
  const ids = new Set(list.map((n) => String(n.id)));
  for (const [id, entry] of notices) {
    if (ids.has(id)) continue;
    notices.delete(id);
    if (entry.system) { entry.closing = true; entry.system.close(); }
  }
  let asking = false;
  for (const n of list) {
    const id = String(n.id);
    const old = notices.get(id);
    if (old && old.title === n.title && old.body === n.body) continue;
    if (old && old.system) { old.closing = true; old.system.close(); }
    const entry = { id, title: String(n.title || ''), body: String(n.body || ''), system: null };
    notices.set(id, entry);
    if (systemNotificationsAllowed()) entry.system = showSystemNotice(entry);
    else asking = true;
  }
  if (asking && 'Notification' in window && Notification.permission === 'default') {
    Notification.requestPermission().then((answer) => {
      if (answer !== 'granted') return;
      for (const entry of notices.values()) if (!entry.system) entry.system = showSystemNotice(entry);
      drawNotices();
    }).catch(() => {});
  }
  drawNotices();
}

function dismissNotice(id) {
  const entry = notices.get(id);
  if (!entry) return;
  notices.delete(id);
  if (entry.system) { entry.closing = true; entry.system.close(); }
  send({ type: 'notificationDismissed', id });
  drawNotices();
}

// Notices the browser does not show are banners at the top of the page.
function drawNotices() {
  if (!noticeRoot) {
    noticeRoot = document.createElement('div');
    noticeRoot.className = 'notices';
    document.body.appendChild(noticeRoot);
  }
  const banners = [...notices.values()].filter((entry) => !entry.system);
  render(banners.length ? html`<section class="notice-list" aria-label="Notifications">
    ${banners.map((entry) => html`<div key=${entry.id} class="notice" role="alert" aria-label=${entry.title}
        data-notice=${entry.id}>
      <div class="notice-text"><strong>${entry.title}</strong>${entry.body ? html`<p>${entry.body}</p>` : null}</div>
      <button type="button" class="button" aria-label=${'Dismiss ' + entry.title}
          onClick=${() => dismissNotice(entry.id)}>${icon({ name: 'xmark', source: 'symbol' }, '')}</button>
    </div>`)}
  </section>` : null, noticeRoot);
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/ws?token=${encodeURIComponent(token)}`);
  socket.addEventListener('open', () => {
    send({ type: 'hello' });
    sendEnvironment();
    if (openingLink) send({ type: 'openURL', url: openingLink });
    openingLink = null;
  });
  socket.addEventListener('message', receive);
  socket.addEventListener('close', () => {
    render(html`<p class="status" role="status">The app closed the connection.</p>`, document.getElementById('app'));
  });
}

window.addEventListener('resize', sendEnvironment);
compactWindow.addEventListener('change', () => draw());
window.addEventListener('click', (e) => {
  if (!e.target.closest('.context-menu,.dropdown,.row-action,[aria-haspopup]')) closeMenus();
});
window.addEventListener('keydown', (e) => { if (e.key === 'Escape') closeMenus(); });
window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', sendEnvironment);
installMultiTouch(send, rowOf);
installAppLinks(send);
let openingLink = takeOpeningLink();
connect();

// The sidebar of a tab bar in its sidebar-adaptable form: on wide windows a
// column of the tabs in the user's order with the groups' actions, and an
// edit mode in which the user moves tabs up or down and hides or shows them;
// on narrow windows the usual tab bar of the tabs that are not hidden
// (tabbar.js). The
// app keeps the arrangement; the page only asks it to change.
import { h } from '/vendor/preact.js';
import htm from '/vendor/htm.js';
import { drawTabButtons } from './tabbar.js';

const html = htm.bind(h);
const editing = new Set(); // vids of the sidebars in edit mode
let dragged = null; // { vid, id } of the tab being dragged by its handle

// The theme's tab bar colours, for the sidebar column as for the tab bar.
function themeColours(n, colour) {
  const vars = {};
  const bar = colour(n.barTint) || colour(n.backgroundColor);
  if (bar) vars['--sidebar-background'] = bar;
  if (colour(n.unselectedTint)) vars['--sidebar-text'] = colour(n.unselectedTint);
  if (colour(n.tintColor)) vars['--sidebar-selected'] = colour(n.tintColor);
  return vars;
}

export function drawSidebarTabBar(n, { icon, send, common, colour, redraw }) {
  const tabs = n.sidebar.tabs || [];
  const isEditing = editing.has(n.vid);
  const shown = tabs.filter((t) => !t.hidden);
  const toggleEdit = () => {
    if (isEditing) editing.delete(n.vid); else editing.add(n.vid);
    redraw();
  };
  const badge = (t) => (t.badge ? html`<span class="badge" aria-label=${'badge ' + t.badge}>${t.badge}</span>` : null);
  // Edit mode is offered only where the operator lets the crew arrange something.
  const editable = tabs.some((t) => t.canMove || t.canHide);
  // A tab dragged by its handle onto another row takes that row's place.
  const drop = (i) => ({
    onDragOver: (e) => { if (dragged && dragged.vid === n.vid) e.preventDefault(); },
    onDrop: (e) => {
      e.preventDefault();
      if (dragged && dragged.vid === n.vid) send({ type: 'sidebarMove', vid: n.vid, id: dragged.id, to: i });
      dragged = null;
    },
  });
  const row = (t, i) => {
    if (t.hidden && !isEditing) return null;
    const select = () => send({ type: 'sidebarTab', vid: n.vid, id: t.id });
    // The rows only lay the tabs out: to a screen reader the list is the tabs.
    return html`<li key=${t.id} role=${t.actions || isEditing ? null : 'none'} class=${'sidebar-row' + (t.hidden ? ' hidden-tab' : '')} data-tab-id=${t.id}
        ...${isEditing ? drop(i) : {}}>
      ${isEditing && t.canMove ? html`<span class="sidebar-grip" draggable="true" title=${'Drag ' + t.title}
          aria-hidden="true" onDragStart=${(e) => { dragged = { vid: n.vid, id: t.id }; e.dataTransfer.setData('text/plain', t.id); }}
          onDragEnd=${() => { dragged = null; }}>${icon({ name: 'line.3.horizontal', source: 'symbol' })}</span>` : null}
      ${t.actions && !isEditing
        ? html`<div class="sidebar-group" role="group" aria-label=${t.title}>
            <div class="sidebar-heading">${t.title}</div>
            ${t.actions.map((a, ai) => html`<button type="button" class="sidebar-action" key=${ai}
                onClick=${() => send({ type: 'sidebarAction', vid: n.vid, id: t.id, index: ai })}>
                ${icon(a.image)}<span>${a.title}</span></button>`)}
          </div>`
        : html`<button type="button" role="tab" class="sidebar-tab" aria-selected=${t.selected ? 'true' : 'false'}
            disabled=${isEditing || t.hidden || null} onClick=${select}>
            ${icon(t.image)}<span class="sidebar-title">${t.title}</span>${badge(t)}</button>`}
      ${isEditing ? html`<span class="sidebar-edit">
          ${t.canMove ? html`
            <button type="button" aria-label=${'Move ' + t.title + ' up'} disabled=${i === 0 || null}
              onClick=${() => send({ type: 'sidebarMove', vid: n.vid, id: t.id, to: i - 1 })}>↑</button>
            <button type="button" aria-label=${'Move ' + t.title + ' down'} disabled=${i === tabs.length - 1 || null}
              onClick=${() => send({ type: 'sidebarMove', vid: n.vid, id: t.id, to: i + 1 })}>↓</button>` : null}
          ${t.canHide ? html`<button type="button" role="switch" aria-checked=${t.hidden ? 'false' : 'true'}
              aria-label=${(t.hidden ? 'Show ' : 'Hide ') + t.title}
              onClick=${() => send({ type: 'sidebarHide', vid: n.vid, id: t.id, hidden: !t.hidden })}>
              ${t.hidden ? 'Show' : 'Hide'}</button>` : null}
        </span>` : null}
    </li>`;
  };
  const host = common(n);
  host.style = { ...host.style, ...themeColours(n, colour) };
  return html`<div class="sidebar-host" ...${host}>
    <nav class=${'sidebar' + (n.sidebar.tile ? ' tile' : '')} aria-label="Sidebar">
      <div class="sidebar-tools">
        ${editable ? html`<button type="button" class="sidebar-edit-toggle" aria-pressed=${isEditing ? 'true' : 'false'}
          onClick=${toggleEdit}>${isEditing ? 'Done' : 'Edit'}</button>` : null}
      </div>
      ${isEditing ? html`<ul role="list">${tabs.map(row)}</ul>` : html`
        <ul role="tablist" aria-orientation="vertical">${tabs.filter((t) => !t.actions).map(row)}</ul>
        <ul role="list">${tabs.filter((t) => t.actions).map(row)}</ul>`}
    </nav>
    ${drawTabButtons(n, shown.filter((t) => !t.actions).map((t) => ({ key: t.id, title: t.title, image: t.image,
      badge: t.badge, selected: t.selected, select: () => send({ type: 'sidebarTab', vid: n.vid, id: t.id }) })),
    { icon, redraw, moreTitle: n.moreTitle, className: 'tabbar sidebar-tabbar', titleClass: 'sidebar-title',
      actions: shown.filter((t) => t.actions).map((t) => ({ key: t.id, title: t.title,
        items: t.actions.map((a, ai) => ({ title: a.title, image: a.image,
          run: () => send({ type: 'sidebarAction', vid: n.vid, id: t.id, index: ai }) })) })) })}
  </div>`;
}

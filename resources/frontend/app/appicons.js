// The artwork the app carries, by the names its screens ask for: the
// platform's symbols, the app's own assets and icons, and its pictures
// served as files. The app's build reads the names of these tables
// (cmake/ArtworkList.cmake) to tell present artwork from missing, so each
// table stays a flat list of 'name': 'value' entries.

// Symbol names of the platform to icons of the page's icon set.
export const systemSymbolIcons = {
  'xmark': 'x', 'xmark.circle': 'circle-x', 'checkmark': 'check', 'checkmark.circle': 'circle-check',
  'chevron.right': 'chevron-right', 'chevron.left': 'chevron-left', 'chevron.down': 'chevron-down',
  'chevron.up': 'chevron-up', 'gear': 'settings', 'gearshape': 'settings', 'person': 'user',
  'person.circle': 'circle-user', 'person.crop.circle': 'circle-user', 'qrcode': 'qr-code',
  'qrcode.viewfinder': 'scan-qr-code', 'lock': 'lock', 'key': 'key', 'info.circle': 'info',
  'exclamationmark.triangle': 'triangle-alert', 'trash': 'trash-2', 'plus': 'plus',
  'magnifyingglass': 'search', 'arrow.clockwise': 'refresh-cw', 'square.and.arrow.up': 'share',
  'doc': 'file', 'doc.text': 'file-text', 'book': 'book-open', 'bell': 'bell', 'house': 'house',
  'ellipsis': 'ellipsis', 'ellipsis.circle': 'circle-ellipsis', 'star': 'star', 'star.fill': 'star',
  'folder': 'folder', 'envelope': 'mail', 'calendar': 'calendar', 'clock': 'clock', 'bookmark': 'bookmark', 'bookmark.fill': 'bookmark-check',
  'airplane': 'plane', 'list.bullet': 'list', 'square.grid.2x2': 'layout-grid', 'pencil': 'pencil',
  'closeIcon': 'x', 'xmark.circle.fill': 'circle-x', 'sidebar.left': 'panel-left', 'sun.max': 'sun',
  'brightnessSmallIcon': 'sun', 'favoritesSmallIcon': 'star', 'questionmark.circle': 'circle-help',
  'camera': 'camera', 'line.3.horizontal.decrease': 'list-filter', 'arrow.up.arrow.down': 'arrow-up-down',
  'line.3.horizontal': 'grip-vertical', 'arrow.counterclockwise.circle': 'rotate-ccw',
  'dot.radiowaves.left.and.right': 'radio', 'paperplane': 'send',
  'plus.circle.fill': 'circle-plus', 'minus.circle.fill': 'circle-minus',
};

// The app's own image assets that stand for a platform control.
export const appAssetIcons = { 'close': 'x', 'closeIcon': 'x', 'qrCodeIcon': 'qr-code', 'settings': 'settings',
  'icon-navbar-close': 'x', 'icon-camera': 'camera' };

// Icon names of the app's own artwork (the home screen's toolbar and
// sections, the new-content overview, the filter sheets) to icons of the
// page's icon set, until the artwork's files are served.
export const appIconSymbols = {
  'favoritesIcon': 'star', 'settingsIcon': 'settings', 'messageIcon': 'message-square',
  'messageFullIcon': 'message-square-dot', 'helpIcon': 'circle-help', 'collapseOpen': 'chevron-up',
  'collapseClose': 'chevron-down', 'circle.fill': 'circle-dot', 'circlebadge': 'circle',
  'checkmark.circle.fill': 'circle-check', 'ascendingIcon': 'arrow-up', 'descendingIcon': 'arrow-down',
  'docTypePDF': 'file-text', 'docTypeHTMLZip': 'file-archive', 'docTypeDocument': 'file',
  'docTypeEFormTemplate': 'clipboard-list', 'briefing': 'plane', 'home': 'house', 'CorvaneIconNew': 'plane',
  'infoIcon': 'info',
  // The library's folder tree, document rows and detail page.
  'folderClosed': 'folder', 'folderOpen': 'folder-open', 'folderRequiredConfirmations': 'folder-check',
  'carat': 'chevron-right', 'carat-open': 'chevron-down', 'revisiontagIcon': 'tag',
  'detailModifiedIcon': 'pencil-line', 'detailDownloadedIcon': 'download', 'detailConfirmedIcon': 'badge-check',
  'detailConfirmedIconAlt': 'calendar-check', 'expirationIcon': 'calendar-x', 'documentTimestampValidationAlt': 'calendar-check',
  'recentItemsIcon': 'history', 'newBadgeIcon': 'sparkles', 'doc.text': 'file-text',
  // The document types' icons (the favourites and history rows, the new-content
  // overview) and the library's PDF reader button.
  'pdfIcon': 'file-text', 'zipIcon': 'file-archive', 'backupIcon': 'archive', 'briefingIcon': 'plane',
  'epubIcon': 'book-open', 'docTypeDefault': 'file', 'adobeIcon': 'book-open-text', 'doc.richtext': 'book-open-text',
  // The favourites popover's empty lists.
  'favoriteEmptyFolder': 'star-off', 'historyEmptyFolder': 'history',
  // The PDF viewer's horizontal strip of pages.
  'rectangle.split.3x1': 'gallery-horizontal',
  // The web-page host's bar (the HTML-zip reader and every web screen) and
  // the HTML-zip reader's bookmarks.
  'shareIcon': 'share', 'textZoomIcon': 'a-large-small', 'searchIcon': 'search', 'backIcon': 'arrow-left',
  'forwardsIcon': 'arrow-right', 'homeIcon': 'house', 'bookmarkIcon': 'bookmark', 'bookmarkFilledIcon': 'bookmark-check',
  'menuSettingsIcon': 'list',
  // The tabs' own artwork, which a phone's tab bar draws above each title.
  'corvane_icon_home_30px_09pt': 'house', 'corvane_icon_briefing_30px_09pt': 'plane',
  'corvane_icon_documentation_30px_09pt': 'library', 'corvane_icon_eforms_breit_30px_09pt': 'clipboard-list',
  'corvane_icon_apps_30px_09pt': 'layout-grid', 'corvane_icon_notices_30px_09pt': 'megaphone',
  'corvane_icon_crewmemo_30px_09pt': 'sticky-note', 'corvane_icon_readandsign_30px_09pt': 'badge-check',
  'corvane_icon_transfer_30px_09pt': 'arrow-left-right', 'corvane_icon_weblinks_30px_09pt': 'globe',
  // The favourites widget's artwork by the kind of favourite.
  'corvane_widget_icon_unknown_document_48px_09pt': 'file-text', 'corvane_widget_icon_eforms_48px_09pt': 'clipboard-list',
  'corvane_widget_icon_weblinks_48px_09pt': 'globe',
  // Names the screens ask for that had no icon yet: a briefing row's notes
  // count, the chat button, and the delete, filter, confirmation and
  // new-content artwork.
  'square.and.pencil': 'square-pen', 'bubble.right.fill': 'message-circle', 'deleteIcon': 'trash-2',
  'filterIcon': 'list-filter', 'confirmation': 'badge-check', 'documentation': 'library', 'NewGreen20': 'sparkles',
  // The open briefing: its clipboard, a PDF section's star, turn and mark-up,
  // the detail toolbar's buttons and the section row's picture documents.
  'clipboardIcon': 'clipboard-list', 'addToClipboardIcon': 'star', 'rotateIcon': 'rotate-cw',
  'annotationIcon': 'pencil', 'Maximize': 'maximize', 'ScaleDown': 'minimize', 'brightnessSmallIcon': 'sun',
  'activeBriefingIcon.png': 'plane-takeoff', 'map': 'map',
  // The message center's empty state.
  'cloudsEmpty': 'cloud-sun',
  // The eForms: a row's icon by the form's state (a form without its archive
  // yet shows the placeholder), the editor's Make Copy and the list's add button.
  'docTypeEFormSaved': 'clipboard-pen', 'docTypeEFormSubmitted': 'send', 'docTypeEFormSent': 'clipboard-check',
  'reports_icon_received': 'inbox', 'reports_icon_trashed': 'trash', 'Placeholder': 'file-question',
  'copyIcon': 'copy', 'text.badge.plus': 'list-plus', 'eReporting': 'clipboard-list', 'folderSettingsIcon': 'list-checks',
  // The eForm editor's save and send, the briefing list's filter while a
  // filter is set, its link to another crew device and an open briefing's
  // actions.
  'saveIcon': 'save', 'sendIcon': 'send', 'filterFullIcon': 'filter', 'connectIcon': 'link',
  'disconnectIcon': 'unlink', 'actionsIcon': 'ellipsis-vertical',
  // The ePub reader's bar: its contents, share and audio buttons.
  'icon-navbar-toc': 'table-of-contents', 'icon-navbar-share': 'share', 'icon-navbar-tts': 'headphones',
  // The reader's player menu: its previous and next chapter, play and pause.
  'prev-icon': 'skip-back', 'next-icon': 'skip-forward', 'play-icon': 'play', 'pause-icon': 'pause',
  // The phone's Report a Bug action and the PDF reader's Open In.
  'corvane_icon_exclamationmark': 'triangle-alert', 'openInIcon': 'external-link',
  'appinstalled-72x72': 'package-check', 'inhouse72x72': 'building-2', 'docTypeApp': 'app-window',
  'policy': 'shield-check', 'appstore-72x72': 'store',
};

// The app's own pictures served as files beside the page (under /app/), by
// the base name the screens ask for: the synchronisation card's logo, in
// either theme's name, until an operator's assets bring their own.
export const appImageFiles = {
  'App-CorpCorvane': 'App-CorpCorvane.svg', 'App-CorpCorvane-day': 'App-CorpCorvane.svg',
  'App-CorpCorvane-night': 'App-CorpCorvane.svg',
};

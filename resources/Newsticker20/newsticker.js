// The news ticker: shows the valid news of "news.json" (written by the app
// beside this page), the fixed ones first, then the newest first; a tap on
// an item opens it. The app calls setLanguage('de' | 'en').
(function () {
  'use strict';
  var texts = {
    en: { title: 'News', empty: 'No news', close: 'Close', fixed: 'Fixed' },
    de: { title: 'News', empty: 'Keine News', close: 'Schließen', fixed: 'Fixiert' }
  };
  var language = 'en';
  var items = [];

  // "yyyy-MM-dd HH:mm:ss" in UTC; none for anything else.
  function parseDate(text) {
    if (typeof text !== 'string' || !/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(text)) return null;
    var d = new Date(text.replace(' ', 'T') + 'Z');
    return isNaN(d.getTime()) ? null : d;
  }
  function decode(part) {
    if (!part || typeof part.content !== 'string') return '';
    if (!part.encoded) return part.content;
    try {
      var bytes = atob(part.content);
      var array = new Uint8Array(bytes.length);
      for (var i = 0; i < bytes.length; i++) array[i] = bytes.charCodeAt(i);
      return new TextDecoder('utf-8').decode(array);
    } catch (e) {
      return '';
    }
  }
  function dated(item) { return parseDate(item.modified) || parseDate(item.created); }
  // Shown while now lies in its window; a missing end never expires.
  function isValid(item, now) {
    var from = parseDate(item.validity), to = parseDate(item.expiration);
    return (!from || from <= now) && (!to || now <= to);
  }
  function shown(list) {
    var now = new Date();
    var valid = list.filter(function (item) { return item && typeof item === 'object' && isValid(item, now); });
    // Array.prototype.sort is stable: items alike keep the app's order.
    return valid.sort(function (a, b) {
      var fa = a.fixed === true, fb = b.fixed === true;
      if (fa !== fb) return fa ? -1 : 1;
      var da = dated(a), db = dated(b);
      if (da && db) return db - da;
      return da ? -1 : db ? 1 : 0;
    });
  }
  function dateText(item) {
    var d = dated(item);
    if (!d) return '';
    return d.toISOString().slice(0, 16).replace('T', ' ') + ' UTC';
  }

  function render() {
    var t = texts[language];
    document.documentElement.lang = language;
    document.getElementById('ticker-title').textContent = t.title;
    document.getElementById('news-empty').textContent = t.empty;
    document.getElementById('news-item-close').textContent = t.close;
    var list = document.getElementById('news-list');
    list.textContent = '';
    items.forEach(function (item, index) {
      var li = document.createElement('li');
      var button = document.createElement('button');
      button.type = 'button';
      button.dataset.newsId = item.id == null ? '' : String(item.id);
      button.dataset.index = String(index);
      var title = document.createElement('span');
      title.className = 'news-title';
      title.textContent = decode(item.header);
      if (item.fixed === true) {
        var mark = document.createElement('span');
        mark.className = 'news-fixed';
        mark.textContent = t.fixed;
        title.appendChild(mark);
      }
      var date = document.createElement('span');
      date.className = 'news-date';
      date.textContent = dateText(item);
      button.appendChild(title);
      button.appendChild(date);
      button.addEventListener('click', function () { open(index); });
      li.appendChild(button);
      list.appendChild(li);
    });
    document.getElementById('news-empty').hidden = items.length > 0;
  }

  // The news text is the server's HTML: only plain markup is kept (no
  // script, no handlers, no frames or forms), and links only to web pages
  // or the page's own files, so that the text can do nothing but show.
  var keptTags = /^(P|BR|B|STRONG|I|EM|U|S|SMALL|MARK|UL|OL|LI|DL|DT|DD|H1|H2|H3|H4|H5|H6|A|IMG|TABLE|THEAD|TBODY|TFOOT|TR|TD|TH|CAPTION|SPAN|DIV|BLOCKQUOTE|PRE|CODE|HR|SUP|SUB|FIGURE|FIGCAPTION)$/;
  var droppedTags = /^(SCRIPT|STYLE|IFRAME|FRAME|FRAMESET|OBJECT|EMBED|FORM|INPUT|BUTTON|SELECT|TEXTAREA|LINK|META|BASE|SVG|MATH|TEMPLATE|NOSCRIPT)$/;
  var keptAttributes = { href: true, src: true, alt: true, title: true, colspan: true, rowspan: true };
  // An address is judged as the browser reads it (the URL parser drops
  // tabs, line breaks and leading controls, and reads "\\" as "/"), never
  // by its text. One that names its scheme is kept for the schemes below; a
  // relative one only where it stays on the page's own site (a "//host" or
  // "/\t/host" one does not).
  var linkSchemes = { 'http:': true, 'https:': true, 'mailto:': true, 'corvane:': true };
  var imageSchemes = { 'http:': true, 'https:': true };
  function safeAddress(value, forImage) {
    var text = String(value);
    var here, resolved, elsewhere;
    try {
      here = new URL(document.baseURI);
      resolved = new URL(text, here);
      // The same text against a base of another scheme and site: an
      // address that names its own scheme comes out the same.
      elsewhere = new URL(text, here.protocol === 'https:' ? 'http://other.invalid/x/' : 'https://other.invalid/x/');
    } catch (e) {
      return false;
    }
    if (resolved.href !== elsewhere.href) return resolved.protocol === here.protocol && resolved.host === here.host;
    if (forImage) return imageSchemes[resolved.protocol] === true || /^data:image\/(png|jpeg|gif|webp);/i.test(resolved.href);
    return linkSchemes[resolved.protocol] === true;
  }
  // The sanitiser, for the tests and fuzzing of the page: markup in, a
  // fragment of what is kept out.
  window.sanitizedNewsText = function (html) { return sanitized(String(html)); };
  function sanitized(html) {
    var source = new DOMParser().parseFromString(html, 'text/html').body;
    var out = document.createDocumentFragment();
    (function copy(from, to) {
      from.childNodes.forEach(function (node) {
        if (node.nodeType === 3) { to.appendChild(document.createTextNode(node.nodeValue)); return; }
        if (node.nodeType !== 1 || droppedTags.test(node.tagName)) return;
        if (!keptTags.test(node.tagName)) { copy(node, to); return; }
        var element = document.createElement(node.tagName.toLowerCase());
        Array.prototype.forEach.call(node.attributes, function (attribute) {
          var name = attribute.name.toLowerCase();
          if (!keptAttributes[name]) return;
          if ((name === 'href' || name === 'src') && !safeAddress(attribute.value, name === 'src')) return;
          element.setAttribute(name, attribute.value);
        });
        if (element.tagName === 'A') element.setAttribute('rel', 'noopener noreferrer');
        copy(node, element);
        to.appendChild(element);
      });
    })(source, out);
    return out;
  }

  // The item open stays open when the page loads again (new news, or the
  // view laid out anew): its id is kept for the page's session.
  var openKey = 'corvane.news.open';
  function remember(id) {
    try {
      if (id == null) sessionStorage.removeItem(openKey); else sessionStorage.setItem(openKey, String(id));
    } catch (e) { /* no storage: the item simply closes */ }
  }
  function remembered() {
    try { return sessionStorage.getItem(openKey); } catch (e) { return null; }
  }

  function open(index) {
    var item = items[index];
    if (!item) return;
    remember(item.id == null ? null : item.id);
    document.getElementById('news-item-title').textContent = decode(item.header);
    document.getElementById('news-item-date').textContent = dateText(item);
    var body = document.getElementById('news-item-body');
    body.textContent = '';
    body.appendChild(sanitized(decode(item.message)));
    document.getElementById('ticker').hidden = true;
    document.getElementById('news-item').hidden = false;
    document.getElementById('news-item-close').focus();
  }
  function close() {
    remember(null);
    document.getElementById('news-item').hidden = true;
    document.getElementById('ticker').hidden = false;
  }
  document.getElementById('news-item-close').addEventListener('click', close);

  window.setLanguage = function (code) {
    language = code === 'de' ? 'de' : 'en';
    render();
  };

  fetch('news.json', { cache: 'no-store' })
    .then(function (response) { return response.ok ? response.json() : { news: [] }; })
    .catch(function () { return { news: [] }; })
    .then(function (data) {
      items = shown(data && Array.isArray(data.news) ? data.news : []);
      render();
      var id = remembered();
      if (id === null) return;
      var at = items.findIndex(function (item) { return item.id != null && String(item.id) === id; });
      // An item no longer shown (expired or withdrawn) is forgotten.
      if (at >= 0) open(at); else remember(null);
    });
})();

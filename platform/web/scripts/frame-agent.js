(function (pageOrigins, nonce, postName) {
  'use strict';
  // Talks only to the app's page that holds this frame, never to another parent.
  var parentOrigin = (location.ancestorOrigins && location.ancestorOrigins[0]) || '';
  if (window.parent === window || pageOrigins.indexOf(parentOrigin) < 0) return;
  var parent = window.parent;
  // The page that holds the frame drops a message longer than this unread
  // (kMaxFrameMessage of the front end's frames.js): one is refused here at
  // once instead, so that its sender hears of it rather than waiting.
  var kMaxFrameMessage = 128 * 1024;
  function out(kind, fields) {
    fields = fields || {}; fields.kind = kind; fields.nonce = nonce;
    var text = JSON.stringify(fields);
    if (text.length > kMaxFrameMessage) return false;
    parent.postMessage({ corvaneFrame: text }, parentOrigin);
    return true;
  }
  Object.defineProperty(window, postName, { value: function (text) {
    if (!out('post', { message: String(text) })) throw new Error('The message is larger than the app takes');
  }, configurable: true });
  function reply(id, ok, value) {
    if (!ok) return out('result', { id: id, ok: false, error: String(value && value.message || value) });
    var text;
    try { text = JSON.stringify(value === undefined ? null : value); } catch (e) {
      return out('result', { id: id, ok: false, error: 'The result is not a value the app can take' });
    }
    if (!out('result', { id: id, ok: true, value: text === undefined ? 'null' : text }))
      out('result', { id: id, ok: false, error: 'The result is larger than the app takes' });
  }
  window.addEventListener('message', function (e) {
    if (e.source !== parent || e.origin !== parentOrigin || !e.data || typeof e.data.corvaneApp !== 'string') return;
    var m; try { m = JSON.parse(e.data.corvaneApp); } catch (x) { return; }
    if (m.kind === 'eval') {
      var v; try { v = (0, eval)(m.script); } catch (err) { return reply(m.id, false, err); }
      reply(m.id, true, v);
    } else if (m.kind === 'scroll') {
      window.scrollTo(Number(m.x) || 0, Number(m.y) || 0);
    } else if (m.kind === 'textZoom') {
      applyZoom(Number(m.percent) || 100);
    }
  });
  var zoom = 100;
  function applyZoom(p) {
    zoom = Math.min(Math.max(p, 25), 400);
    var d = document.documentElement; if (!d) return;
    d.style.fontSize = '';
    var base = parseFloat(getComputedStyle(d).fontSize) || 16;
    if (zoom !== 100) d.style.fontSize = (base * zoom / 100) + 'px';
  }
  window.__corvaneFind = function (text) {
    var body = document.body ? document.body.innerText : '';
    var hay = body.toLowerCase(), needle = String(text).toLowerCase(), n = 0, at = 0;
    if (!needle) return 0;
    while ((at = hay.indexOf(needle, at)) >= 0) { n += 1; at += needle.length; }
    if (n && window.find) { window.getSelection().removeAllRanges(); window.find(String(text)); }
    return n;
  };
  // Every navigation the page starts asks the app first, on the next turn: a
  // script the app ran that clicked a link or sent a form answers before the
  // navigation it started, which replaces this frame and with it whatever it
  // would still send.
  function ask(fields) { setTimeout(function () { out('navigate', fields); }, 0); }
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a || e.defaultPrevented) return;
    var href = a.href;
    if (!href || /^javascript:/i.test(href)) return;
    if (a.hash && href.split('#')[0] === location.href.split('#')[0]) return;
    e.preventDefault();
    ask({ url: href, type: 'link', newWindow: a.target === '_blank' });
  }, true);
  document.addEventListener('submit', function (e) {
    var form = e.target; if (!form || e.defaultPrevented) return;
    e.preventDefault();
    var data = new URLSearchParams(new FormData(form)).toString();
    var method = (form.method || 'get').toUpperCase();
    var url = new URL(form.action || location.href);
    if (method === 'GET') { url.search = data; ask({ url: url.href, type: 'form', method: method }); }
    else ask({ url: url.href, type: 'form', method: method, body: data });
  }, true);
  window.open = function (url) {
    try { ask({ url: new URL(String(url), location.href).href, type: 'other', newWindow: true }); } catch (x) {}
    return null;
  };
  var scrolling = false;
  function scrolled() {
    scrolling = false;
    var d = document.documentElement;
    out('scroll', { x: window.scrollX, y: window.scrollY, width: d.scrollWidth, height: d.scrollHeight,
                    viewWidth: window.innerWidth, viewHeight: window.innerHeight });
  }
  function scheduleScrolled() {
    if (!scrolling) { scrolling = true; setTimeout(scrolled, 16); }
  }
  window.addEventListener('scroll', scheduleScrolled, { passive: true });
  // A frame given another size lays its document out anew, often without a
  // scroll event: its new lengths are told all the same.
  window.addEventListener('resize', scheduleScrolled);
  document.addEventListener('DOMContentLoaded', function () {
    if (zoom !== 100) applyZoom(zoom);
    var t = document.querySelector('title');
    if (t) new MutationObserver(function () { out('title', { title: document.title }); })
      .observe(t, { childList: true, characterData: true, subtree: true });
  });
  // The document's lengths are told before its load, so that the app sees
  // them when it hears the load.
  window.addEventListener('load', function () { scrolled(); out('loaded', { title: document.title }); });
  out('ready');
})

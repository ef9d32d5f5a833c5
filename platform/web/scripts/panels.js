(function (endpoint) {
  'use strict';
  // alert(), confirm() and prompt() of a document in a frame of the front
  // end's page, asked of the app instead of the browser: the app shows them
  // as its own alerts, naming the frame's host. The page waits for the
  // answer as it would for the browser's own panel.
  function ask(kind, args) {
    var x = new XMLHttpRequest();
    try {
      x.open('POST', endpoint, false);
      x.setRequestHeader('Content-Type', 'application/json');
      x.send(JSON.stringify({
        kind: kind,
        message: args.length > 0 ? String(args[0]) : '',
        defaultText: args.length > 1 && args[1] !== undefined && args[1] !== null ? String(args[1]) : null
      }));
      if (x.status !== 200) return null;
      return JSON.parse(x.responseText);
    } catch (e) {
      return null;
    }
  }
  window.alert = function () { ask('alert', arguments); };
  window.confirm = function () {
    var a = ask('confirm', arguments);
    return !!(a && a.accepted === true);
  };
  window.prompt = function () {
    var a = ask('prompt', arguments);
    return a && a.accepted === true && typeof a.text === 'string' ? a.text : null;
  };
  // A document the frame came to by itself (a link followed, a form sent)
  // is told to the page that shows the frame, which tells the app, so that
  // the web view's history, back and forward follow it. Only the view's own
  // frame tells: a frame inside the document is not the view's.
  if (window.parent !== window && window.parent === window.top) {
    var tell = function () {
      try {
        window.parent.postMessage({ corvaneNavigated: String(location.href), title: String(document.title || '') }, '*');
      } catch (e) {
        // A page that broke postMessage loses only its history entry.
      }
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', tell, { once: true });
    else tell();
  }
})

(function (binding, foreignProtocols, ownHostSuffix) {
  'use strict';
  // A document of a site (one the app did not give this view itself) gets
  // no bridge at all, nor the engine's function behind it. The engine may
  // carry the app's own schemes under hosts of its own.
  var host = String(location.hostname);
  var ownHost = !!ownHostSuffix && host.length > ownHostSuffix.length &&
    host.slice(-ownHostSuffix.length) === ownHostSuffix;
  if (foreignProtocols && foreignProtocols.indexOf(location.protocol) >= 0 && !ownHost) {
    try { delete window[binding]; } catch (e) {}
    return;
  }
  var native = null;
  // The engine may install its function after this script ran.
  function post(text) {
    if (!native) {
      var f = window[binding];
      if (typeof f !== 'function') throw new Error('The app does not listen to this page');
      native = f;
      try { delete window[binding]; } catch (e) {}
    }
    native.call(window, text);
  }
  var cache = Object.create(null);
  function handler(name) {
    if (!cache[name]) {
      cache[name] = Object.freeze({ postMessage: function (body) {
        var text = JSON.stringify(body === undefined ? null : body);
        post(JSON.stringify({ name: name, body: text === undefined ? 'null' : text }));
      } });
    }
    return cache[name];
  }
  var handlers = new Proxy(Object.create(null), {
    get: function (target, name) { return typeof name === 'string' ? handler(name) : undefined; }
  });
  var webkit = Object.freeze({ messageHandlers: handlers });
  // Configurable, so that the bridge of an engine that serves this very
  // document replaces one an outer engine put into all of its frames.
  try { Object.defineProperty(window, 'webkit', { value: webkit, enumerable: false, configurable: true }); } catch (e) {}
})

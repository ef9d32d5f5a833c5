#include "web/BridgeScript.h"

#include "web/ScriptCall.h"

namespace web {

std::string BridgeScript::source(const std::string& nativeFunctionName) {
    return "(function (binding) {\n"
           "  'use strict';\n"
           "  var native = null;\n"
           "  // The engine may install its function after this script ran.\n"
           "  function post(text) {\n"
           "    if (!native) {\n"
           "      var f = window[binding];\n"
           "      if (typeof f !== 'function') throw new Error('The app does not listen to this page');\n"
           "      native = f;\n"
           "      try { delete window[binding]; } catch (e) {}\n"
           "    }\n"
           "    native.call(window, text);\n"
           "  }\n"
           "  var cache = Object.create(null);\n"
           "  function handler(name) {\n"
           "    if (!cache[name]) {\n"
           "      cache[name] = Object.freeze({ postMessage: function (body) {\n"
           "        var text = JSON.stringify(body === undefined ? null : body);\n"
           "        post(JSON.stringify({ name: name, body: text === undefined ? 'null' : text }));\n"
           "      } });\n"
           "    }\n"
           "    return cache[name];\n"
           "  }\n"
           "  var handlers = new Proxy(Object.create(null), {\n"
           "    get: function (target, name) { return typeof name === 'string' ? handler(name) : undefined; }\n"
           "  });\n"
           "  var webkit = Object.freeze({ messageHandlers: handlers });\n"
           "  // Configurable, so that the bridge of an engine that serves this very\n"
           "  // document replaces one an outer engine put into all of its frames.\n"
           "  try { Object.defineProperty(window, 'webkit', { value: webkit, enumerable: false, configurable: true }); } catch (e) {}\n"
           "})(" +
           ScriptCall::stringLiteral(nativeFunctionName) + ");\n";
}

std::string BridgeScript::textZoomCall(int percent) {
    std::string p = std::to_string(percent < 25 ? 25 : percent > 400 ? 400 : percent);
    // Scales the root's own text size, so that text sized relative to it
    // (inherited, em, rem, %) follows; text the page fixed in px keeps its size.
    return "(function () { var d = document.documentElement; if (!d) return null; d.style.fontSize = '';"
           " var base = parseFloat(getComputedStyle(d).fontSize) || 16;"
           " if (" + p + " !== 100) d.style.fontSize = (base * " + p + " / 100) + 'px'; return null; })()";
}

std::string BridgeScript::viewStateSource(int percent, unsigned generation) {
    // A zoom set again while an earlier script was still being registered
    // leaves both in the browser, in no promised order: each records its
    // zoom with its generation, and the page takes the newest one.
    const std::string p = std::to_string(percent < 25 ? 25 : percent > 400 ? 400 : percent);
    const std::string g = std::to_string(generation);
    return "(function () {\n"
           "  'use strict';\n"
           "  if (window !== window.top) return;\n"
           "  var zoom = window.__corvaneTextZoom;\n"
           "  if (zoom && zoom.generation > " + g + ") return;\n"
           "  var first = !zoom;\n"
           "  window.__corvaneTextZoom = { generation: " + g + ", percent: " + p + " };\n"
           "  if (!first) return;\n"
           "  var pending = false;\n"
           "  function report() {\n"
           "    pending = false;\n"
           "    var d = document.documentElement;\n"
           "    if (!d || !window.webkit) return;\n"
           "    try {\n"
           "      window.webkit.messageHandlers[" +
           ScriptCall::stringLiteral(kScrollHandlerName) +
           "].postMessage({ x: window.scrollX, y: window.scrollY,\n"
           "        width: d.scrollWidth, height: d.scrollHeight, viewWidth: window.innerWidth, viewHeight: window.innerHeight });\n"
           "    } catch (e) {}\n"
           "  }\n"
           "  window.addEventListener('scroll', function () {\n"
           "    if (!pending) { pending = true; setTimeout(report, 16); }\n"
           "  }, { passive: true });\n"
           "  window.addEventListener('load', report);\n"
           "  document.addEventListener('DOMContentLoaded', function () {\n"
           "    var p = window.__corvaneTextZoom.percent;\n"
           "    var d = document.documentElement; if (!d) return;\n"
           "    d.style.fontSize = '';\n"
           "    var base = parseFloat(getComputedStyle(d).fontSize) || 16;\n"
           "    if (p !== 100) d.style.fontSize = (base * p / 100) + 'px';\n"
           "  });\n"
           "})();\n";
}

} // namespace web

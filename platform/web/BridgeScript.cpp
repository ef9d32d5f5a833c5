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

} // namespace web

// The page side of the app's bridge: corvane.call(name, body) posts to the
// handler of that name and gives a promise that the app settles with
// resolvePromise(id, data, isBase64, error).
(function () {
    'use strict';
    if (window.corvane && window.corvane.call) return;
    var pending = {};
    var next = 0;
    function decodeBase64(text) {
        var bytes = atob(text);
        try {
            return decodeURIComponent(Array.prototype.map.call(bytes, function (c) {
                return '%' + ('00' + c.charCodeAt(0).toString(16)).slice(-2);
            }).join(''));
        } catch (e) {
            return bytes;
        }
    }
    window.resolvePromise = function (id, data, isBase64, error) {
        var entry = pending[id];
        if (!entry) return;
        delete pending[id];
        if (error !== null && error !== undefined) entry.reject(new Error(String(error)));
        else entry.resolve(isBase64 && typeof data === 'string' ? decodeBase64(data) : data);
    };
    window.corvane = window.corvane || {};
    window.corvane.call = function (name, body) {
        return new Promise(function (resolve, reject) {
            var handlers = window.webkit && window.webkit.messageHandlers;
            if (!handlers || !handlers[name]) {
                reject(new Error('The app offers no ' + name));
                return;
            }
            var id = 'p' + (++next);
            pending[id] = { resolve: resolve, reject: reject };
            var message = {};
            for (var key in (body || {})) message[key] = body[key];
            message.promiseId = id;
            handlers[name].postMessage(message);
        });
    };
    if (typeof window.getEnvironmentReturn !== 'function') window.getEnvironmentReturn = function () {};
    if (typeof window.submitFormData !== 'function') window.submitFormData = function () {};
})();

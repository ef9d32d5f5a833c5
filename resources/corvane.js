// Helpers the app offers every page it injects into; pages may do without.
(function () {
    'use strict';
    window.corvane = window.corvane || {};
    window.corvane.platformInfo = function () {
        return window.corvane.call ? window.corvane.call('getPlatformInfo', {}) : Promise.reject(new Error('no bridge'));
    };
})();

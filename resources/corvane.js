// Helpers the app offers every page it injects into; pages may do without.
(function () {
    'use strict';
    window.corvane = window.corvane || {};
    window.corvane.platformInfo = function () {
        return window.corvane.call ? window.corvane.call('getPlatformInfo', {}) : Promise.reject(new Error('no bridge'));
    };
})();
// eForm pages: finalizeEForm(action) ends the session ("save", "send" or
// "cancel"); the app then asks the page for its fields with submitForm(action),
// which posts every named field of its forms as one query string.
(function () {
    'use strict';
    var corvane = window.corvane = window.corvane || {};
    corvane.finalizeEForm = function (action) {
        return corvane.call ? corvane.call('finalizeEForm', { action: action }) : Promise.reject(new Error('no bridge'));
    };
    corvane.formDataQuery = function () {
        var parts = [];
        Array.prototype.forEach.call(document.querySelectorAll('form [name]'), function (field) {
            if ((field.type === 'checkbox' || field.type === 'radio') && !field.checked) return;
            if (field.value === undefined) return;
            parts.push(encodeURIComponent(field.name) + '=' + encodeURIComponent(field.value));
        });
        return parts.join('&');
    };
    // A sent form is shown, never changed.
    if (typeof window.disableAll !== 'function') {
        window.disableAll = function () {
            Array.prototype.forEach.call(document.querySelectorAll('input, textarea, select, button'), function (field) {
                field.disabled = true;
            });
        };
    }
    // The theme after a PDF or print, which the page may have changed for paper.
    if (typeof window.setTheme !== 'function') {
        window.setTheme = function (name) { if (document.body) document.body.className = String(name); };
    }
    if (typeof window.prepareDocumentForExport !== 'function') window.prepareDocumentForExport = function () {};
    if (typeof window.submitForm !== 'function') {
        window.submitForm = function (action) {
            return corvane.call('submitFormData', { formData: corvane.formDataQuery(), action: action });
        };
    }
    // What the crew types is kept in the draft as they type (a moment after
    // the last key), so that an app ended mid-form reopens with the entries.
    // Only where the app keeps drafts (an eForm of the list).
    var keeping = null;
    function keepDraft() {
        keeping = null;
        var handlers = window.webkit && window.webkit.messageHandlers;
        if (!corvane.call || !handlers || !handlers.keepFormDraft) return;
        corvane.call('keepFormDraft', {formData : corvane.formDataQuery()}).catch(function() {});
    }
    ['input', 'change'].forEach(function(type) {
        document.addEventListener(type, function(event) {
            var target = event.target;
            if (!target || !target.closest || !target.closest('form') || target.disabled) return;
            if (keeping) clearTimeout(keeping);
            keeping = setTimeout(keepDraft, 300);
        }, true);
    });
})();
// Briefing section pages: the briefing bridge's functions by name. Each gives
// the promise of corvane.call; a refusal rejects with the app's text.
(function () {
    'use strict';
    var corvane = window.corvane = window.corvane || {};
    function call(name, body) {
        return corvane.call ? corvane.call(name, body || {}) : Promise.reject(new Error('no bridge'));
    }
    corvane.briefing = {
        setNote: function (id, value) { return call('setBriefingNote', { id: id, value: String(value) }); },
        setFavorite: function (id, value) { return call('setBriefingFavorite', { id: id, value: !!value }); },
        setAnchorFavorite: function (id, anchorName, displayName, value) {
            return call('setBriefingAnchorFavorite',
                { id: id, anchorName: anchorName, displayName: displayName, value: !!value });
        },
        setAnchorNote: function (id, anchorName, displayName, value) {
            return call('setBriefingAnchorNote',
                { id: id, anchorName: anchorName, displayName: displayName, value: String(value) });
        },
        activateSection: function (sectionName, anchorName) {
            var body = { sectionName: sectionName };
            if (typeof anchorName === 'string') body.anchorName = anchorName;
            return call('activateSection', body);
        },
        state: function () { return call('stateForBriefing'); },
        generateEFFEntry: function (fileName, topic, title, subfolder) {
            return call('generateEFFEntry', { fileName: fileName, topic: topic, title: title, subfolder: subfolder });
        },
        webControlSize: function () { return call('getWebControlSize'); },
        activate: function () { return call('activateBriefing'); },
        finalize: function () { return call('finalizeBriefing'); },
        uploadBriefing: function (type, uploadFileName) {
            var body = { type: type };
            if (typeof uploadFileName === 'string') body.uploadFileName = uploadFileName;
            return call('uploadBriefing', body);
        },
        uploadFile: function (options) { return call('uploadFile', options || {}); }
    };
})();

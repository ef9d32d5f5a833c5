// Page search: marks every occurrence of a text (ignoring letter case) and
// steps through the marks. Evaluated afresh before every search; the marks
// live in the page's document.
(function () {
    'use strict';
    var MARK_CLASS = 'crjs-search-hit';
    var CURRENT_CLASS = 'crjs-search-current';
    var state = window.__crjsSearch || (window.__crjsSearch = { marks: [], index: -1 });

    function removeAll() {
        state.marks.forEach(function (mark) {
            var parent = mark.parentNode;
            if (!parent) return;
            parent.replaceChild(document.createTextNode(mark.textContent), mark);
            parent.normalize();
        });
        state.marks = [];
        state.index = -1;
    }

    function ensureStyle() {
        if (document.getElementById('crjs-search-style')) return;
        var style = document.createElement('style');
        style.id = 'crjs-search-style';
        style.textContent = '.' + MARK_CLASS + '{background:#ffe45c;color:#000}' +
            '.' + CURRENT_CLASS + '{background:#ff9632;color:#000}';
        (document.head || document.documentElement).appendChild(style);
    }

    function select(index) {
        if (!state.marks.length) return 0;
        if (state.index >= 0 && state.marks[state.index]) state.marks[state.index].classList.remove(CURRENT_CLASS);
        state.index = (index + state.marks.length) % state.marks.length;
        var mark = state.marks[state.index];
        mark.classList.add(CURRENT_CLASS);
        if (mark.scrollIntoView) mark.scrollIntoView({ block: 'center' });
        return state.index + 1;
    }

    window.CRJS_RemoveAllHighlights = function () { removeAll(); return 0; };

    window.CRJS_HighlightAllOccurencesOfString = function (text) {
        removeAll();
        var needle = String(text || '').toLowerCase();
        if (!needle || !document.body) return 0;
        ensureStyle();
        var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
            acceptNode: function (node) {
                var parent = node.parentNode;
                if (!parent) return NodeFilter.FILTER_REJECT;
                var tag = parent.nodeName;
                if (tag === 'SCRIPT' || tag === 'STYLE' || tag === 'NOSCRIPT' || tag === 'TEXTAREA') return NodeFilter.FILTER_REJECT;
                return node.nodeValue.toLowerCase().indexOf(needle) >= 0 ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
            }
        });
        var nodes = [];
        while (walker.nextNode()) nodes.push(walker.currentNode);
        nodes.forEach(function (node) {
            var value = node.nodeValue;
            var lower = value.toLowerCase();
            var fragment = document.createDocumentFragment();
            var at = 0;
            var found;
            while ((found = lower.indexOf(needle, at)) >= 0) {
                if (found > at) fragment.appendChild(document.createTextNode(value.slice(at, found)));
                var mark = document.createElement('span');
                mark.className = MARK_CLASS;
                mark.textContent = value.slice(found, found + needle.length);
                fragment.appendChild(mark);
                state.marks.push(mark);
                at = found + needle.length;
            }
            if (at < value.length) fragment.appendChild(document.createTextNode(value.slice(at)));
            node.parentNode.replaceChild(fragment, node);
        });
        if (state.marks.length) select(0);
        return state.marks.length;
    };

    window.CRJS_NextEntry = function () { return select(state.index + 1); };
    window.CRJS_PreviousEntry = function () { return select(state.index - 1); };
    window.CRJS_MarkFirstEntry = function () { return select(0); };
    window.CRJS_MarkLastEntry = function () { return select(state.marks.length - 1); };
    // Steps within the page only, for a reader that goes on to the next page
    // with hits itself: 0 when the page has no hit, 2 when none is left that
    // way (the current one stays), 1 when it moved to another.
    window.CRJS_NextEntryInPage = function () {
        if (!state.marks.length) return 0;
        if (state.index >= state.marks.length - 1) return 2;
        select(state.index + 1);
        return 1;
    };
    window.CRJS_PreviousEntryInPage = function () {
        if (!state.marks.length) return 0;
        if (state.index <= 0) return 2;
        select(state.index - 1);
        return 1;
    };
})();

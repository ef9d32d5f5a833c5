// The reader's page script: run at document end in the main frame of every
// chapter page. The app calls these functions by name and reads their result
// as text. The book's own scripts are held back by the page's policy, so
// nothing here relies on inline handlers: clicks are caught by listeners.

var thisHighlight = null;
var audioMarkClass = "epub-media-overlay-playing";
var sentences = [];
var currentSentenceIndex = 0;
var wordsPerMinute = 180;

// Tells the reader of a tap as a link of the reader's own schemes: through
// the page's message handler where the reader gave one (a page whose own
// navigations its engine does not ask the reader about), else as a navigation.
function report(url) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.quirebook) handlers.quirebook.postMessage(url);
    else window.location = url;
}

function rectString(rect) {
    return "{{" + rect.left + ", " + rect.top + "}, {" + rect.width + ", " + rect.height + "}}";
}

function uniqueID() {
    return "hl-" + Date.now().toString(36) + "-" + Math.floor(Math.random() * 1e9).toString(36);
}

function rootElement() {
    return document.documentElement;
}

function swapClass(prefixes, replacement) {
    var root = rootElement();
    var kept = [];
    root.className.split(/\s+/).forEach(function (name) {
        if (!name) return;
        for (var i = 0; i < prefixes.length; i++) {
            if (name === prefixes[i]) return;
        }
        kept.push(name);
    });
    if (replacement) kept.push(replacement);
    root.className = kept.join(" ");
}

var fontClasses = ["andada", "lato", "lora", "raleway"];
var sizeClasses = ["textSizeOne", "textSizeTwo", "textSizeThree", "textSizeFour", "textSizeFive"];
var highlightClasses = ["highlight-yellow", "highlight-green", "highlight-blue", "highlight-pink", "highlight-underline"];

function setFontName(cls) {
    if (fontClasses.indexOf(cls) < 0) return "";
    swapClass(fontClasses, cls);
    return cls;
}

function setFontSize(cls) {
    if (sizeClasses.indexOf(cls) < 0) return "";
    swapClass(sizeClasses, cls);
    return cls;
}

function nightMode(on) {
    swapClass(["nightMode"], on ? "nightMode" : "");
    return on ? "true" : "false";
}

function setMediaOverlayStyle(cls) {
    swapClass(["mediaOverlayStyle0", "mediaOverlayStyle1", "mediaOverlayStyle2"], cls);
}

function setMediaOverlayStyleColors(color, colorHighlight) {
    var id = "corvane-media-overlay-colors";
    var style = document.getElementById(id);
    if (!style) {
        style = document.createElement("style");
        style.id = id;
        (document.head || rootElement()).appendChild(style);
    }
    style.textContent = ".mediaOverlayStyle0 span.epub-media-overlay-playing { background: " + colorHighlight + " }" +
        ".mediaOverlayStyle1 span.epub-media-overlay-playing { border-color: " + color + " !important }" +
        ".mediaOverlayStyle2 span.epub-media-overlay-playing { color: " + color + " }";
}

function getSelectedText() {
    return window.getSelection().toString();
}

function getHTML() {
    return rootElement().outerHTML;
}

function getBodyText() {
    return document.body ? document.body.innerText : "";
}

function getReadingTime() {
    var words = getBodyText().split(/\s+/).filter(function (w) { return w.length > 0; }).length;
    return String(Math.floor(words / wordsPerMinute));
}

function getAnchorOffset(target, horizontal) {
    var element = document.getElementById(target);
    if (!element) {
        var named = document.getElementsByName(target);
        element = named.length ? named[0] : null;
    }
    if (!element) return "0";
    var rect = element.getBoundingClientRect();
    return String(horizontal ? rect.left + window.scrollX : rect.top + window.scrollY);
}

// The text offset of a point of the selection inside the body's text.
function textOffset(node, offset) {
    var range = document.createRange();
    range.setStart(document.body, 0);
    range.setEnd(node, offset);
    return range.toString().length;
}

function wrapSelection(style, withNote) {
    var selection = window.getSelection();
    if (!selection.rangeCount || selection.isCollapsed) return "";
    var range = selection.getRangeAt(0);
    var startOffset = textOffset(range.startContainer, range.startOffset);
    var endOffset = textOffset(range.endContainer, range.endOffset);
    var element = document.createElement("highlight");
    var id = uniqueID();
    element.setAttribute("id", id);
    element.setAttribute("onclick", withNote ? "callHighlightWithNoteURL(this);" : "callHighlightURL(this);");
    element.setAttribute("class", highlightClasses.indexOf(style) >= 0 ? style : "highlight-yellow");
    try {
        element.appendChild(range.extractContents());
        range.insertNode(element);
    } catch (e) {
        return "";
    }
    thisHighlight = element;
    selection.removeAllRanges();
    return JSON.stringify([{
        id: id,
        rect: rectString(element.getBoundingClientRect()),
        startOffset: String(startOffset),
        endOffset: String(endOffset)
    }]);
}

function highlightString(style) {
    return wrapSelection(style, false);
}

function highlightStringWithNote(style) {
    return wrapSelection(style, true);
}

function getHighlightId() {
    return thisHighlight ? thisHighlight.id : "";
}

function getHighlightContent() {
    return thisHighlight ? thisHighlight.textContent : "";
}

function setHighlightStyle(style) {
    if (!thisHighlight || highlightClasses.indexOf(style) < 0) return "";
    thisHighlight.className = style;
    return thisHighlight.id;
}

function unwrap(element) {
    var parent = element.parentNode;
    while (element.firstChild) parent.insertBefore(element.firstChild, element);
    parent.removeChild(element);
    parent.normalize();
}

function removeThisHighlight() {
    if (!thisHighlight) return "";
    var id = thisHighlight.id;
    unwrap(thisHighlight);
    thisHighlight = null;
    return id;
}

function removeHighlightById(id) {
    var element = document.getElementById(id);
    if (!element || element.tagName.toLowerCase() !== "highlight") return "";
    if (element === thisHighlight) thisHighlight = null;
    unwrap(element);
    return id;
}

function callHighlightURL(element) {
    thisHighlight = element;
    report("highlight://" + encodeURIComponent(rectString(element.getBoundingClientRect())));
}

function callHighlightWithNoteURL(element) {
    thisHighlight = element;
    report("highlight-with-note://" + encodeURIComponent(rectString(element.getBoundingClientRect())));
}

// Clicks on highlights, caught here: the markup's onclick attributes do
// not run under the page's policy.
document.addEventListener("click", function (event) {
    var target = event.target;
    while (target && target.tagName && target.tagName.toLowerCase() !== "highlight") target = target.parentNode;
    if (!target || !target.tagName) return;
    event.preventDefault();
    if ((target.getAttribute("onclick") || "").indexOf("WithNote") >= 0) callHighlightWithNoteURL(target);
    else callHighlightURL(target);
}, true);

// A tap on the text that no link, highlight or listener took: the reader
// turns a screen page at the edges and shows or hides its bars between.
document.addEventListener("click", function (event) {
    if (event.defaultPrevented) return;
    for (var node = event.target; node && node.tagName; node = node.parentNode) {
        var name = node.tagName.toLowerCase();
        if (name === "a" || name === "highlight" || name === "button" || name === "input") return;
    }
    if (String(window.getSelection() || "").length > 0) return;
    report("page-tap://" + Math.round(event.clientX) + "/" + Math.round(window.innerWidth));
}, false);

// A quick sweep of one finger across the text, more across than down, turns
// the page as the crew expect of a book; a slow drag, a scroll or a
// selection is left to the page. The finger's last place is the last move's.
var swipe = null;
document.addEventListener("touchstart", function (event) {
    var touch = event.touches.length === 1 ? event.touches[0] : null;
    swipe = touch ? { x: touch.clientX, y: touch.clientY, lastX: touch.clientX, lastY: touch.clientY, time: Date.now() }
                  : null;
}, { passive: true });
document.addEventListener("touchmove", function (event) {
    if (!swipe || event.touches.length !== 1) {
        swipe = null;
        return;
    }
    swipe.lastX = event.touches[0].clientX;
    swipe.lastY = event.touches[0].clientY;
}, { passive: true });
document.addEventListener("touchcancel", function () { swipe = null; }, { passive: true });
document.addEventListener("touchend", function (event) {
    var start = swipe;
    swipe = null;
    if (!start || event.touches.length !== 0) return;
    var dx = start.lastX - start.x;
    var dy = start.lastY - start.y;
    if (Date.now() - start.time > 800 || Math.abs(dx) < 50 || Math.abs(dx) < 2 * Math.abs(dy)) return;
    if (String(window.getSelection() || "").length > 0) return;
    report("page-swipe://" + (dx < 0 ? "left" : "right"));
}, { passive: true });

function addClassBasedOnClickListener(schemeName, querySelector, attributeName, selectAll) {
    var elements = String(selectAll) === "true" ? document.querySelectorAll(querySelector)
                                                : [document.querySelector(querySelector)];
    Array.prototype.forEach.call(elements, function (element) {
        if (!element) return;
        element.addEventListener("click", function (event) {
            var value = element.getAttribute(attributeName) || "";
            var rect = element.getBoundingClientRect();
            report(schemeName + "://" + encodeURIComponent(value) + "/clientX=" + Math.round(rect.left) +
                "&clientY=" + Math.round(rect.top));
            event.preventDefault();
        });
    });
}

// The fragment read aloud takes the book's active class; the document takes
// its playback class, when the book names one, until playback ends.
function audioMarkID(className, id, playbackClass) {
    audioMarkClass = className;
    var marked = document.getElementsByClassName(className);
    Array.prototype.slice.call(marked).forEach(function (element) { element.classList.remove(className); });
    if (playbackClass) rootElement().classList.add(playbackClass);
    var element = document.getElementById(id);
    if (!element) return "";
    element.classList.add(className);
    return String(element.getBoundingClientRect().top + window.scrollY);
}

function audioPlaybackEnded(playbackClass) {
    rootElement().classList.remove(playbackClass);
    return "";
}

function playAudio() {
    // The marked fragment, else the first of the chapter's text: the head
    // holds elements with ids of the reader's own (its marking colours).
    var text = document.body || rootElement();
    var element = document.querySelector("." + CSS.escape(audioMarkClass)) || text.querySelector("[id]");
    if (!element) return "";
    report("play-audio://" + encodeURIComponent(element.id));
    return element.id;
}

function wrappingSentencesWithinPTags() {
    sentences = [];
    currentSentenceIndex = 0;
    var paragraphs = document.querySelectorAll("p");
    Array.prototype.forEach.call(paragraphs, function (p) {
        if (p.querySelector("span.sentence")) {
            Array.prototype.push.apply(sentences, p.querySelectorAll("span.sentence"));
            return;
        }
        var text = p.textContent;
        var parts = text.match(/[^.!?]+[.!?]*\s*/g);
        if (!parts || p.children.length) {
            // Paragraphs with markup inside are read whole, keeping their links.
            if (text.trim()) sentences.push(p);
            return;
        }
        p.textContent = "";
        parts.forEach(function (part) {
            var span = document.createElement("span");
            span.className = "sentence";
            span.textContent = part;
            p.appendChild(span);
            sentences.push(span);
        });
    });
}

function getSentenceWithIndex(className) {
    sentences.forEach(function (s) { s.classList.remove(className); });
    if (currentSentenceIndex >= sentences.length) return "";
    var sentence = sentences[currentSentenceIndex++];
    sentence.classList.add(className);
    var rect = sentence.getBoundingClientRect();
    if (rect.top < 0 || rect.bottom > window.innerHeight) window.scrollTo(window.scrollX, rect.top + window.scrollY);
    return sentence.textContent;
}

function resetCurrentSentenceIndex() {
    currentSentenceIndex = 0;
}

// The selection bar: the page's engine shows no menu of the reader's own
// over a selection, so the page puts a small bar of the highlight colours
// at the top of its screen while text is selected. A colour picked tells
// the reader, which wraps the selection and keeps the highlight.
var selectionBarColours = [
    ["highlight-yellow", "Yellow", "#ffe46b"], ["highlight-green", "Green", "#a6e3a1"],
    ["highlight-blue", "Blue", "#9ccbf5"], ["highlight-pink", "Pink", "#f5a8c8"],
    ["highlight-underline", "Underline", "transparent"]
];
var selectionBar = null;

function makeSelectionBar() {
    var bar = document.createElement("div");
    bar.id = "quirebook-selection-bar";
    bar.setAttribute("role", "toolbar");
    bar.setAttribute("aria-label", "Highlight");
    bar.style.cssText = "position:fixed;top:8px;left:50%;transform:translateX(-50%);z-index:2147483647;" +
        "display:none;gap:8px;padding:6px 10px;border-radius:22px;background:#2b2b2b;" +
        "box-shadow:0 2px 8px rgba(0,0,0,.35);font:14px sans-serif;-webkit-user-select:none;user-select:none";
    selectionBarColours.forEach(function (colour) {
        var button = document.createElement("button");
        button.type = "button";
        button.setAttribute("aria-label", colour[1]);
        button.setAttribute("data-style", colour[0]);
        button.style.cssText = "width:32px;height:32px;border-radius:16px;border:2px solid #fff;cursor:pointer;" +
            "background:" + colour[2] + ";" + (colour[0] === "highlight-underline" ?
            "color:#fff;text-decoration:underline;font-weight:bold" : "");
        if (colour[0] === "highlight-underline") button.textContent = "U";
        // The selection stays while the button is pressed.
        button.addEventListener("mousedown", function (event) { event.preventDefault(); });
        button.addEventListener("click", function (event) {
            event.preventDefault();
            event.stopPropagation();
            report("highlight-selection://" + colour[0]);
        });
        bar.appendChild(button);
    });
    // Outside the body: the bar is no part of the chapter's text or offsets.
    document.documentElement.appendChild(bar);
    return bar;
}

function updateSelectionBar() {
    var selection = window.getSelection();
    var shown = selection && selection.rangeCount > 0 && !selection.isCollapsed &&
        String(selection).trim().length > 0 && document.body && document.body.contains(selection.anchorNode);
    if (shown && !selectionBar) selectionBar = makeSelectionBar();
    if (selectionBar) selectionBar.style.display = shown ? "flex" : "none";
}

function hideSelectionBar() {
    if (selectionBar) selectionBar.style.display = "none";
}

document.addEventListener("selectionchange", updateSelectionBar);

// fuzz-deps: platform_web
// The news page's sanitiser (resources/Newsticker20/newsticker.js, as the
// page loads it) run on a news text in JavaScriptCore. The engine has no
// DOM, no HTML parser and no URL parser, all three of which the sanitiser
// takes from the browser; a small stand-in for them is loaded first. Its
// HTML reader follows the browser's tokeniser in what matters here (raw
// text elements, comments, entities, attribute quoting, the depth cap) and
// its URL reader the URL parser's handling of schemes, controls and
// backslashes; where they fall short the findings are the stand-in's, so
// the output is judged here by rules of its own, not by the stand-in:
// no element outside the allow-list, no handler attribute, no address
// whose scheme the allow-list refuses, and sanitising the output again
// changes nothing. Input bytes are read as UTF-8 where it is well formed
// and as Latin-1 elsewhere.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "web/JavaScriptContext.h"

namespace {

// The reason goes to stderr before the trap, since nothing runs after it. The trap ends the
// process abnormally, which is how a broken rule reaches the fuzzer as a finding for the current
// input.
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "news_sanitiser: %s\n", what);
        __builtin_trap();
    }
}

// Evaluated before the page script, which then finds `window`, `document`, `DOMParser`, `URL` and
// `fetch` as globals. `fetch` gives a promise that stays pending, so nothing waiting on it goes
// on. `__sanitize` is the one entry the C++ side calls: it passes the HTML to the page's function
// and has `__serialize` write the returned tree. `judge` relies on that writing: a single space
// before each attribute, double quotes around each value, and `&`, `<`, `>` and `"` escaped in
// text and values. A change to `__serialize` or `__escape` needs a matching one in `judge` and
// `unescape`.
const char* kStandIn = R"JS(
var window = this;
function __Element(tag) { this.nodeType = 1; this.tagName = tag; this.attributes = []; this.childNodes = []; }
__Element.prototype.setAttribute = function (name, value) {
  name = __lower(String(name)); value = String(value);
  for (var i = 0; i < this.attributes.length; i++)
    if (this.attributes[i].name === name) { this.attributes[i].value = value; return; }
  this.attributes.push({ name: name, value: value });
};
__Element.prototype.appendChild = function (child) { this.childNodes.push(child); return child; };
__Element.prototype.addEventListener = function () {};
__Element.prototype.focus = function () {};
function __Text(value) { this.nodeType = 3; this.nodeValue = value; }
function __lower(s) { return s.replace(/[A-Z]+/g, function (c) { return c.toLowerCase(); }); }
function __upper(s) { return s.replace(/[a-z]+/g, function (c) { return c.toUpperCase(); }); }
var document = {
  baseURI: 'http://news.test/Newsticker20/newsticker.html',
  documentElement: {},
  getElementById: function () { return new __Element('DIV'); },
  createElement: function (tag) { return new __Element(__upper(String(tag))); },
  createTextNode: function (value) { return new __Text(String(value)); },
  createDocumentFragment: function () { var f = new __Element('#document-fragment'); f.nodeType = 11; return f; }
};
function fetch() { return new Promise(function () {}); }

var __named = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', colon: ':', Tab: '\t',
  NewLine: '\n', sol: '/', bsol: '\\', lpar: '(', rpar: ')', period: '.', comma: ',', excl: '!', num: '#' };
function __decode(text) {
  return text.replace(/&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z][a-zA-Z0-9]*);?/g, function (all, body) {
    if (body[0] !== '#') return Object.prototype.hasOwnProperty.call(__named, body) ? __named[body] : all;
    var code = body[1] === 'x' || body[1] === 'X' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
    if (!(code > 0 && code <= 0x10ffff) || (code >= 0xd800 && code <= 0xdfff)) return '\ufffd';
    return String.fromCodePoint(code);
  });
}
var __rawText = /^(script|style|xmp|iframe|noembed|noframes|noscript)$/;
var __rcData = /^(textarea|title)$/;
var __void = /^(area|base|br|col|embed|hr|img|input|link|meta|source|track|wbr|param|keygen)$/;
function __parse(html, body) {
  var stack = [body], i = 0, n = html.length;
  function top() { return stack[stack.length - 1]; }
  function text(t) { if (t) top().appendChild(new __Text(t)); }
  while (i < n) {
    var lt = html.indexOf('<', i);
    if (lt < 0) { text(__decode(html.slice(i))); break; }
    text(__decode(html.slice(i, lt)));
    i = lt;
    if (html.startsWith('<!--', i)) {
      var end = html.indexOf('-->', i + 4);
      i = end < 0 ? n : end + 3; continue;
    }
    if (html[i + 1] === '!' || html[i + 1] === '?') {
      var gt = html.indexOf('>', i); i = gt < 0 ? n : gt + 1; continue;
    }
    var closing = html[i + 1] === '/';
    var at = i + (closing ? 2 : 1);
    if (!/[A-Za-z]/.test(html[at] || '')) {
      if (closing) { var g = html.indexOf('>', i); i = g < 0 ? n : g + 1; continue; }
      text('<'); i++; continue;
    }
    var m = /^[^\s\/>]*/.exec(html.slice(at, at + 256));
    var name = __lower(m[0]);
    at += m[0].length;
    while (at < n && !/[\s\/>]/.test(html[at])) at++;
    var attributes = [];
    while (at < n && html[at] !== '>') {
      if (/[\s\/]/.test(html[at])) { at++; continue; }
      var nameStart = at; at++;
      while (at < n && !/[\s\/>=]/.test(html[at])) at++;
      var attribute = __lower(html.slice(nameStart, at)), value = '';
      var look = at; while (look < n && /\s/.test(html[look])) look++;
      if (html[look] === '=') {
        at = look + 1; while (at < n && /\s/.test(html[at])) at++;
        if (html[at] === '"' || html[at] === "'") {
          var close = html.indexOf(html[at], at + 1); if (close < 0) close = n;
          value = html.slice(at + 1, close); at = close + 1;
        } else {
          var valueStart = at; while (at < n && !/[\s>]/.test(html[at])) at++;
          value = html.slice(valueStart, at);
        }
        value = __decode(value);
      }
      if (!attributes.some(function (a) { return a.name === attribute; })) attributes.push({ name: attribute, value: value });
    }
    i = at + 1;
    if (closing) {
      for (var k = stack.length - 1; k > 0; k--)
        if (stack[k].tagName === __upper(name)) { stack.length = k; break; }
      continue;
    }
    if (name === 'html' || name === 'head' || name === 'body') continue;
    var element = new __Element(__upper(name));
    element.attributes = attributes;
    top().appendChild(element);
    if (__rawText.test(name) || __rcData.test(name)) {
      var endTag = new RegExp('</' + name + '[\\s/>]', 'i').exec(html.slice(i));
      var inner = endTag ? html.slice(i, i + endTag.index) : html.slice(i);
      if (inner) element.appendChild(new __Text(__rcData.test(name) ? __decode(inner) : inner));
      if (!endTag) { i = n; continue; }
      var after = html.indexOf('>', i + endTag.index); i = after < 0 ? n : after + 1;
      continue;
    }
    if (name === 'plaintext') { if (i < n) element.appendChild(new __Text(html.slice(i))); break; }
    // Like the browser's parser, the tree goes no deeper than 512.
    if (!__void.test(name) && stack.length < 512) stack.push(element);
  }
}
function DOMParser() {}
DOMParser.prototype.parseFromString = function (html) {
  var body = new __Element('BODY'); __parse(String(html), body); return { body: body };
};

var __special = { 'http': 443, 'https': 443, 'ftp': 21, 'ws': 80, 'wss': 443, 'file': 0 };
function URL(text, base) {
  var t = String(text).replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
  var b = base === undefined ? null : base instanceof URL ? base : new URL(base);
  var m = /^([a-zA-Z][a-zA-Z0-9+.\-]*):/.exec(t);
  var scheme, rest;
  if (m) {
    scheme = m[1].toLowerCase(); rest = t.slice(m[0].length);
    if (!__special.hasOwnProperty(scheme)) { this.protocol = scheme + ':'; this.host = ''; this.href = scheme + ':' + rest; return; }
    rest = rest.replace(/\\/g, '/');
    if (b && b.protocol === scheme + ':' && rest[0] !== '/') { t = rest; m = null; }
  }
  if (!m) {
    if (!b || !__special.hasOwnProperty(b.protocol.slice(0, -1))) throw new TypeError('Invalid URL');
    scheme = b.protocol.slice(0, -1);
    t = t.replace(/\\/g, '/');
    if (t.startsWith('//')) rest = t;
    else { this.protocol = b.protocol; this.host = b.host; this.href = b.protocol + '//' + b.host + (t[0] === '/' ? t : b.path.replace(/[^\/]*$/, '') + t); this.path = '/'; return; }
  }
  var hostPart = rest.replace(/^\/*/, '');
  var hm = /^[^\/?#]*/.exec(hostPart);
  var host = hm[0].replace(/^.*@/, '').toLowerCase();
  if (!host) throw new TypeError('Invalid URL');
  this.protocol = scheme + ':'; this.host = host;
  this.path = hostPart.slice(hm[0].length) || '/';
  this.href = this.protocol + '//' + host + this.path;
}

function __escape(s) { return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;'); }
function __serialize(node) {
  var s = '';
  node.childNodes.forEach(function (child) {
    if (child.nodeType === 3) { s += __escape(child.nodeValue); return; }
    var tag = __lower(child.tagName);
    s += '<' + tag;
    child.attributes.forEach(function (a) { s += ' ' + a.name + '="' + __escape(a.value) + '"'; });
    s += '>';
    if (!__void.test(tag)) s += __serialize(child) + '</' + tag + '>';
  });
  return s;
}
function __sanitize(html) { return __serialize(window.sanitizedNewsText(html)); }
void 0;
)JS";

// Works on any result type with `ok()` and `error()`. The error is read only on failure, and a
// success passes through without output.
template <typename R>
void requireOk(const R& result, const char* what) {
    // The engine's own error has to be printed first, because `require` traps on the next line and
    // knows only the general reason in `what`.
    if (!result.ok()) std::fprintf(stderr, "news_sanitiser: %s\n", result.error().debugDescription().c_str());
    require(result.ok(), what);
}

// A file that cannot be opened gives an empty string, not an error, so the caller has to check for
// emptiness.
std::string readFile(const std::string& path) {
    // Binary mode keeps the script's bytes as they are on disk, with no line-end translation.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The length of the well-formed UTF-8 sequence at `at` and its code point,
// or 0 where there is none.
size_t utf8At(const std::string& bytes, size_t at, uint32_t& code) {
    unsigned char c = static_cast<unsigned char>(bytes[at]);
    // The lead byte sets the length. 0x80 to 0xbf are continuation bytes, and 0xc0 and 0xc1 could
    // only begin an overlong form, so they all give 0. The middle test also gives 3 to bytes from
    // 0xf5 up, which the next line has to refuse.
    size_t length = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    // The size test must come before the loop below, which reads up to `at + length - 1`; a
    // sequence cut off by the end of the input counts as malformed.
    if (c >= 0xf5 || length == 0 || at + length > bytes.size()) return 0;
    // The mask keeps the lead byte's payload: 0x1f for two bytes, 0x0f for three, 0x07 for four.
    // For E2 82 AC the code starts as 0x2, becomes 0x82 and ends as 0x20AC.
    code = c & (0x7f >> length);
    for (size_t i = 1; i < length; i++) {
        unsigned char next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xc0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3f);
    }
    // A code that would fit in fewer bytes is refused, as E0 80 80 is, which decodes to 0.
    // Two-byte forms need no such test: with a lead of at least 0xc2 they start at 0x80. The line
    // below also drops surrogates and anything past 0x10ffff.
    bool shortest = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
    if (!shortest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

// The bytes as a JavaScript string literal: UTF-8 where it is well formed,
// any other byte one Latin-1 character (so that the sanitiser's output,
// which comes back as UTF-8, reads back as the same text).
std::string literal(const std::string& bytes) {
    // The result is pure ASCII, so it does not depend on how the engine decodes script source.
    // Quotes, backslashes, line breaks and NUL are all written as escapes, so no input can end the
    // literal early and run as script.
    std::string out = "\"";
    char buffer[16];
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        uint32_t code = c;
        size_t length = c >= 0x80 ? utf8At(bytes, i, code) : 1;
        if (length == 0) {
            code = c;
            length = 1;
        }
        i += length;
        if (code >= 0x20 && code < 0x7f && code != '"' && code != '\\') {
            out += static_cast<char>(code);
        } else if (code >= 0x10000) {
            // Characters beyond 0xffff need a surrogate pair in a JavaScript string. U+1F600
            // leaves 0xF600 after the subtraction, whose upper bits give d83d and lower ten bits
            // de00. The twelve characters and the terminator fit in `buffer`.
            code -= 0x10000;
            std::snprintf(buffer, sizeof buffer, "\\u%04x\\u%04x", 0xd800 + (code >> 10), 0xdc00 + (code & 0x3ff));
            out += buffer;
        } else {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
            out += buffer;
        }
    }
    return out + "\"";
}

std::unique_ptr<web::JavaScriptContext> loadedContext() {
    web::JavaScriptContext::Options options;
    // A sanitiser that loops on some input then comes back as an error, which `sanitise` reports
    // as a finding, instead of hanging the run.
    options.timeLimit = std::chrono::seconds(5);
    auto context = web::JavaScriptContext::make(options);
    // `CORVANE_RESOURCES_DIR` must be a string literal set by the build, as it is joined to the
    // path at compile time.
    std::string page = readFile(CORVANE_RESOURCES_DIR "/Newsticker20/newsticker.js");
    // Without this check an unreadable file would evaluate as an empty script and show up only
    // later as a missing sanitiser.
    require(!page.empty(), "cannot read newsticker.js");
    requireOk(context->evaluate(kStandIn), "the stand-in does not load");
    // The script ends on a statement whose value is not one to hand back.
    requireOk(context->evaluate(page + "\n;void 0;"), "newsticker.js does not load");
    // `typeof` gives "undefined" for a missing property instead of throwing, so a renamed or
    // removed function ends in the "no sanitiser" message.
    auto type = context->evaluate("typeof window.sanitizedNewsText");
    requireOk(type, "no sanitiser");
    require(type->asString() && *type->asString() == "function", "no sanitiser");
    return context;
}

// Runs one pass in the shared context. An exception in the script, a timeout and a result that is
// not a string all count as findings, so the sanitiser has to return a tree for every text.
std::string sanitise(web::JavaScriptContext& context, const std::string& html) {
    auto result = context.evaluate("__sanitize(" + literal(html) + ")");
    requireOk(result, "the sanitiser failed or ran out of time");
    const std::string* text = result->asString();
    require(text != nullptr, "the sanitiser gave no text");
    // Returned as a copy, because the pointer was obtained from `result`, which goes away with
    // this call.
    return *text;
}

// Works byte by byte; the cast is needed because `std::tolower` is undefined for negative values,
// which bytes from 0x80 up would be where `char` is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Undoes `__escape` in a single pass from left to right, so nothing is decoded twice: "&amp;lt;"
// gives "&lt;" and not "<". Replacing one entity after another over the whole string would get
// this wrong.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        static const std::pair<const char*, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
        bool done = false;
        for (const auto& [name, c] : kEntities) {
            size_t length = std::char_traits<char>::length(name);
            // Near the end of the string `compare` takes only the characters left, so a cut-off
            // entity does not match and is copied as text.
            if (s.compare(i, length, name) == 0) {
                out += c;
                i += length;
                done = true;
                break;
            }
        }
        if (!done) out += s[i++];
    }
    return out;
}

// An address as a URL parser reads it: leading C0 controls and spaces
// stripped, tab, line feed and carriage return removed anywhere.
std::string parsedText(const std::string& address) {
    // Only the front is trimmed; trailing spaces cannot affect the scheme, which is all the
    // callers take from the result. A space followed by "java", a tab and "script:x" comes out as
    // "javascript:x".
    size_t start = 0;
    while (start < address.size() && static_cast<unsigned char>(address[start]) <= 0x20) start++;
    std::string t;
    for (size_t i = start; i < address.size(); i++)
        if (address[i] != '\t' && address[i] != '\n' && address[i] != '\r') t += address[i];
    return t;
}

// The scheme of an address so read, lower case; empty for a relative one.
std::string schemeOf(const std::string& t) {
    // A scheme starts with a letter, so "/a:b" and "#x:y" are relative, as is an empty address.
    if (t.empty() || !std::isalpha(static_cast<unsigned char>(t[0]))) return "";
    for (size_t i = 1; i < t.size(); i++) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == ':') return lower(t.substr(0, i));
        // Any other character before the first colon means the colon belongs to a path or query:
        // "news/2:3" stops at the slash and has no scheme.
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
    }
    return "";
}

// `judge` calls this for `href` and `src` alone, and everything but `src` gets the link rules.
// Images may use http, https or an image data address; links may use mailto and corvane as well,
// but no data address.
bool allowedAddress(const std::string& attribute, const std::string& address) {
    std::string text = parsedText(address);
    std::string scheme = schemeOf(text);
    // Without a scheme the address takes that of the page, so there is nothing to refuse; this
    // covers "//host/x" too.
    if (scheme.empty()) return true;
    if (attribute == "src") {
        // Lowered first, as "DATA:Image/png" means the same to a browser. The prefix compared is
        // 11 characters long, up to and including the slash.
        if (scheme == "data") return lower(text).compare(0, 11, "data:image/") == 0;
        return scheme == "http" || scheme == "https";
    }
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "corvane";
}

// The sanitiser's output, in the form the stand-in writes it: every "<"
// opens a tag, attribute values are double-quoted and escaped.
void judge(const std::string& out) {
    // Held here separately from the page script, so that a mistake in the script's list does not
    // excuse itself. An element newly allowed there must be added here as well, or its first
    // appearance stops the run.
    static const std::set<std::string> kElements = {
        "p", "br", "b", "strong", "i", "em", "u", "s", "small", "mark", "ul", "ol", "li", "dl", "dt", "dd",
        "h1", "h2", "h3", "h4", "h5", "h6", "a", "img", "table", "thead", "tbody", "tfoot", "tr", "td", "th",
        "caption", "span", "div", "blockquote", "pre", "code", "hr", "sup", "sub", "figure", "figcaption"};
    // Checked without regard to the element, so `colspan` on a paragraph passes.
    static const std::set<std::string> kAttributes = {"href", "src", "alt", "title", "colspan", "rowspan", "rel"};
    for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
        // The first ">" is the tag's own end, because `__escape` writes one inside a value as
        // "&gt;".
        size_t end = out.find('>', at);
        require(end != std::string::npos, "an unclosed tag");
        std::string tag = out.substr(at + 1, end - at - 1);
        // End tags carry no attributes, and the serialiser writes each from the same name as its
        // start tag, which has been checked already.
        if (!tag.empty() && tag[0] == '/') continue;
        // With no attributes `space` is `npos`: the name is then the whole tag and the loop below
        // is skipped.
        size_t space = tag.find(' ');
        std::string name = lower(tag.substr(0, space));
        require(kElements.count(name) == 1, "an element outside the allow-list");
        // On each turn `i` stands on the space before an attribute. For the tag text a href="x" it
        // is 1, `eq` is 6 and the name is the four characters from 2; `close` is 9, the value is
        // "x", and 10 is the tag's size, so the loop ends.
        size_t i = space;
        while (i != std::string::npos && i < tag.size()) {
            size_t eq = tag.find("=\"", i);
            require(eq != std::string::npos, "an attribute without a value");
            std::string attribute = lower(tag.substr(i + 1, eq - i - 1));
            size_t close = tag.find('"', eq + 2);
            require(close != std::string::npos, "an unclosed attribute value");
            // The scheme must be judged on the decoded value, the text a browser would act on.
            std::string value = unescape(tag.substr(eq + 2, close - eq - 2));
            // The allow-list holds no name that starts with "on", so the next check would catch
            // these too; coming first gives a handler its own message.
            require(attribute.compare(0, 2, "on") != 0, "a handler attribute");
            require(kAttributes.count(attribute) == 1, "an attribute outside the allow-list");
            if (attribute == "href" || attribute == "src")
                require(allowedAddress(attribute, value), "an address whose scheme is refused");
            i = close + 1 < tag.size() ? close + 1 : std::string::npos;
        }
    }
}

} // namespace

// The context is built on the first call and shared by all later inputs, so anything the script
// stores in its globals carries over from one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept to the end of the process and never destroyed: torn down among the
    // exit-time destructors, the engine's context outlives what it releases into.
    static web::JavaScriptContext* context = loadedContext().release();
    std::string html(reinterpret_cast<const char*>(data), size);
    std::string once = sanitise(*context, html);
    // Judged before the second pass, so that forbidden output is reported by the exact rule it
    // breaks.
    judge(once);
    // Compared byte for byte. A difference means the output reads as another tree than the one it
    // was written from, or that the first pass left something the second still removes.
    require(sanitise(*context, once) == once, "sanitising the output again changes it");
    return 0;
}

#include "web/internal/StillDocument.h"

#include <algorithm>
#include <vector>

#include "base/AsciiCase.h"
#include "base/HTMLDocument.h"
#include "base/Localization.h"
#include "web/WebTypes.h"

namespace web::internal {

namespace {

// The kinds of link a page shown only to be read keeps: style sheets, which
// the document's policy holds to its folder. Every other kind is left out,
// resource hints above all (preconnect, dns-prefetch, prefetch, preload,
// prerender, modulepreload): the browser acts on them before anything is
// followed, and no content security policy covers a preconnect.
bool isKeptLinkKind(std::string_view kind) { return kind == "stylesheet" || kind == "alternate"; }

// The words of a list attribute, in lower case, as the browser splits it.
std::vector<std::string> words(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f";
    std::vector<std::string> out;
    std::size_t i = text.find_first_not_of(kSpace);
    while (i != std::string_view::npos) {
        const std::size_t end = std::min(text.find_first_of(kSpace, i), text.size());
        out.push_back(base::asciiLowercase(text.substr(i, end - i)));
        i = text.find_first_not_of(kSpace, end);
    }
    return out;
}

// Leaves out what would have the browser reach a site, or change how it
// treats the page, before the reader follows anything: every http-equiv
// (a refresh to another site, a policy of the page's own, cookies) and the
// links of kinds other than style sheets. Last first, so that no handle
// outlives a node removed before it.
bool dropHintsAndDirectives(base::HTMLDocument& page) {
    auto found = page.nodesForXPath("//meta[@http-equiv] | //link");
    if (!found) return false;
    for (auto it = found->rbegin(); it != found->rend(); ++it) {
        auto& element = *it;
        if (base::asciiLowercase(element.localName()) == "meta") {
            element.removeFromParent();
            continue;
        }
        std::vector<std::string> kinds;
        for (auto& kind : words(element.attribute("rel").value_or("")))
            if (isKeptLinkKind(kind) && std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
                kinds.push_back(std::move(kind));
        std::string kept;
        for (const auto& kind : kinds) kept += kept.empty() ? kind : " " + kind;
        if (kept.empty()) {
            element.removeFromParent();
        } else {
            element.setAttribute("rel", kept);
        }
    }
    return true;
}

// Whether an address leads within the page's own folder as written: a
// relative path, with no scheme, host or root of its own (spelled as the
// browser reads it, tabs and line breaks taken out, backslashes as slashes).
bool isRelativePath(std::string_view address) {
    std::string plain;
    for (char c : address)
        if (c != '\t' && c != '\n' && c != '\r') plain += c;
    // Leading spaces and control characters are no part of an address.
    std::size_t first = 0;
    while (first < plain.size() && static_cast<unsigned char>(plain[first]) <= 0x20) ++first;
    if (first == plain.size()) return true;
    if (plain[first] == '/' || plain[first] == '\\') return false;
    const auto end = plain.find_first_of("/\\?#", first);
    return plain.find(':', first) >= end;
}

// A frame (or object) aimed at another site: the browser opens a connection
// to it before its policy refuses the frame, so it is given no address but
// one of the page's folder. What a frame holds written in its tag (srcdoc)
// would be read as a page that was never written again: it goes.
bool dropFramesElsewhere(base::HTMLDocument& page) {
    auto found = page.nodesForXPath("//iframe | //frame | //object | //embed");
    if (!found) return false;
    for (auto& element : *found) {
        element.removeAttribute("srcdoc");
        for (const char* name : {"src", "data"})
            if (auto address = element.attribute(name); address && !isRelativePath(*address))
                element.removeAttribute(name);
    }
    return true;
}

// SVG animations run without scripts: one that sets a link's address or
// target would take the link elsewhere after it was written again, or
// make it open in the frame. Such an animation (set, animate or any other
// naming the attribute) goes, whatever element it animates.
bool dropLinkAnimations(base::HTMLDocument& page) {
    auto found = page.nodesForXPath("//*[@attributename]");
    if (!found) return false;
    for (auto it = found->rbegin(); it != found->rend(); ++it) {
        auto named = words(it->attribute("attributename").value_or(""));
        const std::string name = named.empty() ? std::string() : named.front();
        if (name == "href" || name == "xlink:href" || name == "target" || name.ends_with(":href"))
            it->removeFromParent();
    }
    return true;
}

// An address the browser would run as script, spelled as its URL parser
// reads it.
bool isScriptAddress(std::string_view address) {
    std::string plain;
    for (char c : address)
        if (c != '\t' && c != '\n' && c != '\r') plain += c;
    std::size_t first = 0;
    while (first < plain.size() && static_cast<unsigned char>(plain[first]) <= 0x20) ++first;
    const auto colon = plain.find(':', first);
    if (colon == std::string::npos) return false;
    const std::string scheme = base::asciiLowercase(std::string_view(plain).substr(first, colon - first));
    return scheme == "javascript" || scheme == "vbscript";
}

// No script runs in such a page, and none is kept for a later engine that
// might run one: event handler attributes go, and so do addresses that are
// script.
bool dropHandlersAndScriptAddresses(base::HTMLDocument& page) {
    auto found = page.nodesForXPath("//*");
    if (!found) return false;
    for (auto& element : *found) {
        for (const auto& [name, value] : element.attributes()) {
            const std::string attribute = base::asciiLowercase(name);
            const bool handler = attribute.size() > 2 && attribute.starts_with("on");
            const bool address = attribute == "href" || attribute == "src" || attribute == "action" ||
                                 attribute == "formaction" || attribute == "xlink:href" || attribute == "data";
            if (handler || (address && isScriptAddress(value))) element.removeAttribute(name);
        }
    }
    return true;
}

} // namespace

base::Result<std::string> stillDocument(std::string_view html) {
    if (html.size() > kMaxStillDocumentBytes)
        return webError(kWebErrorInvalidArgument, base::localized("The page is larger than the app shows without its scripts"));
    // An empty file is an empty page.
    if (html.find_first_not_of(" \t\r\n\f") == std::string_view::npos) return std::string("<!DOCTYPE html>");
    auto page = base::HTMLDocument::parse(html);
    if (!page) return webError(kWebErrorInvalidArgument, page.error().localizedDescription());
    if (!page->isComplete())
        return webError(kWebErrorInvalidArgument, base::localized("The page is nested too deeply to be shown"));
    if (!dropHintsAndDirectives(*page) || !dropFramesElsewhere(*page) || !dropLinkAnimations(*page) ||
        !dropHandlersAndScriptAddresses(*page))
        return webError(kWebErrorInvalidArgument, base::localized("The page could not be shown"));
    // "_blank" on every element that follows a link or sends a form, whether
    // it names a target or not (an SVG link would ignore a base's target), and
    // on every other that names one.
    auto targeted = page->nodesForXPath("//a | //area | //form | //base | //*[@target]");
    auto formTargeted = page->nodesForXPath("//*[@formtarget]");
    if (!targeted || !formTargeted)
        return webError(kWebErrorInvalidArgument, base::localized("The page could not be shown"));
    for (auto& element : *targeted) element.setAttribute("target", "_blank");
    for (auto& element : *formTargeted) element.setAttribute("formtarget", "_blank");
    return page->inertMarkup();
}

} // namespace web::internal

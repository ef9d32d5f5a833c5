/*
 * Builds the URL string for a stored link address. placeholdersIn() finds the "@(...)" parts,
 * placeOf() tells which part of the URL each one lies in, and replaceEnvironmentParameters()
 * splices in the looked-up values, escaped for that part. prepareURLString() then escapes the
 * whole with a looser set and checks that it parses. The order matters: values are escaped
 * strictly first, and the second pass lets "%" through so that those escapes survive.
 */
#include "weblinks/model/CRWebLinkAddress.h"

#include <algorithm>

#include "base/URL.h"
#include "base/URLCharacterSet.h"
#include "base/Value.h"
#include "core/services/CREnvironmentVars.h"
#include "weblinks/model/LinkListItem.h"

namespace corvane {

namespace {

// What an address may hold unescaped: printable ASCII but the blank and
// " <>[\]^`{|}"; "%", "#" and "?" pass, so existing escapes and the
// address's own query and fragment stay as they are.
const base::URLCharacterSet& addressAllowed() {
    static const base::URLCharacterSet set = [] {
        std::string printable;
        // Runs from "!" to "~", so the blank, control characters and bytes outside ASCII are never
        // in the set.
        for (char c = 0x21; c < 0x7f; ++c) printable += c;
        return base::URLCharacterSet::fromCharacters(printable).removing("<>[\\]^`{|}\"");
    }();
    return set;
}

const base::URLCharacterSet& allowedIn(CRWebLinkAddress::Place place) {
    using Place = CRWebLinkAddress::Place;
    // A value in the authority may only name, never add a port, user or path.
    static const base::URLCharacterSet authority = base::URLCharacterSet::fromCharacters(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    static const base::URLCharacterSet path = base::URLCharacterSet::pathSegmentAllowed();
    static const base::URLCharacterSet query = base::URLCharacterSet::queryItemAllowed();
    static const base::URLCharacterSet fragment = base::URLCharacterSet::fragmentAllowed();
    switch (place) {
    case Place::Authority: return authority;
    case Place::Path: return path;
    case Place::Query: return query;
    case Place::Fragment: return fragment;
    }
    // Reached only by a value outside the enum; the strictest set is the fallback.
    return authority;
}

// The address with every placeholder blanked out, so that a "?" or "#" in a
// placeholder's path is not read as the address's own delimiter.
std::string masked(std::string_view address) {
    // Keeps the length, so offsets found in the copy hold for the address too. "h/@(a?b)?q"
    // becomes "h/xxxxxx?q", and the first "?" is then the real one at 8.
    std::string copy(address);
    for (const auto& p : CRWebLinkAddress::placeholdersIn(address))
        for (std::size_t i = p.offset; i < p.offset + p.length; ++i) copy[i] = 'x';
    return copy;
}

} // namespace

std::vector<CRWebLinkAddress::Placeholder> CRWebLinkAddress::placeholdersIn(std::string_view address) {
    std::vector<Placeholder> found;
    std::size_t i = 0;
    // Written as i + 1 < size, since size - 1 would wrap around for an empty address.
    while (i + 1 < address.size()) {
        if (address[i] != '@' || address[i + 1] != '(') {
            ++i;
            continue;
        }
        // Stops at either parenthesis. In "@(a@(b)" the scan from 0 meets the second "(", gives up
        // there and moves on one character at a time, so "@(b)" is still found at offset 3 with
        // length 4.
        std::size_t j = i + 2;
        while (j < address.size() && address[j] != '(' && address[j] != ')') ++j;
        if (j < address.size() && address[j] == ')') {
            found.push_back({i, j + 1 - i, std::string(address.substr(i + 2, j - i - 2))});
            i = j + 1;
        } else {
            // "@(" followed by "(" or by nothing closing: no placeholder here.
            ++i;
        }
    }
    return found;
}

CRWebLinkAddress::Place CRWebLinkAddress::placeOf(std::string_view address, std::size_t offset) {
    const std::string text = masked(address);
    const auto fragment = text.find('#');
    // The fragment is tested first because a "?" after "#" belongs to the fragment. npos is the
    // largest value, so the comparisons with it below also hold when there is no "#".
    if (fragment != std::string::npos && offset > fragment) return Place::Fragment;
    const auto query = text.find('?');
    if (query != std::string::npos && query < fragment && offset > query) return Place::Query;
    const auto scheme = text.find("://");
    // A "://" after the first "?" or "#" is only part of a parameter, such as a URL passed along,
    // and does not mark the scheme.
    if (scheme != std::string::npos && scheme < std::min(query, fragment)) {
        if (offset < scheme) return Place::Authority;
        const auto pathStart = text.find_first_of("/?#", scheme + 3);
        if (offset < pathStart) return Place::Authority;
    } else if (const auto colon = text.find(':'); colon != std::string::npos && offset < colon) {
        // Inside what would be the scheme.
        return Place::Authority;
    }
    return Place::Path;
}

std::string CRWebLinkAddress::replaceEnvironmentParameters(std::string_view address, const Lookup& lookup) {
    const auto placeholders = placeholdersIn(address);
    if (placeholders.empty()) return std::string(address);
    std::string result;
    std::size_t copied = 0;
    for (const auto& p : placeholders) {
        result.append(address.substr(copied, p.offset - copied));
        // An empty std::function throws when called, so a missing lookup counts as no value and
        // the placeholder just disappears.
        std::optional<std::string> value = lookup ? lookup(p.path) : std::nullopt;
        // The place is read from the original address, not from the result so far, so an earlier
        // value cannot shift it. For "?q=@(U)&x=1" the value "a&b" gives "?q=a%26b&x=1".
        if (value) result += base::percentEncode(*value, allowedIn(placeOf(address, p.offset)));
        copied = p.offset + p.length;
    }
    result.append(address.substr(copied));
    return result;
}

std::optional<std::string> CRWebLinkAddress::prepareURLString(std::string_view address, const Lookup& lookup) {
    // Placeholders go first: encoding the address before would turn a blank inside a path into
    // "%20" and the lookup would ask for another name.
    const std::string encoded = base::percentEncode(replaceEnvironmentParameters(address, lookup), addressAllowed());
    auto url = base::URL::fromString(encoded);
    if (!url) return std::nullopt;
    return encoded;
}

CRWebLinkAddress::Lookup CRWebLinkAddress::environmentLookup(CREnvironmentVars& environment) {
    // The environment is captured by reference and must outlive the returned lookup.
    return [&environment](const std::string& path) -> std::optional<std::string> {
        auto value = environment.environmentValueForDictionaryPath(path);
        if (!value) return std::nullopt;
        if (value->isString() || value->isNumber() || value->isBool()) return value->stringValue();
        return std::nullopt;
    };
}

std::string CRWebLinkAddress::indexMetadata(const LinkListItem& link) {
    const std::string title = link.displayName().value_or("");
    const std::string comment = link.linkComment().value_or("");
    if (title.empty()) return comment;
    if (comment.empty()) return title;
    return title + " " + comment;
}

} // namespace corvane

/*
 * Finds the clip that narrates a text fragment, or the one after it, and converts clock values to
 * seconds. Both searches first flatten the element tree into a list of "par" pointers in document
 * order and then test each with the same match rule, so they agree on which clip is the current
 * one. The clock reader checks the form of the text before it converts any digits, and gives 0 for
 * what it refuses.
 */
#include "reader/book/QBSmilFile.h"

#include <cstdlib>
#include <string_view>

namespace corvane {

namespace {

// The first "text" child decides alone, because each path after the name check returns. With the
// source "ch1.xhtml#p1", both the whole text and "p1" match, but "p10" does not.
bool parMatches(const QBSmilElement& par, const std::optional<std::string>& fragment) {
    if (!fragment) return true;
    for (const QBSmilElement& child : par.children) {
        if (child.name != "text") continue;
        const auto src = child.attributes.find("src");
        if (src == child.attributes.end()) return true;
        if (src->second == *fragment) return true;
        const auto hash = src->second.find('#');
        return hash != std::string::npos && std::string_view(src->second).substr(hash + 1) == *fragment;
    }
    return false;
}

bool hasTextChild(const QBSmilElement& par) {
    for (const QBSmilElement& child : par.children) {
        if (child.name == "text") return true;
    }
    return false;
}

// The clips of a file in document order, "seq" groups opened.
void collectPars(const std::vector<QBSmilElement>& elements, std::vector<const QBSmilElement*>& out) {
    // The collected pointers point into the caller's vectors, so they hold only while those stay
    // unchanged. Elements other than "par" and "seq" are not searched, nor is a "par" nested in
    // another "par".
    for (const QBSmilElement& element : elements) {
        if (element.name == "par") {
            if (hasTextChild(element)) out.push_back(&element);
        } else if (element.name == "seq") {
            collectPars(element.children, out);
        }
    }
}

bool allDigits(std::string_view text) {
    // Refusing empty text here also makes decimal() refuse "12." and ".5".
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "12" or "12.345": a decimal number without sign or exponent.
std::optional<double> decimal(std::string_view text) {
    // Only the first dot splits the number, so "1.2.3" fails on the second part, "2.3".
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        if (!allDigits(text)) return std::nullopt;
    } else if (!allDigits(text.substr(0, dot)) || !allDigits(text.substr(dot + 1))) {
        return std::nullopt;
    }
    return std::strtod(std::string(text).c_str(), nullptr);
}

} // namespace

const QBSmilElement* QBSmilFile::parElementMatchingTextSource(const std::optional<std::string>& fragment,
                                                              const std::vector<QBSmilElement>& elements) {
    std::vector<const QBSmilElement*> pars;
    collectPars(elements, pars);
    for (const QBSmilElement* par : pars) {
        if (parMatches(*par, fragment)) return par;
    }
    return nullptr;
}

const QBSmilElement* QBSmilFile::parElementAfterTextSource(const std::optional<std::string>& fragment,
                                                           const std::vector<QBSmilElement>& elements) {
    std::vector<const QBSmilElement*> pars;
    collectPars(elements, pars);
    for (std::size_t i = 0; i < pars.size(); ++i) {
        // The first match ends the search: if it is the last clip the result is null, even if an
        // earlier clip exists. Because the list is flat, the next clip may lie in another "seq".
        if (parMatches(*pars[i], fragment)) return i + 1 < pars.size() ? pars[i + 1] : nullptr;
    }
    return nullptr;
}

double QBSmilFile::clockValueSeconds(const std::string& raw) {
    std::string_view text(raw);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // No clock value of a real book is this long; refusing keeps the work small.
    if (text.empty() || text.size() > 64) return 0;

    if (text.find(':') != std::string_view::npos) {
        // Full ("h:mm:ss.fff") or partial ("mm:ss.fff") clock values.
        std::vector<std::string_view> parts;
        // Splits at each colon. At least one colon is present here, so there are two parts or more
        // and the minutes part below always exists.
        std::size_t start = 0;
        for (;;) {
            const auto colon = text.find(':', start);
            parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        if (parts.size() > 3) return 0;
        // Worked through for "0:01:02.5": 2.5 seconds, plus 60 for one minute, plus 0 hours, gives
        // 62.5.
        const auto seconds = decimal(parts.back());
        if (!seconds || *seconds >= 60) return 0;
        double total = *seconds;
        const std::string_view minutes = parts[parts.size() - 2];
        // Minutes must stay below 60 even without an hours part, so "75:00" gives 0. The length
        // limits here and on the hours keep atoi within the range of int.
        if (!allDigits(minutes) || minutes.size() > 2 || std::atoi(std::string(minutes).c_str()) >= 60) return 0;
        total += 60.0 * std::atoi(std::string(minutes).c_str());
        if (parts.size() == 3) {
            if (!allDigits(parts[0]) || parts[0].size() > 6) return 0;
            total += 3600.0 * std::atoi(std::string(parts[0]).c_str());
        }
        return total;
    }

    struct Unit {
        std::string_view suffix;
        double factor;
    };
    // "ms" before "s", "min" before "s" would not clash, but order keeps it plain.
    static constexpr Unit kUnits[] = {{"ms", 0.001}, {"min", 60.0}, {"h", 3600.0}, {"s", 1.0}};
    // "500ms" also ends in "s", so "ms" has to be tried first: it leaves "500" and gives 0.5,
    // whereas "s" would leave the unreadable "500m".
    for (const Unit& unit : kUnits) {
        if (text.size() > unit.suffix.size() && text.substr(text.size() - unit.suffix.size()) == unit.suffix) {
            const auto number = decimal(text.substr(0, text.size() - unit.suffix.size()));
            return number ? *number * unit.factor : 0;
        }
    }
    // A number without a unit counts as seconds.
    const auto number = decimal(text);
    return number ? *number : 0;
}

} // namespace corvane

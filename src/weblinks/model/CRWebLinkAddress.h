#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class CREnvironmentVars;
class LinkListItem;

// Turns a stored link address into the URL that is opened.
//
// An address may hold placeholders, "@(" + a path without parentheses + ")",
// which take the environment value at that path ("@(User/TLC)"). A value
// comes from the operator's data, not from the address's author, so it is
// percent-encoded for the part of the URL it lands in before it is spliced
// in: a value "a&b#c/d" in the query stays one query value, in the path one
// segment, and can never start a fragment or another parameter. The address
// itself is then encoded with the loose rule the server's addresses rely on:
// everything passes but the blank and " <>[\]^`{|}" (and bytes outside
// ASCII), so an escape the address already holds is not encoded twice.
class CRWebLinkAddress {
public:
    // The value of an environment path; none: the placeholder becomes "".
    using Lookup = std::function<std::optional<std::string>(const std::string& path)>;

    // The part of the URL a position of the address lies in.
    enum class Place { Authority, Path, Query, Fragment };

    struct Placeholder {
        std::size_t offset = 0; // of the "@"
        std::size_t length = 0; // up to and with the ")"
        std::string path;       // between "@(" and ")", as written
    };

    // Every placeholder, left to right, without overlap. A path holding its
    // own parentheses is no placeholder; "@()" is one with an empty path.
    static std::vector<Placeholder> placeholdersIn(std::string_view address);
    // Where `offset` lies in `address`, reading the delimiters outside placeholders.
    static Place placeOf(std::string_view address, std::size_t offset);
    // Placeholders replaced by their encoded values; nothing else changed.
    static std::string replaceEnvironmentParameters(std::string_view address, const Lookup& lookup);
    // The placeholders replaced and the whole encoded; none when the result
    // does not parse as a URL (then nothing is opened).
    static std::optional<std::string> prepareURLString(std::string_view address, const Lookup& lookup);

    // The lookup over the tenant's environment variables: a text as it is, a
    // number or boolean written out; anything else (a list, a record, several
    // values) gives none.
    static Lookup environmentLookup(CREnvironmentVars& environment);

    // The text the full-text index keeps for a link: its title and comment,
    // blank-separated; a missing part is left out (never "(null)").
    static std::string indexMetadata(const LinkListItem& link);
};

} // namespace corvane

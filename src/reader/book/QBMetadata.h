#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct Author {
    std::string name;
    std::string role;
    std::string fileAs;
    bool operator==(const Author&) const = default;
};

struct EventDate {
    std::string date;
    std::optional<std::string> event;
    bool operator==(const EventDate&) const = default;
};

struct Identifier {
    std::optional<std::string> id;
    std::optional<std::string> scheme;
    std::optional<std::string> value;
    bool operator==(const Identifier&) const = default;
};

struct Meta {
    std::optional<std::string> name;
    std::optional<std::string> content;
    std::optional<std::string> id;
    std::optional<std::string> property;
    std::optional<std::string> value;
    std::optional<std::string> refines;
    bool operator==(const Meta&) const = default;
};

// The package metadata of a book.
class QBMetadata {
public:
    std::vector<Author> creators;
    std::vector<Author> contributors;
    std::vector<EventDate> dates;
    std::string language = "en-US";
    std::vector<std::string> titles;
    std::vector<Identifier> identifiers;
    std::vector<std::string> subjects;
    std::vector<std::string> descriptions;
    std::vector<std::string> publishers;
    std::string format = "application/epub+zip";
    std::vector<std::string> rights;
    std::vector<Meta> metaAttributes;

    // The first identifier whose id is the given one; identifiers without an
    // id never match.
    std::optional<Identifier> findIdentifierById(std::string_view id) const;
    // The first meta whose name is the given one.
    std::optional<Meta> findMetaByName(std::string_view name) const;
};

} // namespace corvane

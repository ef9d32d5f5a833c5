#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// One element of a media-overlay file, with its subtree.
class QBSmilElement {
public:
    QBSmilElement(std::string name, std::map<std::string, std::string> attributes)
        : name(std::move(name)), attributes(std::move(attributes)) {}

    std::string name;
    // As written, prefixes included.
    std::map<std::string, std::string> attributes;
    std::vector<QBSmilElement> children;

    std::string attributeValue(std::string_view attributeName, std::string fallback) const {
        const auto it = attributes.find(std::string(attributeName));
        return it == attributes.end() ? std::move(fallback) : it->second;
    }
};

} // namespace corvane

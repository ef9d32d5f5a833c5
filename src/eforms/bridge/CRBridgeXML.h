#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"

namespace corvane {

// The XML readers and writers of the page's bridge, on libxml2: a form's data
// file ("template.xml") is read by XPath and filled from the page's fields.
//
// Writers change only the values they are given: every other element,
// attribute, comment, processing instruction and the white space between
// them is written back as it was read, so a canonical form (xmllint --c14n)
// of the file before and after differs in the changed values only.
//
// Files come from packages and pages: parsing reads no DTD, expands no
// external entity and opens no network; documents nest at most libxml2's
// default depth, files larger than `kMaxXMLBytes` are refused and an XPath
// gets a bounded number of steps. An element of the document's default
// namespace is addressed with the prefix "_def_ns"; every prefix the
// document declares is bound as written.
class CRBridgeXML {
public:
    CRBridgeXML() = delete;

    static constexpr std::uintmax_t kMaxXMLBytes = 32ull * 1024 * 1024;
    static constexpr unsigned long kMaxXPathSteps = 10'000'000;

    // ---- reading: "" when the file is missing, does not parse or the XPath selects nothing
    // The first selected node serialised as XML.
    static std::string readXMLElement(const std::filesystem::path& file, const std::string& xpath);
    // The first selected node's text content.
    static std::string readXMLValue(const std::filesystem::path& file, const std::string& xpath);
    // The value of the first selected element's last attribute named exactly `attributeName`.
    static std::string readXMLAttribute(const std::filesystem::path& file, const std::string& xpath,
                                        const std::string& attributeName);

    // ---- writing (atomically, over the data file)
    // Every element whose name (prefix included) is a key gets the value as
    // its text, unless the value is empty or already its text; an element
    // marked xsi:nil gets xsi:nil="false". Fails when the file does not parse
    // or cannot be written. With `matched`, the number of elements named by a
    // key with a value (changed or already holding it).
    static base::Result<void> writeDataDictionary(const std::map<std::string, std::string>& values,
                                                  const std::filesystem::path& dataFile,
                                                  std::size_t* matched = nullptr);
    // Keys are XPaths. A path that selects nothing in the data file but whose
    // branch the template has is added from the template under the deepest
    // ancestor the data file has, then set; other keys are skipped.
    static base::Result<void> writeXPathDataDictionary(const std::map<std::string, std::string>& values,
                                                       const std::filesystem::path& dataFile,
                                                       const std::optional<std::filesystem::path>& templateFile);
    // A new file at `destination` holding the source's root (without its
    // children) and, for each XPath in order, the first node it selects with
    // its subtree and the chain of its ancestors. An existing destination is
    // never replaced (an error); a missing or broken source is an error.
    static base::Result<void> generateXmlFile(const std::filesystem::path& destination,
                                              const std::filesystem::path& source,
                                              const std::vector<std::string>& xpaths);

    // Readies an eForm's XSL style sheet for the app: its HTML head gets, as
    // first child, a link to "corvane.css" unless one is there, and its body
    // the class `themeName` in place of its own; written back atomically.
    static base::Result<void> prepareStyleSheet(const std::filesystem::path& styleSheet, const std::string& themeName);

    // The path one component shorter ("/a/b[c/d]/e" -> "/a/b[c/d]"); "" when none is left.
    static std::string removingLastPathComponent(const std::string& xpath);
};

} // namespace corvane

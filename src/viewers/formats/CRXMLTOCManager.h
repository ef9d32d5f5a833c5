#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/formats/CRTOCNode.h"

namespace corvane {

// Reads the table-of-contents file "CRTOC.xml" of an unpacked HTML-zip
// package: nested "chapter" elements, each with a "title" and the "file" it
// opens (relative to the package folder). A file name that would leave the
// package folder is dropped from its entry; entries nested deeper than
// kMaxDepth and entries beyond kMaxNodes are left out.
class CRXMLTOCManager {
public:
    using FileMap = std::map<std::string, std::string>;
    static constexpr const char* kTOCFileName = "CRTOC.xml";
    static constexpr unsigned kMaxDepth = 64;
    static constexpr std::size_t kMaxNodes = 100'000;

    // `htmlFileMap`: lower-cased file name -> name on disk, to find a file
    // that the table of contents writes in another case.
    CRXMLTOCManager(std::string xmlPath, FileMap htmlFileMap);

    // Builds the tree; false when the file is missing or not well-formed.
    bool parseCRTOC();
    // Builds the tree from the file's bytes (no file names are looked up).
    bool parseCRTOCData(std::string_view data);

    const std::vector<std::shared_ptr<CRTOCNode>>& rootNodes() const { return m_rootNodes; }
    // The distinct non-empty `nodeFile` values of all nodes at any depth.
    std::vector<std::string> allHTMLFiles() const;
    // Every node whose file is `file`, at any depth.
    std::vector<std::shared_ptr<CRTOCNode>> nodesForFile(const std::string& file) const;

private:
    std::string resolveFile(const std::string& file) const;

    std::string m_xmlPath;
    std::string m_folder;
    FileMap m_htmlFileMap;
    std::vector<std::shared_ptr<CRTOCNode>> m_rootNodes;
};

} // namespace corvane

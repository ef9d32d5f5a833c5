#pragma once

#include <memory>
#include <string>
#include <vector>

#include "viewers/formats/CRFullTextSearchResult.h"

namespace corvane {

class CRXMLTOCManager;

// Searches the HTML files of an unpacked HTML-zip document for a text: one
// result per file with hits (the number of its text nodes that hold the
// text), which the table-of-contents nodes of that file then carry.
class CRHTMLFullTextSearch {
public:
    CRHTMLFullTextSearch(std::string expandFolderPath, std::shared_ptr<CRXMLTOCManager> tocManager);

    // Runs on the calling thread; replaces the nodes' earlier results.
    std::vector<CRFullTextSearchResult> searchForText(const std::string& text);

private:
    std::string m_folder;
    std::shared_ptr<CRXMLTOCManager> m_tocManager;
};

} // namespace corvane

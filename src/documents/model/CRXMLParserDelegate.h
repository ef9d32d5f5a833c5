#pragma once

#include <string>
#include <vector>

#include "base/Error.h"

namespace corvane {

class CRXMLParser;

// What a catalogue reader hands over: enough to tell the user what is being
// read. The objects themselves stay in the reader's context and queue.
struct CRParsedItem {
    std::string identifier; // folderID or fileID
    std::string name;       // folderMenuName or displayName
};

// The callbacks of a catalogue reader, each on the main thread; every one
// does nothing unless overridden.
class CRXMLParserDelegate {
public:
    virtual ~CRXMLParserDelegate() = default;
    // A batch of parsed documents.
    virtual void parserDidParseDocuments(CRXMLParser& /*parser*/, const std::vector<CRParsedItem>& /*documents*/) {}
    // Parsed folders, one per call.
    virtual void parserDidParseFolders(CRXMLParser& /*parser*/, const std::vector<CRParsedItem>& /*folders*/) {}
    // The pass reached the end of the catalogue (and its changes are saved).
    virtual void parserDidEndParsingData(CRXMLParser& /*parser*/) {}
    virtual void parserDidFailWithError(CRXMLParser& /*parser*/, const base::Error& /*error*/) {}
    virtual void parserReportsProgress(CRXMLParser& /*parser*/, const std::string& /*text*/) {}
};

} // namespace corvane

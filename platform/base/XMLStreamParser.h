#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"

namespace base {

// One attribute of a start tag, valid during the callback only.
struct XMLStreamAttribute {
    std::string_view name; // "prefix:local" as written
    std::string_view value; // entities and character references resolved
};

// A SAX-style XML parser over libxml2's push parser: the document is fed in
// chunks and reported through callbacks as it is read, without building a
// tree. A callback may call `abortParsing()` to stop early. No DTD, network
// or external entity is loaded (an external entity fails the parse).
class XMLStreamParser {
public:
    static constexpr const char* kErrorDomain = "NSXMLParserErrorDomain";
    static constexpr long kAbortedError = 512;

    std::function<void(std::string_view name, const std::vector<XMLStreamAttribute>& attributes)> onStartElement;
    std::function<void(std::string_view name)> onEndElement;
    // Text in one or more pieces per run of characters (CDATA included).
    std::function<void(std::string_view text)> onCharacters;
    // Called once with the first fatal error.
    std::function<void(const Error& error)> onError;

    XMLStreamParser();
    ~XMLStreamParser();
    XMLStreamParser(const XMLStreamParser&) = delete;
    XMLStreamParser& operator=(const XMLStreamParser&) = delete;

    // Feeds the next chunk, of any size; an error after a fatal error or an
    // abort. libxml2 is handed at most kChunkSize bytes at a time: its push
    // parser refuses a single piece of over 10,000,000 bytes ("Huge input
    // lookup"), and that limit stays.
    Result<void> feed(ByteView chunk);
    // Ends the document; reports what is left (an unclosed element is an error).
    Result<void> finish();
    // A whole document held in memory: feed() and finish().
    Result<void> parseData(ByteView document);
    // Reads a whole file in 64 KiB chunks through feed() and finish().
    Result<void> parseFile(const std::string& path);

    static constexpr std::size_t kChunkSize = 64 * 1024;

    // Stops parsing; meant for callbacks. Later feeds answer kAbortedError.
    void abortParsing();
    bool wasAborted() const;

    // Whether a file is well-formed XML, with the first error when it is not.
    static Result<void> checkWellFormed(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace base

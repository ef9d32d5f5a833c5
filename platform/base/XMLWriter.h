#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Writes XML text as it goes: declaration, elements, attributes and text,
// all escaped. Start tags stay open for attributes until content follows;
// an element without content is closed as "<name/>". Characters that XML 1.0
// cannot carry (control characters other than tab, line feed and carriage
// return, and U+FFFE, U+FFFF) are left out; invalid UTF-8 sequences become
// U+FFFD, so that whatever the text, the document stays well-formed.
class XMLWriter {
public:
    // `<?xml version="..." encoding="..."?>` and a line feed.
    void writeDeclaration(std::string_view version = "1.0", std::string_view encoding = "UTF-8");
    void startElement(std::string_view name);
    // Only directly after startElement; ignored otherwise.
    void writeAttribute(std::string_view name, std::string_view value);
    void writeText(std::string_view text);
    // XML that is already well-formed (a serialised element), inserted as is.
    void writeRaw(std::string_view xml);
    void endElement();
    // startElement, writeText, endElement.
    void writeElement(std::string_view name, std::string_view text);
    // Closes every open element and answers the text.
    const std::string& finish();
    const std::string& text() const { return m_out; }

    static std::string escapeText(std::string_view text);
    static std::string escapeAttribute(std::string_view value);

private:
    void closeStartTag();
    std::string m_out;
    std::vector<std::string> m_open;
    bool m_startTagOpen = false;
};

} // namespace base

/*
 * Builds XML by appending to one string, so nothing already written is revised. startElement
 * leaves its tag unclosed and sets m_startTagOpen; the next child, text or raw XML closes it first
 * through closeStartTag. m_open stacks the names of the elements not yet ended: endElement takes
 * the closing tag's name from it, and finish empties it. Text and attribute values go through
 * escapeInto, but element and attribute names are written as given, so callers must pass valid XML
 * names.
 */
#include "base/XMLWriter.h"

#include "base/TextEncoding.h"

namespace base {

namespace {

void escapeInto(std::string& out, std::string_view text, bool attribute) {
    // Invalid UTF-8 would make the whole document unreadable: each invalid
    // sequence becomes U+FFFD, as everywhere else text is taken in.
    std::string repaired;
    if (!TextEncoding::isValidUtf8(text)) {
        repaired = TextEncoding::lossyUtf8(text);
        // The view now points into `repaired`, which is declared outside this block so that it
        // outlives the loop below.
        text = repaired;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        // U+FFFE and U+FFFF are valid UTF-8 but no XML character.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            // U+FFFE is EF BF BE and U+FFFF is EF BF BF; the mask accepts both last bytes. Two
            // steps here and the loop's own skip all three bytes.
            i += 2;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\'': out += attribute ? "&apos;" : "'"; break;
        // Attribute values would lose these to white-space normalisation.
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        // Escaped in text as well, since a parser turns a literal carriage return into a line
        // feed.
        case '\r': out += "&#13;"; break;
        default:
            // Tested on the unsigned value, so that the bytes of multi-byte characters (0x80 and
            // up) pass.
            if (c >= 0x20) {
                out.push_back(ch);
            }
        }
    }
}

} // namespace

std::string XMLWriter::escapeText(std::string_view text) {
    std::string out;
    escapeInto(out, text, false);
    return out;
}

std::string XMLWriter::escapeAttribute(std::string_view value) {
    std::string out;
    escapeInto(out, value, true);
    return out;
}

void XMLWriter::writeDeclaration(std::string_view version, std::string_view encoding) {
    m_out += "<?xml version=\"";
    escapeInto(m_out, version, true);
    m_out += "\" encoding=\"";
    escapeInto(m_out, encoding, true);
    m_out += "\"?>\n";
}

void XMLWriter::closeStartTag() {
    if (m_startTagOpen) {
        m_out.push_back('>');
        m_startTagOpen = false;
    }
}

void XMLWriter::startElement(std::string_view name) {
    closeStartTag();
    m_out.push_back('<');
    m_out += name;
    m_open.emplace_back(name);
    m_startTagOpen = true;
}

void XMLWriter::writeAttribute(std::string_view name, std::string_view value) {
    if (!m_startTagOpen) {
        return;
    }
    m_out.push_back(' ');
    m_out += name;
    m_out += "=\"";
    escapeInto(m_out, value, true);
    m_out.push_back('"');
}

void XMLWriter::writeText(std::string_view text) {
    closeStartTag();
    escapeInto(m_out, text, false);
}

void XMLWriter::writeRaw(std::string_view xml) {
    closeStartTag();
    m_out += xml;
}

void XMLWriter::endElement() {
    if (m_open.empty()) {
        return;
    }
    if (m_startTagOpen) {
        m_out += "/>";
        m_startTagOpen = false;
    } else {
        m_out += "</";
        m_out += m_open.back();
        m_out.push_back('>');
    }
    m_open.pop_back();
}

// Empty text still closes the start tag, so an empty value gives "<name></name>" rather than
// "<name/>".
void XMLWriter::writeElement(std::string_view name, std::string_view text) {
    startElement(name);
    writeText(text);
    endElement();
}

const std::string& XMLWriter::finish() {
    while (!m_open.empty()) {
        endElement();
    }
    return m_out;
}

} // namespace base

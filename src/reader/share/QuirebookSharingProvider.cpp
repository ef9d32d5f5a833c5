/*
 * Turns book text into forms a share can carry, escaping it for HTML or reducing it to a file
 * name; both work byte by byte on UTF-8 and keep no state.
 */
#include "reader/share/QuirebookSharingProvider.h"

namespace corvane {

std::string QuirebookSharingProvider::escapedHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // One pass over the input, so the "&" of an entity just written is not escaped again.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string QuirebookSharingProvider::fileName(std::string_view subject, std::string_view extension) {
    constexpr std::size_t kMaxShareNameBytes = 80;
    std::string name;
    for (std::size_t i = 0; i < subject.size(); ++i) {
        const auto c = static_cast<unsigned char>(subject[i]);
        // Room is checked at a character's first byte for its whole length: with 79 bytes taken, a
        // two-byte character would make 81, so the loop stops. Continuation bytes then follow
        // unchecked.
        if ((c & 0xC0) != 0x80) {
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (name.size() + length > kMaxShareNameBytes) break;
        }
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
            c == '<' || c == '>' || c == '|') {
            name += ' ';
        } else {
            name += static_cast<char>(c);
        }
    }
    // Drop a sequence cut short at the end.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0x80)) {
        std::size_t start = name.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) --start;
        const auto lead = static_cast<unsigned char>(name[start]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (name.size() - start == length) break;
        name.resize(start);
    }
    // Leading dots and spaces go, but only spaces at the end. The extension comes on top of the 80
    // bytes.
    const auto first = name.find_first_not_of(" .");
    const auto last = name.find_last_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    if (name.empty()) name = "Share";
    return name + "." + std::string(extension);
}

} // namespace corvane

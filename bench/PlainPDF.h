/*
 * Assembles a minimal PDF in memory, noting each object's byte offset as it goes, then writes the
 * cross-reference table from those offsets and saves the whole in one go. The object numbers
 * follow from the order of writing, so the page tree can name pages that come later. The page
 * question is separate: it hands the script over, then turns the main run loop until the answer
 * arrives.
 */
#pragma once
// A plain PDF for the viewer benchmarks, and a yes/no question to the page.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "web/WebView.h"

namespace corvane::bench {

// `pages` Letter pages, each with a heading (`heading(i)` for page i, from 0)
// and one line of body text.
inline void writePlainPDF(const std::filesystem::path& path, int pages, const std::function<std::string(int)>& heading,
                          const std::string& body) {
    std::ostringstream out;
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& text) {
        // The offset goes in before the number is printed, so the first object is 1 and offsets[k]
        // belongs to object k + 1.
        offsets.push_back(std::size_t(out.tellp()));
        out << offsets.size() << " 0 obj\n" << text << "\nendobj\n";
    };
    out << "%PDF-1.7\n";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Objects 1 to 3 are catalogue, page tree and font; page i is then 4 + 2i and its content 5 +
    // 2i, so page 2 is object 8 with content 9.
    for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    object("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        // Heading and body go in unescaped: a backslash or an unbalanced parenthesis would break
        // the PDF string.
        std::string text = "BT /F1 18 Tf 72 700 Td (" + heading(i) + ") Tj 0 -30 Td /F1 11 Tf (" + body + ") Tj ET";
        object("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
    }
    std::size_t xref = std::size_t(out.tellp());
    out << "xref\n0 " << offsets.size() + 1 << "\n0000000000 65535 f \n";
    char line[32];
    for (auto o : offsets) {
        // Readers seek by entry, so each must be exactly 20 bytes, the space before the newline
        // included.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out << line;
    }
    out << "trailer\n<< /Size " << offsets.size() + 1 << " /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << out.str();
}

// Whether `script` answers true in the page within ten seconds.
inline bool pageAnswers(web::WebView& page, const std::string& script) {
    std::optional<base::Result<base::Value>> answer;
    page.evaluateJavaScript(script, [&](base::Result<base::Value> r) { answer = r; });
    base::RunLoop::main().runUntil([&] { return answer.has_value(); }, std::chrono::seconds(10));
    return answer && answer->ok() && (*answer)->asBool().value_or(false);
}

} // namespace corvane::bench

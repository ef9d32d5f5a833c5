/*
 * Builds a PDF in memory from numbered objects and a cross-reference table of their byte offsets.
 * All objects are collected first, because their position in the list is their number; only then
 * are they joined and their offsets noted. The same title, page count and seed give the same
 * bytes.
 */
#include "PdfWriter.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace contentgenerator {

namespace {

// Words for the pages, so that searches find something.
const char* kWords[] = {"altimeter", "checklist", "de-icing",   "fuel",     "runway",   "approach", "oxygen",
                        "briefing",  "cabin",     "evacuation", "hydraulic", "landing", "takeoff",  "weather",
                        "crosswind", "minimum",   "procedure",  "emergency", "engine",  "pressure", "galley"};

} // namespace

// Steps 17 places through the 21 words, so a word returns only after 21 others have been taken.
// Seed 1 begins at 31 % 21 = 10: "hydraulic oxygen de-icing".
std::string sentence(std::size_t seed, std::size_t words) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += kWords[(seed * 31 + i * 17) % (sizeof kWords / sizeof *kWords)];
    }
    return out;
}

std::string makePDF(const std::string& title, std::size_t pages, std::size_t seed) {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Objects 1 to 3 are the catalogue, page tree and font, so page `p` is object 4 + 2p and its
    // content 5 + 2p. The pushes below must keep this order.
    for (std::size_t p = 0; p < pages; ++p) kids += std::to_string(4 + p * 2) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    auto pdfText = [](const std::string& t) {
        std::string out;
        for (char c : t) {
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        return out;
    };
    for (std::size_t p = 0; p < pages; ++p) {
        std::ostringstream content;
        content << "BT /F1 18 Tf 72 760 Td (" << pdfText(title) << " - page " << p + 1 << ") Tj ET\n";
        for (std::size_t line = 0; line < 8; ++line) {
            // Eight lines run from 720 down to 594. The arithmetic is unsigned, so more than 41
            // lines would wrap around.
            content << "BT /F1 11 Tf 72 " << 720 - line * 18 << " Td (" << pdfText(sentence(seed + p * 13 + line, 9))
                    << ") Tj ET\n";
        }
        const std::string stream = content.str();
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(5 + p * 2) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto off : offsets) {
        char line[24];
        // A table entry must be exactly 20 bytes, line end included, since readers find entries by
        // position.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace contentgenerator

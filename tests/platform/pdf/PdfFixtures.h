#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pdftest {

struct FixturePage {
    std::string text;           // body text, one line near the top
    double width = 612;
    double height = 792;
    int rotate = 0;
    bool watermarkLayer = false;    // "WMLAYER" in an optional content group named "Watermark"
    bool watermarkArtifact = false; // "WMARTIFACT" in a watermark artifact section
    bool backgroundXObject = false; // "BGFORM" in a form XObject of a layer named "Background"
};

struct FixtureOutline {
    std::string title;
    int pageIndex = 0;
    std::vector<FixtureOutline> children;
};

struct FixtureOptions {
    std::vector<FixtureOutline> outline;
    bool cyclicOutline = false; // the first entry's child lists the entry itself as its child
    std::string userPassword;   // encrypts when not empty
};

// Writes a small PDF made with qpdf and answers its bytes.
std::string makePdf(const std::filesystem::path& path, const std::vector<FixturePage>& pages,
                    const FixtureOptions& options = {});

// The drawing instructions of each page, to find text that lies beyond a
// small page's edge (where no text extraction looks).
std::vector<std::string> pageContents(const std::filesystem::path& path);

} // namespace pdftest

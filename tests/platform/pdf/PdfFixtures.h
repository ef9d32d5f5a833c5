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

// How an outline entry names its page.
enum class OutlineDest {
    Array,     // /Dest [page /Fit]
    GoTo,      // a /GoTo action's /D
    Name,      // a name in the catalogue's /Dests
    NameTree,  // a string in the /Names /Dests tree
    Unknown,   // a name that no table lists
};

struct FixtureOutline {
    std::string title;
    int pageIndex = 0;
    std::vector<FixtureOutline> children;
    OutlineDest dest = OutlineDest::Array;
};

// Links of a damaged outline, made on the first entry and its first child.
enum class OutlineLoop {
    None,
    ChildListsParent, // the child lists the entry itself as its child
    NextIsSelf,       // as ChildListsParent, and the entry is its own /Next
    SharedChild,      // the second entry's child is the first entry's child
};

struct FixtureOptions {
    std::vector<FixtureOutline> outline;
    OutlineLoop outlineLoop = OutlineLoop::None;
    std::string userPassword;   // encrypts when not empty
};

// Writes a small PDF made with qpdf and answers its bytes.
std::string makePdf(const std::filesystem::path& path, const std::vector<FixturePage>& pages,
                    const FixtureOptions& options = {});

// The drawing instructions of each page, to find text that lies beyond a
// small page's edge (where no text extraction looks).
std::vector<std::string> pageContents(const std::filesystem::path& path);

} // namespace pdftest

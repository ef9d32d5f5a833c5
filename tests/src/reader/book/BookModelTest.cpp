/*
 * Checks the values of the book model entirely in memory, from media types and resource searches
 * to SMIL clips, clock texts and what a book derives from its metadata. The larger tests walk a
 * table of cases and stream the input into the failure message, so a failing row names itself.
 * Paths such as /book/OPS are plain text here and need not exist on disk.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reader/book/MediaType.h"
#include "reader/book/QBBook.h"
#include "reader/book/QBSmilFile.h"

namespace corvane {
namespace {

TEST(MediaTypeTest, LookupsByNameAndFileName) {
    // The count is pinned, so adding or removing a known type means changing this number as well.
    EXPECT_EQ(MediaType::knownTypes().size(), 21u);
    // A known name decides alone: the .txt ending has no say in the result.
    EXPECT_EQ(MediaType::forName("application/smil+xml", "whatever.txt"), MediaType::smil());
    // An unknown name still yields a type, which takes its default extension from the file name:
    // "data/table.dat" gives "dat", with an empty extension list.
    const MediaType unknown = MediaType::forName("application/x-custom", "data/table.dat");
    EXPECT_EQ(unknown, (MediaType{"application/x-custom", "dat", {}}));
    // With no file name, or one without a dot, the default extension is an empty string.
    EXPECT_EQ(MediaType::forName("application/x-custom", std::nullopt).defaultExtension, "");
    EXPECT_EQ(MediaType::forName("application/x-custom", "README").defaultExtension, "");
    // Names compare as written: a capitalised name is a type of its own.
    EXPECT_NE(MediaType::forName("IMAGE/PNG", "a.png"), MediaType::png());

    struct Case {
        const char* file;
        std::optional<MediaType> type;
    };
    // A file name finds only some of the types: "a.png" is expected to give nothing although
    // MediaType::png() exists, while "content.xml" counts as XHTML.
    const std::vector<Case> cases = {
        {"OPS/package.opf", std::nullopt}, {"content.xml", MediaType::xhtml()}, {"a.jpeg", MediaType::jpg()},
        {"a.png", std::nullopt},           {"noextension", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(MediaType::forFileName(c.file), c.type) << c.file;
    // A type differs from another when only its extension list differs.
    EXPECT_NE(MediaType::xhtml(), (MediaType{"application/xhtml+xml", "xhtml", {"htm"}}));
}

TEST(QBResourcesTest, SearchesCompareWholeFields) {
    QBResources table;
    // Stores the very pointer it returns, so the checks below compare identity: they ask for this
    // resource, not for one with equal fields.
    const auto add = [&](std::string href, std::optional<std::string> id, std::optional<std::string> properties,
                         MediaType type) {
        auto r = std::make_shared<QBResource>();
        r->href = href;
        r->id = std::move(id);
        r->properties = std::move(properties);
        r->mediaType = std::move(type);
        r->fullHref = "/book/" + href;
        table.resources[href] = r;
        return r;
    };
    const auto cover = add("cover.png", "cover", "cover-image", MediaType::png());
    const auto twoWords = add("other.png", "other", "cover-image svg", MediaType::png());
    // An NCX declared as text/xml is unequal to MediaType::ncx(), but its default extension, taken
    // from "toc.ncx", is "ncx". The search by extension therefore finds what the search by type
    // misses.
    const auto ncx = add("toc.ncx", "ncx", std::nullopt, MediaType::forName("text/xml", "toc.ncx"));
    EXPECT_EQ(table.firstWithProperties("cover-image"), cover);
    // "svg" is one of the two words in the properties of other.png, and a search for a single word
    // does not match it.
    EXPECT_EQ(table.firstWithProperties("svg"), nullptr);
    EXPECT_EQ(table.firstWithId("other"), twoWords);
    EXPECT_EQ(table.firstWithId("none"), nullptr);
    EXPECT_EQ(table.firstWithMediaType(MediaType::ncx()), nullptr);
    EXPECT_EQ(table.firstWithDefaultExtension("ncx"), ncx);
    EXPECT_EQ(table["toc.ncx"], ncx);
    EXPECT_EQ(table["missing"], nullptr);

    QBResource audio;
    audio.href = "audio/a.mp3";
    audio.fullHref = "/book/OPS/audio/a.mp3";
    EXPECT_EQ(audio.folderPath(), "/book/OPS/audio");
    audio.fullHref = "a.mp3";
    EXPECT_EQ(audio.folderPath(), "");
    // folderPath() cuts the last component off fullHref but depends on href too: emptying href
    // alone turns the result from "" into no value, though fullHref is still "a.mp3".
    audio.href = "";
    EXPECT_EQ(audio.folderPath(), std::nullopt);
}

// Builds a clip with a text followed by an audio. Without src the text has no src attribute at
// all, which is a different case from an empty one.
QBSmilElement par(const std::string& id, std::optional<std::string> src) {
    QBSmilElement element("par", {{"id", id}});
    QBSmilElement text("text", {});
    if (src) text.attributes["src"] = *src;
    element.children.push_back(text);
    element.children.push_back(QBSmilElement("audio", {{"src", "a.mp3"}}));
    return element;
}

TEST(QBSmilFileTest, ClipsMatchTheirFragmentExactlyAndFollowInDocumentOrder) {
    // seq(A, B), C(#p10), D(#p1): "p1" is D's, not a prefix of C's.
    QBSmilElement seq("seq", {});
    seq.children = {par("A", "c.xhtml#a"), par("B", "c.xhtml#b")};
    // The empty seq and the par without a text lie between clips on purpose, and the search for
    // the next clip must step over both: B leads to C, and C leads to D.
    const std::vector<QBSmilElement> body = {seq, QBSmilElement("seq", {}), par("C", "c.xhtml#p10"),
                                             QBSmilElement("par", {{"id", "no text"}}), par("D", "c.xhtml#p1")};
    // Turns each outcome into a string that can be compared: "none" for a null result, "?" for an
    // element without an id.
    const auto id = [](const QBSmilElement* e) { return e ? e->attributeValue("id", "?") : std::string("none"); };
    struct Case {
        std::optional<std::string> fragment;
        std::string matching;
        std::string after;
    };
    // No fragment selects the first clip. A whole source such as "c.xhtml#p10" finds the same clip
    // as "p10" alone. D is the last clip, so nothing follows it, and an unknown fragment has
    // neither a match nor a successor.
    const std::vector<Case> cases = {
        {std::nullopt, "A", "B"},
        {"a", "A", "B"},
        {"b", "B", "C"}, // the end of a seq carries on to the next clip
        {"p1", "D", "none"},
        {"p10", "C", "D"},
        {"c.xhtml#p10", "C", "D"},
        {"zzz", "none", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(id(QBSmilFile::parElementMatchingTextSource(c.fragment, body)), c.matching) << c.fragment.value_or("-");
        EXPECT_EQ(id(QBSmilFile::parElementAfterTextSource(c.fragment, body)), c.after) << c.fragment.value_or("-");
    }
    // A text without a source stands for any fragment.
    const std::vector<QBSmilElement> open = {par("X", std::nullopt), par("Y", "c.xhtml#y")};
    EXPECT_EQ(id(QBSmilFile::parElementMatchingTextSource("anything", open)), "X");
    EXPECT_EQ(id(QBSmilFile::parElementAfterTextSource("anything", open)), "Y");
}

TEST(QBSmilFileTest, ClockValues) {
    struct Case {
        const char* text;
        double seconds;
    };
    // Colon forms add up their fields, so "1:02:03" is 3600 + 120 + 3 = 3723. A number may carry
    // h, min, s or ms, and a bare one counts as seconds. Malformed texts give 0: seconds of 60 or
    // more after a colon, a sign, an exponent, a fourth field. A caller cannot tell these from a
    // real zero.
    const std::vector<Case> cases = {
        {"0:00:12.500", 12.5}, {"1:02:03", 3723},    {"02:03.5", 123.5}, {"02:03", 123}, {"12.345", 12.345},
        {"  7.5\t", 7.5},      {"500ms", 0.5},       {"1.5h", 5400},     {"2min", 120},  {"4.5s", 4.5},
        {"", 0},               {"abc", 0},           {"1:60", 0},        {"-3", 0},      {"1:2:3:4", 0},
        {"12", 12},            {"1e3", 0},           {"0:00:61", 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(QBSmilFile::clockValueSeconds(c.text), c.seconds) << c.text;
}

TEST(QBBookTest, DerivedValues) {
    QBBook book;
    EXPECT_EQ(book.metadata.language, "en-US");
    EXPECT_EQ(book.metadata.format, "application/epub+zip");
    EXPECT_FALSE(book.tableOfContents.has_value());
    EXPECT_FALSE(book.hasMediaOverlays());
    EXPECT_EQ(book.playingFragmentClass(), "epub-media-overlay-playing");
    EXPECT_EQ(book.bookTitle(), std::nullopt);
    EXPECT_EQ(book.leadAuthorName(), std::nullopt);

    Meta duration;
    duration.property = "media:duration";
    duration.refines = "c1";
    duration.value = "0:01:00";
    book.metadata.metaAttributes.push_back(duration);
    EXPECT_EQ(book.mediaOverlayDuration("c1"), std::nullopt);
    // The reference must be written with its hash: "c1" above matched nothing, "#c1" does. The
    // result is the text as it stands, not a number of seconds.
    duration.refines = "#c1";
    duration.value = "0:02:00";
    book.metadata.metaAttributes.push_back(duration);
    EXPECT_EQ(book.mediaOverlayDuration("c1"), "0:02:00");

    // Two properties, two purposes: the fragment read, and the document
    // while it plays. A value that is no single class name counts as none.
    EXPECT_EQ(book.playbackActiveClass(), std::nullopt);
    Meta playback;
    playback.property = "media:playback-active-class";
    playback.value = "doc-playing";
    book.metadata.metaAttributes.push_back(playback);
    // With only the playback class present, the fragment class must stay at its default, so
    // neither property fills in for the other.
    EXPECT_EQ(book.playingFragmentClass(), "epub-media-overlay-playing");
    EXPECT_EQ(book.playbackActiveClass(), "doc-playing");
    Meta active;
    active.property = "media:active-class";
    active.value = "playing";
    book.metadata.metaAttributes.push_back(active);
    EXPECT_EQ(book.playingFragmentClass(), "playing");
    EXPECT_EQ(book.playbackActiveClass(), "doc-playing");
    for (const char* bad : {"", "two words", "tab\there"}) {
        // A fresh book for each bad value, because the one above already holds valid classes that
        // would hide the fallback.
        QBBook other;
        Meta meta;
        meta.property = "media:active-class";
        meta.value = bad;
        other.metadata.metaAttributes.push_back(meta);
        meta.property = "media:playback-active-class";
        other.metadata.metaAttributes.push_back(meta);
        EXPECT_EQ(other.playingFragmentClass(), "epub-media-overlay-playing") << bad;
        EXPECT_EQ(other.playbackActiveClass(), std::nullopt) << bad;
    }

    // An overlay is reached in steps: the chapter's mediaOverlay "ov" is the id of a resource, and
    // that resource's href "c.smil" is the key of the SMIL file. The first call finds nothing
    // because no resource has that id yet.
    auto chapter = std::make_shared<QBResource>();
    chapter->mediaOverlay = "ov";
    EXPECT_EQ(book.overlayFileOfResource(chapter), nullptr);
    auto overlay = std::make_shared<QBResource>();
    overlay->id = "ov";
    overlay->href = "c.smil";
    book.resources.resources["c.smil"] = overlay;
    book.smils.smils["c.smil"] = QBSmilFile{overlay, {}};
    // The pointer must lead to the entry in the book's own table, so it is of use only as long as
    // that entry stays there.
    EXPECT_EQ(book.overlayFileOfResource(chapter), &book.smils.smils["c.smil"]);
    chapter->mediaOverlay = "other";
    EXPECT_EQ(book.overlayFileOfResource(chapter), nullptr);
    EXPECT_EQ(book.overlayFileOfResource(nullptr), nullptr);
    EXPECT_TRUE(book.hasMediaOverlays());
}

TEST(QBMetadataTest, FindsTheFirstOfAnIdOrName) {
    QBMetadata metadata;
    // Of two entries with the id "a" the first wins. The entry without an id must not answer a
    // search for "", since a missing id is not an empty one.
    metadata.identifiers = {{std::nullopt, std::nullopt, "no id"}, {"a", "ISBN", "first"}, {"a", "UUID", "second"}};
    EXPECT_EQ(metadata.findIdentifierById("a")->value, "first");
    EXPECT_EQ(metadata.findIdentifierById(""), std::nullopt);
    Meta cover;
    cover.name = "cover";
    cover.content = "img";
    // The unnamed entry comes first, so the search has to pass over it to reach the cover.
    metadata.metaAttributes = {Meta{}, cover};
    EXPECT_EQ(metadata.findMetaByName("cover")->content, "img");
    EXPECT_EQ(metadata.findMetaByName("x"), std::nullopt);
}

} // namespace
} // namespace corvane

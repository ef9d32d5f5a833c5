/*
 * Parses ePub archives that are written on the spot and checks the resulting book against literal
 * values, against xmllint and against the files left on disk. The fixture gives each test a
 * temporary tree: archives go to "in", books are unpacked below "library", and "documents" is the
 * folder handed to the parser's constructor. A test writes an archive, opens it through a new
 * parser and reads the spine, contents, metadata or overlays of the shared book. Where an archive
 * is opened twice, the library folder carries the state from one opening to the next. A walk over
 * the tree then shows whether something was left outside the book's own folder.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reader/EpubFixtures.h"
#include "reader/book/QBEpubParser.h"
#include "reader/book/QuirebookError.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using fixtures::EpubEntries;

class QBEpubParserTest : public ::testing::Test {
protected:
    // The library folder has to exist before a book is opened. Given an unzip folder that does not
    // exist, the parser puts the book below the documents folder instead, and paths such as
    // library() / "agk.epub" would not be found.
    void SetUp() override {
        fs::create_directories(library());
        fs::create_directories(documents());
        fs::create_directories(m_dir / "in");
    }
    fs::path library() const { return m_dir / "library"; }
    fs::path documents() const { return m_dir / "documents"; }

    // Uses EXPECT because a fatal assertion can only stand in a function that returns void. A
    // failed write is therefore recorded, but the path is still returned and the test goes on to
    // the opening.
    fs::path write(const std::string& name, const EpubEntries& entries) {
        const fs::path path = m_dir / "in" / name;
        EXPECT_TRUE(fixtures::writeEpub(path, entries).ok());
        return path;
    }
    // Each call makes its own parser, so nothing kept in a parser object can pass from one opening
    // to the next; what a second opening knows of the first it has to find on disk. With remove
    // set, the ePub itself is gone after a successful opening.
    base::Result<std::shared_ptr<QBBook>> open(const fs::path& epub, bool remove = false) {
        QBEpubParser parser(documents());
        return parser.parseBook(epub.string(), remove, library().string());
    }
    // Every file and folder of the test's tree that is neither an input nor
    // inside the book folder of that name.
    std::vector<std::string> writtenOutside(const std::string& bookName) const {
        std::vector<std::string> outside;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
            // Worked out from the text of the paths alone, without following links, so a symbolic
            // link is reported under its own name and not under its target's.
            const fs::path relative = entry.path().lexically_relative(m_dir);
            const std::string text = relative.generic_string();
            // SetUp made these three folders, so they count as expected. What lies below
            // "documents" is not excused: a book that ended up there is reported, for example as
            // "documents/agk.epub".
            if (text == "in" || text == "library" || text == "documents" || text.starts_with("in/")) continue;
            // The slash after the name matters. For "agk.epub" the path
            // "library/agk.epub/content.opf" is passed over, while
            // "library/.agk.epub.unpacking-1234" is reported, so a partial folder that stays
            // behind fails the tests that call this.
            if (text == "library/" + bookName || text.starts_with("library/" + bookName + "/")) continue;
            outside.push_back(text);
        }
        return outside;
    }

    // Has to stay ahead of m_dir: members are initialised in the order of their declaration, and
    // m_dir takes its path from this one.
    testsupport::TempDir m_tmp;
    fs::path m_dir = m_tmp.path();
};

// Writes a contents tree as one line, so that order and nesting can be compared at once.
// Neighbours are divided by "|" and children follow their parent in brackets: Systems with the
// child Hydraulics, then Electrics, gives "Systems(Hydraulics)|Electrics". An entry without a
// title becomes "?", and an empty list gives an empty string.
std::string titles(const std::vector<QBTocReferencePtr>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        out += (out.empty() ? "" : "|") + entry->title.value_or("?");
        if (!entry->children.empty()) out += "(" + titles(entry->children) + ")";
    }
    return out;
}

// Gives "-" both for a null resource and for one without an href, so a missing item shows up as a
// failed comparison and not as a crash.
std::string href(const QBResourcePtr& resource) { return resource && resource->href ? *resource->href : "-"; }

TEST_F(QBEpubParserTest, Epub2WithNcx) {
    auto parsed = open(write("agk.epub", fixtures::epub2Book()));
    ASSERT_TRUE(parsed.ok()) << parsed.error().debugDescription();
    // Refers to the object held by parsed, which therefore has to stay alive until the last check
    // on book.
    const QBBook& book = **parsed;
    EXPECT_EQ(book.name, "agk.epub");
    EXPECT_EQ(book.version, 2.0);
    EXPECT_EQ(book.uniqueIdentifier, "urn:uuid:0c9e4b51-8f7a-4d2b-b1a3-5e6f7a8b9c0d");
    EXPECT_EQ(href(book.coverImage), "cover.png");
    EXPECT_EQ(href(book.tocResource), "nav/toc.ncx");
    EXPECT_EQ(href(book.opfResource), "content.opf");

    // Fatal on purpose: the lines below index the first three entries and would read past the end
    // of a shorter spine.
    ASSERT_EQ(book.spine.spineReferences.size(), 3u);
    EXPECT_EQ(href(book.spine.spineReferences[0].resource), "Text/c1.html");
    EXPECT_TRUE(book.spine.spineReferences[1].linear);
    EXPECT_FALSE(book.spine.spineReferences[2].linear);
    EXPECT_EQ(book.spine.pageProgressionDirection, std::nullopt);
    // Shared items: the spine's chapter is the manifest's object.
    EXPECT_EQ(book.spine.spineReferences[0].resource, book.resources["Text/c1.html"]);

    // "No link" goes with its child; "../" is taken off a link; an unknown
    // chapter keeps its entry without an item.
    EXPECT_EQ(titles(*book.tableOfContents), "Systems(Hydraulics(Green system))|Electrics|Unknown");
    // The flat list keeps nested entries whole, so Hydraulics appears once inside Systems and once
    // as an entry of its own. Green system, two levels down, has no entry of its own: the
    // flattening goes one level deep.
    EXPECT_EQ(titles(*book.flatTableOfContents), "Systems(Hydraulics(Green system))|Hydraulics(Green system)|"
                                                 "Electrics|Unknown");
    const auto& toc = *book.tableOfContents;
    EXPECT_EQ(toc[0]->fragmentID, "");
    EXPECT_EQ(toc[0]->children[0]->fragmentID, "hyd");
    EXPECT_EQ(toc[1]->resource, book.resources["Text/c2.html"]);
    EXPECT_EQ(toc[1]->fragmentID, "elec");
    // The entry titled "Unknown" is still listed, so code that follows a contents entry has to
    // expect a null resource.
    EXPECT_EQ(toc[2]->resource, nullptr);

    const QBMetadata& m = book.metadata;
    EXPECT_EQ(m.titles, std::vector<std::string>{"Aircraft General Knowledge"});
    EXPECT_EQ(m.language, "en-US");
    ASSERT_EQ(m.creators.size(), 2u);
    EXPECT_EQ(m.creators[0], (Author{"Flight Ops", "aut", "Ops, Flight"}));
    // In Author a role or file-as that is not there is an empty string, while in EventDate the
    // event is an optional without a value. The two absences have to be tested differently.
    EXPECT_EQ(m.creators[1], (Author{"Second Author", "", ""}));
    EXPECT_EQ(m.contributors[0].role, "edt");
    ASSERT_EQ(m.identifiers.size(), 2u);
    EXPECT_EQ(m.identifiers[0], (Identifier{"isbn", "ISBN", "978-0-00-000000-0"}));
    ASSERT_EQ(m.dates.size(), 2u);
    EXPECT_EQ(m.dates[0], (EventDate{"2025-11-02", "publication"}));
    EXPECT_EQ(m.dates[1].event, std::nullopt);
    EXPECT_EQ(book.bookTitle(), "Aircraft General Knowledge");
    EXPECT_EQ(book.leadAuthorName(), "Flight Ops");
    EXPECT_FALSE(book.hasMediaOverlays());
}

TEST_F(QBEpubParserTest, Epub3WithNavRightToLeftAndMediaOverlays) {
    auto parsed = open(write("safety.epub", fixtures::epub3Book()));
    ASSERT_TRUE(parsed.ok()) << parsed.error().debugDescription();
    const QBBook& book = **parsed;
    EXPECT_EQ(book.version, 3.0);
    EXPECT_EQ(book.spine.pageProgressionDirection, "rtl");
    // The unknown idref and the itemref without one are left out; "YES" is not "yes".
    ASSERT_EQ(book.spine.spineReferences.size(), 3u);
    // A spine entry need not be a text chapter; here an SVG image takes the second place.
    EXPECT_EQ(href(book.spine.spineReferences[1].resource), "images/figure.svg");
    EXPECT_FALSE(book.spine.spineReferences[2].linear);
    EXPECT_EQ(href(book.tocResource), "nav.xhtml");
    // The "toc" nav, not the landmarks before it.
    EXPECT_EQ(titles(*book.tableOfContents), "Evacuation(Slides)|Figure|Fire");

    // A percent-encoded blank: stored as written, its path decoded.
    const QBResourcePtr ch1 = book.resources["text/chapter%201.xhtml"];
    ASSERT_TRUE(ch1);
    EXPECT_TRUE(ch1->fullHref->ends_with("/OPS/text/chapter 1.xhtml"));
    EXPECT_TRUE(fs::is_regular_file(*ch1->fullHref));
    // The link in the nav leads to the very object of the manifest, not to a copy with the same
    // path.
    EXPECT_EQ((*book.tableOfContents)[0]->resource, ch1);
    EXPECT_EQ(book.resources["data/table.dat"]->mediaType, (MediaType{"application/x-custom", "dat", {}}));
    EXPECT_EQ(book.resources["style.css"]->mediaType, MediaType::css());

    // Media overlays: the chapter's SMIL file, pairs and clock values.
    ASSERT_TRUE(book.hasMediaOverlays());
    const QBSmilFile* overlay = book.overlayFileOfResource(ch1);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->resource, book.resources["smil/ch1.smil"]);
    EXPECT_EQ(book.overlayFileOfResource(book.resources["text/ch2.xhtml"]), nullptr);
    // Without a text source the lookup starts at the beginning and gives the first par, the one
    // with id "a".
    const QBSmilElement* first = QBSmilFile::parElementMatchingTextSource(std::nullopt, overlay->data);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->attributeValue("id", ""), "a");
    // The audio clip is read as children[1], so both halves of the pair must be there: the text
    // comes first, the audio second.
    ASSERT_EQ(first->children.size(), 2u);
    EXPECT_EQ(QBSmilFile::clockValueSeconds(first->children[1].attributeValue("clipEnd", "")), 4.5);
    // Gives the par that follows the one whose text source is "p1", which is how playback can step
    // from one clip to the next.
    const QBSmilElement* second = QBSmilFile::parElementAfterTextSource("p1", overlay->data);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(QBSmilFile::clockValueSeconds(second->children[1].attributeValue("clipEnd", "")), 9.5);
    // The clip whose audio lies outside the book keeps its text only.
    const QBSmilElement* last = QBSmilFile::parElementMatchingTextSource("h1", overlay->data);
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->children.size(), 1u);
    EXPECT_EQ(last->children[0].name, "text");
    // The base path is the folder of the package, not of the chapter: from ".../OPS/text/chapter
    // 1.xhtml" the first parent_path gives ".../OPS/text" and the second ".../OPS".
    EXPECT_EQ(book.smils.basePath, fs::path(*ch1->fullHref).parent_path().parent_path().string());

    // The duration comes back as the text in the metadata, not as seconds.
    EXPECT_EQ(book.mediaOverlayDuration("ch1_overlay"), "0:00:12.500");
    // The metadata does hold a duration for this overlay, but its refines value is "ch2_overlay"
    // without the leading "#", as the list further down shows. The lookup wants "#ch2_overlay" and
    // finds nothing.
    EXPECT_EQ(book.mediaOverlayDuration("ch2_overlay"), std::nullopt);
    EXPECT_EQ(book.playingFragmentClass(), "-epub-media-overlay-active");
    EXPECT_EQ(book.playbackActiveClass(), std::nullopt);

    const QBMetadata& m = book.metadata;
    EXPECT_EQ(m.language, "ar");
    EXPECT_EQ(book.bookTitle(), "Cabin Crew Safety Procedures");
    // A meta with property and id gives two entries; the one with refines
    // carries it.
    std::vector<std::string> refined;
    int totals = 0;
    for (const Meta& meta : m.metaAttributes) {
        if (meta.refines) refined.push_back(*meta.refines + "=" + meta.value.value_or(""));
        // Comparing an optional with a string is false when the optional is empty, so entries
        // without a property or a value need no check of their own.
        if (meta.property == "media:duration" && meta.value == "0:00:21.500") ++totals;
    }
    EXPECT_EQ(refined, (std::vector<std::string>{"#t1=main", "#c1=aut", "#ch1_overlay=0:00:12.500",
                                                 "ch2_overlay=0:00:09.000"}));
    EXPECT_EQ(totals, 2);
}

TEST_F(QBEpubParserTest, CoverFromMetaOrProperties) {
    // Both archives have to lead to the same cover path although their package documents name the
    // cover in different ways. The case's name goes into the messages because the two cases share
    // their assertions.
    struct Case {
        const char* name;
        EpubEntries entries;
    };
    const std::vector<Case> cases = {{"meta.epub", fixtures::coverInMetaBook()},
                                     {"properties.epub", fixtures::coverInPropertiesBook()}};
    for (const Case& c : cases) {
        auto parsed = open(write(c.name, c.entries));
        // A fatal failure leaves the whole test and not just this round, so a first archive that
        // does not open hides the result of the second.
        ASSERT_TRUE(parsed.ok()) << c.name;
        EXPECT_EQ(href((*parsed)->coverImage), "images/cover.png") << c.name;
    }
}

// What xmllint reads from the same package document is what the book holds.
TEST_F(QBEpubParserTest, MetadataMatchesXmllint) {
    // The comparison needs an outside tool, so a machine without it skips the test and does not
    // fail it.
    if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
    const fs::path epub = write("agk.epub", fixtures::epub2Book());
    auto parsed = open(epub);
    ASSERT_TRUE(parsed.ok());
    const QBBook& book = **parsed;
    // This is the unpacked file in the library, so the book has to be opened before xmllint has
    // anything to read.
    const std::string opf = *book.opfResource->fullHref;
    // The shell command puts the expression in double quotes and the file in single quotes, so an
    // expression may hold single quotes but no double ones. Error output is dropped: a query that
    // fails comes back as an empty string and shows up as a mismatch.
    const auto xpath = [&](const std::string& expression) {
        const std::string command = "xmllint --xpath \"" + expression + "\" '" + opf + "' 2>/dev/null";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (const size_t n = fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
            pclose(pipe);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    const QBMetadata& m = book.metadata;
    // XPath counts from one and the vectors from zero, so identifier [2] is compared with
    // identifiers[1]. Names are matched with name() as written, prefix included, because no
    // namespace is bound for the queries. The right-hand values are read while the table is built,
    // so the fixture's book has to hold, for instance, at least two identifiers and a meta named
    // "cover".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"normalize-space(//*[name()='dc:title'][1])", m.titles[0]},
        {"count(//*[name()='dc:title'])", std::to_string(m.titles.size())},
        {"string(//*[name()='dc:creator'][1])", m.creators[0].name},
        {"string(//*[name()='dc:creator'][1]/@*[name()='opf:role'])", m.creators[0].role},
        {"string(//*[name()='dc:creator'][1]/@*[name()='opf:file-as'])", m.creators[0].fileAs},
        {"count(//*[name()='dc:creator'])", std::to_string(m.creators.size())},
        {"string(//*[name()='dc:identifier'][2])", *m.identifiers[1].value},
        {"string(//*[name()='dc:identifier'][2]/@*[name()='opf:scheme'])", *m.identifiers[1].scheme},
        {"string(//*[name()='dc:date'][1]/@*[name()='opf:event'])", *m.dates[0].event},
        {"string(//*[name()='dc:description'])", m.descriptions[0]},
        {"string(//*[name()='meta'][@name='cover']/@content)", *m.findMetaByName("cover")->content},
        {"string(/*/@unique-identifier)", "BookId"},
    };
    for (const auto& [expression, ours] : cases) EXPECT_EQ(xpath(expression), ours) << expression;
}

TEST_F(QBEpubParserTest, UnpacksOnceAndAgainWhenTheEpubChanges) {
    const fs::path epub = write("agk.epub", fixtures::epub2Book());
    ASSERT_TRUE(open(epub).ok());
    // A file that is not in the archive. It survives only if the second opening leaves the book
    // folder alone.
    const fs::path marker = library() / "agk.epub" / "marker";
    testsupport::writeFile(marker, "kept");
    ASSERT_TRUE(open(epub).ok());
    EXPECT_TRUE(fs::exists(marker)) << "an unchanged ePub is not unpacked again";

    // A new edition of the same file name replaces the book folder.
    EpubEntries changed = fixtures::epub2Book();
    changed.push_back({"extra.txt", "new edition"});
    ASSERT_TRUE(fixtures::writeEpub(epub, changed).ok());
    // The two writes can come so close together that the file's time reads the same. Five seconds
    // more make the new edition differ in time as well as in content.
    fs::last_write_time(epub, fs::last_write_time(epub) + std::chrono::seconds(5));
    ASSERT_TRUE(open(epub).ok());
    // That the marker is gone shows that the old folder was replaced; unpacking over it would have
    // left the marker and other stale files in place.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::exists(library() / "agk.epub" / "extra.txt"));
    EXPECT_TRUE(writtenOutside("agk.epub").empty());
}

// A process killed while unpacking leaves a partial folder (or, from older
// versions, a book folder without its stamp): the next opening unpacks
// again and shows the book whole.
TEST_F(QBEpubParserTest, InterruptedUnpackIsNotReused) {
    const fs::path epub = write("agk.epub", fixtures::epub2Book());
    // This folder counts as outside the book for writtenOutside(), so the last check also demands
    // that the opening clears away what an earlier process left.
    testsupport::writeFile(library() / ".agk.epub.unpacking-1234" / "content.opf", "<half");
    testsupport::writeFile(library() / "agk.epub" / "content.opf", "<half");
    auto parsed = open(epub);
    ASSERT_TRUE(parsed.ok()) << parsed.error().debugDescription();
    // Three chapters cannot come from the cut-off package document planted above, so the count
    // shows that the archive was read again.
    EXPECT_EQ((*parsed)->spine.spineReferences.size(), 3u);
    EXPECT_TRUE(writtenOutside("agk.epub").empty());
}

// The process killed with SIGKILL in the middle of unpacking a large book,
// at several moments: the next opening unpacks again and has the book whole.
TEST_F(QBEpubParserTest, KilledWhileUnpackingTheNextOpeningHasTheWholeBook) {
    const fs::path epub = write("large.epub", fixtures::largeBook(12 * 1024 * 1024, 60));
    int interrupted = 0;
    // Where a kill lands depends on the speed of the machine, so several delays are tried and one
    // hit among them is enough.
    for (const int delayMs : {5, 20, 60}) {
        // Each round starts from an empty library. Otherwise the book completed by the round
        // before would be reused and the child would have nothing to unpack.
        fs::remove_all(library());
        fs::create_directories(library());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            QBEpubParser parser(documents());
            (void)parser.parseBook(epub.string(), false, library().string());
            // Leaves the child at once. Were it to return from here, it would run the rest of the
            // test and the fixture's clean-up on folders that the parent still uses.
            _exit(0);
        }
        usleep(static_cast<useconds_t>(delayMs) * 1000);
        // The child may already have finished by itself. Until waitpid collects it, its process
        // number cannot pass to another process, so the signal cannot hit a stranger.
        kill(child, SIGKILL);
        int status = 0;
        // After this the child is surely gone and no longer writes, so the library can be looked
        // at and opened again.
        waitpid(child, &status, 0);
        // Counted before the next opening, because that opening clears the partial folder away.
        for (const auto& entry : fs::directory_iterator(library())) {
            if (entry.path().filename().string().starts_with(".large.epub.unpacking-")) ++interrupted;
        }
        auto parsed = open(epub);
        ASSERT_TRUE(parsed.ok()) << delayMs << " ms: " << parsed.error().debugDescription();
        EXPECT_EQ((*parsed)->spine.spineReferences.size(), 60u) << delayMs << " ms";
        EXPECT_EQ((*parsed)->tableOfContents->size(), 60u) << delayMs << " ms";
        for (const auto& entry : (*parsed)->spine.spineReferences) {
            // The spine alone would also look right with chapters cut short, so the size of each
            // unpacked file is checked too.
            EXPECT_GT(fs::file_size(*entry.resource->fullHref), 100'000u) << *entry.resource->href;
        }
        EXPECT_TRUE(writtenOutside("large.epub").empty()) << delayMs << " ms";
    }
    // At least one kill landed inside the unpacking (it left its partial folder).
    RecordProperty("interruptedUnpacks", interrupted);
    // If no kill fell inside the unpacking, each round was an ordinary opening and proved nothing,
    // so that counts as a failure as well.
    EXPECT_GT(interrupted, 0);
}

TEST_F(QBEpubParserTest, RemovalAndMissingBooks) {
    const fs::path epub = write("agk.epub", fixtures::epub2Book());
    ASSERT_TRUE(open(epub, true).ok());
    EXPECT_FALSE(fs::exists(epub)) << "removed once its folder is complete";
    // The unpacked folder is still in the library, yet the book does not open: without its ePub a
    // book counts as not available.
    auto again = open(epub, true);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().is(kQuirebookErrorDomain, static_cast<long>(QuirebookError::bookNotAvailable)));
    EXPECT_EQ(again.error().localizedDescription(), "Book not found");

    // A broken archive keeps its ePub even with removal on.
    const fs::path broken = m_dir / "in" / "broken.epub";
    testsupport::writeFile(broken, "not a zip");
    EXPECT_FALSE(open(broken, true).ok());
    EXPECT_TRUE(fs::exists(broken));

    // Without an existing unzip folder the documents folder holds the book.
    QBEpubParser parser(documents());
    const fs::path other = write("other.epub", fixtures::epub2Book());
    // Calls the parser directly because open() passes the library folder each time.
    ASSERT_TRUE(parser.parseBook(other.string(), false, (m_dir / "nowhere").string()).ok());
    EXPECT_TRUE(fs::is_directory(documents() / "other.epub"));
    // The unzip folder that was asked for is not created on the way.
    EXPECT_FALSE(fs::exists(m_dir / "nowhere"));
}

// Hostile books, one by one: each is refused with a clear error or opens
// without the offending item, and nothing lands outside its book folder.
TEST_F(QBEpubParserTest, HostileBooks) {
    // Builds a small archive that would open as it stands: mimetype, container, package document
    // and one chapter. An empty opf means the default package with the chapter c1, and extra
    // entries go to the end. A case then changes one part, so a refusal can be traced to that
    // part.
    const auto book = [](std::vector<archive::ArchiveEntry> extra, std::string opf = "",
                         std::string container = fixtures::containerXML("content.opf")) {
        if (opf.empty()) {
            opf = "<?xml version=\"1.0\"?><package version=\"2.0\"><metadata/><manifest>"
                  "<item id=\"c1\" href=\"c1.html\" media-type=\"application/xhtml+xml\"/></manifest>"
                  "<spine><itemref idref=\"c1\"/></spine></package>";
        }
        EpubEntries entries = {{"mimetype", "application/epub+zip"},
                               {"META-INF/container.xml", container},
                               {"content.opf", opf},
                               {"c1.html", "<html><body>one</body></html>"}};
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    // Each entity from b to g repeats the one before it at least ten times, so the six levels
    // multiply a to at least a million copies if they are expanded. The entity x points to a file
    // outside the book. The title uses both.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE package [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<package version=\"2.0\"><metadata><dc:title>&g;&x;</dc:title></metadata><manifest>"
        "<item id=\"c1\" href=\"c1.html\" media-type=\"application/xhtml+xml\"/></manifest>"
        "<spine><itemref idref=\"c1\"/></spine></package>";
    // The first four items lead out of the book by climbing, by an absolute path, by encoded dots
    // and by a web address. "%2E%2E/%2E%2E/x.html" becomes "../../x.html" only after decoding, so
    // it can be recognised only if the decoded path is tested. What must remain is the single
    // spine entry c1.
    const std::string outsideItems =
        "<?xml version=\"1.0\"?><package version=\"2.0\"><metadata/><manifest>"
        "<item id=\"up\" href=\"../../../../x.html\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"abs\" href=\"/etc/passwd\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"enc\" href=\"%2E%2E/%2E%2E/x.html\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"web\" href=\"http://example.com/x.html\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
        "<item id=\"c1\" href=\"c1.html\" media-type=\"application/xhtml+xml\"/></manifest>"
        "<spine><itemref idref=\"up\"/><itemref idref=\"abs\"/><itemref idref=\"enc\"/><itemref idref=\"web\"/>"
        "<itemref idref=\"c1\"/></spine></package>";
    // The first entry has to vanish together with its title. This differs from a link to an
    // unknown chapter, which keeps its entry with a null resource.
    const std::string outsideToc =
        "<ncx><navMap><navPoint><navLabel><text>Out</text></navLabel><content src=\"../../../../etc/passwd\"/>"
        "</navPoint><navPoint><navLabel><text>In</text></navLabel><content src=\"c1.html\"/></navPoint></navMap></ncx>";
    // None of the listed files is in the archive, so no item is left and the package document is
    // refused.
    const std::string missingFiles =
        "<?xml version=\"1.0\"?><package version=\"2.0\"><metadata/><manifest>"
        "<item id=\"m1\" href=\"missing1.html\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"m2\" href=\"missing.smil\" media-type=\"application/smil+xml\"/>"
        "<item id=\"ncx\" href=\"missing.ncx\" media-type=\"application/x-dtbncx+xml\"/></manifest>"
        "<spine><itemref idref=\"m1\"/></spine></package>";
    // One chapter that exists is enough for the book to open; the missing one just drops out of
    // the spine.
    const std::string someMissing =
        "<?xml version=\"1.0\"?><package version=\"2.0\"><metadata/><manifest>"
        "<item id=\"m1\" href=\"missing1.html\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"c1\" href=\"c1.html\" media-type=\"application/xhtml+xml\"/></manifest>"
        "<spine><itemref idref=\"m1\"/><itemref idref=\"c1\"/></spine></package>";
    // A container that names no package document gives the same error as one whose path leads out
    // of the book.
    const std::string noRootfile =
        "<?xml version=\"1.0\"?><container><rootfiles></rootfiles></container>";

    const auto epubError = [](QuirebookError code) { return std::make_pair(std::string(kQuirebookErrorDomain), static_cast<long>(code)); };
    // The expected outcome of one archive. A book that opens is compared with toc in the notation
    // of titles(), and the empty default stands for a book without contents.
    struct Case {
        const char* what;
        EpubEntries entries;
        // The error, or none when the book opens with its one chapter.
        std::optional<std::pair<std::string, long>> error;
        std::string toc = "";
    };
    const std::vector<Case> cases = {
        {"entry ../x", book({{"../x", "escaped"}}), epubError(QuirebookError::errorInContainer)},
        {"entry deep ../", book({{"a/../../x", "escaped"}}), epubError(QuirebookError::errorInContainer)},
        {"absolute entry", book({{"/tmp/corvane-reader-hostile-x", "escaped"}}),
         epubError(QuirebookError::errorInContainer)},
        {"symbolic link entry", book({{"link", "/etc", true}}), epubError(QuirebookError::errorInContainer)},
        {"full-path ../../x", book({}, "", fixtures::containerXML("../../x")), epubError(QuirebookError::fullPathEmpty)},
        {"absolute full-path", book({}, "", fixtures::containerXML("/etc/passwd")),
         epubError(QuirebookError::fullPathEmpty)},
        {"container without rootfile", book({}, "", noRootfile), epubError(QuirebookError::fullPathEmpty)},
        {"no container", EpubEntries{{"mimetype", "application/epub+zip"}}, std::make_pair(std::string("NSCocoaErrorDomain"), 260L)},
        {"hrefs outside the book", book({{"toc.ncx", outsideToc}}, outsideItems), std::nullopt, "In"},
        {"entity expansion bomb", book({}, bomb), std::make_pair(std::string("NSXMLParserErrorDomain"), 0L)},
        {"manifest of missing files", book({}, missingFiles), epubError(QuirebookError::errorInOpf)},
        {"manifest with a missing chapter", book({}, someMissing), std::nullopt},
        {"not a zip", EpubEntries{}, epubError(QuirebookError::errorInContainer)},
    };
    // Each case gets a file name of its own, so no case can find a folder unpacked for another.
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "hostile" + std::to_string(n++) + ".epub";
        fs::path epub = m_dir / "in" / name;
        // An empty entry list stands for a file that is no archive at all, so raw text is written
        // in its place.
        if (c.entries.empty()) {
            testsupport::writeFile(epub, "PK not really");
        } else {
            ASSERT_TRUE(fixtures::writeEpub(epub, c.entries).ok()) << c.what;
        }
        auto parsed = open(epub);
        if (c.error) {
            ASSERT_FALSE(parsed.ok()) << c.what;
            EXPECT_EQ(parsed.error().domain(), c.error->first) << c.what << ": " << parsed.error().debugDescription();
            // A code of 0 means that only the domain is compared, as for the entity case, where
            // the XML parser's exact code is left open.
            if (c.error->second) {
                EXPECT_EQ(parsed.error().code(), c.error->second) << c.what;
            }
        } else {
            ASSERT_TRUE(parsed.ok()) << c.what << ": " << parsed.error().debugDescription();
            ASSERT_EQ((*parsed)->spine.spineReferences.size(), 1u) << c.what;
            EXPECT_EQ(href((*parsed)->spine.spineReferences[0].resource), "c1.html") << c.what;
            EXPECT_EQ(titles(*(*parsed)->tableOfContents), c.toc) << c.what;
            // Looks at the whole manifest, not just the spine. The expected prefix is resolved
            // first because the temporary folder may itself be reached through a link, and an
            // unresolved prefix would then not match a resolved path.
            for (const auto& [key, resource] : (*parsed)->resources.resources) {
                EXPECT_TRUE(resource->fullHref->starts_with(fs::weakly_canonical(library() / name).string()))
                    << c.what << ": " << *resource->fullHref;
            }
        }
        const auto outside = writtenOutside(name);
        EXPECT_TRUE(outside.empty()) << c.what << ": " << (outside.empty() ? "" : outside.front());
        // Cleared for the next round: while the second case is checked, a remaining
        // "library/hostile0.epub" would be reported as lying outside its book.
        fs::remove_all(library() / name);
    }
    // An absolute path lies outside the test's tree, where the walk in writtenOutside() cannot see
    // it, so it is looked up by name.
    EXPECT_FALSE(fs::exists("/tmp/corvane-reader-hostile-x"));
    EXPECT_FALSE(fs::exists(m_dir / "x"));
}

} // namespace
} // namespace corvane

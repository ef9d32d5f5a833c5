/*
 * Checks which date lines a document yields for a list of kinds, and how each line reads. One
 * table-driven test gives a fresh document's latest version some dates, asks for the lines and
 * compares them as "kind=text"; two more tests cover a document without a version and the form of
 * a line that goes with an icon. The expected times are written in UTC.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "browser/grid/CRDocumentTimestamps.h"
#include "src/browser/grid/BrowserTestSupport.h"

using namespace corvane;

namespace {

// 2026-03-01 10:00 UTC and two days after.
const base::Date kMarch1 = base::Date::fromTimeIntervalSince1970(1772359200);
// Two days are 2 * 86400 = 172800 seconds, so this reads 2026-03-03 10:00 and cannot be mistaken
// for the first date in a result.
const base::Date kMarch3 = base::Date::fromTimeIntervalSince1970(1772359200 + 2 * 86400);

class DocumentTimestamps : public browsertest::LibraryFixture {
protected:
    // Makes the document on first use and returns the same one afterwards, so a test can set a
    // value and then read the lines through two calls.
    Document* document() {
        if (!m_document) m_document = makeDocument(makeFolder("F"), "Manual", "manual.pdf");
        return m_document;
    }

private:
    Document* m_document = nullptr;
};

TEST_F(DocumentTimestamps, EachKindSaysWhatTheLatestVersionHolds) {
    // setUp sets only the dates its case is about; everything else stays as makeDocument left it.
    // An empty expected list means that no line may appear at all.
    struct Case {
        const char* name;
        std::function<void(Document&, DocumentVersion&)> setUp;
        std::vector<std::string> kinds;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nothing dated: modified and downloaded say never, the others add nothing",
         [](Document&, DocumentVersion&) {},
         {"modified", "downloaded", "confirmation", "expiration", "validation", "confirmedBy"},
         {"modified=never", "downloaded=never"}},
        {"dates in the setting's order, unknown kinds skipped",
         [](Document&, DocumentVersion& v) {
             // Three kinds are asked for but two lines come back: "modificationDate" is not a
             // known kind and leaves no gap or empty line.
             v.setModifiedDate(kMarch1);
             v.setLastSyncDate(kMarch3);
         },
         {"downloaded", "modificationDate", "modified"},
         {"downloaded=2026-03-03 10:00", "modified=2026-03-01 10:00"}},
        {"a confirmation waiting for upload reads pending",
         [](Document&, DocumentVersion& v) {
             // The pending flag outranks the date: the local confirmation date is set, yet the
             // text shows no date.
             v.setLocalConfirmationDate(kMarch1);
             v.setConfirmationPending(true);
         },
         {"confirmation"},
         {"confirmation=Confirmed: pending"}},
        {"the server's confirmation date wins over the local one",
         [](Document&, DocumentVersion& v) {
             // Both dates are set and differ by two days, so the result tells which one was used.
             v.setLocalConfirmationDate(kMarch1);
             v.setConfirmationDate(kMarch3);
         },
         {"confirmation"},
         {"confirmation=Confirmed: 2026-03-03 10:00"}},
        {"confirm-by shows only while unconfirmed",
         [](Document& d, DocumentVersion&) { d.setConfirmBy(kMarch1); },
         {"confirmedBy"},
         {"confirmedBy=Confirm: 2026-03-01 10:00"}},
        {"a confirmed document has no confirm-by line",
         [](Document& d, DocumentVersion& v) {
             // A local confirmation is enough to drop the line; no confirmation date from the
             // server is set.
             d.setConfirmBy(kMarch1);
             v.setLocalConfirmationDate(kMarch3);
         },
         {"confirmedBy"},
         {}},
        {"expiration and validity",
         [](Document&, DocumentVersion& v) {
             v.setExpirationDate(kMarch3);
             v.setValidityDate(kMarch1);
         },
         {"expiration", "validation"},
         {"expiration=2026-03-03 10:00", "validation=Valid: 2026-03-01 10:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder and a document of its own, so no date carries over from the case
        // before.
        auto* d = makeDocument(makeFolder(c.name), "Manual", "manual.pdf");
        c.setUp(*d, *d->lastVersion());
        std::vector<std::string> got;
        // textWithoutIcon holds the label as well, such as "Valid: ", because no icon explains the
        // date there.
        for (const auto& line : CRDocumentTimestamps::lines(*d, c.kinds)) got.push_back(line.kind + "=" + line.textWithoutIcon);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(DocumentTimestamps, ADocumentWithoutAVersionHasNoLines) {
    // The last argument leaves the version out, so even the kinds that otherwise say "never" give
    // nothing.
    auto* d = makeDocument(makeFolder("F"), "Manual", "manual.pdf", false);
    EXPECT_TRUE(CRDocumentTimestamps::lines(*d, {"modified", "downloaded"}).empty());
}

TEST_F(DocumentTimestamps, TheIconLineShowsTheDateAloneAndNamesItsIcon) {
    document()->setConfirmBy(kMarch1);
    auto line = CRDocumentTimestamps::lineForKind(*document(), "confirmedBy");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "2026-03-01 10:00");
    EXPECT_EQ(line->icon, "detailConfirmedIconAlt");
}

} // namespace

/*
 * Checks how a form's row and its icon are worked out from plain values, with no store behind
 * them. Most tests build a Facts record with facts(), pass it to a cell made with the list of
 * details to show, and read the labels, opacity and touch setting back. The state text chooses the
 * wording of the date and the icon, while the download flag chooses the size shown and whether the
 * row can be used.
 */
#include <gtest/gtest.h>

#include "eforms/model/EReport.h"
#include "eforms/screens/CREFormsManager.h"
#include "eforms/screens/EReportViewCell.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

using namespace corvane;

namespace {

EReportViewCell::Facts facts(const char* state, bool downloaded = true) {
    EReportViewCell::Facts f;
    f.displayName = "Fuel Report";
    f.state = state;
    f.serverPath = "forms/fuel.erp";
    f.submittedDate = base::Date::fromTimeIntervalSince1970(1709622480); // 2024-03-05 07:08 UTC
    // The sizes differ on purpose, so the label tells which one was used: 2048 / 1024 gives "2.0
    // KB" and 1536 / 1024 gives "1.5 KB".
    f.fileSize = 2048;
    f.realFileSize = 1536;
    f.isDownloaded = downloaded;
    return f;
}

} // namespace

TEST(EReportViewCell, TheDateLabelNamesTheStateAndTheUTCDate) {
    // "2 SUBMITTED" shows that the case of the state doesn't matter. An unknown state gives an
    // empty label even though the form has a date.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0 definition", "Updated: 2024-03-05 07:08"}, {"1 saved", "Saved: 2024-03-05 07:08"},
        {"2 SUBMITTED", "Submitted: 2024-03-05 07:08"}, {"3 sent", "Sent: 2024-03-05 07:08"},
        {"4 received", "Received: 2024-03-05 07:08"},   {"5 trashed", "Trashed: 2024-03-05 07:08"},
        {"9 unknown", ""}};
    for (const auto& [state, shown] : cases) {
        auto cell = EReportViewCell::make({"submittedDate"}, nullptr);
        cell->setEReport(facts(state.c_str()));
        EXPECT_EQ(cell->submittedDateLabel().text(), shown) << state;
    }
    // Without a date the label is emptied, whatever it showed before.
    auto cell = EReportViewCell::make({"submittedDate"}, nullptr);
    // The same cell is filled twice, as a table does when it reuses rows, so text from the first
    // form must not stay behind.
    cell->setEReport(facts("1 saved"));
    auto undated = facts("1 saved");
    undated.submittedDate.reset();
    cell->setEReport(undated);
    EXPECT_EQ(cell->submittedDateLabel().text(), "");
}

TEST(EReportViewCell, TheSettingNamesTheDetailsShown) {
    // With no details asked for, the date label is emptied while the path and size labels are
    // hidden.
    auto none = EReportViewCell::make({}, nullptr);
    none->setEReport(facts("1 saved"));
    EXPECT_EQ(none->submittedDateLabel().text(), "");
    EXPECT_TRUE(none->serverPathLabel().isHidden());
    EXPECT_TRUE(none->fileSizeLabel().isHidden());

    auto all = EReportViewCell::make({"fileSize", "modificationDate", "serverPath"}, nullptr);
    all->setEReport(facts("1 saved"));
    EXPECT_FALSE(all->serverPathLabel().isHidden());
    EXPECT_EQ(all->serverPathLabel().text(), "file: forms/fuel.erp");
    // The size on the device while the archive is here, the server's otherwise.
    EXPECT_EQ(all->fileSizeLabel().text(), "size: 1.5 KB");
    // Same form and same cell; only the download flag differs, so the change of size comes from
    // it.
    all->setEReport(facts("1 saved", false));
    EXPECT_EQ(all->fileSizeLabel().text(), "size: 2.0 KB");
}

TEST(EReportViewCell, AFormNotOnTheDeviceIsDimmedAndTakesNoTouches) {
    struct Case {
        const char* state;
        bool downloaded;
        double icon, labels;
        bool touches;
    };
    // The icon and the labels are dimmed separately. A missing archive halves both and stops
    // touches; a trashed form that is on the device has only its icon dimmed and can still be
    // touched.
    const Case cases[] = {{"0 definition", true, 1.0, 1.0, true},
                          {"0 definition", false, 0.5, 0.5, false},
                          {"5 trashed", true, 0.5, 1.0, true}};
    for (const auto& c : cases) {
        auto cell = EReportViewCell::make({"submittedDate"}, nullptr);
        cell->setEReport(facts(c.state, c.downloaded));
        EXPECT_EQ(cell->iconImage().alpha(), c.icon) << c.state << c.downloaded;
        EXPECT_EQ(cell->displayNameLabel().alpha(), c.labels) << c.state << c.downloaded;
        EXPECT_EQ(cell->submittedDateLabel().alpha(), c.labels) << c.state << c.downloaded;
        EXPECT_EQ(cell->isUserInteractionEnabled(), c.touches) << c.state << c.downloaded;
    }
}

TEST(EReportViewCell, TheIconFollowsTheStateAndAFormWithoutArchiveHashHasThePlaceholder) {
    const std::string hash = "00112233445566778899AABBCCDDEEFF";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0 definition", "docTypeEFormTemplate"}, {"1 Saved", "docTypeEFormSaved"},
        {"2 submitted", "docTypeEFormSubmitted"}, {"3 sent", "docTypeEFormSent"},
        {"4 received", "reports_icon_received"},  {"5 trashed", "reports_icon_trashed"}};
    for (const auto& [state, icon] : cases) {
        auto image = CREFormsManager::imageForState(nullptr, hash, state);
        ASSERT_TRUE(image) << state;
        EXPECT_EQ(image->name(), icon) << state;
    }
    // An unknown state gives no image at all, unlike a missing hash, which gives the placeholder.
    EXPECT_FALSE(CREFormsManager::imageForState(nullptr, hash, "9 unknown"));
    // An empty hash counts as a missing one, and this comes before the state: "1 saved" would
    // otherwise have its own icon.
    EXPECT_EQ(CREFormsManager::imageForState(nullptr, std::string(), "1 saved")->name(), "Placeholder");
    EXPECT_EQ(CREFormsManager::imageForState(nullptr, std::nullopt, "0 definition")->name(), "Placeholder");
}

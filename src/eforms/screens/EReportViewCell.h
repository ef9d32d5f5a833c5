#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRTableViewCell.h"
#include "base/Date.h"

namespace ui {
class ImageView;
class Label;
} // namespace ui

namespace corvane {

class CRContainerPaths;
class CRThemeManager;
class CRUITheme;
class EReport;

// One row of the eForms lists: the form's name and remark, the details the
// operator names in "eformCellFileInfo" ("submittedDate": the state's word
// and the date, "serverPath": the server's file name, "fileSize": its size),
// the state icon and the "new" badge (both set by the list), dimmed and
// untouchable while the form's archive is not on the device. The cell is
// filled from what it was told of the record, read on the record's queue,
// so that a reused cell never reaches into a record of another row. Main thread.
class EReportViewCell : public CRTableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "EReportViewCell";

    // What the cell shows of one record.
    struct Facts {
        std::string displayName, userRemark, state, serverPath;
        std::optional<base::Date> submittedDate;
        std::int64_t fileSize = 0, realFileSize = 0;
        bool isDownloaded = false;
        bool operator==(const Facts&) const = default;
    };
    static Facts factsOf(const CRContainerPaths& paths, const EReport& report);

    // `fileInfos`: the detail names of the setting, in its order.
    EReportViewCell(std::vector<std::string> fileInfos, std::shared_ptr<CRThemeManager> themeManager);
    static std::shared_ptr<EReportViewCell> make(std::vector<std::string> fileInfos,
                                                 std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "EReportViewCell"; }

    const Facts& eReport() const { return m_facts; }
    // Stores the facts and fills the cell again in every case.
    void setEReport(Facts facts);
    void updateCell() override;
    void configureCellAttributes();
    void setFileForAttribute(const std::string& attribute);
    // "<word>: <date>" by the state, empty for a state outside the six; none without a date.
    std::optional<std::string> getSubmittedDate();
    // The labels in the colours of `theme` (none: left as they are).
    void updateColorScheme(const CRUITheme* theme);

    ui::ImageView& iconImage() { return *m_icon; }
    ui::ImageView& badgeNewIcon() { return *m_badgeNew; }
    ui::Label& displayNameLabel() { return *m_displayName; }
    ui::Label& userRemarkLabel() { return *m_userRemark; }
    ui::Label& submittedDateLabel() { return *m_submittedDate; }
    ui::Label& serverPathLabel() { return *m_serverPath; }
    ui::Label& fileSizeLabel() { return *m_fileSize; }

private:
    std::vector<std::string> m_fileInfos;
    Facts m_facts;
    std::shared_ptr<ui::ImageView> m_icon, m_badgeNew;
    std::shared_ptr<ui::Label> m_displayName, m_userRemark, m_submittedDate, m_serverPath, m_fileSize;
};

} // namespace corvane

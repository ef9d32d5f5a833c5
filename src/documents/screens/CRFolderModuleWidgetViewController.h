#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRWidgetTableViewController.h"
#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"
#include "documents/screens/CRLibraryWidgetSources.h"

namespace corvane {

// The home widget of the notices or the crew memo module: how many of its
// documents are released, and how many wait for a read confirmation.
// Recomputed each time it comes on screen and at sign-in and sign-out; the
// counts are read in a child context of the main one.
class CRFolderModuleWidgetViewController : public CRWidgetTableViewController {
public:
    enum class Kind { Notices, CrewMemo };
    // The home screen's pager orders the widgets by these.
    static constexpr std::int64_t kNoticesSortID = 5;
    static constexpr std::int64_t kCrewMemoSortID = 6;

    // `memoFolderName`: the setting that names the crew memo folder (only
    // the crew memo widget reads it; none: no memos).
    CRFolderModuleWidgetViewController(Kind kind, CRLibraryWidgetSources sources,
                                       std::function<std::optional<std::string>()> memoFolderName,
                                       base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRFolderModuleWidgetViewController() override;
    const char* typeName() const override {
        return m_kind == Kind::Notices ? "CRNoticesWidgetViewController" : "CRMemoWidgetViewController";
    }

    void viewDidLoad() override;
    void calculateWidgetRowsWithCompletion(Completion completion) override;
    std::vector<CRWidgetRow> calculateRows() const;

private:
    Kind m_kind;
    CRLibraryWidgetSources m_sources;
    std::function<std::optional<std::string>()> m_memoFolderName;
    base::NotificationCenter& m_center;
    std::vector<base::ObserverToken> m_notifications;
};

} // namespace corvane

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/NotificationName.h"
#include "base/ObserverToken.h"
#include "documents/screens/CRFolderCounters.h"
#include "store/ObjectID.h"
#include "ui/View.h"

namespace ui {
class Button;
}

namespace corvane {

class CRThemeManager;

class CRSectionHeaderView;

class CRSectionHeaderViewDelegate {
public:
    virtual ~CRSectionHeaderViewDelegate() = default;
    virtual void sectionHeaderViewDidSelectSectionIndex(CRSectionHeaderView& header, std::int64_t section) = 0;
};

// The header of one folder section: the folder's name, a caret and a folder
// button showing whether the section is open, and the folder's counters,
// which recount when the library's structure changes.
class CRSectionHeaderView : public ui::View {
public:
    // Views must be shared for their observers: create them with make().
    static std::shared_ptr<CRSectionHeaderView> make(ui::Rect frame, const std::string& title, std::int64_t section,
                                                     bool disclosureDisplay,
                                                     const std::shared_ptr<CRSectionHeaderViewDelegate>& delegate,
                                                     CRFolderCountContexts contexts,
                                                     std::shared_ptr<CRThemeManager> themeManager);
    explicit CRSectionHeaderView(ui::Rect frame);
    const char* typeName() const override { return "CRSectionHeaderView"; }

    void disclosureAction();
    void touchActionWithUserAction(bool userAction);

    bool opened() const { return m_opened; }
    void setOpened(bool opened);
    // The folder, or null when it is gone from the store.
    Folder* folder() const;
    void setFolder(const Folder* folder);
    base::NotificationName<> notificationName() const { return m_notificationName; }
    // Only the first name counts.
    void setNotificationName(base::NotificationName<> name);
    void calculateFolderInfo();
    void updateFolderInfo(const CRFolderCounts& counts);
    void updateColorScheme();

    std::int64_t sectionIndex() const { return m_sectionIndex; }
    const CRFolderCounts& counts() const { return m_counts; }
    ui::Button& titleButton() { return *m_titleButton; }
    ui::Button& disclosureButton() { return *m_disclosureButton; }
    ui::Button& disclosureFolderButton() { return *m_folderButton; }
    CRFolderCounterViews& counterViews() { return m_counters; }

private:
    void updateDisclosureLabel();
    std::string m_title;
    void configureSelected();

    std::weak_ptr<CRSectionHeaderViewDelegate> m_delegate;
    CRFolderCountContexts m_contexts;
    std::int64_t m_sectionIndex = 0;
    bool m_opened = false;
    // The folder is held by identity: the store owns it.
    std::optional<store::ObjectID> m_folder;
    base::NotificationName<> m_notificationName;
    CRFolderCounts m_counts;
    std::shared_ptr<ui::Button> m_titleButton, m_disclosureButton, m_folderButton;
    CRFolderCounterViews m_counters;
    base::ObserverToken m_themeObserver, m_structureObserver;
    std::uint64_t m_countGeneration = 0;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

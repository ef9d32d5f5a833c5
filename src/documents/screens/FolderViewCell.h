#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/NotificationName.h"
#include "base/ObserverToken.h"
#include "documents/screens/CRFolderCounters.h"
#include "ui/TableViewCell.h"

namespace ui {
class ImageView;
class Label;
} // namespace ui

namespace corvane {

class CRThemeManager;

// The row of one subfolder in the folder lists: its name and its counters,
// counted off the main thread and recounted when the library changes.
class FolderViewCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "FolderViewCell";

    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    FolderViewCell(CRFolderCountContexts contexts, std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "FolderViewCell"; }

    Folder* folder() const;
    void setFolder(const Folder* folder);
    base::NotificationName<> notificationName() const { return m_notificationName; }
    void setNotificationName(base::NotificationName<> name);
    void updateFolderInfo();
    void updateFolderInfoWithCounts(const CRFolderCounts& counts);
    void updateColorScheme();
    void setSelected(bool selected, bool animated = false) override;

    const CRFolderCounts& counts() const { return m_counts; }
    ui::Label& nameLabel() { return *m_nameLabel; }
    ui::ImageView& iconImage() { return *m_iconImage; }
    CRFolderCounterViews& counterViews() { return m_counters; }

private:
    CRFolderCountContexts m_contexts;
    std::optional<store::ObjectID> m_folder;
    base::NotificationName<> m_notificationName;
    CRFolderCounts m_counts;
    std::shared_ptr<ui::Label> m_nameLabel;
    std::shared_ptr<ui::ImageView> m_iconImage;
    CRFolderCounterViews m_counters;
    base::ObserverToken m_structureObserver;
    std::uint64_t m_countGeneration = 0;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

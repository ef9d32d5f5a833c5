/*
 * Shows a folder's name at once and fills in its counters when an asynchronous count returns.
 * Setting a folder, or a structure notification while one is set, starts a count through the
 * shared contexts. Each count carries a generation number, and only the newest may update the row.
 * The last counts are kept so that the colours can be applied again without counting. Callbacks
 * hold the cell weakly, which requires it to be owned by a shared_ptr before a folder or
 * notification name is set.
 */
#include "documents/screens/FolderViewCell.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/Folder.h"
#include "store/ManagedObjectContext.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/StackView.h"

namespace corvane {

FolderViewCell::FolderViewCell(CRFolderCountContexts contexts, std::shared_ptr<CRThemeManager> themeManager)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier), m_contexts(std::move(contexts)),
      m_themeManager(std::move(themeManager)) {
    textLabel().setHidden(true);
    imageView().setHidden(true);
    m_iconImage =
        std::make_shared<ui::ImageView>(CRUtilitiesUI::iconImageWithName(m_themeManager.get(), "folderClosed"));
    m_iconImage->setFrame(ui::Rect(0, 0, 24, 24));
    m_nameLabel = std::make_shared<ui::Label>();
    m_nameLabel->setFont(ui::Font::systemFont(15));
    m_nameLabel->setAccessibilityIdentifier("folder.name");
    auto text = std::make_shared<ui::StackView>();
    text->setAxis(ui::LayoutAxis::Vertical);
    text->setSpacing(2);
    text->addArrangedSubview(m_nameLabel);
    text->addArrangedSubview(m_counters.row);
    auto row = std::make_shared<ui::StackView>();
    row->setAxis(ui::LayoutAxis::Horizontal);
    row->setSpacing(8);
    row->addArrangedSubview(m_iconImage);
    row->addArrangedSubview(text);
    contentView().addSubview(row);
}

// The context is held weakly, so the result is null once it is gone, as well as for a missing,
// deleted or differently typed object.
Folder* FolderViewCell::folder() const {
    auto context = m_contexts.mainContext.lock();
    if (!context || !m_folder) return nullptr;
    auto found = context->existingObjectWithID(*m_folder);
    auto* folder = found ? dynamic_cast<Folder*>(*found) : nullptr;
    return folder && !folder->isDeleted() ? folder : nullptr;
}

void FolderViewCell::setFolder(const Folder* folder) {
    auto id = folder ? std::optional(folder->objectID()) : std::nullopt;
    if (id != m_folder) m_folder = id;
    updateColorScheme();
    m_nameLabel->setText(folder ? folder->displayName().value_or("") : std::string());
    updateFolderInfo();
}

// Takes effect once: the first name that is not empty wins and later calls are ignored, so a
// reused cell does not register a second observer.
void FolderViewCell::setNotificationName(base::NotificationName<> name) {
    if (!m_notificationName.empty() || name.empty()) return;
    m_notificationName = name;
    std::weak_ptr<FolderViewCell> weak = std::static_pointer_cast<FolderViewCell>(shared_from_this());
    m_structureObserver = observeFolderStructure(name, [weak] {
        // The folder is checked when the notification arrives, so one observer serves whichever
        // folder the cell then shows.
        if (auto self = weak.lock(); self && self->m_folder) self->updateFolderInfo();
    });
}

void FolderViewCell::updateFolderInfo() {
    m_counters.startCounting();
    if (!m_folder) return;
    // Numbers the requests. If folder A starts count 1 and the cell is reused for B with count 2,
    // the late answer for A finds 1 against 2 and is dropped. A recount of the same folder
    // replaces its predecessor in the same way.
    auto generation = ++m_countGeneration;
    std::weak_ptr<FolderViewCell> weak = std::static_pointer_cast<FolderViewCell>(shared_from_this());
    m_contexts.count(*m_folder,
                     [weak, generation](CRFolderCounts counts) {
                         auto self = weak.lock();
                         // A reused cell shows its new folder's count only.
                         if (!self || generation != self->m_countGeneration) return;
                         self->updateFolderInfoWithCounts(counts);
                         self->updateColorScheme();
                     });
}

void FolderViewCell::updateFolderInfoWithCounts(const CRFolderCounts& counts) {
    // Stored before display because updateColorScheme needs the counts again to theme the
    // counters.
    m_counts = counts;
    m_counters.showCounts(counts, m_themeManager.get());
}

void FolderViewCell::updateColorScheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (theme) theme->customizeLabel(*m_nameLabel);
    m_counters.applyTheme(m_counts, theme.get());
}

void FolderViewCell::setSelected(bool selected, bool animated) {
    ui::TableViewCell::setSelected(selected, animated);
    // Built on every call, for deselection too, so the background follows the theme current at
    // that time.
    auto background = std::make_shared<ui::View>();
    applyThemeBackground(*background, currentThemeOf(m_themeManager), "tableFolderSelectedItemColor");
    setSelectedBackgroundView(background);
}

} // namespace corvane

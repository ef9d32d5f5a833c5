/*
 * Builds and runs the header row of one folder section: caret, folder picture, title and counters.
 * A tap on a button goes to the delegate with the section index, and the row turns its pictures,
 * spoken label and background when setOpened is called. setFolder starts a count through the count
 * contexts, whose result comes back later by callback and fills the counters; a structure
 * notification starts the same count again. Callbacks and observers hold the header weakly, so a
 * header that has gone is left alone.
 */
#include "documents/screens/CRSectionHeaderView.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/Folder.h"
#include "store/ManagedObjectContext.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/StackView.h"

namespace corvane {

namespace {
// As a template the picture gives just its shape and is drawn in the tint colour, so one caret
// image serves differently coloured themes.
ui::Image templateImage(const char* name) {
    return ui::Image::named(name).withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
}
} // namespace

// Lays out the empty row. Title, pictures, actions and the theme observer come from make(),
// because they need a weak pointer to the header and no shared owner exists yet while a
// constructor runs.
CRSectionHeaderView::CRSectionHeaderView(ui::Rect frame) : ui::View(frame) {
    m_titleButton = std::make_shared<ui::Button>();
    m_titleButton->setAccessibilityIdentifier("folderSection.title");
    m_disclosureButton = std::make_shared<ui::Button>();
    m_disclosureButton->setAccessibilityIdentifier("folderSection.caret");
    m_folderButton = std::make_shared<ui::Button>();
    m_folderButton->setAccessibilityIdentifier("folderSection.folder");
    // The name in bold with the counters below it, as a subfolder's row has
    // them: in the narrow contents pane both keep their room, and the two
    // levels of the tree read alike.
    m_titleButton->setTitleFont(ui::Font::boldSystemFont(15));
    auto text = std::make_shared<ui::StackView>();
    text->setAxis(ui::LayoutAxis::Vertical);
    text->setAlignment(ui::StackAlignment::Leading);
    text->setSpacing(2);
    text->setAccessibilityIdentifier("folderSection.text");
    text->addArrangedSubview(m_titleButton);
    text->addArrangedSubview(m_counters.row);
    auto row = std::make_shared<ui::StackView>();
    row->setAxis(ui::LayoutAxis::Horizontal);
    row->setSpacing(6);
    row->setFrame(bounds());
    row->addArrangedSubview(m_disclosureButton);
    row->addArrangedSubview(m_folderButton);
    row->addArrangedSubview(text);
    addSubview(row);
    setUserInteractionEnabled(true);
}

std::shared_ptr<CRSectionHeaderView> CRSectionHeaderView::make(
    ui::Rect frame, const std::string& title, std::int64_t section, bool disclosureDisplay,
    const std::shared_ptr<CRSectionHeaderViewDelegate>& delegate, CRFolderCountContexts contexts,
    std::shared_ptr<CRThemeManager> themeManager) {
    auto header = std::make_shared<CRSectionHeaderView>(frame);
    header->m_themeManager = std::move(themeManager);
    const CRThemeManager* themes = header->m_themeManager.get();
    header->m_folderButton->setImageForState(CRUtilitiesUI::iconImageWithName(themes, "folderClosed"));
    header->m_folderButton->setImageForState(CRUtilitiesUI::iconImageWithName(themes, "folderOpen"),
                                             ui::ControlState::Selected);
    header->m_contexts = std::move(contexts);
    header->m_delegate = delegate;
    header->m_opened = false;
    header->m_sectionIndex = section;
    header->m_titleButton->setTitleForState(title);
    // The folder picture chooses the folder as its name does; screen readers name both so.
    header->m_folderButton->setAccessibilityLabel(title);
    // Must be set before updateDisclosureLabel, which puts m_title into the caret's spoken label.
    header->m_title = title;
    header->updateDisclosureLabel();
    header->m_disclosureButton->setHidden(!disclosureDisplay);
    header->m_disclosureButton->setImageForState(templateImage("carat"));
    header->m_disclosureButton->setImageForState(templateImage("carat-open"), ui::ControlState::Selected);
    std::weak_ptr<CRSectionHeaderView> weak = header;
    // All three buttons do the same thing, so a section whose caret is hidden can still be chosen
    // by its name or folder picture. The header owns the buttons and they own these actions; a
    // strong pointer here would be a cycle that keeps the header alive.
    for (auto* button : {header->m_titleButton.get(), header->m_disclosureButton.get(), header->m_folderButton.get()})
        button->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
            if (auto self = weak.lock()) self->disclosureAction();
        });
    header->m_themeObserver = observeColorSchemeChanges<CRSectionHeaderView>(
        header, [](CRSectionHeaderView& self) { self.updateColorScheme(); });
    header->updateColorScheme();
    return header;
}

void CRSectionHeaderView::disclosureAction() { touchActionWithUserAction(true); }

// A tap reports the section and changes nothing in the row itself; the open state moves when
// setOpened is called. A delegate that has gone makes the tap do nothing.
void CRSectionHeaderView::touchActionWithUserAction(bool) {
    if (auto delegate = m_delegate.lock()) delegate->sectionHeaderViewDidSelectSectionIndex(*this, m_sectionIndex);
}

// Doesn't call the delegate, so the delegate may call it while handling a tap without starting a
// loop. The selected state of the two buttons swaps in the open caret and open folder pictures
// given in make().
void CRSectionHeaderView::setOpened(bool opened) {
    if (opened == m_opened) return;
    m_disclosureButton->setSelected(opened);
    m_folderButton->setSelected(opened);
    m_opened = opened;
    updateDisclosureLabel();
    configureSelected();
    setNeedsDisplay();
}

// Names what a tap would do, not the present state: a closed section titled Manuals reads "Show
// the subfolders of Manuals". It has to run again whenever m_opened or m_title changes.
void CRSectionHeaderView::updateDisclosureLabel() {
    m_disclosureButton->setAccessibilityLabel(
        base::format(base::localized(m_opened ? "Hide the subfolders of %@" : "Show the subfolders of %@"), m_title));
}

// Looks the folder up afresh at each call, so don't keep the pointer. Null when no folder is set,
// the main context has gone, the identity no longer resolves to a Folder, or the folder is marked
// deleted.
Folder* CRSectionHeaderView::folder() const {
    auto context = m_contexts.mainContext.lock();
    if (!context || !m_folder) return nullptr;
    auto found = context->existingObjectWithID(*m_folder);
    auto* folder = found ? dynamic_cast<Folder*>(*found) : nullptr;
    return folder && !folder->isDeleted() ? folder : nullptr;
}

void CRSectionHeaderView::setFolder(const Folder* folder) {
    m_folder = folder ? std::optional(folder->objectID()) : std::nullopt;
    updateColorScheme();
    calculateFolderInfo();
}

// An empty name is ignored and doesn't use up the single chance to set one. The observer recounts
// when a folder is set at that moment, so the name may be given before or after setFolder.
void CRSectionHeaderView::setNotificationName(base::NotificationName<> name) {
    if (!m_notificationName.empty() || name.empty()) return;
    m_notificationName = name;
    std::weak_ptr<CRSectionHeaderView> weak = std::static_pointer_cast<CRSectionHeaderView>(shared_from_this());
    m_structureObserver = observeFolderStructure(name, [weak] {
        if (auto self = weak.lock(); self && self->m_folder) self->calculateFolderInfo();
    });
}

void CRSectionHeaderView::calculateFolderInfo() {
    m_counters.startCounting();
    if (!m_folder) return;
    // A later count wins over an earlier one that finishes after it.
    auto generation = ++m_countGeneration;
    std::weak_ptr<CRSectionHeaderView> weak = std::static_pointer_cast<CRSectionHeaderView>(shared_from_this());
    m_contexts.count(*m_folder,
                     [weak, generation](CRFolderCounts counts) {
                         auto self = weak.lock();
                         // With counts 1 and 2 both running, m_countGeneration is 2: the result of
                         // 1 is dropped whether it comes first or last, and only that of 2 is
                         // shown.
                         if (!self || generation != self->m_countGeneration) return;
                         self->updateFolderInfo(counts);
                         self->updateColorScheme();
                     });
}

void CRSectionHeaderView::updateFolderInfo(const CRFolderCounts& counts) {
    m_counts = counts;
    m_counters.showCounts(counts, m_themeManager.get());
}

// Runs on a theme change, on setFolder and after each count. Without a theme the buttons keep
// their look, and the counters are passed null.
void CRSectionHeaderView::updateColorScheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (theme) {
        theme->customizeView(*this);
        theme->customizeButton(*m_titleButton);
        theme->customizeButton(*m_disclosureButton);
    }
    m_counters.applyTheme(m_counts, theme.get());
    // Comes after customizeView so that the open or closed background is the last one set on the
    // row.
    configureSelected();
}

void CRSectionHeaderView::configureSelected() {
    applyThemeBackground(*this, currentThemeOf(m_themeManager),
                         m_opened ? "tableFolderSelectedItemColor" : "tableFolderItemColor");
}

} // namespace corvane

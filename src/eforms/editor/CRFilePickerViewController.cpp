/*
 * Lets the user walk the transfer area's folders and choose one file, whose path goes to a handler
 * after the picker has been dismissed. Each folder is a separate controller on one navigation
 * stack, with its own entries and its own choice. The levels share the listing, the theme manager
 * and one holder for the handler, so an answer given at any depth uses the handler up for all of
 * them. Paths stay relative to the transfer area from the listing through to the handler, and an
 * empty path means cancelled.
 */
#include "eforms/editor/CRFilePickerViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "ui/BarButtonItem.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

// Entry point for the first level: wraps the handler in a new holder and delegates. Levels opened
// from it must use the other constructor with that same holder, otherwise a second answer could
// get through.
CRFilePickerViewController::CRFilePickerViewController(std::shared_ptr<const CRTransferAreaListing> listing,
                                                       std::string currentFolderPath, SelectionHandler selectionHandler,
                                                       std::shared_ptr<CRThemeManager> themeManager)
    : CRFilePickerViewController(std::move(listing), std::move(currentFolderPath),
                                 std::make_shared<Once>(Once{std::move(selectionHandler)}), std::move(themeManager)) {}

CRFilePickerViewController::CRFilePickerViewController(std::shared_ptr<const CRTransferAreaListing> listing,
                                                       std::string currentFolderPath, std::shared_ptr<Once> once,
                                                       std::shared_ptr<CRThemeManager> themeManager)
    : m_listing(std::move(listing)), m_folder(std::move(currentFolderPath)), m_once(std::move(once)),
      m_themeManager(std::move(themeManager)) {
    // Made here rather than on loading, because loadView hands this table over as the controller's
    // view.
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("filepicker.list");
}

void CRFilePickerViewController::present(ui::ViewController& presenter,
                                         std::shared_ptr<const CRTransferAreaListing> listing,
                                         std::string currentFolderPath, SelectionHandler selectionHandler,
                                         std::shared_ptr<CRThemeManager> themeManager) {
    auto picker = std::make_shared<CRFilePickerViewController>(std::move(listing), std::move(currentFolderPath),
                                                               std::move(selectionHandler), std::move(themeManager));
    picker->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    // The navigation controller carries the bar with Cancel and Select, and is what the folder
    // rows push onto; without it a tap on a folder does nothing.
    auto navigation = std::make_shared<ui::NavigationController>(picker);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presenter.presentViewController(navigation, true);
}

void CRFilePickerViewController::loadView() { setView(m_table); }

// Reads the folder once, when this level's view loads. Rows index into that stored list, so it
// must be filled before the reload at the end.
void CRFilePickerViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto self = std::static_pointer_cast<CRFilePickerViewController>(shared_from_this());
    // The buttons belong to the picker and keep their closures, so a strong capture would form a
    // cycle and the picker would never be freed.
    std::weak_ptr<CRFilePickerViewController> weak = self;
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    // A folder that is gone or outside the area shows empty: nothing in it can be chosen.
    m_entries = m_listing ? m_listing->entriesOfFolder(m_folder).value_or(std::vector<CRTransferAreaListing::Entry>{})
                          : std::vector<CRTransferAreaListing::Entry>{};
    // The title is the last path component: "a/b" shows "b", "a" shows "a", and the top, whose
    // path is empty, shows the localized "Transfer".
    const auto slash = m_folder.find_last_of('/');
    setTitle(m_folder.empty() ? base::localized("Transfer")
                              : (slash == std::string::npos ? m_folder : m_folder.substr(slash + 1)));
    m_cancelButton = ui::BarButtonItem::withTitle(base::localized("Cancel"), ui::BarButtonItemStyle::Plain,
                                                  [weak](ui::BarButtonItem&) {
                                                      if (auto picker = weak.lock()) picker->cancelAction();
                                                  });
    m_cancelButton->setAccessibilityIdentifier("filepicker.cancel");
    m_selectButton = ui::BarButtonItem::withTitle(base::localized("Select"), ui::BarButtonItemStyle::Done,
                                                  [weak](ui::BarButtonItem&) {
                                                      if (auto picker = weak.lock()) picker->selectAction();
                                                  });
    m_selectButton->setAccessibilityIdentifier("filepicker.select");
    // Stays disabled until a file on this level is tapped; opening a folder does not enable it.
    m_selectButton->setEnabled(false);
    // Keeps the back button beside Cancel on pushed levels, where a left item would otherwise take
    // its place.
    navigationItem().setLeftItemsSupplementBackButton(true);
    navigationItem().setLeftBarButtonItem(m_cancelButton);
    navigationItem().setRightBarButtonItem(m_selectButton);
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeTableViewWithStyle(*m_table, 0);
    }
    m_table->reloadData();
}

// Joins without a leading slash, since the listing expects paths relative to the area: "f.erp" at
// the top stays "f.erp", and in "a/b" becomes "a/b/f.erp".
std::string CRFilePickerViewController::pathOf(const CRTransferAreaListing::Entry& entry) const {
    return m_folder.empty() ? entry.name : m_folder + "/" + entry.name;
}

int CRFilePickerViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return int(m_entries.size()); }

std::shared_ptr<ui::TableViewCell> CRFilePickerViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                              ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell("filepicker.row", ip);
    if (ip.row < 0 || std::size_t(ip.row) >= m_entries.size()) return cell;
    const auto& entry = m_entries[std::size_t(ip.row)];
    cell->setAccessibilityIdentifier("filepicker.row");
    cell->textLabel().setText(entry.name);
    cell->imageView().setImage(ui::Image::systemNamed(entry.isFolder ? "folder" : "doc"));
    const bool chosen = !entry.isFolder && pathOf(entry) == m_chosen;
    // Set for every row, None included, because a reused cell may still carry another row's
    // checkmark or arrow.
    cell->setAccessoryType(entry.isFolder ? ui::TableViewCellAccessoryType::DisclosureIndicator
                           : chosen       ? ui::TableViewCellAccessoryType::Checkmark
                                          : ui::TableViewCellAccessoryType::None);
    return cell;
}

void CRFilePickerViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    if (ip.row < 0 || std::size_t(ip.row) >= m_entries.size()) return;
    const auto entry = m_entries[std::size_t(ip.row)];
    table.deselectRowAtIndexPath(ip, true);
    if (entry.isFolder) {
        // The new level gets the same handler holder but starts with no choice of its own. A file
        // already ticked here stays ticked for when the user comes back.
        if (auto* navigation = navigationController())
            navigation->pushViewController(std::shared_ptr<CRFilePickerViewController>(new CRFilePickerViewController(
                                               m_listing, pathOf(entry), m_once, m_themeManager)),
                                           true);
        return;
    }
    // Replaces any earlier choice; the reload then moves the checkmark, as rows compare their path
    // with this one.
    m_chosen = pathOf(entry);
    m_selectButton->setEnabled(true);
    table.reloadData();
}

void CRFilePickerViewController::selectAction() {
    if (!m_chosen.empty()) finish(m_chosen);
}

void CRFilePickerViewController::cancelAction() { finish(""); }

// Ends the picker for both buttons. The handler is taken out of the shared holder before dismissal
// starts, so a second tap during the animation, on whichever level, finds none and reports
// nothing.
void CRFilePickerViewController::finish(std::string chosen) {
    auto handler = std::move(m_once->handler);
    // A moved-from function may still hold something, so it is cleared explicitly.
    m_once->handler = nullptr;
    // Holds this controller until the function returns, even if dismissing drops the other
    // references. The completion captures only the handler and the path, so it does not need the
    // picker alive.
    auto keep = shared_from_this();
    ui::ViewController& shown =
        navigationController() ? static_cast<ui::ViewController&>(*navigationController()) : *this;
    // The page hears of the choice once the picker has gone.
    shown.dismissViewController(true, [handler = std::move(handler), chosen = std::move(chosen)] {
        if (handler) handler(chosen);
    });
}

} // namespace corvane

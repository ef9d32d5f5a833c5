/*
 * Lists one folder of the transfer area in a table and lets one file in it be chosen. viewDidLoad
 * reads the folder into m_entries, and the table callbacks answer from that copy. Tapping a folder
 * pushes another picker that shares the listing, the theme manager and the Once holder, while
 * tapping a file just records m_chosen and enables the select button. Selecting and cancelling
 * both end in finish, which empties the shared holder, dismisses the stack and then runs the
 * handler.
 */
#include "transfer/picker/CRFilePickerViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "log/Log.h"
#include "ui/BarButtonItem.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

// Wraps the handler in a new Once, so a picker made this way starts a stack of its own. Pickers
// pushed from it get the same Once through the private constructor.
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
    // Made here and not in loadView, so tableView() already gives a table before the view is
    // loaded.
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
    auto navigation = std::make_shared<ui::NavigationController>(picker);
    // The navigation controller is what gets presented, so it needs the form sheet style as well
    // as the picker inside it.
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presenter.presentViewController(navigation, true);
}

void CRFilePickerViewController::loadView() { setView(m_table); }

void CRFilePickerViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // shared_from_this needs the picker to be owned by a shared_ptr already. The button actions
    // capture the weak pointer, because the picker holds the buttons and a strong capture would
    // keep both alive for good.
    auto self = std::static_pointer_cast<CRFilePickerViewController>(shared_from_this());
    std::weak_ptr<CRFilePickerViewController> weak = self;
    m_table->registerCell("filepicker.row", [](const std::string& reuseIdentifier) {
        return std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, reuseIdentifier);
    });
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    // A folder that is gone or outside the area shows empty: nothing in it can be chosen.
    m_entries = m_listing ? m_listing->entriesOfFolder(m_folder).value_or(std::vector<CRTransferAreaListing::Entry>{})
                          : std::vector<CRTransferAreaListing::Entry>{};
    // The title is the last part of the path: "a/b" shows "b", while "a" has no slash and is shown
    // whole.
    const auto slash = m_folder.find_last_of('/');
    setTitle(m_folder.empty() ? base::localized("Transfer")
                              : (slash == std::string::npos ? m_folder : m_folder.substr(slash + 1)));
    m_cancelButton = ui::BarButtonItem::withImage(ui::Image::systemNamed("xmark"), ui::BarButtonItemStyle::Plain,
                                                  [weak](ui::BarButtonItem&) {
                                                      if (auto picker = weak.lock()) picker->cancelAction();
                                                  });
    m_cancelButton->setAccessibilityIdentifier("filepicker.cancel");
    m_cancelButton->setAccessibilityLabel(base::localized("Close"));
    m_selectButton = ui::BarButtonItem::withTitle(base::localized("Select"), ui::BarButtonItemStyle::Plain,
                                                  [weak](ui::BarButtonItem&) {
                                                      if (auto picker = weak.lock()) picker->selectAction();
                                                  });
    m_selectButton->setAccessibilityIdentifier("filepicker.select");
    // Stays disabled until a file row is tapped; folder rows do not enable it.
    m_selectButton->setEnabled(false);
    std::vector<std::shared_ptr<ui::BarButtonItem>> left{m_cancelButton};
    // A folder opened from another shows the way back beside the close button.
    if (auto* navigation = navigationController(); navigation && navigation->viewControllers().size() > 1) {
        m_backButton = ui::BarButtonItem::withImage(ui::Image::systemNamed("chevron.left"),
                                                    ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                                                        if (auto picker = weak.lock()) picker->backAction();
                                                    });
        m_backButton->setAccessibilityIdentifier("filepicker.back");
        m_backButton->setAccessibilityLabel(base::localized("Back"));
        left.push_back(m_backButton);
    }
    // m_backButton takes the place of the bar's own back button, which would otherwise compete
    // with the left items set next.
    navigationItem().setHidesBackButton(true);
    navigationItem().setLeftBarButtonItems(left);
    navigationItem().setRightBarButtonItem(m_selectButton);
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeTableViewWithStyle(*m_table, 0);
    }
    // Comes last, as the rows need the entries, the registered cell and the data source from
    // above.
    m_table->reloadData();
}

// Judges the text of the path alone, part by part, and looks nothing up on disk. Folder "a" with
// name "b.pdf" gives "a/b.pdf"; with name "../c" the parts are "a", ".." and "c", and the second
// one makes the result none.
std::optional<std::string> CRFilePickerViewController::pathInsideArea(const std::string& folder,
                                                                      const std::string& name) {
    const std::string path = folder.empty() ? name : folder + "/" + name;
    // The empty test must come first, since front() on an empty string is undefined. The path is
    // empty when folder and name both are.
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::size_t start = 0;
    // The bound is inclusive so that a trailing slash is caught. For "a/" the first part ends at 1
    // and start becomes 2, equal to the size; one more round then finds an empty part and refuses
    // the path. Without a trailing slash, start ends one past the size and the loop stops.
    while (start <= path.size()) {
        // find gives npos at the last part, which min turns into the end of the string.
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return std::nullopt;
        start = end + 1;
    }
    return path;
}

// A row outside the entries gets no height from here.
std::optional<double> CRFilePickerViewController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
    if (ip.row < 0 || std::size_t(ip.row) >= m_entries.size()) return std::nullopt;
    return m_entries[std::size_t(ip.row)].isFolder ? kFolderRowHeight : kFileRowHeight;
}

namespace {

// The singular is used for exactly 1, so a folder with no files and one folder reads "0 files, 1
// folder" before translation.
std::string countsText(const CRTransferAreaListing::Entry& folder) {
    const auto count = [](const char* one, const char* many, int n) {
        return base::format(base::localized(n == 1 ? one : many), static_cast<long>(n));
    };
    return count("%ld file", "%ld files", folder.documentCount) + ", " +
           count("%ld folder", "%ld folders", folder.folderCount);
}

} // namespace

int CRFilePickerViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return int(m_entries.size()); }

// Cells are reused, so the detail text and the accessory are set for files too: the empty string
// and None clear what an earlier folder or chosen row left behind.
std::shared_ptr<ui::TableViewCell> CRFilePickerViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                              ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell("filepicker.row", ip);
    if (ip.row < 0 || std::size_t(ip.row) >= m_entries.size()) return cell;
    const auto& entry = m_entries[std::size_t(ip.row)];
    cell->setAccessibilityIdentifier("filepicker.row");
    cell->textLabel().setText(entry.name);
    if (auto* detail = cell->detailTextLabel()) detail->setText(entry.isFolder ? countsText(entry) : std::string());
    cell->imageView().setImage(ui::Image::systemNamed(entry.isFolder ? "folder" : "doc"));
    const auto path = pathInsideArea(m_folder, entry.name);
    // m_chosen starts empty and a path from pathInsideArea is never empty, so no row has a
    // checkmark before the first choice.
    const bool chosen = !entry.isFolder && path && *path == m_chosen;
    cell->setAccessoryType(entry.isFolder ? ui::TableViewCellAccessoryType::DisclosureIndicator
                           : chosen       ? ui::TableViewCellAccessoryType::Checkmark
                                          : ui::TableViewCellAccessoryType::None);
    return cell;
}

void CRFilePickerViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    if (ip.row < 0 || std::size_t(ip.row) >= m_entries.size()) return;
    const auto entry = m_entries[std::size_t(ip.row)];
    table.deselectRowAtIndexPath(ip, true);
    const auto path = pathInsideArea(m_folder, entry.name);
    if (!path) {
        LOG_WARN("[Transfer] The picker ignored an entry that leads out of the area");
        return;
    }
    if (entry.isFolder) {
        // Without a navigation controller a tap on a folder opens nothing. Plain new is used
        // because make_shared cannot reach the private constructor.
        if (auto* navigation = navigationController())
            navigation->pushViewController(std::shared_ptr<CRFilePickerViewController>(new CRFilePickerViewController(
                                               m_listing, *path, m_once, m_themeManager)),
                                           true);
        return;
    }
    // Replaces an earlier choice; the reload below moves the checkmark. The choice belongs to this
    // picker alone, so a folder pushed later starts with none.
    m_chosen = *path;
    m_selectButton->setEnabled(true);
    table.reloadData();
}

void CRFilePickerViewController::selectAction() {
    // Checked again as it leaves: only a place inside the area is handed on.
    if (!m_chosen.empty() && pathInsideArea("", m_chosen)) finish(m_chosen);
}

// Does nothing on the first picker of the stack, which has no picker below it to return to.
void CRFilePickerViewController::backAction() {
    if (auto* navigation = navigationController(); navigation && navigation->viewControllers().size() > 1)
        navigation->popViewController(true);
}

void CRFilePickerViewController::cancelAction() { finish(""); }

// Takes the handler out of the shared holder before dismissing. A second call, from this picker or
// another of the same stack, then finds null and merely dismisses.
void CRFilePickerViewController::finish(std::string chosen) {
    auto handler = std::move(m_once->handler);
    // A moved-from std::function is valid but its content is unspecified, so it is set to null
    // explicitly; the run-once rule rests on this.
    m_once->handler = nullptr;
    // Holds this picker until finish returns, even if the dismissal drops its other owners.
    auto keep = shared_from_this();
    // Dismissing through the navigation controller closes all pushed pickers together, not just
    // the top one.
    ui::ViewController& shown =
        navigationController() ? static_cast<ui::ViewController&>(*navigationController()) : *this;
    // The page hears of the choice once the picker has gone.
    shown.dismissViewController(true, [handler = std::move(handler), chosen = std::move(chosen)] {
        // Null when an earlier finish took the handler, or when the picker was given none.
        if (handler) handler(chosen);
    });
}

} // namespace corvane

/*
 * Shows the settings bundle as a grouped table whose rows read and write the preferences, with a
 * second screen for choosing one of several values. The sections are parsed in viewDidLoad and
 * drive the table callbacks, while the values are fetched anew for each cell, so a reload is
 * enough to show changed settings. Scanned QR texts go to a handler that the app installs through
 * a static setter. loadView has to run before viewDidLoad, because it creates the table that the
 * latter connects.
 */
#include "coreui/CRSettingsViewController.h"

#include <algorithm>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/PropertyList.h"
#include "base/URL.h"
#include "core/CRPathUtilities.h"
#include "core/CRPreferences.h"
#include "coreui/CRUtilitiesUI.h"
#include "log/Log.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/Switch.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/TextField.h"

namespace corvane {

namespace {

// One handler shared by all instances of the screen, created on first use. It is empty until
// setAppURLHandler is called, so it is tested before each call.
CRSettingsViewController::URLHandler& urlHandler() {
    static CRSettingsViewController::URLHandler handler;
    return handler;
}
CRSettingsViewController::ScannerPresenter& scannerPresenter() {
    static CRSettingsViewController::ScannerPresenter presenter;
    return presenter;
}

std::shared_ptr<CRUITheme> theme() { return CRThemeManager::sharedThemeManager().currentTheme(); }

// A stored value wins over the specifier's default, even when it is false or empty. None means
// that neither exists.
std::optional<base::Value> storedOrDefault(CRPreferences& preferences, const CRSettingsSpecifier& row) {
    if (auto value = preferences.objectForKey(row.key)) return value;
    return row.defaultValue;
}

} // namespace

// Replaces the previous handler for every settings screen, also for one that is already open.
void CRSettingsViewController::setAppURLHandler(URLHandler handler) { urlHandler() = std::move(handler); }
void CRSettingsViewController::setQRCodeScannerPresenter(ScannerPresenter presenter) {
    scannerPresenter() = std::move(presenter);
}

CRSettingsViewController::CRSettingsViewController(CRPreferences* preferences) : m_preferences(preferences) {
    setTitle(base::localized("Settings"));
}

CRSettingsViewController::~CRSettingsViewController() = default;

// Without preferences from the constructor the shared instance is used, looked up at each call.
CRPreferences& CRSettingsViewController::preferences() const {
    return m_preferences ? *m_preferences : CRPreferences::sharedInstance();
}

void CRSettingsViewController::loadView() {
    // The table fills a plain view, so that banners can stand above it.
    auto container = std::make_shared<ui::View>(ui::Rect(0, 0, 540, 620));
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped, container->bounds());
    m_table->setAccessibilityIdentifier("settingsTable");
    container->addSubview(m_table);
    setView(container);
}

// Reads the sections first and connects the table afterwards, so its first questions already find
// them. If the file cannot be read, the sections stay empty and the screen shows no rows.
void CRSettingsViewController::viewDidLoad() {
    auto path = std::string(CRPathUtilities::bundleResourcesPath()) + "/Settings.bundle/Root.plist";
    if (auto plist = base::PropertyList::readDictionaryFile(path)) m_sections = readSettingsSections(*plist);
    else LOG_WARN("CRSettingsViewController: the settings bundle cannot be read");
    // Needs a controller that is already owned by a shared_ptr, which is why this is done here and
    // not in the constructor.
    auto self = std::static_pointer_cast<CRSettingsViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    configureBarButtons();
    // The observer holds only a weak reference: it does not keep the screen alive, and a theme
    // change after the screen is gone does nothing.
    std::weak_ptr<CRSettingsViewController> weak = self;
    m_themeObserver = base::NotificationCenter::defaultCenter().addObserver(
        CRThemeManager::kColorSchemaChangedNotification, nullptr, nullptr, [weak](const base::Notification&) {
            if (auto screen = weak.lock()) {
                screen->updateColorScheme();
                screen->m_table->reloadData();
            }
        });
    updateColorScheme();
}

void CRSettingsViewController::configureBarButtons() {
    // The controller keeps the buttons and the buttons keep these actions; a strong reference here
    // would close a cycle, and the screen would never be freed.
    std::weak_ptr<ViewController> weak = weak_from_this();
    // A missing icon becomes an empty image, so the button is still created and keeps its action.
    auto icon = [](const char* name) { return CRUtilitiesUI::iconImageWithName(name).value_or(ui::Image()); };
    m_qrCodeButton = ui::BarButtonItem::withImage(icon("qrCodeIcon"), ui::BarButtonItemStyle::Plain,
                                                  [weak](ui::BarButtonItem&) {
                                                      if (auto s = weak.lock())
                                                          static_cast<CRSettingsViewController&>(*s)
                                                              .qrCodeButtonAction();
                                                  });
    m_qrCodeButton->setAccessibilityIdentifier("qrCodeButton");
    m_cancelButton = ui::BarButtonItem::withImage(icon("closeIcon"), ui::BarButtonItemStyle::Plain,
                                                  [weak](ui::BarButtonItem&) {
                                                      if (auto s = weak.lock())
                                                          static_cast<CRSettingsViewController&>(*s).cancelAction();
                                                  });
    m_cancelButton->setAccessibilityIdentifier("closeButton");
    // With the setting off a null item leaves the left side of the bar empty. The button object
    // itself exists in both cases.
    navigationItem().setLeftBarButtonItem(preferences().displaySettingsQRCodeButton() ? m_qrCodeButton : nullptr);
    navigationItem().setRightBarButtonItem(m_cancelButton);
    updateColorScheme();
}

// Applies the current theme to the view, the table, the bar and the buttons. It can be called at
// any stage: without a theme or before loadView it returns, and a missing navigation controller or
// button is skipped.
void CRSettingsViewController::updateColorScheme() {
    auto current = theme();
    if (!current || !m_table) return;
    current->customizeView(*view());
    current->customizeFolderTableView(*m_table);
    if (auto* navigation = navigationController()) {
        current->customizeNavigationBar(navigation->navigationBar());
        if (auto c = current->colorForName("textColor")) navigation->navigationBar().setTitleTextColor(c);
    }
    if (m_cancelButton) current->customizeBarButtonItem(*m_cancelButton);
    if (m_qrCodeButton) current->customizeBarButtonItem(*m_qrCodeButton);
    if (auto c = current->colorForName("textColor")) m_table->setTintColor(c);
    // Cells take their colours in styleCell when they are built, so the visible ones have to be
    // built again.
    m_table->reloadData();
}

void CRSettingsViewController::cancelAction() { dismissViewController(true); }

// Does nothing when no presenter is installed.
void CRSettingsViewController::qrCodeButtonAction() {
    if (scannerPresenter()) scannerPresenter()(*this);
}

// Takes the text that the scanner found and reports the outcome to the user. Text that is no URL,
// another scheme, a missing handler and a handler that returns false all end in the same error
// alert.
void CRSettingsViewController::readerDidScanString(const std::string& text) {
    auto url = base::URL::fromString(text);
    bool applied = false;
    if (url && url->scheme() == "corvane" && urlHandler()) applied = urlHandler()(*url);
    if (applied) {
        CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(
            this, base::localized("Configuration was successfully applied"), ui::Image::systemNamed("checkmark.circle"));
        // The handler may have changed preferences, and the cells read them only when they are
        // built.
        m_table->reloadData();
    } else {
        CRUtilitiesUI::showAlertWithTitleMessage(base::localized("Error"),
                                                 base::localized("Configuration parameters cannot be read from QR Code."));
    }
}

int CRSettingsViewController::numberOfSectionsInTableView(ui::TableView&) { return int(m_sections.size()); }

int CRSettingsViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    // A section outside the range has no rows; the comparison as int also catches negative numbers
    // before the cast to size_t.
    if (section < 0 || section >= int(m_sections.size())) return 0;
    return int(m_sections[size_t(section)].rows.size());
}

// An untitled section gets no header at all, not an empty one.
std::optional<std::string> CRSettingsViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
    if (section < 0 || section >= int(m_sections.size()) || m_sections[size_t(section)].title.empty())
        return std::nullopt;
    return m_sections[size_t(section)].title;
}

// Sets the rows off from the table by moving red, green and blue by 0.1, lighter at night and
// darker otherwise. The result is held between 0 and 1: by day 0.95 becomes 0.85 and 0.05 becomes
// 0, while alpha stays as it is. Without a background there is no row colour either.
std::optional<ui::Color> CRSettingsViewController::rowBackground(const std::optional<ui::Color>& background,
                                                                 bool night) {
    if (!background) return std::nullopt;
    double step = night ? 0.1 : -0.1;
    auto shift = [&](double v) { return std::clamp(v + step, 0.0, 1.0); };
    return ui::Color::rgb(shift(background->red()), shift(background->green()), shift(background->blue()),
                          background->alpha());
}

void CRSettingsViewController::styleCell(ui::TableViewCell& cell, const CRSettingsSpecifier&) const {
    auto current = theme();
    if (!current) return;
    // Night is recognised by identity: the current theme is the very object that the manager gives
    // as its night theme.
    bool night = current == CRThemeManager::sharedThemeManager().nightTheme();
    if (auto bg = rowBackground(m_table->backgroundColor(), night)) cell.setBackgroundColor(bg);
    if (auto c = current->colorForName("textColor")) {
        cell.textLabel().setTextColor(c);
        if (cell.detailTextLabel()) cell.detailTextLabel()->setTextColor(c);
        // Only a text field needs its own colours here; for a switch or an empty accessory the
        // cast gives null.
        if (auto* field = dynamic_cast<ui::TextField*>(cell.accessoryView().get())) {
            field->setTextColor(c);
            field->setTintColor(c);
        }
    }
    cell.setTintColor(ui::Color::yellow());
}

// Builds a new cell for each request. Since cells are not reused, an action is added to each
// control just once. The specifier's type picks the control; the last branch shows the value as
// plain text.
std::shared_ptr<ui::TableViewCell> CRSettingsViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                             ui::IndexPath ip) {
    // at() throws for a path outside the sections, so the counts given to the table must come from
    // the same m_sections.
    const auto& row = m_sections.at(size_t(ip.section)).rows.at(size_t(ip.row));
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Value1);
    cell->textLabel().setText(row.title);
    cell->setAccessibilityIdentifier(row.key);
    auto value = storedOrDefault(preferences(), row);
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The actions outlive this call, so they capture a copy of the key and not the reference to
    // the row.
    std::string key = row.key;
    if (row.type == CRSettingsSpecifier::kToggle) {
        auto toggle = std::make_shared<ui::Switch>();
        // With neither a stored value nor a default the switch is off.
        toggle->setOn(value && value->boolValue());
        toggle->setAccessibilityIdentifier(key + ".switch");
        toggle->addAction(ui::ControlEvent::ValueChanged, [weak, key](ui::Control& c) {
            auto s = weak.lock();
            if (s) static_cast<CRSettingsViewController&>(*s).preferences().setBoolForKey(
                       static_cast<ui::Switch&>(c).isOn(), key);
        });
        cell->setAccessoryView(toggle);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    } else if (row.type == CRSettingsSpecifier::kTextField) {
        auto field = std::make_shared<ui::TextField>(ui::Rect(0, 0, 320, 30));
        field->setText(value ? value->stringValue().value_or("") : "");
        field->setSecureTextEntry(row.secure);
        field->setAutocapitalizationType(ui::AutocapitalizationType::None);
        field->setAccessibilityIdentifier(key + ".field");
        // Saves on each change of the text and once more when editing ends, so leaving the screen
        // needs no separate save step.
        field->addAction(ui::ControlEvent::EditingChanged | ui::ControlEvent::EditingDidEnd,
                         [weak, key](ui::Control& c) {
                             auto s = weak.lock();
                             if (s) static_cast<CRSettingsViewController&>(*s).preferences().setStringForKey(
                                        static_cast<ui::TextField&>(c).text(), key);
                         });
        cell->setAccessoryView(field);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    } else if (row.type == CRSettingsSpecifier::kMultiValue) {
        // Shows the title of the choice and not the raw value; a value that matches no choice
        // leaves the detail text blank.
        if (cell->detailTextLabel()) cell->detailTextLabel()->setText(row.titleForValue(value).value_or(""));
        cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    } else if (cell->detailTextLabel()) {
        cell->detailTextLabel()->setText(value ? value->stringValue().value_or("") : "");
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    }
    // Has to come last, because it colours the text field through the accessory view set above.
    styleCell(*cell, row);
    return cell;
}

void CRSettingsViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
    const auto& row = m_sections.at(size_t(ip.section)).rows.at(size_t(ip.row));
    // Only rows with several choices open a second screen; the others are handled by their own
    // control or only show text.
    if (row.type != CRSettingsSpecifier::kMultiValue) return;
    // The list gets its own copy of the specifier, and the table's background so that its rows are
    // shaded from the same colour.
    auto list = std::make_shared<CRSettingsValueListViewController>(row, preferences(), m_table->backgroundColor());
    if (auto* navigation = navigationController()) navigation->pushViewController(list, true);
}

// ---- value list

CRSettingsValueListViewController::CRSettingsValueListViewController(CRSettingsSpecifier specifier,
                                                                     CRPreferences& preferences,
                                                                     std::optional<ui::Color> background)
    : m_specifier(std::move(specifier)), m_preferences(preferences), m_background(std::move(background)) {
    setTitle(m_specifier.title);
}

void CRSettingsValueListViewController::loadView() {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
    m_table->setBackgroundColor(m_background);
    setView(m_table);
    auto self = std::static_pointer_cast<CRSettingsValueListViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
}

// Titles and values are paired by index, so the shorter list sets the row count. This keeps both
// at() calls in the cell and selection methods within range.
int CRSettingsValueListViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return int(std::min(m_specifier.titles.size(), m_specifier.values.size()));
}

std::shared_ptr<ui::TableViewCell> CRSettingsValueListViewController::tableViewCellForRowAtIndexPath(
    ui::TableView&, ui::IndexPath ip) {
    auto cell = std::make_shared<ui::TableViewCell>();
    cell->textLabel().setText(m_specifier.titles.at(size_t(ip.row)));
    auto stored = storedOrDefault(m_preferences, m_specifier);
    // The default counts as chosen until something is stored, so its row has the mark on the first
    // visit.
    if (stored && *stored == m_specifier.values.at(size_t(ip.row)))
        cell->setAccessoryType(ui::TableViewCellAccessoryType::Checkmark);
    auto current = theme();
    if (current) {
        bool night = current == CRThemeManager::sharedThemeManager().nightTheme();
        if (auto bg = CRSettingsViewController::rowBackground(m_background, night)) cell->setBackgroundColor(bg);
        if (auto c = current->colorForName("textColor")) {
            cell->textLabel().setTextColor(c);
            cell->setTintColor(c);
        }
    }
    return cell;
}

void CRSettingsValueListViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    // Stores the value as it was read from the bundle, not its title, so that the comparisons with
    // the choices find it again. The write comes before the reload, which moves the checkmark.
    m_preferences.setObjectForKey(m_specifier.values.at(size_t(ip.row)), m_specifier.key);
    table.reloadData();
    if (auto* navigation = navigationController()) navigation->popViewController(true);
}

} // namespace corvane

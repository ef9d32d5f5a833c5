/*
 * Shows settings definitions as a grouped table and writes the user's edits back. The same class
 * serves two roles, told apart by m_content: when it is null, values live in the preference store;
 * when it is set, the screen edits one list entry in that shared dictionary. valueForKey and
 * storeValue hide the difference from the table code. Tapping a list row presents a second
 * instance over a copy of the entry, and its "Done" button writes the copy into the presenting
 * screen's list. Cells are built from current values on request, so a change made elsewhere shows
 * after reloadData.
 */
#include "core/screens/CRSettingsViewController.h"

#include <algorithm>
#include <any>
#include <cassert>
#include <map>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/PropertyList.h"
#include "base/URL.h"
#include "core/screens/CRSettingsNotifications.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/PopoverPresentationController.h"
#include "ui/Switch.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/TextField.h"

namespace corvane {

namespace {

// The default is a fallback for reading and is not written to the store.
std::optional<base::Value> storedOrDefault(CRPreferences& preferences, const CRSettingsSpecifier& row) {
    if (auto value = preferences.objectForKey(row.key)) return value;
    return row.defaultValue;
}

// Sets the defaults of the editor's rows that the content lacks.
void applyDefaults(const std::vector<CRSettingsSection>& sections, base::ValueDictionary& content) {
    // Values already present win, and rows without a default stay absent. What is filled in here
    // becomes part of the entry when it is saved, even if the user never touches those rows.
    for (const auto& section : sections)
        for (const auto& row : section.rows)
            if (row.defaultValue && !row.key.empty() && !content.count(row.key)) content[row.key] = *row.defaultValue;
}

} // namespace

// m_content stays null here, which makes this a screen over the preference store. Its sections are
// read later, in viewDidLoad.
CRSettingsViewController::CRSettingsViewController(CRPreferences* preferences, std::shared_ptr<CRThemeManager> themes,
                                                   std::string settingsFile)
    : m_preferences(preferences), m_themes(std::move(themes)), m_settingsFile(std::move(settingsFile)) {
    // preferences() dereferences this pointer without a check, so it must not be null. The screen
    // does not own the store, which has to outlive it.
    assert(m_preferences && "the settings screen shows a settings store");
    setTitle(base::localized("Settings"));
}

// Makes an entry editor. The content is shared with the caller, who reads the edits out of the
// same dictionary.
CRSettingsViewController::CRSettingsViewController(std::vector<CRSettingsSection> sections,
                                                   std::shared_ptr<base::ValueDictionary> content,
                                                   CRPreferences& preferences, std::shared_ptr<CRThemeManager> themes)
    : m_preferences(&preferences), m_themes(std::move(themes)), m_content(std::move(content)),
      m_sections(std::move(sections)) {
    // A null content would turn the editor into a screen over the preference store, so an empty
    // dictionary takes its place.
    if (!m_content) m_content = std::make_shared<base::ValueDictionary>();
}

// Returns nothing for a key that has no value; a row's default is not applied here, so callers
// that want it must fall back themselves.
std::optional<base::Value> CRSettingsViewController::valueForKey(const std::string& key) const {
    if (!m_content) return preferences().objectForKey(key);
    auto it = m_content->find(key);
    if (it == m_content->end()) return std::nullopt;
    return it->second;
}

// In an entry editor an empty value removes the key from the dictionary. With the preference store
// it is passed on as it is.
void CRSettingsViewController::storeValue(const std::optional<base::Value>& value, const std::string& key) {
    if (!m_content)
        preferences().setObjectForKey(value, key);
    else if (value)
        (*m_content)[key] = *value;
    else
        m_content->erase(key);
    // Runs after the write, so that the callback sees the new value.
    if (m_onChange) m_onChange();
}

// Replaces the rows of list groups outright, so references into them do not survive this call. Run
// it after a stored list changed and before the table reloads, or row indices and counts no longer
// fit the list.
void CRSettingsViewController::refreshListRows() {
    for (auto& section : m_sections)
        if (section.listGroup) section.rows = listGroupRows(*section.listGroup, valueForKey(section.listGroup->key));
}

CRSettingsViewController::~CRSettingsViewController() = default;

CRPreferences& CRSettingsViewController::preferences() const {
    return *m_preferences;
}

// Null when the screen was given no theme manager; callers then leave the default look.
std::shared_ptr<CRUITheme> CRSettingsViewController::currentTheme() const {
    return m_themes ? m_themes->currentTheme() : nullptr;
}

void CRSettingsViewController::loadView() {
    // The table fills a plain view, so that banners can stand above it.
    auto container = std::make_shared<ui::View>(ui::Rect(0, 0, 540, 620));
    // The table has to exist before viewDidLoad, which attaches the data source without a null
    // check.
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped, container->bounds());
    m_table->setAccessibilityIdentifier("settingsTable");
    m_table->setAccessibilityLabel(base::localized("Settings"));
    container->addSubview(m_table);
    setView(container);
}

void CRSettingsViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Coming back from a pushed value list leads through here, and the reload shows the choice
    // made there.
    if (m_table) m_table->reloadData();
}

void CRSettingsViewController::viewDidLoad() {
    // An entry editor already got its sections from the constructor. If the file cannot be read,
    // the sections stay empty, but the screen still opens and gets its close button.
    if (!m_content) {
        if (auto plist = base::PropertyList::readDictionaryFile(m_settingsFile))
            m_sections = readSettingsSections(*plist);
        else
            LOG_WARN("CRSettingsViewController: the settings bundle cannot be read");
    }
    // List groups come from the reader without rows, so they are filled before the table can ask
    // for counts.
    refreshListRows();
    // shared_from_this needs the screen to be owned by a shared_ptr already, so it cannot be set
    // up as a plain local object.
    auto self = std::static_pointer_cast<CRSettingsViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    // An entry editor gets its buttons from the screen that presents it.
    if (!m_content) configureBarButtons();
    // The observer's callback holds the screen weakly; a strong pointer would let the registration
    // keep the screen alive.
    std::weak_ptr<CRSettingsViewController> weak = self;
    m_themeObserver = base::NotificationCenter::defaultCenter().addObserver(kColorSchemaChangedNotification, nullptr,
                                                                            nullptr, [weak] {
                                                                                if (auto screen = weak.lock()) {
                                                                                    screen->updateColorScheme();
                                                                                    screen->m_table->reloadData();
                                                                                }
                                                                            });
    // An entry editor skips configureBarButtons, so this call is what gives it its first colors.
    updateColorScheme();
}

void CRSettingsViewController::configureBarButtons() {
    // The screen holds its buttons and the buttons hold their actions, so a strong pointer in an
    // action would close a cycle.
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The raw pointer is fine in this lambda because it is called only inside this function. An
    // icon that is not found becomes an empty image.
    auto icon = [themes = m_themes.get()](const char* name) {
        return CRUtilitiesUI::iconImageWithName(themes, name).value_or(ui::Image());
    };
    m_qrCodeButton =
        ui::BarButtonItem::withImage(icon("qrCodeIcon"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto s = weak.lock()) static_cast<CRSettingsViewController&>(*s).qrCodeButtonAction();
        });
    m_qrCodeButton->setAccessibilityIdentifier("qrCodeButton");
    m_qrCodeButton->setAccessibilityLabel(base::localized("Scan QR Code"));
    m_cancelButton =
        ui::BarButtonItem::withImage(icon("closeIcon"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto s = weak.lock()) static_cast<CRSettingsViewController&>(*s).cancelAction();
        });
    m_cancelButton->setAccessibilityIdentifier("closeButton");
    m_cancelButton->setAccessibilityLabel(base::localized("Close"));
    // Without a scanner to hand the code to, the button would do nothing.
    navigationItem().setLeftBarButtonItem(preferences().displaySettingsQRCodeButton() && m_scannerPresenter ? m_qrCodeButton
                                                                                                            : nullptr);
    navigationItem().setRightBarButtonItem(m_cancelButton);
    // Has to come after both buttons are created, since it skips those that are still null.
    updateColorScheme();
}

void CRSettingsViewController::updateColorScheme() {
    auto current = currentTheme();
    if (!current || !m_table) return;
    current->customizeView(*view());
    // The table is colored before the reload below, because styleCell derives each cell's
    // background from the table's.
    current->customizeFolderTableView(*m_table);
    if (auto* navigation = navigationController()) {
        current->customizeNavigationBar(navigation->navigationBar());
        if (auto c = current->colorForName("textColor")) navigation->navigationBar().setTitleTextColor(c);
    }
    if (m_cancelButton) current->customizeBarButtonItem(*m_cancelButton);
    if (m_qrCodeButton) current->customizeBarButtonItem(*m_qrCodeButton);
    if (auto c = current->colorForName("textColor")) m_table->setTintColor(c);
    // Cells take their colors when they are built, so visible ones must be built again.
    m_table->reloadData();
}

void CRSettingsViewController::cancelAction() { dismissViewController(true); }

void CRSettingsViewController::qrCodeButtonAction() {
    // A copy: the presenter may hand this screen a new one.
    if (auto presenter = m_scannerPresenter) presenter(*this);
}

// Text that is no URL, another scheme, a missing handler and a handler that returns false all end
// in the same error alert.
void CRSettingsViewController::readerDidScanString(const std::string& text) {
    auto url = base::URL::fromString(text);
    bool applied = false;
    // The conditions are tested from left to right, so the handler gets only parsed URLs with the
    // scheme "corvane".
    if (url && url->scheme() == "corvane" && m_urlHandler) applied = m_urlHandler(*url);
    if (applied) {
        CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(
            this, base::localized("Configuration was successfully applied"), ui::Image::systemNamed("checkmark.circle"),
            currentTheme().get());
        // The handler may have changed stored settings, so the cells read their values again.
        m_table->reloadData();
    } else {
        CRUtilitiesUI::showAlertWithTitleMessage(
            base::localized("Error"), base::localized("Configuration parameters cannot be read from QR Code."));
    }
}

int CRSettingsViewController::numberOfSectionsInTableView(ui::TableView&) { return int(m_sections.size()); }

int CRSettingsViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section < 0 || section >= int(m_sections.size())) return 0;
    return int(m_sections[size_t(section)].rows.size());
}

std::optional<std::string> CRSettingsViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
    // A section without a title returns no header at all, not an empty one.
    if (section < 0 || section >= int(m_sections.size()) || m_sections[size_t(section)].title.empty())
        return std::nullopt;
    return m_sections[size_t(section)].title;
}

// Sets rows off from the table behind them by moving each color channel by 0.1, up at night and
// down otherwise. By day 0.95 becomes 0.85; at night it would reach 1.05 and is clamped to 1.0.
// Alpha is kept, and no background gives no row color.
std::optional<ui::Color> CRSettingsViewController::rowBackground(const std::optional<ui::Color>& background,
                                                                 bool night) {
    if (!background) return std::nullopt;
    double step = night ? 0.1 : -0.1;
    auto shift = [&](double v) { return std::clamp(v + step, 0.0, 1.0); };
    return ui::Color::rgb(shift(background->red()), shift(background->green()), shift(background->blue()),
                          background->alpha());
}

void CRSettingsViewController::styleCell(ui::TableViewCell& cell, const CRSettingsSpecifier&) const {
    auto current = currentTheme();
    if (!current) return;
    // Compares the shared pointers, so night means the very object the manager returns as its
    // night theme. m_themes cannot be null here, since the current theme came from it.
    bool night = current == m_themes->nightTheme();
    if (auto bg = rowBackground(m_table->backgroundColor(), night)) cell.setBackgroundColor(bg);
    if (auto c = current->colorForName("textColor")) {
        cell.textLabel().setTextColor(c);
        if (cell.detailTextLabel()) cell.detailTextLabel()->setTextColor(c);
        // The cast gives null for a switch or for a cell without an accessory, so only text fields
        // are colored here.
        if (auto* field = dynamic_cast<ui::TextField*>(cell.accessoryView().get())) {
            field->setTextColor(c);
            field->setTintColor(c);
        }
    }
    cell.setTintColor(ui::Color::yellow());
}

std::shared_ptr<ui::TableViewCell> CRSettingsViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                            ui::IndexPath ip) {
    // at() throws for an index outside the sections or rows, so the table must ask only for rows
    // that the counting methods reported.
    const auto& row = m_sections.at(size_t(ip.section)).rows.at(size_t(ip.row));
    // Each request makes a new cell, so control actions do not pile up on reused ones.
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Value1);
    cell->textLabel().setText(row.title);
    cell->setAccessibilityIdentifier(row.key);
    std::optional<base::Value> value = valueForKey(row.key);
    // The default is only displayed; nothing is stored until the user changes the control.
    if (!value) value = row.defaultValue;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The actions below outlive this call, and refreshListRows may replace the row meanwhile, so
    // they capture a copy of the key.
    std::string key = row.key;
    if (row.type == CRSettingsSpecifier::kToggle) {
        auto toggle = std::make_shared<ui::Switch>();
        // A toggle with neither a stored value nor a default shows as off.
        toggle->setOn(value && value->boolValue());
        toggle->setAccessibilityIdentifier(key + ".switch");
        toggle->setAccessibilityLabel(row.title);
        toggle->addAction(ui::ControlEvent::ValueChanged, [weak, key](ui::Control& c) {
            auto s = weak.lock();
            if (s)
                static_cast<CRSettingsViewController&>(*s).storeValue(base::Value(static_cast<ui::Switch&>(c).isOn()),
                                                                      key);
        });
        cell->setAccessoryView(toggle);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    } else if (row.type == CRSettingsSpecifier::kTextField) {
        auto field = std::make_shared<ui::TextField>(ui::Rect(0, 0, 320, 30));
        field->setText(value ? value->stringValue().value_or("") : "");
        field->setSecureTextEntry(row.secure);
        field->setAutocapitalizationType(ui::AutocapitalizationType::None);
        field->setAccessibilityIdentifier(key + ".field");
        field->setAccessibilityLabel(row.title);
        // Each edit is stored as it is typed, and the end of editing stores the final text once
        // more. The "Done" button of an entry editor relies on that second event.
        field->addAction(ui::ControlEvent::EditingChanged | ui::ControlEvent::EditingDidEnd,
                         [weak, key](ui::Control& c) {
                             auto s = weak.lock();
                             if (s)
                                 static_cast<CRSettingsViewController&>(*s).storeValue(
                                     base::Value(static_cast<ui::TextField&>(c).text()), key);
                         });
        cell->setAccessoryView(field);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    } else if (row.type == CRSettingsSpecifier::kListItem || row.type == CRSettingsSpecifier::kListAdd) {
        // Replaces the identifier set above, because the entries of one group share their key.
        // With the list key "accounts", the entry at index 2 becomes "accounts.2" and the adding
        // row "accounts.add".
        cell->setAccessibilityIdentifier(row.listKey + (row.listIndex ? "." + std::to_string(*row.listIndex) : ".add"));
        cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    } else if (row.type == CRSettingsSpecifier::kMultiValue) {
        // A value that the app or the operator set outside the list still shows.
        if (cell->detailTextLabel())
            cell->detailTextLabel()->setText(
                row.titleForValue(value).value_or(value ? value->stringValue().value_or("") : ""));
        cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    } else if (cell->detailTextLabel()) {
        // Title rows end up here: they show their value as text and cannot be selected.
        auto text = value ? value->stringValue().value_or("") : "";
        // The user row names who is signed in, and says so when nobody is.
        if (row.key == kSignedInUserKey && text.empty()) text = base::localized("Not signed in");
        cell->detailTextLabel()->setText(text);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    }
    // Styling comes last because it also colors the detail label and a text field set as the
    // accessory view.
    styleCell(*cell, row);
    return cell;
}

void CRSettingsViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
    if (ip.section < 0 || size_t(ip.section) >= m_sections.size()) return;
    const auto& rows = m_sections[size_t(ip.section)].rows;
    if (ip.row < 0 || size_t(ip.row) >= rows.size()) return;
    // Taken as a copy, so it stays valid if the section's rows are rebuilt while a child screen is
    // being presented.
    const CRSettingsSpecifier row = rows[size_t(ip.row)];
    if (row.belongsToListGroup()) {
        presentListEditor(row, ip);
        return;
    }
    if (row.type != CRSettingsSpecifier::kMultiValue) return;
    // Choices supplied by the delegate go into this new copy, not into the section's row, so the
    // delegate is asked again at every tap.
    auto fresh = CRSettingsSpecifier::fromDictionary(row.dictionary);
    setMultiValuesFromDelegateIfNeeded(fresh);
    // The background is passed along so that the list can shade its rows as this table does.
    auto list = std::make_shared<CRSettingsValueListViewController>(fresh, preferences(), m_table->backgroundColor(),
                                                                    m_themes);
    presentChildViewController(list, row, ip);
}

void CRSettingsViewController::setMultiValuesFromDelegateIfNeeded(CRSettingsSpecifier& specifier) {
    if (specifier.type != CRSettingsSpecifier::kMultiValue || !specifier.values.empty()) return;
    if (auto delegate = m_delegate.lock()) {
        auto values = delegate->settingsValuesForSpecifier(*this, specifier);
        auto titles = delegate->settingsTitlesForSpecifier(*this, specifier);
        // Choices are pairs, so both lists are needed; if the delegate returns only one of them,
        // neither is used.
        if (values && titles) {
            specifier.values = std::move(*values);
            specifier.titles = std::move(*titles);
        }
    }
    specifier.sortByTitleIfAsked();
}

// For a row of a list group the given child is ignored and the entry editor is presented instead.
// Without a navigation controller nothing is shown.
void CRSettingsViewController::presentChildViewController(std::shared_ptr<ui::ViewController> child,
                                                          const CRSettingsSpecifier& specifier,
                                                          ui::IndexPath indexPath) {
    if (specifier.belongsToListGroup()) {
        presentListEditor(specifier, indexPath);
        return;
    }
    if (auto* navigation = navigationController()) navigation->pushViewController(std::move(child), true);
}

void CRSettingsViewController::presentListEditor(const CRSettingsSpecifier& row, ui::IndexPath indexPath) {
    auto* navigation = navigationController();
    const CRSettingsSection* section = nullptr;
    // Finds the group by its list key. If two groups share a key, the last one is used.
    for (const auto& s : m_sections)
        if (s.listGroup && s.listGroup->key == row.listKey) section = &s;
    if (!navigation || !section) return;
    // Copied because the button actions below use the group later, when a pointer into m_sections
    // might no longer be valid.
    const CRSettingsSpecifier group = *section->listGroup;

    // The editor works on a copy; the store changes only on "Done".
    auto content = std::make_shared<base::ValueDictionary>();
    auto stored = valueForKey(group.key);
    const base::ValueArray* entries = stored ? stored->asArray() : nullptr;
    // The adding row has no index and starts with empty content. So does a row whose index lies
    // past the end of the stored list.
    if (row.listIndex && entries && *row.listIndex < entries->size()) {
        const auto& entry = (*entries)[*row.listIndex];
        // An entry that is not a dictionary is put under the title key so the editor can show it:
        // "abc" with the title key "name" becomes a dictionary with name set to "abc", and is
        // saved in that form.
        if (auto* fields = entry.asDictionary())
            *content = *fields;
        else if (!row.key.empty())
            (*content)[row.key] = entry;
    }
    auto itemSections = listGroupItemSections(group);
    // Defaults are filled in before the first validity check below, so the delegate judges the
    // same values the editor shows.
    applyDefaults(itemSections, *content);
    auto editor = std::make_shared<CRSettingsViewController>(std::move(itemSections), content, preferences(), m_themes);
    editor->setTitle(row.listIndex ? row.title : group.title);

    // The editor gets a navigation controller of its own, which supplies the bar for its two
    // buttons and lets its rows push further screens.
    auto wrapper = std::make_shared<ui::NavigationController>(editor);
    wrapper->setModalPresentationStyle(navigation->modalPresentationStyle());
    // A popover is anchored to the tapped cell, if the table still has a cell for that row.
    if (auto* popover = wrapper->popoverPresentationController())
        if (auto cell = m_table->cellForRowAtIndexPath(indexPath)) popover->setSourceView(cell);

    // The wrapper holds the editor and the editor holds its buttons, so their actions refer back
    // weakly. The content dictionary is captured strongly, as it has no such reference back.
    std::weak_ptr<CRSettingsViewController> weakSelf =
        std::static_pointer_cast<CRSettingsViewController>(shared_from_this());
    std::weak_ptr<CRSettingsViewController> weakEditor = editor;
    std::weak_ptr<ui::NavigationController> weakWrapper = wrapper;
    // Dismissing is enough to cancel: the edits exist only in the copy and are dropped with it.
    auto cancel = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Cancel, [weakWrapper](ui::BarButtonItem&) {
        if (auto w = weakWrapper.lock()) w->dismissViewController(true);
    });
    cancel->setAccessibilityIdentifier("cancelButton");
    std::optional<size_t> index = row.listIndex;
    auto done = ui::BarButtonItem::withSystemItem(
        ui::BarButtonSystemItem::Done, [weakSelf, weakEditor, weakWrapper, content, group, index](ui::BarButtonItem&) {
            auto self = weakSelf.lock();
            if (!self) return;
            // Ending the editing makes an active text field store its last text in the content, so
            // this must happen before the content is read below.
            if (auto e = weakEditor.lock(); e && e->view()) e->view()->endEditing();
            // The list is read again now instead of being kept from when the editor opened, so
            // changes made to other entries in between are not overwritten.
            auto current = self->valueForKey(group.key);
            base::ValueArray list;
            if (current && current->asArray()) list = *current->asArray();
            // With three entries, index 1 replaces the second, while no index adds a fourth. An
            // index that the list no longer reaches also appends.
            if (index && *index < list.size())
                list[*index] = base::Value(*content);
            else
                list.push_back(base::Value(*content));
            self->storeValue(base::Value(std::move(list)), group.key);
            std::map<std::string, base::Value> changed;
            // The value is read back, so the notification carries what the store now holds for the
            // list.
            if (auto value = self->valueForKey(group.key)) changed[group.key] = *value;
            // Posted after the write, so observers that look at the store find the new list. The
            // sender is the screen showing the list, not the editor.
            base::NotificationCenter::defaultCenter().post(kSettingChangedNotification, self.get(), std::move(changed));
            if (auto w = weakWrapper.lock()) w->dismissViewController(true);
            // The rows are rebuilt before the reload, so that an added entry has a row and changed
            // titles appear.
            self->refreshListRows();
            self->m_table->reloadData();
        });
    done->setAccessibilityIdentifier("doneButton");
    editor->navigationItem().setLeftBarButtonItem(cancel);
    editor->navigationItem().setRightBarButtonItem(done);

    // The delegate, when it judges entries, keeps "Done" off for invalid ones.
    std::weak_ptr<ui::BarButtonItem> weakDone = done;
    // Without a delegate, or when the delegate gives no verdict, the button keeps its current
    // state.
    auto judge = [weakSelf, weakEditor, weakDone, content, group] {
        auto self = weakSelf.lock();
        auto delegate = self ? self->m_delegate.lock() : nullptr;
        auto button = weakDone.lock();
        if (!delegate || !button) return;
        // The delegate may alter the content while judging it. Comparing with this snapshot
        // detects that; the editor's table is then reloaded and the altered content is judged
        // again.
        auto before = *content;
        auto valid = delegate->settingsChildContentIsValid(*self, group, *content);
        if (*content != before) {
            if (auto e = weakEditor.lock(); e && e->m_table) e->m_table->reloadData();
            valid = delegate->settingsChildContentIsValid(*self, group, *content);
        }
        if (valid) button->setEnabled(*valid);
    };
    // The editor keeps this callback, which is why the callback refers to the editor weakly.
    editor->setOnChange(judge);
    // Judged once before presenting, so that a new entry can start with "Done" disabled. The
    // editor's table may not exist yet, hence the null check in the callback.
    judge();
    navigation->presentViewController(wrapper, true);
}

// ---- value list

CRSettingsValueListViewController::CRSettingsValueListViewController(CRSettingsSpecifier specifier,
                                                                     CRPreferences& preferences,
                                                                     std::optional<ui::Color> background,
                                                                     std::shared_ptr<CRThemeManager> themes)
    : m_specifier(std::move(specifier)), m_preferences(preferences), m_background(std::move(background)),
      m_themes(std::move(themes)) {
    setTitle(m_specifier.title);
}

void CRSettingsValueListViewController::loadView() {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
    // The table has the presenting screen's background, from which the cells derive their own
    // color.
    m_table->setBackgroundColor(m_background);
    setView(m_table);
    auto self = std::static_pointer_cast<CRSettingsValueListViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
}

int CRSettingsValueListViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    // Only complete pairs get a row: four titles with three values give three rows. This keeps the
    // at() calls for cells and taps in range.
    return int(std::min(m_specifier.titles.size(), m_specifier.values.size()));
}

std::shared_ptr<ui::TableViewCell> CRSettingsValueListViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                                     ui::IndexPath ip) {
    auto cell = std::make_shared<ui::TableViewCell>();
    cell->textLabel().setText(m_specifier.titles.at(size_t(ip.row)));
    // Until the user has chosen something, the check mark stands at the default value, provided it
    // is among the choices.
    auto stored = storedOrDefault(m_preferences, m_specifier);
    if (stored && *stored == m_specifier.values.at(size_t(ip.row)))
        cell->setAccessoryType(ui::TableViewCellAccessoryType::Checkmark);
    auto current = m_themes ? m_themes->currentTheme() : nullptr;
    if (current) {
        bool night = current == m_themes->nightTheme();
        if (auto bg = CRSettingsViewController::rowBackground(m_background, night)) cell->setBackgroundColor(bg);
        if (auto c = current->colorForName("textColor")) {
            cell->textLabel().setTextColor(c);
            cell->setTintColor(c);
        }
    }
    return cell;
}

void CRSettingsValueListViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    // Stored first, so that the reload moves the check mark and the settings screen reads the new
    // value when it appears again.
    m_preferences.setObjectForKey(m_specifier.values.at(size_t(ip.row)), m_specifier.key);
    table.reloadData();
    if (auto* navigation = navigationController()) navigation->popViewController(true);
}

} // namespace corvane

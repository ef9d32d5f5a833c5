#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "core/screens/CRSettingsSpecifier.h"
#include "core/screens/CRSettingsViewControllerDelegate.h"
#include "ui/Color.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace base {
class URL;
}
namespace ui {
class BarButtonItem;
class TableView;
} // namespace ui

namespace corvane {

class CRPreferences;
class CRThemeManager;
class CRUITheme;

// The in-app settings screen, built from the settings bundle's "Root.plist"
// and editing the same settings store that the app reads. Switches and text
// fields write at once; a multi-value row opens its list of choices.
class CRSettingsViewController : public ui::ViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate {
public:
    // The read-only row of the signed-in user (the settings store's `signedInUser`).
    static constexpr const char* kSignedInUserKey = "signedInUser";
    // The app's URL handler for scanned configuration links (the app core
    // hands it to the screen it opens); answers whether the link was applied.
    // None: a scanned link is not applied.
    using URLHandler = std::function<bool(const base::URL&)>;
    void setAppURLHandler(URLHandler handler) { m_urlHandler = std::move(handler); }
    // Opens the QR-code scanner from this screen; the scanner calls
    // readerDidScanString with what it read. None: the button does nothing.
    using ScannerPresenter = std::function<void(CRSettingsViewController&)>;
    void setQRCodeScannerPresenter(ScannerPresenter presenter) { m_scannerPresenter = std::move(presenter); }

    // Posted (sender: the screen) when a list group's entry was stored; the
    // user info holds the list's key and its stored value.

    // Over the given store (required), on the bundle file `settingsFile`
    // (the shipped "Settings.bundle/Root.plist" of the app's resources),
    // drawn in the current one of `themes` (none: the platform's colours).
    CRSettingsViewController(CRPreferences* preferences, std::shared_ptr<CRThemeManager> themes,
                             std::string settingsFile);
    // An editor of `content` in memory (a list group's entry) with `sections`.
    CRSettingsViewController(std::vector<CRSettingsSection> sections, std::shared_ptr<base::ValueDictionary> content,
                             CRPreferences& preferences, std::shared_ptr<CRThemeManager> themes);
    ~CRSettingsViewController() override;
    const char* typeName() const override { return "CRSettingsViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    // Back from a value list, the rows show the choice made there.
    void viewWillAppear(bool animated) override;
    void configureBarButtons();
    void updateColorScheme();
    void cancelAction();
    void qrCodeButtonAction();
    // The QR configuration path.
    void readerDidScanString(const std::string& text);

    const std::shared_ptr<ui::BarButtonItem>& cancelButton() const { return m_cancelButton; }
    const std::shared_ptr<ui::BarButtonItem>& qrCodeButton() const { return m_qrCodeButton; }
    ui::TableView& tableView() { return *m_table; }
    const std::vector<CRSettingsSection>& sections() const { return m_sections; }
    void setDelegate(std::weak_ptr<CRSettingsViewControllerDelegate> delegate) { m_delegate = std::move(delegate); }
    // The content of an in-memory editor; null for the settings store screen.
    const std::shared_ptr<base::ValueDictionary>& content() const { return m_content; }
    // Called after each edit of this screen's values.
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

    // Fills a multi-value specifier without choices from the delegate, then
    // sorts its choices when its definition asks.
    void setMultiValuesFromDelegateIfNeeded(CRSettingsSpecifier& specifier);
    // Pushes `child`, or, for a row of a list group, presents the entry editor.
    void presentChildViewController(std::shared_ptr<ui::ViewController> child, const CRSettingsSpecifier& specifier,
                                    ui::IndexPath indexPath);

    // Data source and delegate.
    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

    // The row colour: the table's background 0.1 lighter at night, darker by day.
    static std::optional<ui::Color> rowBackground(const std::optional<ui::Color>& tableBackground, bool night);

private:
    CRPreferences& preferences() const;
    std::shared_ptr<CRUITheme> currentTheme() const;
    std::optional<base::Value> valueForKey(const std::string& key) const;
    void storeValue(const std::optional<base::Value>& value, const std::string& key);
    void refreshListRows();
    void presentListEditor(const CRSettingsSpecifier& row, ui::IndexPath indexPath);
    void styleCell(ui::TableViewCell& cell, const CRSettingsSpecifier& row) const;

    CRPreferences* m_preferences;
    std::shared_ptr<CRThemeManager> m_themes;
    std::string m_settingsFile;
    std::shared_ptr<base::ValueDictionary> m_content;
    std::weak_ptr<CRSettingsViewControllerDelegate> m_delegate;
    std::function<void()> m_onChange;
    URLHandler m_urlHandler;
    ScannerPresenter m_scannerPresenter;
    std::vector<CRSettingsSection> m_sections;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::BarButtonItem> m_cancelButton;
    std::shared_ptr<ui::BarButtonItem> m_qrCodeButton;
    base::ObserverToken m_themeObserver;
};

// The choices of a multi-value setting; a tap stores the value and goes back.
class CRSettingsValueListViewController : public ui::ViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate {
public:
    CRSettingsValueListViewController(CRSettingsSpecifier specifier, CRPreferences& preferences,
                                      std::optional<ui::Color> background, std::shared_ptr<CRThemeManager> themes);
    const char* typeName() const override { return "CRSettingsValueListViewController"; }
    void loadView() override;
    ui::TableView& tableView() { return *m_table; }

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

private:
    CRSettingsSpecifier m_specifier;
    CRPreferences& m_preferences;
    std::optional<ui::Color> m_background;
    std::shared_ptr<CRThemeManager> m_themes;
    std::shared_ptr<ui::TableView> m_table;
};

} // namespace corvane

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRWidgetTableViewController.h"
#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "server/CRServerStatus.h"

namespace corvane {

class CRThemeManager;

class CRPreferences;

// What the home widget reads to compute its rows; all required (`verify`
// names those missing). Every function may be called from the widget's
// background queue, so each must be safe there.
struct CRHomeWidgetSources {
    std::function<bool()> checkServerStatusEnabled;
    std::function<std::optional<CRServerStatus>()> latestServerStatus;
    std::function<bool(const CRServerStatus&)> isNewContentAvailable;
    std::function<bool()> isCorvane20;
    std::function<bool()> hasSuccessfulSync;
    std::function<bool()> hasCredentials;
    // The tab title of the crew-memo module; answers none when that module is not loaded.
    std::function<std::optional<std::string>()> memoTabTitle;
    std::function<bool()> isAppUpdateAvailable;
    // The app's themes, whose current one colours the widget (none: the
    // platform's colours).
    std::shared_ptr<CRThemeManager> themeManager;

    // An error naming every required source that is not set.
    base::Result<void> verify() const;
};

// The home module's widget, the first page of the home screen's pager: what
// the last server status announced as new, per module with its count, or
// what to do next when nothing is new (sign in, or synchronise).
class CRHomeWidgetViewController : public CRWidgetTableViewController {
public:
    static constexpr const char* kHeaderSymbol = "\U0001F538";

    // An error when `sources` lack a required one.
    static base::Result<std::shared_ptr<CRHomeWidgetViewController>> create(
        CRHomeWidgetSources sources, base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRHomeWidgetViewController() override;
    const char* typeName() const override { return "CRHomeWidgetViewController"; }

    // Registers the widget's class with the home module's registry, over the
    // given sources; an error, and nothing registered, when they lack one.
    static base::Result<void> registerClass(
        CRHomeWidgetSources sources, base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    void viewDidLoad() override;
    void calculateWidgetRowsWithCompletion(Completion completion) override;
    // The rows for the sources' present answers.
    std::vector<CRWidgetRow> calculateRows() const;

    void receiveServerStatusDidChangeNotificationWithNotification(const std::optional<CRServerStatus>& status);
    bool isObserving() const { return !m_observers.empty(); }

    static CRWidgetRow headerRow();
    static CRWidgetRow countRow(const std::string& labelKey, std::int64_t count);
    static CRWidgetRow textRow(const std::string& key);

    // The rows as the table shows them: a run of text rows (the tip's three
    // parts) stands on one row as the one sentence it is, rather than as
    // half-sentences one below the other.
    static std::vector<CRWidgetRow> shownRows(const std::vector<CRWidgetRow>& rows);
    int tableViewNumberOfRowsInSection(ui::TableView& table, int section) override;
    void configureCellAtIndexPath(CRWidgetCell& cell, ui::IndexPath indexPath) override;

private:
    CRHomeWidgetViewController(CRHomeWidgetSources sources, base::NotificationCenter& center);
    void addObservers();

    CRHomeWidgetSources m_sources;
    base::NotificationCenter& m_center;
    std::vector<base::ObserverToken> m_observers;
};

} // namespace corvane

#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/ui/CRWidgetTableViewController.h"
#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRThemeManager;

class CRPreferences;

// The briefings module's widget on the home widgets page: the number of
// briefing versions that are active (master or failover copy), recent,
// finalised and archived (of the current package only). Counted in a fresh
// child context of the main one, again whenever the briefings synchroniser
// moves, the store changes or a user signs in or out.
class CRBriefingWidgetViewController : public CRWidgetTableViewController {
public:
    static constexpr std::int64_t kSortID = 3;

    struct Sources {
        // Required: a new private-queue child context of the main context.
        std::function<std::shared_ptr<store::ManagedObjectContext>()> makeChildContext;
        // Optional: the briefings synchroniser's state and progress changes.
        std::function<base::ObserverToken(std::function<void()>)> observeBriefingsSync;
        // Optional: saves of the main context.
        std::function<base::ObserverToken(std::function<void()>)> observeStoreChanges;
        // Optional: the app's themes, whose current one colours the widget.
        std::shared_ptr<CRThemeManager> themeManager;
    };

    CRBriefingWidgetViewController(CRPreferences& preferences, Sources sources,
                                   base::NotificationCenter& center = base::NotificationCenter::defaultCenter(),
                                   base::Duration reloadRetry = base::Duration(kReloadRetrySeconds));
    const char* typeName() const override { return "CRBriefingWidgetViewController"; }

    void viewDidLoad() override;
    void calculateWidgetRowsWithCompletion(Completion completion) override;
    std::vector<CRWidgetRow> calculateRows() const;

private:
    CRPreferences& m_preferences;
    Sources m_sources;
    base::NotificationCenter& m_center;
    std::vector<base::ObserverToken> m_observers;
};

} // namespace corvane

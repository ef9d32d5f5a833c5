#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/CRWidgetTableViewController.h"
#include "base/Error.h"
#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRThemeManager;

// The eForms module's widget on the home widgets page: the number of eForm
// templates, forms in the outbox, drafts and sent forms, and a fifth row
// while the last eForms synchronisation failed. Counted in a fresh child
// context of the main one, again whenever the eForms synchroniser moves, the
// store saves or a user signs in or out.
class CREFormsWidgetViewController : public CRWidgetTableViewController {
public:
    static constexpr std::int64_t kSortID = 4;

    struct Sources {
        // Required: a new private-queue child context of the main context.
        std::function<std::shared_ptr<store::ManagedObjectContext>()> makeChildContext;
        // Optional: the eForms synchroniser's state and progress changes.
        std::function<base::ObserverToken(std::function<void()>)> observeEFormsSync;
        // Optional: the eForms synchroniser's error, none after a run without one.
        std::function<std::optional<base::Error>()> synchronizationError;
        // Optional: saves of the main context.
        std::function<base::ObserverToken(std::function<void()>)> observeStoreChanges;
        // Optional: the app's themes, whose current one colours the widget.
        std::shared_ptr<CRThemeManager> themeManager;
    };

    explicit CREFormsWidgetViewController(Sources sources,
                                          base::NotificationCenter& center = base::NotificationCenter::defaultCenter(),
                                          base::Duration reloadRetry = base::Duration(kReloadRetrySeconds));
    const char* typeName() const override { return "CREFormsWidgetViewController"; }

    void viewDidLoad() override;
    void calculateWidgetRowsWithCompletion(Completion completion) override;
    std::vector<CRWidgetRow> calculateRows() const;

private:
    Sources m_sources;
    base::NotificationCenter& m_center;
    std::vector<base::ObserverToken> m_observers;
};

} // namespace corvane

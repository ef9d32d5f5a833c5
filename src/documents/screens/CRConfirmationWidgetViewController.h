#pragma once

#include <memory>
#include <vector>

#include "app/ui/CRWidgetTableViewController.h"
#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"
#include "documents/screens/CRLibraryWidgetSources.h"

namespace corvane {

// The confirmations module's home widget: documents whose reading is still
// to be confirmed, confirmed, and waiting for upload, and a row when the
// confirmations synchroniser failed. Recomputed when either library
// synchroniser starts or stops running or moves its progress, and at
// sign-in and sign-out.
class CRConfirmationWidgetViewController : public CRWidgetTableViewController {
public:
    static constexpr std::int64_t kSortID = 2;

    explicit CRConfirmationWidgetViewController(
        CRLibraryWidgetSources sources, base::NotificationCenter& center = base::NotificationCenter::defaultCenter(),
        base::Duration reloadRetry = base::Duration(kReloadRetrySeconds));
    ~CRConfirmationWidgetViewController() override;
    const char* typeName() const override { return "CRConfirmationWidgetViewController"; }

    void viewDidLoad() override;
    void calculateWidgetRowsWithCompletion(Completion completion) override;
    std::vector<CRWidgetRow> calculateRows() const;

    // A run state change matters only when it enters or leaves running (2).
    static bool isRunningStateChange(std::int64_t oldState, std::int64_t newState);

    void configureNotifications();
    void removeNotifications();
    bool isObserving() const { return !m_observers.empty(); }

private:
    CRLibraryWidgetSources m_sources;
    base::NotificationCenter& m_center;
    std::vector<base::ObserverToken> m_observers;
    std::vector<base::ObserverToken> m_notifications;
};

} // namespace corvane

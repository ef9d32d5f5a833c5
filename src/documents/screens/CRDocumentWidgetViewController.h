#pragma once

#include <memory>
#include <vector>

#include "app/ui/CRWidgetTableViewController.h"
#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"
#include "documents/screens/CRLibraryWidgetSources.h"

namespace corvane {

// Reloads a widget when a user signs in or out; the tokens end it.
std::vector<base::ObserverToken> observeSignInChanges(const std::weak_ptr<CRWidgetTableViewController>& widget,
                                                      base::NotificationCenter& center);

// Asks a widget to recompute its rows from any thread: the request itself
// is made on the main queue, where the widget keeps its reload state.
void reloadWidgetFromAnyThread(const std::weak_ptr<CRWidgetTableViewController>& widget);

// The documentation module's home widget: documents released, in the
// library, missing and updated by the last run, with rows for Wi-Fi-only
// documents and download errors when there are any, and the indexed count
// when the settings ask for it. Recomputed whenever the documents
// synchroniser or the indexer moves, and at sign-in and sign-out.
class CRDocumentWidgetViewController : public CRWidgetTableViewController {
public:
    static constexpr std::int64_t kSortID = 1;

    explicit CRDocumentWidgetViewController(CRLibraryWidgetSources sources,
                                            base::NotificationCenter& center = base::NotificationCenter::defaultCenter(),
                                            base::Duration reloadRetry = base::Duration(kReloadRetrySeconds));
    ~CRDocumentWidgetViewController() override;
    const char* typeName() const override { return "CRDocumentWidgetViewController"; }

    void viewDidLoad() override;
    void calculateWidgetRowsWithCompletion(Completion completion) override;
    // The rows for the sources' present answers.
    std::vector<CRWidgetRow> calculateRows() const;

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

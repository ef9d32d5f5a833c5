#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "browser/grid/CRDocumentGridViewController.h"

namespace ui {
class DiffableDataSourceSnapshot;
class RefreshControl;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRDocumentGridDownloadViewController;
class CRDocumentSyncControl;
class CRSynchronizationManager;

// Told when the download list starts a download and when it closes.
class CRDocumentDownloadViewControllerDelegate {
public:
    virtual ~CRDocumentDownloadViewControllerDelegate() = default;
    virtual void didStartDownloadInDownloadViewController(CRDocumentGridDownloadViewController&) {}
    virtual void didCloseDocumentDownloadViewController(CRDocumentGridDownloadViewController&) {}
};

// The documents whose latest version is not on the device, in the order the
// user drags them into (kept in each document's customDownloadOrder), with a
// selection of those to download now. Follows the synchronisation's state:
// every run that ends rebuilds the list, and one that leaves nothing to
// download closes it.
class CRDocumentGridDownloadViewController : public CRDocumentGridViewController {
public:
    struct Services {
        // Starts the document synchroniser's runs; none: nothing starts.
        std::shared_ptr<CRDocumentSyncControl> syncControl;
        // Whose state the list follows; none: it follows no run.
        std::shared_ptr<CRSynchronizationManager> synchronizationManager;
    };

    CRDocumentGridDownloadViewController(CRPreferences& preferences,
                                         std::shared_ptr<store::ManagedObjectContext> context, Services services,
                                         std::shared_ptr<CRThemeManager> themeManager,
                                         std::shared_ptr<CRModuleManager> modules = nullptr);
    ~CRDocumentGridDownloadViewController() override;
    const char* typeName() const override { return "CRDocumentGridDownloadViewController"; }
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    bool isGridLayout() const override { return false; }
    void setDownloadDelegate(const std::shared_ptr<CRDocumentDownloadViewControllerDelegate>& delegate) {
        m_downloadDelegate = delegate;
    }

    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, ui::IndexPath indexPath) override;
    void collectionViewDidDeselectItemAtIndexPath(ui::CollectionView&, ui::IndexPath indexPath) override;
    void controllerDidChangeContent(store::FetchedResultsController& controller) override;
    // The selected documents in the order the list reports its selection.
    std::vector<Document*> selectedDocuments();
    void updateToolbarButtons();
    void downloadAction();
    void closeAction();
    // A document metadata refresh, when a run can start now.
    void beginSynchronize() override;
    // Numbers the documents of the snapshot 0, 1, 2, ... in its order and saves.
    void saveCustomDownloadOrder(const ui::DiffableDataSourceSnapshot& snapshot);
    // A change of the synchronisation's state (2: running).
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue);

    const std::shared_ptr<ui::BarButtonItem>& downloadToolbarButton() const { return m_downloadButton; }
    const std::shared_ptr<ui::BarButtonItem>& closeButton() const { return m_closeButton; }

protected:
    bool isDownloadList() const override { return true; }
    void configureNavigationButtons() override;
    void updateTitleButton() override;
    void configureListLayoutDataSource() override;

private:
    void configureToolbar();
    void selectionChanged(ui::IndexPath indexPath, bool selected);
    std::size_t fetchedCount();
    void closeAndTell();

    Services m_services;
    std::shared_ptr<ui::BarButtonItem> m_downloadButton, m_closeButton;
    std::weak_ptr<CRDocumentDownloadViewControllerDelegate> m_downloadDelegate;
    base::ObserverToken m_syncStateObserver;
};

} // namespace corvane

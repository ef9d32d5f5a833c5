/*
 * Lists the documents of the manager's active folder in a plain table and passes taps and confirm
 * requests to a delegate. A new active folder, a structure notice or a confirmed version queues a
 * reload on the main queue, where one read-only query fills a vector of object IDs and the table
 * is reloaded. Cells and taps then turn the ID at their row back into a live document in the same
 * main context, and have to cope with one that has gone since.
 */
#include "documents/screens/CRFolderDocumentsViewController.h"

#include <algorithm>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/model/CRDocumentNotifications.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/ReadOnlyRows.h"
#include "store/SortDescriptor.h"
#include "ui/ImageView.h"

namespace corvane {

CRFolderDocumentsViewController::CRFolderDocumentsViewController(CRDocumentScreenServices services,
                                                                 std::shared_ptr<CRDocumentManager> manager)
    : m_services(std::move(services)), m_manager(std::move(manager)) {
    // Made here rather than in loadView, so that tableView() and reloadDocuments() have a table to
    // work on before the view is loaded.
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("folderDocuments");
}

void CRFolderDocumentsViewController::loadView() {
    ViewController::loadView();
    m_table->setFrame(view()->bounds());
    view()->addSubview(m_table);
}

void CRFolderDocumentsViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<CRFolderDocumentsViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    // The callbacks hold the list weakly: they stay registered through tokens the list itself
    // owns, and a strong reference would keep it alive.
    std::weak_ptr<CRFolderDocumentsViewController> weak = self;
    // Put off to the main queue, so the reload runs after the change that announced it, and not at
    // all if the list is gone by then.
    auto reload = [weak] {
        base::DispatchQueue::main().async([weak] {
            if (auto list = weak.lock()) list->reloadDocuments();
        });
    };
    if (m_manager)
        m_folderObserver = m_manager->activeFolderObservable().addObserver([reload](Folder* const&, Folder* const&) { reload(); });
    auto& center = base::NotificationCenter::defaultCenter();
    m_structureObserver = center.addObserver(kDocumentStructureDidChangeNotification, nullptr, nullptr,
                                             [reload] { reload(); });
    m_confirmObserver = center.addObserver(kDocumentVersionDidConfirmNotification, nullptr, nullptr,
                                           [reload] { reload(); });
    if (auto theme = currentThemeOf(m_services.themeManager)) theme->customizeDocumentTableView(*m_table);
    reloadDocuments();
}

// Without a manager, an active folder or a main context the list ends up empty; without a folder
// the title falls back to the library's.
void CRFolderDocumentsViewController::reloadDocuments() {
    m_documents.clear();
    auto* folder = m_manager ? m_manager->activeFolder() : nullptr;
    if (folder && m_services.mainContext) {
        store::FetchRequest request(Document::kEntityName);
        // A format that cannot be read gives no folder condition, and then the fetch is skipped
        // too: the request would otherwise not be limited to this folder.
        auto inFolder = store::Predicate::withFormat("parentFolder == %@", {store::Value(folder->objectID())});
        if (inFolder) request.setPredicate(store::Predicate::andPredicate({*inFolder, coredata::DocumentQueries::predicateForVisibleDocuments()}));
        request.setSortDescriptors({store::SortDescriptor("displayName", true, store::SortDescriptor::Comparison::Localized)});
        // Only the IDs are kept (a cell finds its document when drawn): no
        // object is made for the documents off screen.
        if (inFolder)
            if (auto found = m_services.mainContext->executeReadOnlyFetch(request)) {
                m_documents.reserve(found->size());
                for (const auto row : *found) m_documents.push_back(row.objectID());
            }
    }
    setTitle(folder ? folder->displayName().value_or("") : base::localized("Library"));
    m_table->reloadData();
}

// Gives null for an index past the end, a missing context, an object of another type or a deleted
// document. With 3 IDs, index 3 is refused, and so is a row of -1, which becomes a huge number
// when cast to std::size_t.
Document* CRFolderDocumentsViewController::documentAtIndex(std::size_t index) const {
    if (index >= m_documents.size() || !m_services.mainContext) return nullptr;
    auto found = m_services.mainContext->existingObjectWithID(m_documents[index]);
    auto* document = found ? dynamic_cast<Document*>(*found) : nullptr;
    return document && !document->isDeleted() ? document : nullptr;
}

std::shared_ptr<ui::TableViewCell> CRFolderDocumentsViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                                  ui::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<DocumentViewCell>(table.dequeueReusableCell(DocumentViewCell::kReuseIdentifier));
    if (!cell) cell = DocumentViewCell::make(m_services);
    auto* document = documentAtIndex(static_cast<std::size_t>(ip.row));
    // Set even when null, because a reused cell would otherwise go on showing the document of its
    // former row.
    cell->setDocument(document);
    cell->setDocumentDelegate(std::static_pointer_cast<CRFolderDocumentsViewController>(shared_from_this()));
    cell->setAccessibilityLabel(document ? document->displayName().value_or("") : std::string());
    cell->setBackgroundColor(table.backgroundColor());
    return cell;
}

void CRFolderDocumentsViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
    auto* document = documentAtIndex(static_cast<std::size_t>(ip.row));
    if (!document) return;
    if (auto delegate = m_delegate.lock()) delegate->didSelectDetailDocument(*document, std::nullopt);
}

// The document comes from the cell and not from a row number, so a reload between drawing and
// tapping cannot shift the request to a neighbour.
void CRFolderDocumentsViewController::executeConfirmation(DocumentViewCell& cell) {
    auto* document = cell.document();
    if (!document) return;
    if (auto delegate = m_delegate.lock()) delegate->executeConfirmDocument(*document);
}

} // namespace corvane

/*
 * Turns the eForms preparation into an indexing run and clears the reports' indexed flags when the
 * index is reset. The base class asks for a run's operations on its index queue, and those that
 * are index operations report their end back here. A reset works on a child context of its own,
 * saving first the child and then the parent.
 */
#include "documents/index/CRIndexerEForms.h"

#include "documents/index/CRIndexOperation.h"

#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

CRIndexerEForms::CRIndexerEForms(std::shared_ptr<store::ManagedObjectContext> parentContext, DatabaseProvider database,
                                 PrepareIndexOperations prepare)
    : CRModuleIndexer(std::move(parentContext), std::move(database)), m_prepare(std::move(prepare)) {}

std::vector<std::shared_ptr<base::Operation>> CRIndexerEForms::prepareOperations() {
    auto context = managedObjectContext();
    // An empty answer makes the base class end the run at once as done.
    if (!m_prepare || !context) return {};
    auto operations = m_prepare(context);
    // The run counts its operations' ends through this indexer.
    std::weak_ptr<CRIndexOperationDelegate> self = std::static_pointer_cast<CRIndexerEForms>(shared_from_this());
    for (const auto& operation : operations)
        if (auto* index = dynamic_cast<CRIndexOperation*>(operation.get())) index->setDelegate(self);
    return operations;
}

void CRIndexerEForms::reset() {
    CRModuleIndexer::reset();
    auto parent = parentContext();
    if (!parent) return;
    auto child = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    child->setParentContext(parent);
    m_resetContext = child;
    std::weak_ptr<store::ManagedObjectContext> weakParent = parent;
    // The block holds the child itself, so a second reset that replaces m_resetContext cannot
    // destroy it before its work has run.
    child->perform([child, weakParent] {
        auto reports = coredata::EReportQueries::allEReportsInManagedObjectContext(*child);
        if (!reports || reports->empty()) return;
        for (auto* report : *reports) {
            report->setIsIndexed(false);
        }
        if (!child->save().ok()) return; // the flags stay as they were
        if (auto main = weakParent.lock()) {
            main->perform([weakParent] {
                if (auto p = weakParent.lock(); p && p->hasChanges()) (void)p->save();
            });
        }
    });
}

void CRIndexerEForms::waitForReset() {
    // The child goes first: its block queues the parent's save, so waiting on the parent first
    // could return before that save is queued.
    if (m_resetContext) m_resetContext->performAndWait([] {});
    if (auto parent = parentContext()) parent->performAndWait([] {});
}

} // namespace corvane

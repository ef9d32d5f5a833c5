/*
 * Counts the documents, subfolders and confirmations below a folder and shows them as a row of
 * icons and numbers. A request goes through CRFolderCountContexts, which hands it to a shared
 * batch if there is one and otherwise to a single count. Both prefer a child context working
 * through perform, fall back to the main context, and deliver the result later on the main queue.
 * The views then go from startCounting to showCounts, with applyTheme colouring them from the same
 * counts.
 */
#include "documents/screens/CRFolderCounters.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/CRDocumentNotifications.h"
#include "documents/model/Document.h"
#include "documents/model/Folder.h"
#include "store/ManagedObjectContext.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/StackView.h"

namespace corvane {

namespace {
// An id that finds nothing, an object that is not a Folder and a deleted folder all give default
// counts, so callers need no error path. It reads the context directly, so it has to run where
// that context may be used: inside perform for a child.
CRFolderCounts countIn(store::ManagedObjectContext& context, const store::ObjectID& id) {
    auto found = context.existingObjectWithID(id);
    auto* folder = found ? dynamic_cast<Folder*>(*found) : nullptr;
    if (!folder || folder->isDeleted()) return {};
    return CRFolderCounts::fromArray(folder->countItemsInFolderRec());
}
} // namespace

// `done` is called asynchronously on the main queue on both paths, so a caller can finish its own
// setup before the result arrives. With neither a child nor a main context it still gets default
// counts.
void countFolderItems(const store::ObjectID& id, const std::shared_ptr<store::ManagedObjectContext>& mainContext,
                      const std::function<std::shared_ptr<store::ManagedObjectContext>()>& makeChildContext,
                      std::function<void(CRFolderCounts)> done) {
    auto child = makeChildContext ? makeChildContext() : nullptr;
    if (!child) {
        // Without a child the counting happens right here, before the function returns; only the
        // delivery is deferred.
        CRFolderCounts counts = mainContext ? countIn(*mainContext, id) : CRFolderCounts{};
        base::DispatchQueue::main().async([done = std::move(done), counts] { done(counts); });
        return;
    }
    // The block holds `child` itself, which keeps the context alive until the count is over.
    child->perform([child, id, done = std::move(done)]() mutable {
        auto counts = countIn(*child, id);
        base::DispatchQueue::main().async([done = std::move(done), counts] { done(counts); });
    });
}

CRFolderCountBatch::CRFolderCountBatch(std::shared_ptr<store::ManagedObjectContext> mainContext,
                                       std::function<std::shared_ptr<store::ManagedObjectContext>()> makeChildContext)
    : m_mainContext(mainContext), m_makeChildContext(std::move(makeChildContext)) {}

// Requests made before the queued run starts share it: three cells asking in one main-queue turn
// cause one run with one child context, and their three blocks are called together. The pending
// list has no lock and run() uses it on the main queue, so calls belong there too.
void CRFolderCountBatch::count(const store::ObjectID& folder, std::function<void(CRFolderCounts)> done) {
    m_sequence.check();
    m_pending.emplace_back(folder, std::move(done));
    if (m_scheduled) return;
    m_scheduled = true;
    // The weak reference lets the batch go away before its run; the requests still pending are
    // then dropped and their blocks never called.
    base::DispatchQueue::main().async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->run();
    });
}

void CRFolderCountBatch::run() {
    // Cleared before the work starts, so a request that comes while this run is still counting
    // schedules a run of its own.
    m_scheduled = false;
    auto pending = std::move(m_pending);
    // A moved-from vector has no guaranteed contents, hence the explicit clear before new requests
    // are added.
    m_pending.clear();
    if (pending.empty()) return;
    std::vector<store::ObjectID> ids;
    std::vector<std::function<void(CRFolderCounts)>> blocks;
    // `ids` and `blocks` stay parallel: the count at index i belongs to the block at index i. A
    // folder asked for twice is counted twice, and each request gets its answer.
    for (auto& [id, block] : pending) {
        ids.push_back(id);
        blocks.push_back(std::move(block));
    }
    // Good for one call only, since it moves the blocks out. All results arrive in a single
    // main-queue block, in the order of the requests.
    auto deliver = [blocks = std::move(blocks)](std::vector<CRFolderCounts> counts) mutable {
        base::DispatchQueue::main().async([blocks = std::move(blocks), counts = std::move(counts)] {
            for (std::size_t i = 0; i < blocks.size() && i < counts.size(); ++i) blocks[i](counts[i]);
        });
    };
    auto child = m_makeChildContext ? m_makeChildContext() : nullptr;
    if (!child) {
        std::vector<CRFolderCounts> counts;
        auto main = m_mainContext.lock();
        // One entry is added per id even when the main context is gone, because a shorter list
        // would leave the last blocks uncalled.
        for (auto& id : ids) counts.push_back(main ? countIn(*main, id) : CRFolderCounts{});
        deliver(std::move(counts));
        return;
    }
    child->perform([child, ids = std::move(ids), deliver = std::move(deliver)]() mutable {
        std::vector<CRFolderCounts> counts;
        counts.reserve(ids.size());
        for (auto& id : ids) counts.push_back(countIn(*child, id));
        deliver(std::move(counts));
    });
}

void CRFolderCountContexts::count(const store::ObjectID& folder, std::function<void(CRFolderCounts)> done) const {
    if (batch) batch->count(folder, std::move(done));
    else countFolderItems(folder, mainContext.lock(), makeChildContext, std::move(done));
}

// Any other name gives an empty token and registers nothing. `changed` is run on the main queue.
base::ObserverToken observeFolderStructure(base::NotificationName<> name, std::function<void()> changed) {
    // Only the structure notifications count.
    if (name != kDocumentStructureDidChangeNotification && name != kTransferDocumentStructureDidChangeNotification)
        return {};
    return base::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, &base::DispatchQueue::main(), [changed = std::move(changed)] { changed(); });
}

CRFolderCounterViews::CRFolderCounterViews() {
    auto label = [](const char* identifier) {
        auto l = std::make_shared<ui::Label>();
        l->setFont(ui::Font::systemFont(12));
        l->setAccessibilityIdentifier(identifier);
        return l;
    };
    auto icon = [] {
        auto view = std::make_shared<ui::ImageView>();
        view->setFrame(ui::Rect(0, 0, 14, 14));
        return view;
    };
    numberOfDocuments = label("folder.documents");
    numberOfSubfolders = label("folder.subfolders");
    numberOfConfirmations = label("folder.confirmations");
    documentsImageView = icon();
    subfolderImageView = icon();
    confirmationsImageView = icon();
    activityIndicator = std::make_shared<ui::ActivityIndicatorView>();
    row = std::make_shared<ui::StackView>();
    row->setAxis(ui::LayoutAxis::Horizontal);
    row->setSpacing(4);
    // The order here is the order on screen: each icon stands before its number, and the activity
    // indicator comes last.
    for (auto& view : std::vector<std::shared_ptr<ui::View>>{documentsImageView, numberOfDocuments, subfolderImageView,
                                                             numberOfSubfolders, confirmationsImageView,
                                                             numberOfConfirmations, activityIndicator})
        row->addArrangedSubview(view);
}

// Blanks the numbers so that those of an earlier folder do not stand beside the spinner. The icons
// stay as they are until showCounts.
void CRFolderCounterViews::startCounting() {
    activityIndicator->setHidden(false);
    activityIndicator->startAnimating();
    numberOfDocuments->setText("");
    numberOfSubfolders->setText("");
    numberOfConfirmations->setText("");
}

// Ends what startCounting began. It sets no colours, and the colour of the confirmations depends
// on the counts, so applyTheme has to follow when `confirmByDate` changes.
void CRFolderCounterViews::showCounts(const CRFolderCounts& counts, const CRThemeManager* themeManager) {
    activityIndicator->stopAnimating();
    activityIndicator->setHidden(true);
    // A count below 1 becomes empty text, matching the icons, which are removed and hidden under
    // the same condition: 0 shows nothing, 3 shows its icon and number.
    auto text = [](std::int64_t count) {
        return count < 1 ? std::string() : base::format(base::localized("%ld"), static_cast<long>(count));
    };
    numberOfDocuments->setText(text(counts.documents));
    numberOfSubfolders->setText(text(counts.folders));
    numberOfConfirmations->setText(text(counts.confirmations));
    documentsImageView->setImage(counts.documents >= 1 ? std::optional(ui::Image::systemNamed("doc.text")) : std::nullopt);
    subfolderImageView->setImage(counts.folders >= 1 ? CRUtilitiesUI::iconImageWithName(themeManager, "folderClosed")
                                                     : std::nullopt);
    confirmationsImageView->setImage(counts.confirmations >= 1
                                         ? CRUtilitiesUI::iconImageWithName(themeManager, "folderRequiredConfirmations")
                                         : std::nullopt);
    documentsImageView->setHidden(counts.documents < 1);
    subfolderImageView->setHidden(counts.folders < 1);
    confirmationsImageView->setHidden(counts.confirmations < 1);
}

// The labels are coloured first because the icons take their tint from the labels' text colour.
// Without a theme nothing changes.
void CRFolderCounterViews::applyTheme(const CRFolderCounts& counts, const CRUITheme* theme) {
    if (!theme) return;
    theme->customizeLabel(*numberOfDocuments);
    theme->customizeLabel(*numberOfSubfolders);
    // One confirmation with a date is enough to switch the number to the error colour; the tint
    // copied below then gives its icon the same colour.
    if (counts.confirmByDate < 1) {
        theme->customizeLabel(*numberOfConfirmations);
        theme->customizeUIImageView(*confirmationsImageView);
    } else {
        numberOfConfirmations->setTextColor(theme->colorForName("errorColor"));
    }
    documentsImageView->setTintColor(numberOfDocuments->textColor());
    subfolderImageView->setTintColor(numberOfSubfolders->textColor());
    confirmationsImageView->setTintColor(numberOfConfirmations->textColor());
    theme->customizeUIImageView(*documentsImageView);
    theme->customizeUIImageView(*subfolderImageView);
    theme->customizeActivityIndicator(*activityIndicator);
}

} // namespace corvane

/*
 * Manages a page that hosts one document viewer as a child, or a centred text when it has none,
 * and merges the buttons of a toolbar child into its own navigation bar. The setters may run
 * before or after the view is loaded: each stores its value and then calls a refresh that skips
 * whatever does not exist yet, and viewDidLoad runs the same refreshes again. The bar is rebuilt
 * whole on each change, and once more when the page appears, because the split view decides which
 * buttons belong in it.
 */
#include "briefings/open/BriefingDetailDefaultViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/open/BriefingDetailToolbarViewController.h"
#include "briefings/open/CRBriefingSplitViewController.h"
#include "store/ManagedObjectContext.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/View.h"

namespace corvane {

BriefingDetailDefaultViewController::BriefingDetailDefaultViewController(
    std::shared_ptr<store::ManagedObjectContext> mainContext, std::shared_ptr<CRThemeManager> themeManager)
    : m_mainContext(std::move(mainContext)), m_themeManager(std::move(themeManager)) {}

BriefingDetailDefaultViewController::~BriefingDetailDefaultViewController() = default;

// The page holds an object ID instead of a pointer and asks the context on each call. The answer
// is null without a context, with no detail set, or when the context has no object registered
// under that ID, so callers must test it.
store::ManagedObject* BriefingDetailDefaultViewController::briefingDetail() const {
    if (!m_mainContext || m_detail.isNull()) return nullptr;
    return m_mainContext->objectRegisteredForID(m_detail);
}

void BriefingDetailDefaultViewController::setBriefingDetail(store::ManagedObject* detail) {
    const auto id = detail ? detail->objectID() : store::ObjectID();
    // Two null details compare equal as well, so clearing an already empty page does no work.
    if (id == m_detail) return;
    m_detail = id;
    configureView();
}

void BriefingDetailDefaultViewController::setNavigationPaneBarButtonItem(std::shared_ptr<ui::BarButtonItem> item) {
    if (item == m_navigationPaneBarButtonItem) return;
    m_navigationPaneBarButtonItem = std::move(item);
    configureBarButtons();
}

void BriefingDetailDefaultViewController::setBriefingDetailToolbarViewController(
    std::shared_ptr<BriefingDetailToolbarViewController> toolbar) {
    if (toolbar == m_toolbar) return;
    // Containment goes in a fixed order: the old child hears willMoveToParent(nullptr) before it
    // is removed, and the new one is added before didMoveToParent.
    if (m_toolbar) {
        m_toolbar->willMoveToParent(nullptr);
        m_toolbar->removeFromParent();
    }
    m_toolbar = std::move(toolbar);
    if (m_toolbar) {
        addChild(m_toolbar);
        m_toolbar->didMoveToParent(this);
    }
    configureBarButtons();
}

void BriefingDetailDefaultViewController::setDocumentViewController(std::shared_ptr<ui::ViewController> viewer) {
    if (viewer == m_document) return;
    if (m_document) {
        m_document->willMoveToParent(nullptr);
        // viewIfLoaded keeps a viewer that was never shown from building its view just to have it
        // removed.
        if (auto shown = m_document->viewIfLoaded()) shown->removeFromSuperview();
        m_document->removeFromParent();
    }
    m_document = std::move(viewer);
    if (m_document) {
        addChild(m_document);
        // Does nothing while this page has no view yet; viewDidLoad places the viewer then.
        placeDocumentView();
        m_document->didMoveToParent(this);
    }
    configureView();
}

void BriefingDetailDefaultViewController::placeDocumentView() {
    if (!m_document || !isViewLoaded()) return;
    auto shown = m_document->view();
    shown->setFrame(view()->bounds());
    // The superview test makes repeated calls harmless: a view already in place gets a new frame
    // and is not added a second time.
    if (shown->superview() != view().get()) view()->addSubview(shown);
}

void BriefingDetailDefaultViewController::viewWillLayoutSubviews() {
    if (auto shown = m_document ? m_document->viewIfLoaded() : nullptr)
        if (shown->superview() == view().get()) shown->setFrame(view()->bounds());
}

bool BriefingDetailDefaultViewController::toggleMaximized() {
    auto* split = dynamic_cast<CRBriefingSplitViewController*>(splitViewController());
    // False here means that nothing was toggled: the page is in no briefing split view, or that
    // view is collapsed to one column.
    if (!split || split->isCollapsed()) return false;
    split->toggleContents();
    return !split->isContentsVisible();
}

void BriefingDetailDefaultViewController::configureBarButtons() {
    std::vector<std::shared_ptr<ui::BarButtonItem>> left, right;
    if (m_toolbar) {
        auto* split = dynamic_cast<CRBriefingSplitViewController*>(splitViewController());
        for (auto& item : m_toolbar->leftBarButtonItems()) {
            // One column has no contents beside the page to hide.
            if (item == m_toolbar->maximizeMinimizeButton() && (!split || split->isCollapsed())) continue;
            left.push_back(item);
        }
        // The button takes the maximised state, which is the opposite of visible contents. It is
        // set on every rebuild, so the button follows changes made elsewhere in the split view.
        if (split) m_toolbar->changeMaximizeButtonWithState(!split->isContentsVisible());
        right = m_toolbar->rightBarButtonItems();
    }
    if (m_navigationPaneBarButtonItem) left.push_back(m_navigationPaneBarButtonItem);
    navigationItem().setLeftBarButtonItems(std::move(left));
    navigationItem().setRightBarButtonItems(std::move(right));
}

void BriefingDetailDefaultViewController::loadView() {
    auto root = std::make_shared<ui::View>();
    root->setAccessibilityIdentifier("openBriefing.defaultDetail");
    m_defaultLabel = std::make_shared<ui::Label>();
    m_defaultLabel->setAccessibilityIdentifier("openBriefing.defaultDetail.text");
    m_defaultLabel->setNumberOfLines(0);
    m_defaultLabel->setTextAlignment(ui::TextAlignment::Center);
    root->addSubview(m_defaultLabel);
    setView(root);
}

void BriefingDetailDefaultViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // The setters that ran before the view existed had no effect on it, so their three refreshes
    // are made up for here.
    placeDocumentView();
    configureBarButtons();
    configureView();
    m_themeObserver = observeColorSchemeChanges<BriefingDetailDefaultViewController>(
        std::static_pointer_cast<BriefingDetailDefaultViewController>(shared_from_this()),
        [](BriefingDetailDefaultViewController& self) { self.updateColorScheme(); });
}

void BriefingDetailDefaultViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Now in its split view, which decides whether the page can be maximised.
    configureBarButtons();
    updateColorScheme();
}

void BriefingDetailDefaultViewController::configureView() {
    // The label is created in loadView; until then there is nothing to fill.
    if (!m_defaultLabel) return;
    // A detail of another type gives a null section, and the page then gets an empty title.
    auto* section = dynamic_cast<BriefingSection*>(briefingDetail());
    const std::string name = section ? section->displayTitle() : std::string();
    setTitle(name);
    m_defaultLabel->setText(base::localized("This section has no viewer on this device."));
    m_defaultLabel->setHidden(m_document != nullptr);
}

void BriefingDetailDefaultViewController::updateColorScheme() {
    auto theme = currentThemeOf(m_themeManager);
    // A loaded view also means that loadView has made the label dereferenced below.
    if (!theme || !isViewLoaded()) return;
    theme->customizeView(*view());
    theme->customizeLabel(*m_defaultLabel);
    if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
}

} // namespace corvane

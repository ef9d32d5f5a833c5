/*
 * Runs the eForms tab as a split view, with a template list in the contents pane and a form list
 * in the details pane, both tied to one shared CREFormsManager. The view mode is kept in the
 * preferences; a change of that setting, a link or the tab appearing leads to switchView, which
 * shows or hides the template pane and reloads both lists. setupSplitView makes the panes, and
 * until it has succeeded m_details is null and the actions that need it return early. Links and
 * favorites open a form through openEFormFromOutside.
 */
#include "eforms/screens/CREFormsSplitViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "app/ui/CRUTCTimeView.h"
#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/UserDefaults.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "documents/model/Favorite.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/screens/CREFormsFilterViewController.h"
#include "eforms/screens/CREFormsListViewController.h"
#include "eforms/screens/CREFormsManager.h"
#include "eforms/screens/CREFormsMasterViewController.h"
#include "store/ManagedObjectContext.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/PopoverPresentationController.h"
#include "ui/TableView.h"

namespace corvane {

namespace {

constexpr std::int64_t kContentsWidth = 300;

} // namespace

// Maps the number of a link such as eforms/view/2, here the drafts, to the name of a view. Zero,
// negative numbers and numbers above 3 all give the view of all eForms.
std::string CREFormsSplitViewController::viewModeForNumber(std::int64_t number) {
    switch (number) {
    case 1: return CREFormsFilterViewController::kViewGroupedForms;
    case 2: return CREFormsFilterViewController::kViewDraftEForms;
    case 3: return CREFormsFilterViewController::kViewOutboxEforms;
    default: return CREFormsFilterViewController::kViewAllEForms;
    }
}

// isConnected is not required here: updateTitleView takes a missing one as not connected.
base::Result<void> CREFormsSplitViewController::Services::verify() const {
    return base::RequiredMembers("CREFormsSplitViewController", "The eForms split view was made without")
        .require(preferences, "preferences")
        .requireThat(!paths.empty(), "paths")
        .require(makeMaster, "makeMaster")
        .require(makeDetails, "makeDetails")
        .result();
}

// Fails before anything is built, so the other methods use the preferences and call the two
// factories without testing them first.
base::Result<std::shared_ptr<CREFormsSplitViewController>> CREFormsSplitViewController::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<CREFormsSplitViewController>(new CREFormsSplitViewController(std::move(services)));
}

// The base class is initialised before the members, so services.split is read before services is
// moved from.
CREFormsSplitViewController::CREFormsSplitViewController(Services services)
    : CRCustomSplitViewController(services.split), m_services(std::move(services)),
      m_manager(std::make_shared<CREFormsManager>()) {}

CREFormsSplitViewController::~CREFormsSplitViewController() = default;

// Reads the setting afresh on each call. m_shownMode is separate: it holds the mode switchView
// last applied, and serves to tell a new mode from a repeated one.
std::string CREFormsSplitViewController::currentViewMode() const {
    return m_services.preferences->stringForKey(CREFormsFilterViewController::kCurrentViewKey)
        .value_or(CREFormsFilterViewController::kViewAllEForms);
}

// Makes the bar buttons and starts the two observations. The panes come from setupSplitView, so a
// callback may run while m_details is still null.
void CREFormsSplitViewController::viewDidLoad() {
    CRCustomSplitViewController::viewDidLoad();
    m_sequence.check();
    setTitle(base::localized("eForms"));
    // The template list keeps its width: no drag resizes it.
    setUserCanChangeContentsWidth(false);
    // The buttons and observers made below belong to this screen, so their callbacks hold it
    // weakly; a strong pointer would keep the screen alive through its own members.
    std::weak_ptr<CREFormsSplitViewController> weak =
        std::static_pointer_cast<CREFormsSplitViewController>(shared_from_this());
    // An icon that iconImageWithName does not find falls back to the system image of the same
    // name. The action runs only if the screen still exists when the button is tapped.
    auto button = [&](const char* icon, const char* id, const char* label,
                      void (CREFormsSplitViewController::*action)()) {
        auto item = ui::BarButtonItem::withImage(
            CRUtilitiesUI::iconImageWithName(themeManager().get(), icon).value_or(ui::Image::systemNamed(icon)),
            ui::BarButtonItemStyle::Plain, [weak, action](ui::BarButtonItem&) {
                if (auto self = weak.lock()) ((*self).*action)();
            });
        item->setAccessibilityIdentifier(std::string("eforms.") + id);
        item->setAccessibilityLabel(base::localized(label));
        return item;
    };
    m_utcTimeView = CRUTCTimeView::make(utcTimer());
    m_utcTimeButton = ui::BarButtonItem::withCustomView(m_utcTimeView);
    m_utcTimeButton->setAccessibilityIdentifier("eforms.utcTime");
    m_editButton = button("folderSettingsIcon", "edit", "Select eForms", &CREFormsSplitViewController::editAction);
    m_cancelButton = button("closeIcon", "cancelEditing", "Cancel selection", &CREFormsSplitViewController::cancelAction);
    m_deleteButton = button("deleteIcon", "delete", "Delete selected eForms", &CREFormsSplitViewController::deleteAction);
    auto& defaults = m_services.preferences->userDefaults();
    // The values handed to the observer are ignored. The queued block reads the setting again when
    // it runs, so after two quick changes both blocks apply the latest mode.
    m_viewModeObservation = defaults.addObserver(CREFormsFilterViewController::kCurrentViewKey,
                                   [weak](const base::Value&, const base::Value&) {
                                       // Told on the writer's thread; the screen is the main thread's.
                                       base::DispatchQueue::main().async([weak] {
                                           if (auto self = weak.lock()) self->switchView(self->currentViewMode());
                                       });
                                   });
    m_activeObservation = m_manager->observeActiveEForm([weak] {
        if (auto self = weak.lock()) self->updateToolbarButtons();
    });
}

void CREFormsSplitViewController::viewWillAppear(bool animated) {
    CRCustomSplitViewController::viewWillAppear(animated);
    // The panes are missing on the first appearance, unless a link or favorite has made them
    // already, and also after a factory gave none. They must exist before switchView, which does
    // nothing without them.
    if (!m_details) setupSplitView();
    updateToolbarButtons();
    switchView(currentViewMode());
}

// Makes and joins the two panes. It may be called before the tab has been shown, and calling it
// again once the panes exist changes nothing.
void CREFormsSplitViewController::setupSplitView() {
    m_sequence.check();
    // Loading the view runs viewDidLoad, which makes the toolbar buttons that the selection
    // callback set below will update.
    loadViewIfNeeded();
    if (m_details) return;
    m_master = m_services.makeMaster();
    m_details = m_services.makeDetails();
    // Both panes are kept or neither. switchView tests only m_details and then uses m_master too,
    // so a details list without a master would lead to a null pointer there. With both reset, the
    // next call tries again.
    if (!m_master || !m_details) {
        m_master.reset();
        m_details.reset();
        return;
    }
    // Both lists get the same manager, so the template chosen in the master is the one the details
    // list follows. They get it before they enter the split view, so it is there when they first
    // appear.
    m_master->setEFormsManager(m_manager);
    m_details->setEFormsManager(m_manager);
    std::weak_ptr<CREFormsSplitViewController> weak =
        std::static_pointer_cast<CREFormsSplitViewController>(shared_from_this());
    m_details->setSelectionChanged([weak] {
        if (auto self = weak.lock()) self->updateSelection();
    });
    configureSplitViewControllerWithContentsViewControllerDetailsViewController(
        std::make_shared<CRCustomSplitViewNavigationController>(m_master, themeManager()),
        std::make_shared<CRCustomSplitViewNavigationController>(m_details, themeManager()));
    setContentsWidth(kContentsWidth);
}

// Applies a mode to the panes without writing it to the preferences. No requested mode means all
// eForms, and chosen marks a deliberate choice, which counts as entering the view even if that
// mode is already shown.
void CREFormsSplitViewController::switchView(const std::optional<std::string>& requested, bool chosen) {
    if (!m_details) return;
    const std::string mode = requested.value_or(CREFormsFilterViewController::kViewAllEForms);
    // Worked out before m_shownMode is overwritten. With the grouped view shown, a second request
    // for it gives false, the same request with chosen set gives true, and a request coming from
    // the drafts gives true either way.
    const bool entering = chosen || m_shownMode != mode;
    m_shownMode = mode;
    updateTitleView();
    if (mode == CREFormsFilterViewController::kViewGroupedForms) {
        setIsContentsVisible(true);
        m_details->setIsSingleEFormMode(true);
        setIsContentsActionEnabled(true);
        // On a phone held upright one pane shows. The view chosen (from the
        // filter sheet or a link) opens on the template list, a template
        // chosen before or not; the same view shown again (the tab back in
        // front, an editor closed, the setting's own echo of a link) keeps
        // the pane that was in view.
        if (isCompact() && entering) showContentsFullScreen();
    } else {
        // A width of 0 means the template pane is already closed, so there is nothing to animate.
        if (contentsViewWidthConstant() != 0) hideContentsViewAnimation();
        setIsContentsVisible(false);
        m_details->setIsSingleEFormMode(false);
        setIsContentsActionEnabled(false);
    }
    // The lists reload after the single eForm mode is set, so they are filled under the new mode.
    // The toolbar follows last, because its edit button depends on what the details list then
    // offers for selection.
    m_master->reloadList();
    m_details->reloadList();
    updateToolbarButtons();
}

// Shows the view a link asks for and then stores it. The write comes back through the observer of
// the setting, but by then m_shownMode already equals the mode, so that second switchView does not
// count as entering.
void CREFormsSplitViewController::switchViewToViewMode(std::int64_t number) {
    const std::string mode = viewModeForNumber(number);
    switchView(mode, true);
    m_services.preferences->setStringForKey(mode, CREFormsFilterViewController::kCurrentViewKey);
}

// Builds both sides of the bar anew from the current state, so a caller need not say what changed.
// It does nothing before viewDidLoad has made the buttons.
void CREFormsSplitViewController::updateToolbarButtons() {
    if (!m_editButton) return;
    setLeftItemsSupplementDefaultButtons(false);
    navigationItem().setLeftBarButtonItems({m_utcTimeButton});
    // The default buttons are put into the list by hand here, which is why supplementing them is
    // switched off below; with it on they would be added to a list that already has them.
    auto right = defaultRightBarButtons();
    if (m_details) {
        const bool editing = m_details->isEditing();
        const bool anySelected = !m_details->tableView().indexPathsForSelectedRows().empty();
        // Only the button that belongs to the current editing state is updated. Delete needs at
        // least one selected row, and edit needs at least one form that can be selected.
        if (editing)
            m_deleteButton->setEnabled(anySelected);
        else
            m_editButton->setEnabled(!m_details->selectableEReports(true).empty());
        // A phone held upright keeps its narrow bar to the defaults: a form
        // is deleted there by a swipe on its row.
        if (!isCompact() && editing) {
            right.push_back(m_cancelButton);
            right.push_back(m_deleteButton);
        } else if (!isCompact()) {
            right.push_back(m_editButton);
        }
    }
    setRightItemsSupplementDefaultButtons(false);
    navigationItem().setRightBarButtonItems(right);
}

void CREFormsSplitViewController::updateTitleView() {
    const std::string text = base::localized(currentViewMode());
    // Without a connection the title view is removed, so a coloured label left from an earlier
    // connection gives way to the plain title.
    if (!(m_services.isConnected && m_services.isConnected())) {
        setTitleView(nullptr);
        setTitle(text);
        return;
    }
    // Linked to another crew device: the title says so.
    auto title = std::make_shared<ui::Label>();
    title->setText(text);
    title->setAccessibilityLabel(text + ", " + base::localized("connected"));
    if (auto theme = currentThemeOf(themeManager()))
        title->setTextColor(theme->colorForName("connectedNavigationBarColor"));
    // The qualified call runs the version of ui::ViewController itself, even where a class in
    // between overrides setTitle. The plain title is thus still set beside the label.
    ui::ViewController::setTitle(text);
    setTitleView(title);
}

void CREFormsSplitViewController::updateSelection() { updateToolbarButtons(); }

// The template list fills the screen on a phone held upright and otherwise opens at kContentsWidth
// beside the forms.
void CREFormsSplitViewController::showContentsViewAnimation() {
    if (isCompact()) {
        showContentsFullScreen();
        return;
    }
    openContentsAtItsWidth();
}

// With a template chosen the details list has that template's forms to show, so it is the pane to
// keep; with none chosen the answer is false.
bool CREFormsSplitViewController::keepsDetailsWhenCompact() const { return m_manager->activeEForm().has_value(); }

void CREFormsSplitViewController::openContentsAtItsWidth() { setContentsWidthAnimated(kContentsWidth, true); }

void CREFormsSplitViewController::editAction() {
    if (!m_details) return;
    dismissPopover();
    // Ends any editing already under way, so that multiple selection is allowed before editing
    // starts and the new session begins afresh.
    m_details->setEditing(false, true);
    m_details->tableView().setAllowsMultipleSelectionDuringEditing(true);
    m_details->setEditing(true, true);
    m_details->tableView().reloadData();
    updateToolbarButtons();
}

void CREFormsSplitViewController::cancelAction() {
    if (!m_details) return;
    dismissPopover();
    m_details->setEditing(false, true);
    updateToolbarButtons();
}

// Asks before deleting; nothing is removed until the Delete action runs. The count picks the
// wording: one selected row gives the text for a single eForm, three give the other text with 3 in
// it.
void CREFormsSplitViewController::deleteAction() {
    if (!m_details) return;
    const auto count = m_details->tableView().indexPathsForSelectedRows().size();
    if (count == 0) return;
    const std::string message = count == 1 ? base::localized("Do you want to delete this eForm?")
                                           : base::format(base::localized("Do you want to delete these %d eForms?"), int(count));
    auto sheet = ui::AlertController::make("", message, ui::AlertControllerStyle::ActionSheet);
    std::weak_ptr<CREFormsSplitViewController> weak =
        std::static_pointer_cast<CREFormsSplitViewController>(shared_from_this());
    sheet->addAction(ui::AlertAction::make("Cancel", ui::AlertActionStyle::Cancel));
    sheet->addAction(ui::AlertAction::make("Delete", ui::AlertActionStyle::Destructive, [weak](ui::AlertAction&) {
        auto self = weak.lock();
        if (!self || !self->m_details) return;
        // The deletion works on the selected rows, so it runs before cancelAction ends editing.
        // Its result is held meanwhile: the list leaves editing whether or not the deletion
        // succeeded, and a failure is shown afterwards.
        auto deleted = self->m_details->deleteSelectedRows();
        self->cancelAction();
        // A deletion the store refused leaves the forms where they were, and says so.
        if (!deleted) CREFormsListViewController::showFailure(deleted.error());
    }));
    // Where the sheet appears as a popover it needs an anchor, and the delete button is the one
    // that was tapped. Where it does not, there is no popover controller to set.
    if (auto* popover = sheet->popoverPresentationController()) popover->setBarButtonItem(m_deleteButton);
    presentViewController(sheet, true);
}

void CREFormsSplitViewController::updateTraitCollection() {
    CRCustomSplitViewController::updateTraitCollection();
    std::weak_ptr<CREFormsSplitViewController> weak =
        std::static_pointer_cast<CREFormsSplitViewController>(shared_from_this());
    // Queued so that it runs after the current trait update has returned. By then the screen may
    // be gone, and its view may never have been loaded, hence both tests.
    base::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self || !self->isViewLoaded()) return;
        self->dismissPopover();
        self->updateToolbarButtons();
        // The grouped view in a compact width gets neither call here.
        // CREFormsMasterViewController::configureToolbarItems decides between the template list
        // and the chosen template's forms when the device is turned upright.
        const bool grouped = self->currentViewMode() == CREFormsFilterViewController::kViewGroupedForms;
        if (!grouped) self->hideContentsViewAnimation();
        else if (!self->isCompact()) self->openContentsAtItsWidth();
    });
}

void CREFormsSplitViewController::updateColorScheme() {
    CRCustomSplitViewController::updateColorScheme();
    if (auto theme = currentThemeOf(themeManager())) {
        // The colours can be updated before viewDidLoad has made the buttons, so each may still be
        // null.
        for (const auto& item : {m_editButton, m_cancelButton, m_deleteButton})
            if (item) theme->customizeBarButtonItem(*item);
    }
    // The title of a connected device takes its colour from the theme and has to be made again. A
    // present edit button tells that the view has been loaded.
    if (m_editButton) updateTitleView();
}

// Compares only the part before the first slash, ignoring case: "EForms/view/1" and a bare
// "eforms" match, while "eformsx/view/1" does not.
bool CREFormsSplitViewController::canOpenResource(const std::string& resource) {
    const std::string lower = base::asciiLowercase(resource);
    return lower.substr(0, lower.find('/')) == "eforms";
}

// Handles eforms/editor with a file path or a serverid in the query, and eforms/view with a
// number. False comes with error filled in; on success error is left as it was.
bool CREFormsSplitViewController::openResourceWithQueryDictionary(const std::string& resource,
                                                                 const CRQueryDictionary& query,
                                                                 std::optional<base::Error>& error) {
    auto notFound = [&error] {
        error = base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                            base::localized("Could not find resource:"));
        return false;
    };
    // The panes are made here when the tab has not been shown yet, rather
    // than by running the run loop until they are.
    setupSplitView();
    // Still null when a factory gave no pane, and then there is no list to open the form in.
    if (!m_details) return notFound();
    std::vector<std::string> parts;
    // Splits at every slash and keeps empty parts: "eforms/view/2" gives three parts, and
    // "eforms/view/" also gives three, the last one empty. The parts keep their case, which
    // matters for a file path.
    for (std::size_t start = 0;;) {
        const auto slash = resource.find('/', start);
        parts.push_back(resource.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.size() < 2 || base::asciiLowercase(parts[0]) != "eforms") return notFound();
    const std::string what = base::asciiLowercase(parts[1]);
    if (what == "editor") {
        std::optional<store::ObjectID> found;
        auto context = m_details->context();
        if (!context) return notFound();
        // performAndWait returns once the block has run, so capturing locals by reference works.
        // Only the object ID leaves the block, because a managed object is to be used within its
        // own context's block.
        context->performAndWait([&] {
            EReport* form = nullptr;
            // With three parts the last is the file path, and serverid is not looked at.
            // "eforms/editor/Check.ERP" is searched for, as the extension ignores case;
            // "eforms/editor/Check.pdf" is not, and ends as not found.
            if (parts.size() == 3) {
                const auto dot = parts[2].rfind('.');
                const std::string extension = dot == std::string::npos ? "" : base::asciiLowercase(parts[2].substr(dot + 1));
                if (extension == "erp") form = coredata::EReportQueries::eFormFromRelativePathInContext(parts[2], *context);
            } else if (auto id = query.find("serverid"); id != query.end() && !id->second.empty()) {
                // Only templates are searched for the server ID, and of several matches the first
                // is taken.
                auto templates =
                    coredata::EReportQueries::eReportWithGUIDStateManagedObjectContext(id->second, EReport::kStateDefinition, *context);
                if (!templates.empty()) form = templates.front();
            }
            if (form) found = form->objectID();
        });
        if (!found) return notFound();
        // True is returned once the form is found, even if another form is open and the user gets
        // the alert instead.
        openEFormFromOutside(*found);
        return true;
    }
    if (what == "view" && parts.size() == 3 && !parts[2].empty()) {
        std::int64_t number = 0;
        try {
            // stoll throws for text such as "abc" and for a number too large for its type. Both
            // end as 0, for which viewModeForNumber gives all eForms.
            number = std::stoll(parts[2]);
        } catch (...) {
            number = 0; // not a number: all eForms
        }
        switchViewToViewMode(number);
        return true;
    }
    return notFound();
}

void CREFormsSplitViewController::showCannotOpenEFormAlert() {
    CRUtilitiesUI::showAlertWithTitleMessageActions(
        base::localized("Cannot open eForm"),
        base::localized("There is already an opened eForm. You should first finish editing it to open the other eForm"),
        {ui::AlertAction::make("OK", ui::AlertActionStyle::Cancel)});
}

// The common way in for links and favorites. A form already open stays as it is, so its editing is
// not cut short by the new one.
void CREFormsSplitViewController::openEFormFromOutside(const store::ObjectID& form) {
    if (!m_details) return;
    if (m_details->webFormViewControllerIsAlreadyShown()) {
        showCannotOpenEFormAlert();
        return;
    }
    m_details->openEReport(form);
    if (currentViewMode() == CREFormsFilterViewController::kViewGroupedForms) m_manager->setActiveEForm(form);
}

// A favorite without an entity is refused too, since casting a null pointer gives null.
bool CREFormsSplitViewController::canHandleFavorite(const Favorite& favorite) {
    return dynamic_cast<const EReport*>(favorite.refEntity()) != nullptr;
}

std::string CREFormsSplitViewController::titleForFavoriteType(const std::string& type) {
    return canHandleFavoriteType(type) ? base::localized("eForms") : std::string();
}

// A favorite that is no eForm gives false before the paths are used; an eForm must also be
// downloaded.
bool CREFormsSplitViewController::canOpenFavorite(const Favorite& favorite) {
    const auto* form = dynamic_cast<const EReport*>(favorite.refEntity());
    return form && form->isDownloaded(m_services.paths);
}

void CREFormsSplitViewController::openFavorite(Favorite& favorite) {
    // A favorite may be opened before the tab has ever been shown. Without the panes
    // openEFormFromOutside would return without opening anything.
    setupSplitView();
    if (auto* form = dynamic_cast<EReport*>(favorite.refEntity())) openEFormFromOutside(form->objectID());
}

// Gives no cell for a null favorite or one that is not an eForm. A form that is not downloaded
// still gets its cell, only disabled, and one never opened shows "n/a" for its time.
std::optional<CRFavoritesCellDescriptor> CREFormsSplitViewController::cellDescriptorForFavorite(const Favorite* favorite) {
    const auto* form = favorite ? dynamic_cast<const EReport*>(favorite->refEntity()) : nullptr;
    if (!form) return std::nullopt;
    CRFavoritesCellDescriptor cell;
    cell.title = form->displayName().value_or("");
    cell.icon = CREFormsManager::imageForeEReport(themeManager().get(), *form);
    const auto opened = favorite->lastOpened();
    cell.lastOpenedText = opened ? CRDateFormatter::utcDateTimeFormatter().stringFromDate(*opened) : "n/a";
    cell.lastOpenedImage = ui::Image::systemNamed("clock");
    cell.enabled = form->isDownloaded(m_services.paths);
    return cell;
}

} // namespace corvane

/*
 * Shows the stored deployment items in a table grouped by section key, opens a chosen item's link
 * and records whether its installation worked. One results controller, made by the first fetch
 * with an open store and then kept, supplies sections and rows; while m_fetchError is set the
 * table has no rows and its header gives the reason. A choice goes from the row through a timer to
 * askInstallation and then to answerInstallation, which changes the item and saves. Between those
 * steps just the item's object ID is carried, and the item is looked up again.
 */
#include "weblinks/screens/ApplicationViewController.h"

#include "base/AsciiCase.h"
#include "base/Date.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/URL.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "weblinks/model/DeploymentItem.h"

namespace corvane {

namespace {

constexpr const char* kCellIdentifier = "DeploymentItem";

} // namespace

// The table exists from here on, so tableView() works before the view is loaded. The data source
// and delegate wait for viewDidLoad, because shared_from_this() needs a shared_ptr that already
// owns the object.
ApplicationViewController::ApplicationViewController(Services services) : m_services(std::move(services)) {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("apps.table");
    setTitle(base::localized("VIR UduDudaz"));
}

// The results controller was given a plain pointer to this object, so it is cleared before the
// members go and no change is reported to a half-destroyed screen.
ApplicationViewController::~ApplicationViewController() {
    if (m_results) m_results->setDelegate(nullptr);
}

void ApplicationViewController::loadView() { setView(m_table); }

void ApplicationViewController::viewDidLoad() {
    m_sequence.check();
    auto me = std::static_pointer_cast<ApplicationViewController>(shared_from_this());
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    m_table->setRowHeight(64);
    performFetch();
}

void ApplicationViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    performFetch();
}

// The digit in front of a key gives the section its place, as performFetch sorts by the key: "0
// policy" stands before "1 inhouse", and "3 installed" after "2 recommended". A new section needs
// a key that sorts where it should appear, and an entry here and in iconNameForSectionKey.
std::string ApplicationViewController::titleForSectionKey(const std::string& key) {
    if (key == "-1 link") return base::localized("App Links");
    if (key == "1 inhouse") return base::localized("In House Apps");
    if (key == "2 recommended") return base::localized("Recommended Apps");
    if (key == "0 policy") return base::localized("Policies");
    if (key == kInstalledSection) return base::localized("Installed Items");
    return key;
}

// Compares without regard to ASCII letter case, so "1 InHouse" still gets its icon. The cell turns
// an empty name into no image.
std::string ApplicationViewController::iconNameForSectionKey(const std::string& key) {
    const std::string lower = base::asciiLowercase(key);
    if (lower == "3 installed") return "appinstalled-72x72";
    if (lower == "1 inhouse") return "inhouse72x72";
    if (lower == "2 recommended") return "docTypeApp";
    if (lower == "0 policy") return "policy";
    if (lower == "-1 link") return "appstore-72x72";
    return {};
}

// The scheme is lowercased first, so "HTTPS" passes as "https" does. Text that does not parse, or
// has no scheme, is refused.
bool ApplicationViewController::isOpenableLink(const std::string& link) {
    auto url = base::URL::fromString(link);
    if (!url) return false;
    const auto scheme = base::asciiLowercase(url->scheme().value_or(""));
    return scheme == "http" || scheme == "https";
}

// Safe to repeat: later calls read again through the same controller, so the delegate link stays
// in place. Without a context the error is set and no controller is made, and a later call tries
// again.
void ApplicationViewController::performFetch() {
    m_sequence.check();
    if (!m_services.mainContext) {
        m_fetchError = "The store is not open.";
    } else {
        if (!m_results) {
            store::FetchRequest request(DeploymentItem::kEntityName);
            // The section key has to be the first sort key, because the controller below groups by
            // the same key and expects the items of a section to stand together. The title orders
            // items within a section.
            request.setSortDescriptors({store::SortDescriptor("section", true), store::SortDescriptor("iPadAppTitle", true)});
            m_results = std::make_unique<store::FetchedResultsController>(std::move(request), m_services.mainContext,
                                                                          std::string("section"));
            m_results->setDelegate(this);
        }
        // A store that cannot be read is reported and the screen stays.
        auto fetched = m_results->performFetch();
        // A successful read also clears an earlier error, which brings the rows back.
        m_fetchError = fetched ? std::nullopt : std::optional<std::string>(fetched.error().localizedDescription());
        if (!fetched) LOG_ERROR("The apps could not be read: %@", fetched.error().debugDescription());
    }
    // Runs after m_fetchError is settled, since both the header and the row counts depend on it.
    updateBackground();
    m_table->reloadData();
}

// Why nothing is listed, when nothing is: above the (absent) rows, since the
// front end draws a table's header but not its background view.
void ApplicationViewController::updateBackground() {
    auto label = [this](const std::string& text, const char* identifier) {
        auto l = std::make_shared<ui::Label>();
        l->setText(text);
        l->setAccessibilityIdentifier(identifier);
        l->setNumberOfLines(0);
        m_table->setTableHeaderView(l);
    };
    // With an error the count stays 0, but the error is tested first below, so a failed read is
    // not shown as an empty list.
    std::size_t items = 0;
    if (m_results && !m_fetchError)
        for (const auto& section : m_results->sections()) items += section.numberOfObjects();
    if (m_fetchError)
        label(base::localized("The apps could not be read.") + " " + *m_fetchError, "apps.error");
    else if (items == 0)
        label(base::localized("No apps or app links have been provided for this device yet."), "apps.empty");
    else
        m_table->setTableHeaderView(nullptr);
}

// The one way from a table position to an item. It gives null for a position outside the current
// sections, for an object of another type, and while an error is set, even if the controller still
// holds sections; callers must test for null.
DeploymentItem* ApplicationViewController::itemAtIndexPath(ui::IndexPath indexPath) const {
    if (!m_results || m_fetchError) return nullptr;
    const auto& sections = m_results->sections();
    if (indexPath.section < 0 || std::size_t(indexPath.section) >= sections.size()) return nullptr;
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= sections[std::size_t(indexPath.section)].numberOfObjects())
        return nullptr;
    return dynamic_cast<DeploymentItem*>(
        m_results->objectAtIndexPath(store::IndexPath{std::size_t(indexPath.section), std::size_t(indexPath.row)}));
}

// The same test for an error stands here and in the row count and header title, so the table's
// answers agree with itemAtIndexPath.
int ApplicationViewController::numberOfSectionsInTableView(ui::TableView&) {
    return m_results && !m_fetchError ? int(m_results->sections().size()) : 0;
}

int ApplicationViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (!m_results || m_fetchError || section < 0 || std::size_t(section) >= m_results->sections().size()) return 0;
    return int(m_results->sections()[std::size_t(section)].numberOfObjects());
}

std::optional<std::string> ApplicationViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
    if (!m_results || m_fetchError || section < 0 || std::size_t(section) >= m_results->sections().size())
        return std::nullopt;
    return titleForSectionKey(m_results->sections()[std::size_t(section)].name);
}

std::shared_ptr<ui::TableViewCell> ApplicationViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                             ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, kCellIdentifier);
    auto* item = itemAtIndexPath(ip);
    if (!item) return cell;
    const std::string title = item->iPadAppTitle().value_or("");
    // Shown as text: a title from the catalogue is never markup.
    cell->textLabel().setText(title);
    std::string detail = item->appComment().value_or("");
    // The brackets around the choice matter: without them an empty comment would drop the bundle
    // text as well. A comment "Maps" with version "2.1" gives "Maps · Bundle ID: 2.1"; with no
    // comment it is "Bundle ID: 2.1".
    if (auto bundle = item->bundleVersion(); bundle && !bundle->empty())
        detail += (detail.empty() ? "" : " · ") + base::format("%@ %@", "Bundle ID:", *bundle);
    if (auto* label = cell->detailTextLabel()) label->setText(detail);
    // The catalogue's own icon files are not fetched: each row shows its section's icon.
    const std::string icon = iconNameForSectionKey(item->section().value_or(""));
    // The image is set in either case, as a reused cell may still carry the icon of another
    // section.
    cell->imageView().setImage(icon.empty() || !m_services.iconImageWithName ? std::nullopt
                                                                             : m_services.iconImageWithName(icon));
    cell->setAccessibilityIdentifier("apps.item");
    cell->setAccessibilityLabel(title);
    cell->textLabel().setAccessibilityIdentifier("apps.item.title");
    return cell;
}

void ApplicationViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    m_sequence.check();
    auto* item = itemAtIndexPath(ip);
    // Done before the null test, so a row without an item does not stay highlighted.
    table.deselectRowAtIndexPath(ip, true);
    if (!item) return;
    // Only the catalogue's own link, and only as a web address.
    const std::string link = item->appLink().value_or("");
    // The other branch is also taken when no openURL service was given. Either way the method goes
    // on to the question.
    if (isOpenableLink(link) && m_services.openURL)
        m_services.openURL(link);
    else
        LOG_WARN("The app link of %@ is not opened: %@", item->iPadAppTitle().value_or(""), link);
    // An item that is just a link installs nothing, so there is nothing to ask.
    if (base::asciiLowercase(item->section().value_or("")) == "-1 link") return;
    // A second for the installation to start; a timer, so the main loop goes on.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The ID is kept instead of the pointer, because the item may be deleted during the delay. The
    // weak pointer likewise lets the screen go away meanwhile; the timer then does nothing.
    const auto id = item->objectID();
    base::DispatchQueue::main().after(base::Duration(kQuestionDelaySeconds), [weak, id] {
        if (auto self = std::static_pointer_cast<ApplicationViewController>(weak.lock())) self->askInstallation(id);
    });
}

// Looks the item up afresh and asks nothing if it is gone or marked as deleted.
void ApplicationViewController::askInstallation(const store::ObjectID& id) {
    if (!m_services.mainContext) return;
    auto found = m_services.mainContext->existingObjectWithID(id);
    auto* item = found ? dynamic_cast<DeploymentItem*>(*found) : nullptr;
    if (!item || item->isDeleted()) return;
    auto alert = ui::AlertController::make(
        "Installation", base::format("Is the Item %@ installed correctly?", item->iPadAppTitle().value_or("")),
        ui::AlertControllerStyle::Alert);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The alert can stay open for long, so the screen, the context and the item are each checked
    // again when a button is pressed.
    auto answer = [weak, id](bool installed) {
        auto self = std::static_pointer_cast<ApplicationViewController>(weak.lock());
        if (!self || !self->m_services.mainContext) return;
        auto object = self->m_services.mainContext->existingObjectWithID(id);
        if (auto* it = object ? dynamic_cast<DeploymentItem*>(*object) : nullptr; it && !it->isDeleted())
            self->answerInstallation(*it, installed);
    };
    alert->addAction(ui::AlertAction::make("Yes", ui::AlertActionStyle::Cancel, [answer](ui::AlertAction&) { answer(true); }));
    alert->addAction(ui::AlertAction::make("No", ui::AlertActionStyle::Default, [answer](ui::AlertAction&) { answer(false); }));
    presentViewController(alert, true);
}

// Needs an open mainContext, which the alert's answer checks before it calls this. The table is
// not touched here; a moved item shows through controllerDidChangeContent.
void ApplicationViewController::answerInstallation(DeploymentItem& item, bool installed) {
    m_sequence.check();
    if (installed) {
        item.setInstalled(1);
        // The origin is stored just when the item is not yet under Installed Items. From "1
        // inhouse", a first "Yes" stores "1 inhouse"; a second "Yes" leaves that alone instead of
        // storing "3 installed", so a later "No" can still return the item to "1 inhouse".
        if (item.section() != std::optional<std::string>(kInstalledSection)) item.setOriginalSection_(item.section());
        item.setSection(std::string(kInstalledSection));
        item.setInstallDate(base::Date::now());
        item.setState(std::string("success"));
    } else {
        item.setInstalled(0);
        // An item that was never moved has no stored origin and stays in its section.
        if (item.originalSection_()) item.setSection(item.originalSection_());
        item.setInstallDate(std::nullopt);
        item.setState(std::string("failed"));
    }
    // A save error leaves the change in the context, shown as it is.
    if (auto saved = m_services.mainContext->save(); !saved)
        LOG_WARN("The installation answer could not be saved: %@", saved.error().debugDescription());
}

// The header is worked out again too, since the first item may have arrived or the last one gone.
void ApplicationViewController::controllerDidChangeContent(store::FetchedResultsController&) {
    updateBackground();
    m_table->reloadData();
}

} // namespace corvane

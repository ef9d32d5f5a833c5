/*
 * Lists a briefing's favourites and, unless limited to favourites, its notes, grouped by mapping
 * group in a popover table. A fetched results controller, built on first use, supplies rows,
 * headers, popover size and the empty message alike. A tap hands the entry's object id to the
 * delegate. Deleting a row clears the fields that made the entry match the query and saves the
 * context; the list then catches up through the change callback, which reloads the table. The
 * briefing is held by object id and looked up in the main context when needed.
 */
#include "briefings/open/CRBriefingClipboardMenuController.h"

#include <charconv>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "app/ui/CRMenuItem.h"
#include "base/Localization.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/screens/BriefingTableViewHeaderView.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

// Nothing is fetched here; the query waits until the size, the table or a row first asks for it.
CRBriefingClipboardMenuController::CRBriefingClipboardMenuController(
    std::shared_ptr<store::ManagedObjectContext> mainContext, std::shared_ptr<CRThemeManager> themeManager)
    : CRPopoverContentViewController(std::move(themeManager)), m_mainContext(std::move(mainContext)) {}

CRBriefingClipboardMenuController::~CRBriefingClipboardMenuController() {
    // The fetched results controller was given a plain `this` as delegate, so the link is cut
    // before this object goes away.
    if (m_fetched) m_fetched->setDelegate(nullptr);
}

// Builds the query once and then returns the same controller. The briefing and m_onlyFavourites
// are read at that moment, so a later change to either has no effect while m_fetched is kept. Null
// without a main context, which callers must check.
store::FetchedResultsController* CRBriefingClipboardMenuController::fetchedResultsController() {
    if (!m_mainContext) return nullptr;
    if (m_fetched) return m_fetched.get();
    auto* briefing = m_briefing.isNull() ? nullptr : m_mainContext->objectRegisteredForID(m_briefing);
    store::FetchRequest request(BriefingDocumentFavorite::kEntityName);
    // The inner OR keeps its own brackets because the briefing condition is added with AND, which
    // binds tighter; without them favourites of other briefings would match too.
    std::string format =
        m_onlyFavourites ? "(isFavorite == YES)" : "((isFavorite == YES) OR ((note != %@) AND (note != '')))";
    std::vector<store::Value> arguments;
    // Arguments fill the placeholders in order: the null for "note != %@" first, then the
    // briefing. The favourites-only format has a single placeholder, so the null must be left out
    // there.
    if (!m_onlyFavourites) arguments.push_back(store::Value());
    format += " AND (briefingDocument.section.briefing == %@)";
    arguments.emplace_back(briefing);
    if (auto set = request.setPredicateWithFormat(format, std::move(arguments)); !set)
        LOG_ERROR("[Briefings] the clipboard's query could not be made: %@", set.error().localizedDescription());
    // The group id comes first because it is also the key the sections are made from: entries of
    // one group have to lie next to each other.
    request.setSortDescriptors({store::SortDescriptor("briefingDocument.section.mappingSection.group.groupID", true),
                                store::SortDescriptor("briefingDocument.section.mappingSection.sectionID", true),
                                store::SortDescriptor("displayName", true)});
    // The cache name is fixed while the predicate varies with briefing and mode, so sections
    // cached for another query are dropped before the controller is made.
    store::FetchedResultsController::deleteCacheWithName(std::string(kCacheName));
    m_fetched = std::make_unique<store::FetchedResultsController>(
        std::move(request), m_mainContext, std::string("briefingDocument.section.mappingSection.group.groupID"),
        std::string(kCacheName));
    m_fetched->setDelegate(this);
    if (auto fetched = m_fetched->performFetch(); !fetched) {
        // A failed fetch leaves the list empty.
        m_fetchFailed = true;
        LOG_ERROR("[Briefings] the clipboard could not be fetched: %@", fetched.error().localizedDescription());
    }
    return m_fetched.get();
}

ui::Size CRBriefingClipboardMenuController::contentSizeForPopover() {
    auto* fetched = fetchedResultsController();
    const std::size_t entries = fetched && !m_fetchFailed ? fetched->fetchedObjects().size() : 0;
    const std::size_t groups = fetched && !m_fetchFailed ? fetched->sections().size() : 0;
    // 44 points a row, 30 a group header and 44 on top, which remain when the list is empty. Five
    // entries in two groups give 220 + 44 + 60 = 324.
    return ui::Size(320, 44.0 * double(entries) + 44 + 30.0 * double(groups));
}

// Looks the group up by id within one briefing definition. A failed query, no match and a group
// without a name all give no value, which the header shows as an empty title. If several groups
// match, the last one returned counts.
std::optional<std::string> CRBriefingClipboardMenuController::nameForGroupIDBriefingDefinition(
    std::int32_t groupID, const BriefingDefinition* definition) {
    if (!m_mainContext) return std::nullopt;
    store::FetchRequest request(ArincMappingGroup::kEntityName);
    if (!request.setPredicateWithFormat("groupID == %d && briefingDefinition_ == %@",
                                        {store::Value(std::int64_t(groupID)), store::Value(definition)}))
        return std::nullopt;
    request.setFetchBatchSize(1);
    auto found = m_mainContext->executeFetchRequest(request);
    if (!found || found->empty()) return std::nullopt;
    auto* group = dynamic_cast<ArincMappingGroup*>(found->back());
    return group ? group->name() : std::nullopt;
}

// Id and title stay empty: the receiver has to find the entry by the object id the item carries.
std::shared_ptr<CRMenuItem> CRBriefingClipboardMenuController::menuItemForBriefingDocument(
    const BriefingDocumentFavorite& favorite) const {
    return CRMenuItem::menuItemWithItemIdTitleItemObjectImage("", "", std::any(favorite.objectID()), std::nullopt);
}

// Gives the row's main and detail text. An entry that is its document's own favourite stands for
// the whole document; others are shown by their display name, with a leading blank on both texts
// that sets them in. A section "Weather" with one document reads "Weather"; with two, each reads
// its own title.
std::pair<std::string, std::string> CRBriefingClipboardMenuController::textsForFavorite(
    const BriefingDocumentFavorite& favorite) {
    auto* document = favorite.briefingDocument();
    const std::string note = favorite.note().value_or("");
    if (document && document->documentFavorite() == &favorite) {
        // The whole document: under its section's name where it is the section's only document.
        auto* section = document->section();
        auto* mapping = section ? section->mappingSection() : nullptr;
        const std::string name = mapping ? mapping->name().value_or("") : std::string();
        std::string title;
        if (section && section->documents().size() == 1 && !name.empty())
            title = name;
        else if (auto* arinc = document->arincDocument())
            title = arinc->title().value_or("");
        return {title, note};
    }
    return {" " + favorite.displayName().value_or(""), " " + note};
}

// Gives null for a path outside the fetched sections and rows, so callers can pass on what the
// table hands them and simply do nothing.
BriefingDocumentFavorite* CRBriefingClipboardMenuController::favoriteAt(ui::IndexPath ip) {
    auto* fetched = fetchedResultsController();
    if (!fetched || ip.section < 0 || ip.row < 0) return nullptr;
    const auto& sections = fetched->sections();
    if (static_cast<std::size_t>(ip.section) >= sections.size()) return nullptr;
    const auto& objects = sections[static_cast<std::size_t>(ip.section)].objects;
    if (static_cast<std::size_t>(ip.row) >= objects.size()) return nullptr;
    return dynamic_cast<BriefingDocumentFavorite*>(objects[static_cast<std::size_t>(ip.row)]);
}

void CRBriefingClipboardMenuController::loadView() {
    m_menuTable = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_menuTable->setAccessibilityIdentifier("openBriefing.clipboard");
    // The table is itself the controller's view, with no container around it.
    setView(m_menuTable);
}

void CRBriefingClipboardMenuController::viewDidLoad() {
    CRPopoverContentViewController::viewDidLoad();
    // shared_from_this() needs a shared_ptr that already owns this controller, so the table is
    // connected here and not in the constructor.
    auto me = std::static_pointer_cast<CRBriefingClipboardMenuController>(shared_from_this());
    m_menuTable->setDataSource(me);
    m_menuTable->setDelegate(me);
    m_titleLabel = std::make_shared<ui::Label>();
    m_titleLabel->setText(titleText());
    m_titleLabel->setAccessibilityIdentifier("openBriefing.clipboard.title");
    // Without a title the list starts at the top.
    if (!titleText().empty()) m_menuTable->setTableHeaderView(m_titleLabel);
    setTitle(titleText());
}

void CRBriefingClipboardMenuController::viewWillAppear(bool animated) {
    CRPopoverContentViewController::viewWillAppear(animated);
    updateColorScheme();
}

// Colours the table before reloading it: cells copy the table's background colour and take their
// label colours when they are made, so rows already shown change only through the reload.
void CRBriefingClipboardMenuController::updateColorScheme() {
    CRPopoverContentViewController::updateColorScheme();
    auto theme = currentThemeOf(themeManager());
    if (!theme || !isViewLoaded()) return;
    theme->customizeView(*view());
    // view() is this same table, so the table style goes on after the general view style.
    theme->customizeTableViewWithStyle(*m_menuTable, 3);
    if (m_emptyMessageLabel) theme->customizeLabel(*m_emptyMessageLabel);
    if (m_titleLabel) theme->customizeLabel(*m_titleLabel);
    m_menuTable->reloadData();
}

void CRBriefingClipboardMenuController::configureBackgroundView() {
    auto* fetched = fetchedResultsController();
    const bool empty = !fetched || m_fetchFailed || fetched->fetchedObjects().empty();
    if (!empty) {
        m_menuTable->setBackgroundView(nullptr);
        return;
    }
    if (!m_emptyMessageLabel) {
        m_emptyMessageLabel = std::make_shared<ui::Label>();
        m_emptyMessageLabel->setAccessibilityIdentifier("openBriefing.clipboard.empty");
        m_emptyMessageLabel->setTextAlignment(ui::TextAlignment::Center);
    }
    m_emptyMessageLabel->setText(base::localized("Notes and clipboard items: 0"));
    m_menuTable->setBackgroundView(m_emptyMessageLabel);
    m_menuTable->setSeparatorStyle(ui::TableViewSeparatorStyle::None);
    // The label is made on first need, possibly after updateColorScheme() has run, so it takes its
    // colours here as well.
    if (auto theme = currentThemeOf(themeManager())) theme->customizeLabel(*m_emptyMessageLabel);
}

// Also switches the empty message on or off. A reload asks for the section count, so the message
// follows the data without a call of its own.
int CRBriefingClipboardMenuController::numberOfSectionsInTableView(ui::TableView&) {
    auto* fetched = fetchedResultsController();
    const int groups = fetched && !m_fetchFailed ? static_cast<int>(fetched->sections().size()) : 0;
    if (groups == 0 && m_menuTable)
        configureBackgroundView();
    else if (m_menuTable)
        m_menuTable->setBackgroundView(nullptr);
    return groups;
}

int CRBriefingClipboardMenuController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    auto* fetched = fetchedResultsController();
    if (!fetched || section < 0 || static_cast<std::size_t>(section) >= fetched->sections().size()) return 0;
    return static_cast<int>(fetched->sections()[static_cast<std::size_t>(section)].numberOfObjects());
}

std::shared_ptr<ui::TableViewCell> CRBriefingClipboardMenuController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
    // The cell is new on each request, so no text or checkmark from another row can remain on it.
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, "MenuItemCell");
    cell->setAccessibilityIdentifier("openBriefing.clipboard.item");
    if (auto* favorite = favoriteAt(ip)) {
        auto [main, detail] = textsForFavorite(*favorite);
        cell->textLabel().setText(main);
        if (auto* label = cell->detailTextLabel()) label->setText(detail);
    }
    cell->setBackgroundColor(table.backgroundColor());
    if (auto theme = currentThemeOf(themeManager())) {
        theme->customizeLabel(cell->textLabel());
        if (auto* label = cell->detailTextLabel()) theme->customizeLabel(*label);
    }
    return cell;
}

std::shared_ptr<ui::View> CRBriefingClipboardMenuController::tableViewViewForHeaderInSection(ui::TableView&,
                                                                                             int section) {
    auto* fetched = fetchedResultsController();
    if (!fetched || section < 0 || static_cast<std::size_t>(section) >= fetched->sections().size()) return nullptr;
    const auto& info = fetched->sections()[static_cast<std::size_t>(section)];
    std::int32_t groupID = 0;
    // The section's name is its group id as text, "12" giving 12. Text that is no number leaves
    // groupID at 0.
    std::from_chars(info.name.data(), info.name.data() + info.name.size(), groupID);
    // m_mainContext needs no check here: without it fetchedResultsController() has already
    // returned null.
    auto* briefing =
        m_briefing.isNull() ? nullptr : dynamic_cast<Briefing*>(m_mainContext->objectRegisteredForID(m_briefing));
    auto name = nameForGroupIDBriefingDefinition(groupID, briefing ? briefing->briefingDefinition() : nullptr);
    auto header = std::make_shared<BriefingTableViewHeaderView>(themeManager());
    // A group without a name keeps its header, with an empty title.
    header->setTitle(name ? base::localized(*name) : std::string());
    header->setNumberOfElements(1);
    header->setAccessibilityIdentifier("openBriefing.clipboard.group");
    header->updateColorScheme();
    return header;
}

// The checkmark is set before the delegate hears of the choice. The delegate is held weakly; if it
// is gone, the tap has no further effect.
void CRBriefingClipboardMenuController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    auto* favorite = favoriteAt(ip);
    if (!favorite) return;
    if (auto cell = table.cellForRowAtIndexPath(ip)) cell->setAccessoryType(ui::TableViewCellAccessoryType::Checkmark);
    auto item = menuItemForBriefingDocument(*favorite);
    if (auto delegate = m_delegate.lock()) delegate->clipboardMenuDidSelectMenuItem(*this, *item);
}

void CRBriefingClipboardMenuController::tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                                                    ui::IndexPath ip) {
    if (style != ui::TableViewCellEditingStyle::Delete) return;
    if (auto* favorite = favoriteAt(ip)) removeEntry(*favorite);
}

// Keeps the object and clears what the query looks for. With notes listed, the note has to go too,
// or it alone would keep the entry in the list; in the favourites-only list the note is preserved.
void CRBriefingClipboardMenuController::removeEntry(BriefingDocumentFavorite& favorite) {
    favorite.setIsFavorite(false);
    if (!m_onlyFavourites) favorite.setNote(std::nullopt);
    // The briefing counts as changed for whoever watches it.
    auto* document = favorite.briefingDocument();
    // Any link from entry to briefing may be absent; the briefing is then left alone and the
    // removal is still saved.
    auto* section = document ? document->section() : nullptr;
    if (auto* briefing = section ? section->briefing() : nullptr) briefing->setCreationDate(briefing->creationDate());
    // Saves whatever is pending in the main context, not just this entry. A failed save is logged
    // and the cleared fields are not restored.
    if (m_mainContext && m_mainContext->hasChanges())
        if (auto saved = m_mainContext->save(); !saved)
            LOG_ERROR("[Briefings] a clipboard entry's removal was not saved: %@",
                      saved.error().localizedDescription());
}

void CRBriefingClipboardMenuController::controllerDidChangeContent(store::FetchedResultsController&) {
    // Changes can arrive before the view is loaded; there is no table to refresh then, and it
    // reads the current results once it appears.
    if (m_menuTable) m_menuTable->reloadData();
}

} // namespace corvane

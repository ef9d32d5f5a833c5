/*
 * Lists the stored push and server messages in a table, or shows a label in its place when there
 * are none. viewDidLoad builds the views; reload, run there and again at each appearance, reads
 * the store, filters and sorts the messages and copies their texts into m_sections and m_rows. The
 * table methods answer from m_sections alone, so no row refers to a stored message once reload has
 * returned. Listing a message also clears its new mark, which reload then saves through the
 * context.
 */
#include "TabBar/CRMessageListViewController.h"

#include <algorithm>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "core/services/CRUtilities.h"
#include "news/model/Message.h"
#include "news/model/NewsQueries.h"
#include "store/ManagedObjectContext.h"
#include "ui/Label.h"
#include "ui/NavigationItem.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

CRMessageListViewController::CRMessageListViewController(std::shared_ptr<store::ManagedObjectContext> context)
    : m_context(std::move(context)) {
    setTitle(base::localized("Message Center"));
}

void CRMessageListViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    navigationItem().setTitle(base::localized("Message Center"));
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain, view()->bounds());
    m_table->setAccessibilityIdentifier("messages.table");
    // shared_from_this needs the controller to be owned by a shared_ptr already, which cannot hold
    // in the constructor, so the table is wired here.
    auto self = std::static_pointer_cast<CRMessageListViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    m_empty = std::make_shared<ui::Label>();
    m_empty->setText(base::localized("No messages"));
    m_empty->setAccessibilityIdentifier("messages.empty");
    m_empty->setNumberOfLines(0);
    view()->addSubview(m_empty);
    view()->addSubview(m_table);
    if (auto theme = CRThemeManager::sharedThemeManager().currentTheme()) {
        theme->customizeView(*view());
        theme->customizeLabel(*m_empty);
    }
    // Runs once both views exist, because reload fills the table and decides which of the two is
    // visible.
    reload();
}

void CRMessageListViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    reload();
}

// A push text comes back unchanged, tags and all. A server text is decoded and stripped in one
// pass, so "<p>A &amp; B</p>" becomes "A & B".
std::string CRMessageListViewController::plainText(const std::string& body, bool isServerMessage) {
    std::string html = body;
    if (isServerMessage) {
        auto decoded = CRUtilities::decodeBase64String(body);
        // A body that cannot be decoded gives an empty text; its row still appears with the title.
        if (!decoded) return {};
        html = *decoded;
    }
    if (!isServerMessage) return html;
    std::string out;
    bool inTag = false;
    for (std::size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        if (inTag) {
            // A tag that is never closed swallows the rest of the text.
            if (c == '>') inTag = false;
            continue;
        }
        if (c == '<') {
            inTag = true;
            continue;
        }
        if (c == '&') {
            static const std::pair<const char*, const char*> kEntities[] = {
                {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
            bool replaced = false;
            // The replacement is not scanned again, so "&amp;lt;" becomes the text "&lt;" and not
            // "<". An entity missing from the table is kept as written.
            for (const auto& [entity, text] : kEntities)
                if (html.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out += text;
                    // The loop's own ++i takes the last step: for the five characters of "&amp;" i
                    // moves by 4 here.
                    i += std::char_traits<char>::length(entity) - 1;
                    replaced = true;
                    break;
                }
            if (replaced) continue;
        }
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> CRMessageListViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
    if (section < 0 || std::size_t(section) >= m_sections.size()) return std::nullopt;
    return m_sections[std::size_t(section)].title;
}

void CRMessageListViewController::reload() {
    m_rows.clear();
    m_sections.clear();
    std::vector<Message*> shown;
    if (m_context)
        if (auto all = coredata::NewsQueries::allMessagesInManagedObjectContext(*m_context))
            for (auto* message : *all) {
                // An unset hidden flag counts as visible.
                if (!message || message->isHidden().value_or(false)) continue;
                // A kind the app does not know is not shown.
                auto type = message->type();
                if (type != Message::kTypePush && type != Message::kTypeServerStatus) continue;
                shown.push_back(message);
            }
    // The sections follow the kind, so the order is the kind first, then the newest first.
    auto when = [](const Message* m) { return m->timestamp() ? m->timestamp() : m->created(); };
    // The creation date stands in for a missing timestamp, and messages with neither come last in
    // their kind. The sort is stable, so equal dates keep the order of the query.
    std::stable_sort(shown.begin(), shown.end(), [&](const Message* a, const Message* b) {
        if (a->type() != b->type()) return a->type().value_or(0) < b->type().value_or(0);
        auto x = when(a), y = when(b);
        return x && (!y || *y < *x);
    });
    bool marked = false;
    for (auto* message : shown) {
        const bool server = message->type() == Message::kTypeServerStatus;
        const std::string title = base::localized(server ? "Server messages" : "Push messages");
        // A new section starts whenever the title differs from the last one. This relies on the
        // sort above: were the kinds mixed, one kind would be split over several sections.
        if (m_sections.empty() || m_sections.back().title != title) m_sections.push_back({title, {}});
        Row row{message->title().value_or(""), plainText(message->text().value_or(""), server)};
        // The section takes a copy before the row is moved into m_rows; the other way round it
        // would get an emptied row.
        m_sections.back().rows.push_back(row);
        m_rows.push_back(std::move(row));
        if (message->isNew().value_or(false)) {
            message->setIsNew(false);
            marked = true;
        }
    }
    // A failed save leaves the messages new, to be shown as new again.
    if (marked && m_context) (void)m_context->save();
    if (m_empty) m_empty->setHidden(!m_rows.empty());
    if (m_table) {
        m_table->setHidden(m_rows.empty());
        m_table->reloadData();
    }
}

int CRMessageListViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section < 0 || std::size_t(section) >= m_sections.size()) return 0;
    return int(m_sections[std::size_t(section)].rows.size());
}

std::shared_ptr<ui::TableViewCell> CRMessageListViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                             ui::IndexPath indexPath) {
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle);
    // An index outside the current sections gets a blank cell instead of reading past the vectors.
    if (indexPath.section < 0 || std::size_t(indexPath.section) >= m_sections.size()) return cell;
    const auto& rows = m_sections[std::size_t(indexPath.section)].rows;
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= rows.size()) return cell;
    const auto& row = rows[std::size_t(indexPath.row)];
    cell->textLabel().setText(row.title);
    if (cell->detailTextLabel()) {
        cell->detailTextLabel()->setText(row.text);
        cell->detailTextLabel()->setNumberOfLines(0);
    }
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    if (auto theme = CRThemeManager::sharedThemeManager().currentTheme()) theme->customizeTableViewCell(*cell);
    return cell;
}

} // namespace corvane

#include "TabBar/CRMessageListViewController.h"

#include <algorithm>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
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
    reload();
}

void CRMessageListViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    reload();
}

void CRMessageListViewController::reload() {
    m_rows.clear();
    std::vector<Message*> shown;
    if (m_context)
        if (auto all = coredata::NewsQueries::allMessagesInManagedObjectContext(*m_context))
            for (auto* message : *all)
                if (message && !message->isHidden().value_or(false)) shown.push_back(message);
    auto when = [](const Message* m) { return m->timestamp() ? m->timestamp() : m->created(); };
    std::stable_sort(shown.begin(), shown.end(), [&](const Message* a, const Message* b) {
        auto x = when(a), y = when(b);
        return x && (!y || *y < *x);
    });
    bool marked = false;
    for (auto* message : shown) {
        m_rows.push_back({message->title().value_or(""), message->text().value_or("")});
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

int CRMessageListViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return int(m_rows.size()); }

std::shared_ptr<ui::TableViewCell> CRMessageListViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                             ui::IndexPath indexPath) {
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle);
    if (indexPath.row < 0 || size_t(indexPath.row) >= m_rows.size()) return cell;
    const auto& row = m_rows[size_t(indexPath.row)];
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

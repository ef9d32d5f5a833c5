/*
 * Shows a tree of contents entries as a flat list of rows and searches it. rebuild() walks the
 * tree depth first into m_visible, and row counts, cells, taps and next/previous lookups index or
 * scan that vector, so a change to m_open, m_term or the nodes' searchResult shows only after
 * another rebuild(). Taps reach chooseNode() through the main run loop. A search sets m_term, lets
 * CRHTMLFullTextSearch run over the tree, then rebuilds; didFinishSearch() undoes the marks.
 */
#include "viewers/screens/CRXMLTOCDocumentViewController.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "ui/IndexPath.h"
#include "ui/SearchBar.h"
#include "ui/TableView.h"
#include "ui/TextField.h"
#include "viewers/formats/CRHTMLFullTextSearch.h"
#include "viewers/formats/CRTOCNode.h"
#include "viewers/formats/CRXMLTOCManager.h"
#include "viewers/screens/CRXMLTOCTableViewCell.h"

namespace corvane {

// The manager must not be null, because rebuild() reads its root nodes at once. Filling the rows
// here makes visibleNodes() usable before the view loads.
CRXMLTOCDocumentViewController::CRXMLTOCDocumentViewController(std::shared_ptr<CRXMLTOCManager> tocManager,
                                                               std::string expandFolderPath,
                                                               std::shared_ptr<CRThemeManager> themeManager)
    : m_toc(std::move(tocManager)), m_folder(std::move(expandFolderPath)), m_themeManager(std::move(themeManager)) {
    setTitle(base::localized("Contents"));
    rebuild();
}

CRXMLTOCDocumentViewController::~CRXMLTOCDocumentViewController() = default;

// Depth first, stopping at the first marked node. What counts is that searchResult is set; its
// match count is not looked at.
bool CRXMLTOCDocumentViewController::hasHit(const CRTOCNode& node) const {
    if (node.searchResult) return true;
    for (auto& child : node.childNodes)
        if (hasHit(*child)) return true;
    return false;
}

void CRXMLTOCDocumentViewController::rebuild() {
    m_visible.clear();
    bool searching = !m_term.empty();
    // While searching every entry on the way to a hit shows, opened or not.
    std::function<void(const std::vector<std::shared_ptr<CRTOCNode>>&)> walk = [&](auto& nodes) {
        for (auto& node : nodes) {
            // A skipped node takes its whole subtree with it, which loses nothing since hasHit()
            // has already looked through all descendants.
            if (searching && !hasHit(*node)) continue;
            m_visible.push_back(node);
            if (searching || m_open.count(node.get())) walk(node->childNodes);
        }
    };
    walk(m_toc->rootNodes());
    // The constructor and callers before viewDidLoad() get here without a table.
    if (m_table) m_table->reloadData();
}

void CRXMLTOCDocumentViewController::chooseNode(std::size_t index) {
    if (index >= m_visible.size()) return;
    // A copy of the pointer, not a reference into m_visible: the handler below may cause a rebuild
    // that clears the vector.
    auto node = m_visible[index];
    // During a search the rows ignore m_open, so toggling would show nothing now and surprise the
    // user once the search ends.
    if (!node->childNodes.empty() && m_term.empty()) {
        // erase() returns the number removed: 1 means the entry was open and is now closed, 0
        // means it was closed and gets inserted. The keys are raw pointers, so an entry stays open
        // only as long as the tree keeps the same node object.
        if (!m_open.erase(node.get())) m_open.insert(node.get());
    }
    if (!node->nodeFile.empty()) {
        // Set before the handler runs, so a handler that asks for the displayed or next entry
        // already gets the new one.
        m_displayed = node;
        if (m_fileChosen) m_fileChosen(*node);
    }
    rebuild();
}

void CRXMLTOCDocumentViewController::revealNode(const std::shared_ptr<CRTOCNode>& target) {
    m_displayed = target;
    // Holds the nodes between the root and the current position. A success returns without
    // popping, so for a target C under B under A it ends as A, B, without C itself. A failed
    // search pops everything and opens nothing.
    std::vector<const CRTOCNode*> path;
    std::function<bool(const std::vector<std::shared_ptr<CRTOCNode>>&)> find = [&](auto& nodes) {
        for (auto& node : nodes) {
            if (node == target) return true;
            path.push_back(node.get());
            if (find(node->childNodes)) return true;
            path.pop_back();
        }
        return false;
    };
    if (find(m_toc->rootNodes()))
        for (auto* ancestor : path) m_open.insert(ancestor);
    rebuild();
}

std::shared_ptr<CRTOCNode> CRXMLTOCDocumentViewController::nextVisibleTOCNodeWithTextFile(bool forward) const {
    if (!m_displayed) return nullptr;
    auto at = std::find(m_visible.begin(), m_visible.end(), m_displayed);
    // The displayed entry may be hidden under a closed parent or filtered out; without a position
    // there is no next or previous, so it is returned itself.
    if (at == m_visible.end()) return m_displayed;
    auto fits = [](const std::shared_ptr<CRTOCNode>& node) { return node->searchResult && !node->nodeFile.empty(); };
    if (forward) {
        auto found = std::find_if(std::next(at), m_visible.end(), fits);
        return found == m_visible.end() ? m_displayed : *found;
    }
    // A reverse iterator made from a position refers to the element before it. With the displayed
    // entry at index 3 the scan starts at index 2 and runs down to 0.
    auto before = std::make_reverse_iterator(at);
    auto found = std::find_if(before, m_visible.rend(), fits);
    return found == m_visible.rend() ? m_displayed : *found;
}

void CRXMLTOCDocumentViewController::filterContentForTerm(const std::string& term) {
    m_term = term;
    if (term.empty()) {
        didFinishSearch();
        return;
    }
    // Has to finish before rebuild(), which picks the rows by the nodes' searchResult.
    CRHTMLFullTextSearch(m_folder, m_toc).searchForText(term);
    rebuild();
}

void CRXMLTOCDocumentViewController::didFinishSearch() {
    // Cleared before the search bar's text is emptied below: should that report a text change,
    // searchBarTextDidChange() finds no term and does not come back here.
    m_term.clear();
    std::function<void(const std::vector<std::shared_ptr<CRTOCNode>>&)> clear = [&](auto& nodes) {
        for (auto& node : nodes) {
            node->searchResult.reset();
            clear(node->childNodes);
        }
    };
    clear(m_toc->rootNodes());
    if (m_searchBar && !m_searchBar->text().empty()) m_searchBar->setText({});
    rebuild();
}

void CRXMLTOCDocumentViewController::viewDidLoad() {
    // shared_from_this() needs a controller already owned by a shared_ptr, so this wiring cannot
    // move into the constructor.
    auto self = std::static_pointer_cast<CRXMLTOCDocumentViewController>(shared_from_this());
    view()->setAccessibilityIdentifier("toc");
    m_searchBar = std::make_shared<ui::SearchBar>();
    m_searchBar->setPlaceholder(base::localized("Search in document"));
    m_searchBar->setAccessibilityIdentifier("toc.search");
    m_searchBar->setDelegate(self);
    m_table = std::make_shared<ui::TableView>();
    m_table->setAccessibilityIdentifier("toc.entries");
    m_table->setAccessibilityLabel(base::localized("Contents"));
    m_table->registerCell(CRXMLTOCTableViewCell::kReuseIdentifier,
                          [](const std::string& id) { return std::make_shared<CRXMLTOCTableViewCell>(id); });
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    view()->addSubview(m_searchBar);
    view()->addSubview(m_table);
}

int CRXMLTOCDocumentViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return int(m_visible.size()); }

std::shared_ptr<ui::TableViewCell> CRXMLTOCDocumentViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                                 ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell(CRXMLTOCTableViewCell::kReuseIdentifier, ip);
    auto* toc = dynamic_cast<CRXMLTOCTableViewCell*>(cell.get());
    // A row outside m_visible gets the dequeued cell back unfilled instead of reading past the
    // vector.
    if (!toc || ip.row < 0 || std::size_t(ip.row) >= m_visible.size()) return cell;
    auto& node = m_visible[std::size_t(ip.row)];
    // During a search the children with hits are listed whatever m_open says, so the row is drawn
    // as open.
    toc->setTocNode(node, !m_term.empty() || m_open.count(node.get()) > 0,
                    m_themeManager ? m_themeManager->currentTheme().get() : nullptr);
    toc->setAccessibilityIdentifier("toc.entry." + std::to_string(ip.row));
    toc->setSelected(node == m_displayed);
    return cell;
}

void CRXMLTOCDocumentViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
    if (ip.row < 0) return;
    // Choosing rebuilds the rows; not while the table reports the tap.
    std::weak_ptr<CRXMLTOCDocumentViewController> weak =
        std::static_pointer_cast<CRXMLTOCDocumentViewController>(shared_from_this());
    // Only a weak pointer and the row number are carried over: the controller may be gone when the
    // block runs, and the rows may have become fewer, which chooseNode() checks again.
    base::RunLoop::main().post([weak, row = std::size_t(ip.row)] {
        if (auto self = weak.lock()) self->chooseNode(row);
    });
}

void CRXMLTOCDocumentViewController::searchBarSearchButtonClicked(ui::SearchBar& searchBar) {
    filterContentForTerm(searchBar.text());
}

void CRXMLTOCDocumentViewController::searchBarTextDidChange(ui::SearchBar&, const std::string& text) {
    // Typing alone starts no search, that waits for the search button; emptying the field ends a
    // running one.
    if (text.empty() && !m_term.empty()) didFinishSearch();
}

void CRXMLTOCDocumentViewController::searchBarCancelButtonClicked(ui::SearchBar&) { didFinishSearch(); }

} // namespace corvane

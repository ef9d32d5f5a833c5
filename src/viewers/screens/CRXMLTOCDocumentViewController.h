#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/SearchBarDelegate.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class SearchBar;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;
class CRTOCNode;
class CRXMLTOCManager;

// The table of contents of an HTML-zip document: entries open and close
// their children; choosing an entry with a file opens that file. A search
// keeps only the entries whose files hold the text (and the entries above
// them), each with its number of matches.
class CRXMLTOCDocumentViewController : public ui::ViewController,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate,
                                       public ui::SearchBarDelegate {
public:
    using FileChosen = std::function<void(const CRTOCNode& node)>;

    // The rows take the colours of `themeManager`'s current theme (none: the platform's).
    CRXMLTOCDocumentViewController(std::shared_ptr<CRXMLTOCManager> tocManager, std::string expandFolderPath,
                                   std::shared_ptr<CRThemeManager> themeManager);
    ~CRXMLTOCDocumentViewController() override;
    const char* typeName() const override { return "CRXMLTOCDocumentViewController"; }

    void setFileChosenHandler(FileChosen handler) { m_fileChosen = std::move(handler); }

    // The entries shown, in order.
    const std::vector<std::shared_ptr<CRTOCNode>>& visibleNodes() const { return m_visible; }
    // Chooses the shown entry: toggles its children and opens its file.
    void chooseNode(std::size_t index);
    // The node becomes the displayed one and its ancestors open.
    void revealNode(const std::shared_ptr<CRTOCNode>& node);
    const std::shared_ptr<CRTOCNode>& displayedTOCNode() const { return m_displayed; }
    // The next (or previous) shown entry after the displayed one whose page
    // has hits of the search; the displayed entry itself when none lies that
    // way, none without a displayed entry.
    std::shared_ptr<CRTOCNode> nextVisibleTOCNodeWithTextFile(bool forward) const;

    void didStartSearch() {}
    // Searches the package's files and shows the entries with hits.
    void filterContentForTerm(const std::string& term);
    // Ends the search: clears the term and the marks and shows all entries again.
    void didFinishSearch();
    const std::string& searchTerm() const { return m_term; }

    const std::shared_ptr<ui::TableView>& tableView() const { return m_table; }
    const std::shared_ptr<ui::SearchBar>& searchBar() const { return m_searchBar; }

    void viewDidLoad() override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    void searchBarSearchButtonClicked(ui::SearchBar& searchBar) override;
    void searchBarTextDidChange(ui::SearchBar& searchBar, const std::string& text) override;
    void searchBarCancelButtonClicked(ui::SearchBar& searchBar) override;

private:
    void rebuild();
    bool hasHit(const CRTOCNode& node) const;

    std::shared_ptr<CRXMLTOCManager> m_toc;
    std::string m_folder;
    std::shared_ptr<CRThemeManager> m_themeManager;
    FileChosen m_fileChosen;
    std::set<const CRTOCNode*> m_open;
    std::vector<std::shared_ptr<CRTOCNode>> m_visible;
    std::shared_ptr<CRTOCNode> m_displayed;
    std::string m_term;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::SearchBar> m_searchBar;
};

} // namespace corvane

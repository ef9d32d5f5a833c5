#pragma once

#include <memory>
#include <optional>

#include "browser/grid/CRDocumentGridViewCell.h"
#include "browser/grid/CRDocumentListConfiguration.h"
#include "ui/CollectionViewCell.h"

namespace corvane {

class CRDocumentContentListView;
class Document;

// The cell of one document in a list: a holder whose owner fills it, and
// which turns what it holds into a configuration for its row. A row keeps its
// content view while the configuration stays equal (the same document).
class CRDocumentViewListCell : public ui::CollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "CRDocumentViewListCell";

    explicit CRDocumentViewListCell(std::string reuseIdentifier = kReuseIdentifier);
    const char* typeName() const override { return "CRDocumentViewListCell"; }

    void configure(Document& document, ui::IndexPath indexPath, std::weak_ptr<CRDocumentViewGridCellDelegate> delegate,
                   const CRDocumentCellEnvironment& environment, std::optional<ui::Image> icon = std::nullopt,
                   bool inDownloadList = false);
    // The configuration pass: makes or updates the row from the cell's fields.
    void updateConfiguration();
    void longPress();

    const std::shared_ptr<CRDocumentContentListView>& row() const { return m_row; }
    bool isSelect() const { return m_isSelect; }
    void setIsSelect(bool selected);
    std::optional<ui::IndexPath> indexPath() const { return m_indexPath; }

private:
    std::optional<store::ObjectID> m_document;
    std::optional<ui::IndexPath> m_indexPath;
    std::optional<ui::Image> m_icon;
    std::weak_ptr<CRDocumentViewGridCellDelegate> m_delegate;
    std::optional<bool> m_isDocumentDownloadViewController;
    CRDocumentCellEnvironment m_environment;
    std::shared_ptr<CRDocumentContentListView> m_row;
    bool m_hasLongPress = false;
    bool m_isSelect = false;
};

} // namespace corvane

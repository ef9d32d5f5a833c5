/*
 * Fills a list cell for one document and hands what it holds on to the row drawn inside it.
 * `configure` stores the fields and runs `updateConfiguration`, which builds the row the first
 * time and from then on gives the same row new values. A long press looks the document up again by
 * its ID and reports it to the delegate.
 */
#include "browser/grid/CRDocumentViewListCell.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "browser/grid/CRDocumentContentListView.h"
#include "browser/grid/CRDocumentViewGridCellDelegate.h"
#include "documents/model/Document.h"
#include "store/ManagedObjectContext.h"
#include "ui/LongPressGestureRecognizer.h"

namespace corvane {

CRDocumentViewListCell::CRDocumentViewListCell(std::string reuseIdentifier)
    : ui::CollectionViewCell(std::move(reuseIdentifier)) {}

void CRDocumentViewListCell::configure(Document& document, ui::IndexPath indexPath,
                                       std::weak_ptr<CRDocumentViewGridCellDelegate> delegate,
                                       const CRDocumentCellEnvironment& environment, std::optional<ui::Image> icon,
                                       bool inDownloadList) {
    // Only the ID is kept, so the cell holds no pointer to a document that may be gone by the time
    // of a long press.
    m_document = document.objectID();
    m_indexPath = indexPath;
    m_delegate = std::move(delegate);
    m_environment = environment;
    // A cell whose owner found no icon keeps the one it had.
    if (icon) m_icon = std::move(icon);
    if (inDownloadList) m_isDocumentDownloadViewController = true;
    setAccessibilityLabel(document.displayName().value_or(""));
    updateConfiguration();
}

void CRDocumentViewListCell::updateConfiguration() {
    CRDocumentListConfiguration configuration;
    configuration.document = m_document;
    configuration.icon = m_icon;
    configuration.indexPath = m_indexPath;
    configuration.delegate = m_delegate;
    configuration.isDocumentDownloadViewController = m_isDocumentDownloadViewController;
    // This pass runs on each configure, so the flag keeps a reused cell from gathering recognizers
    // and reporting one press several times. The handler reads the cell's fields when it fires,
    // and so reports the document held then.
    if (!m_isDocumentDownloadViewController.value_or(false) && !m_hasLongPress) {
        m_hasLongPress = true;
        addGestureRecognizer(std::make_shared<ui::LongPressGestureRecognizer>([this](ui::GestureRecognizer& g) {
            if (g.state() == ui::GestureState::Began) longPress();
        }));
    }
    if (!m_row) {
        m_row = std::make_shared<CRDocumentContentListView>(configuration, m_environment);
        contentView().addSubview(m_row);
        m_row->applyConfiguration(configuration);
    } else {
        // The list's state (its search among it) may have changed since the row was made.
        m_row->setEnvironment(m_environment);
        m_row->applyConfiguration(configuration);
    }
    if (auto theme = currentThemeOf(m_environment.themeManager)) {
        setBackgroundColor(theme->colorForName("tableDocumentBackgroundColor"));
        setTintColor(theme->colorForName("textColor"));
    }
}

// `isSelect` answers from the cell's own copy, which changes only here; calling `setSelected`
// directly would leave the two apart.
void CRDocumentViewListCell::setIsSelect(bool selected) {
    m_isSelect = selected;
    setSelected(selected);
}

// Delegate and context are held weakly and the document may have left the store, so a missing
// piece ends the press without a report.
void CRDocumentViewListCell::longPress() {
    auto delegate = m_delegate.lock();
    auto context = m_environment.context.lock();
    if (!delegate || !context || !m_document || !m_indexPath) return;
    auto object = context->existingObjectWithID(*m_document);
    if (!object.ok()) return;
    if (auto* document = dynamic_cast<Document*>(*object))
        delegate->didLongPressDocumentAtIndexPath(*document, *m_indexPath);
}

} // namespace corvane

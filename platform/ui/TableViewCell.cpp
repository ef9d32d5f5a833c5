/*
 * Builds a cell's subview tree, with the image and labels inside a content view that is itself a
 * child of the cell, and swaps the accessory view, which sits beside that content view.
 */
#include "ui/TableViewCell.h"

namespace ui {

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), m_style(style), m_reuseIdentifier(std::move(reuseIdentifier)) {
    m_contentView = std::make_shared<View>(bounds());
    m_imageView = std::make_shared<ImageView>();
    m_textLabel = std::make_shared<Label>();
    m_contentView->addSubview(m_imageView);
    m_contentView->addSubview(m_textLabel);
    if (style != TableViewCellStyle::Default) {
        m_detailLabel = std::make_shared<Label>();
        m_contentView->addSubview(m_detailLabel);
    }
    addSubview(m_contentView);
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
    setNeedsWindowRedraw();
    // The old view leaves first, so at most one accessory hangs under the cell; null just removes
    // it.
    if (m_accessoryView) m_accessoryView->removeFromSuperview();
    m_accessoryView = std::move(view);
    if (m_accessoryView) addSubview(m_accessoryView);
}

} // namespace ui

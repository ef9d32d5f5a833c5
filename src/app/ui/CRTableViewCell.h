#pragma once

#include <memory>

#include "base/ObserverToken.h"
#include "ui/TableViewCell.h"

namespace ui {
class LongPressGestureRecognizer;
}

namespace corvane {

class CRThemeManager;

class CRFavoritesItem;
class CRTableViewCell;

// Told of a long press on a list cell (the context menu's trigger).
class CRTableViewCellDelegate {
public:
    virtual ~CRTableViewCellDelegate() = default;
    virtual void executeLongPressForCell(CRTableViewCell& cell) {}
};

// The base of the module list cells: a favourite marker and a long-press hook.
class CRTableViewCell : public ui::TableViewCell {
public:
    // The favourite mark takes `themeManager`'s current colour (none: the platform's).
    explicit CRTableViewCell(std::shared_ptr<CRThemeManager> themeManager,
                             ui::TableViewCellStyle style = ui::TableViewCellStyle::Subtitle,
                             std::string reuseIdentifier = {});
    // Cells need their shared handle for the recogniser: create them with make().
    static std::shared_ptr<CRTableViewCell> make(std::shared_ptr<CRThemeManager> themeManager,
                                                 ui::TableViewCellStyle style = ui::TableViewCellStyle::Subtitle,
                                                 std::string reuseIdentifier = {});
    const char* typeName() const override { return "CRTableViewCell"; }

    std::shared_ptr<CRTableViewCellDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<CRTableViewCellDelegate>& d) { m_delegate = d; }
    const std::shared_ptr<CRFavoritesItem>& cellEntityObject() const { return m_entity; }
    void setCellEntityObject(std::shared_ptr<CRFavoritesItem> item) { m_entity = std::move(item); }
    ui::ImageView& imageViewFavorite() { return *m_favoriteMarker; }
    const std::shared_ptr<ui::LongPressGestureRecognizer>& longPressGestureRecognizer() const { return m_longPress; }

    // The marker shows exactly when the item is a favourite; subclasses call
    // it after filling their own fields.
    virtual void updateCell();
    void longPress(ui::LongPressGestureRecognizer& recognizer);

protected:
    // Subclasses made through their own make() install the recogniser there.
    void installLongPress();

private:
    std::weak_ptr<CRTableViewCellDelegate> m_delegate;
    std::shared_ptr<CRFavoritesItem> m_entity;
    std::shared_ptr<ui::ImageView> m_favoriteMarker;
    std::shared_ptr<ui::LongPressGestureRecognizer> m_longPress;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

/*
 * Gives a list cell its favourite marker and reports long presses to its delegate. The marker
 * starts hidden, and setting the item alone does not change it: updateCell has to follow to read
 * the favourite state and the theme colour. The recogniser is attached in a second step after
 * construction, because its block needs a weak handle to the finished cell.
 */
#include "app/ui/CRTableViewCell.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRFavoritesItem.h"
#include "app/ui/CRThemeObserver.h"
#include "ui/ImageView.h"
#include "ui/LongPressGestureRecognizer.h"

namespace corvane {

CRTableViewCell::CRTableViewCell(std::shared_ptr<CRThemeManager> themeManager, ui::TableViewCellStyle style,
                                 std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)), m_themeManager(std::move(themeManager)) {
    // Template rendering lets the tint set in updateCell colour the icon.
    m_favoriteMarker = std::make_shared<ui::ImageView>(ui::Image::named("favoritesSmallIcon")
                                                           .withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    m_favoriteMarker->setAccessibilityIdentifier("favoriteMarker");
    m_favoriteMarker->setAccessibilityLabel("Favorite");
    m_favoriteMarker->setHidden(true);
    contentView().addSubview(m_favoriteMarker);
}

std::shared_ptr<CRTableViewCell> CRTableViewCell::make(std::shared_ptr<CRThemeManager> themeManager,
                                                       ui::TableViewCellStyle style, std::string reuseIdentifier) {
    auto cell = std::make_shared<CRTableViewCell>(std::move(themeManager), style, std::move(reuseIdentifier));
    cell->installLongPress();
    return cell;
}

void CRTableViewCell::installLongPress() {
    // A strong handle here would form a cycle, as the cell owns the recogniser and the recogniser
    // its block.
    std::weak_ptr<View> weak = weak_from_this();
    m_longPress = std::make_shared<ui::LongPressGestureRecognizer>([weak](ui::GestureRecognizer& g) {
        if (auto self = std::static_pointer_cast<CRTableViewCell>(weak.lock()))
            self->longPress(static_cast<ui::LongPressGestureRecognizer&>(g));
    });
    addGestureRecognizer(m_longPress);
}

void CRTableViewCell::longPress(ui::LongPressGestureRecognizer& recognizer) {
    // A recogniser also reports later states of the same press; acting on Began alone gives the
    // delegate one call per press.
    if (recognizer.state() != ui::GestureState::Began) return;
    if (auto d = delegate()) d->executeLongPressForCell(*this);
}

void CRTableViewCell::updateCell() {
    if (auto theme = currentThemeOf(m_themeManager))
        m_favoriteMarker->setTintColor(theme->colorForName("cellFavoriteIconColor"));
    m_favoriteMarker->setHidden(!(m_entity && m_entity->isFavorite()));
    setNeedsLayout();
}

} // namespace corvane

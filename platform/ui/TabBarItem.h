/*
 * Extends a bar item with a selected image, a badge text and a badge colour; a write of the badge
 * text notifies observers, while the two other setters just store their value.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/ObserverList.h"
#include "base/ObserverToken.h"
#include "ui/BarItem.h"
#include "ui/Color.h"

namespace ui {

class TabBarItem : public BarItem {
public:
    TabBarItem() = default;
    TabBarItem(std::string title, std::optional<Image> image, int tag) {
        setTitle(std::move(title));
        setImage(std::move(image));
        setTag(tag);
    }
    const std::optional<Image>& selectedImage() const { return m_selectedImage; }
    void setSelectedImage(std::optional<Image> image) { m_selectedImage = std::move(image); }
    const std::optional<std::string>& badgeValue() const { return m_badgeValue; }
    void setBadgeValue(std::optional<std::string> value) {
        // Stored before the observers run, so one that reads badgeValue() gets the new value.
        // Writing an equal value, or clearing an empty badge, notifies as well.
        m_badgeValue = std::move(value);
        m_badgeObservers.notify();
    }
    // Told after every write of the badge value, on the writer's thread.
    base::ObserverToken observeBadgeValue(std::function<void()> observer) const {
        return m_badgeObservers.add(std::move(observer));
    }
    const std::optional<Color>& badgeColor() const { return m_badgeColor; }
    void setBadgeColor(std::optional<Color> color) { m_badgeColor = std::move(color); }

private:
    std::optional<Image> m_selectedImage;
    std::optional<std::string> m_badgeValue;
    std::optional<Color> m_badgeColor;
    // Mutable because observeBadgeValue() is const: a reader holding a const item can still
    // register.
    mutable base::ObserverList<> m_badgeObservers;
};

} // namespace ui

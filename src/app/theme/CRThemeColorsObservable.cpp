/*
 * Republishes four colours of the manager's current theme, once when the object is made and again
 * on each theme-switch notification, with updateColors serving both.
 */
#include "app/theme/CRThemeColorsObservable.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/NotificationCenter.h"

namespace corvane {

CRThemeColorsObservable::CRThemeColorsObservable(CRThemeManager& manager) : m_manager(manager) {}

std::shared_ptr<CRThemeColorsObservable> CRThemeColorsObservable::make(CRThemeManager& manager) {
    auto object = std::make_shared<CRThemeColorsObservable>(manager);
    object->m_cancellable.reset();
    // Fills the colours before the object is returned, so the first reader needs no theme switch.
    object->updateColors();
    // The handler holds only a weak reference: the object owns the token, and a strong one could
    // keep it alive.
    std::weak_ptr<CRThemeColorsObservable> weak = object;
    object->m_cancellable = base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [weak] {
            if (auto self = weak.lock()) self->updateColors();
        });
    return object;
}

void CRThemeColorsObservable::updateColors() {
    auto theme = m_manager.currentTheme();
    auto read = [&](const char* name) { return theme ? theme->colorForName(name) : std::nullopt; };
    m_tableViewBackgroundColor.set(read("tableDocumentBackgroundColor"));
    m_navigationBarColor.set(read("navigationbarColor"));
    m_navigationTintColor.set(read("navigationBarTextColor"));
    m_textTintColor.set(read("textColor"));
}

} // namespace corvane

#pragma once

#include <functional>
#include <memory>

#include "base/ObserverToken.h"

namespace ui {
class View;
}

namespace corvane {

class CRThemeManager;
class CRUITheme;

// The manager's current theme; none without a manager or before its themes
// are configured (the views then keep their platform colours).
std::shared_ptr<CRUITheme> currentThemeOf(const CRThemeManager* themes);
inline std::shared_ptr<CRUITheme> currentThemeOf(const std::shared_ptr<CRThemeManager>& themes) {
    return currentThemeOf(themes.get());
}

// Observes "colorSchemaChanged" for an object that may go away first: the
// block runs only while `owner` is alive. Dropping the token ends it.
template <class T>
base::ObserverToken observeColorSchemeChanges(const std::shared_ptr<T>& owner, std::function<void(T&)> block);

// Sets the view's background to a colour of `theme` when there is a theme
// and it has that colour.
void applyThemeBackground(ui::View& view, const CRUITheme* theme, const char* colorName);
inline void applyThemeBackground(ui::View& view, const std::shared_ptr<CRUITheme>& theme, const char* colorName) {
    applyThemeBackground(view, theme.get(), colorName);
}

base::ObserverToken observeColorSchemeChangesRaw(std::function<void()> block);

template <class T>
base::ObserverToken observeColorSchemeChanges(const std::shared_ptr<T>& owner, std::function<void(T&)> block) {
    std::weak_ptr<T> weak = owner;
    return observeColorSchemeChangesRaw([weak, block = std::move(block)] {
        if (auto self = weak.lock()) block(*self);
    });
}

} // namespace corvane

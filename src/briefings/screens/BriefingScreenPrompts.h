#pragma once

#include <memory>
#include <optional>
#include <string>

#include "briefings/actions/BriefingPrompts.h"

namespace ui {
class ActivityIndicatorView;
class Label;
class View;
class ViewController;
} // namespace ui

namespace corvane {

class CRThemeManager;

// The briefing actions' prompts as the list screen draws them: alerts over
// the screen (or over what it presents), and a loader overlay on its view.
// Holds the screen weakly: prompts of a screen that has gone are dropped,
// and their cancel handler runs so that no chain waits for ever. Main thread.
class BriefingScreenPrompts : public BriefingPrompts {
public:
    // The loader takes the colours of `themeManager`'s current theme (none: the platform's).
    BriefingScreenPrompts(const std::shared_ptr<ui::ViewController>& screen,
                          std::shared_ptr<CRThemeManager> themeManager);

    void confirm(const std::string& title, const std::string& message, const std::string& cancelTitle,
                 std::function<void()> cancelled, Button action) override;
    void alert(const std::string& title, const std::string& message, std::function<void()> dismissed = {}) override;
    void showLoader(const std::string& text, bool withProgress = false) override;
    void updateLoader(const std::string& text, std::optional<double> progress = std::nullopt) override;
    void hideLoader() override;

    bool isLoaderShown() const;

private:
    bool present(const std::shared_ptr<ui::ViewController>& alert);

    std::weak_ptr<ui::ViewController> m_screen;
    std::shared_ptr<ui::View> m_loader;
    std::shared_ptr<ui::Label> m_loaderText;
    std::shared_ptr<ui::ActivityIndicatorView> m_spinner;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

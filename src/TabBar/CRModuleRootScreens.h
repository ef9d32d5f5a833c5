#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ui {
class NavigationController;
class ViewController;
} // namespace ui

namespace corvane {

class CRThemeManager;

// Where each module tab's root screen comes from. The screens belong to the
// subsystems that build them (documents, briefings, eForms, ...), which
// register a builder under the tab identifier ("home", "documentation",
// ...); a tab whose screen is not registered shows a plain screen that names
// the module. A builder sets what its screen needs before use (the document
// split views their restoration identifier, then `configure`).
class CRModuleRootScreens {
public:
    using Builder = std::function<std::shared_ptr<ui::ViewController>()>;

    void registerRootScreen(const std::string& tabId, Builder builder);
    bool hasRootScreen(const std::string& tabId) const;
    // A new root screen for the tab; a builder that returns none gives the
    // placeholder too.
    std::shared_ptr<ui::ViewController> makeRootScreen(const std::string& tabId) const;
    // The home tab's screen sits in the home navigation controller, every
    // other in a CRNavigationController over the themes set here.
    std::shared_ptr<ui::NavigationController> makeNavigationController(const std::string& tabId,
                                                                       std::shared_ptr<ui::ViewController> root) const;
    // The app's themes, which the module tabs' status bars follow (none:
    // the platform's style).
    void setThemeManager(std::shared_ptr<CRThemeManager> themes) { m_themes = std::move(themes); }

private:
    std::map<std::string, Builder> m_builders;
    std::shared_ptr<CRThemeManager> m_themes;
};

} // namespace corvane

/*
 * Keeps a map from tab identifier to screen builder and makes each tab's root screen and the
 * navigation controller around it. makeRootScreen falls back to a placeholder, so a caller gets a
 * screen for any identifier.
 */
#include "TabBar/CRModuleRootScreens.h"

#include "TabBar/CRNavigationController.h"
#include "TabBar/CRTabTable.h"
#include "app/ui/CRSharedViews.h"
#include "base/Localization.h"
#include "ui/Label.h"

namespace corvane {

namespace {

// Stands in for a module screen that is not part of this build yet.
class CRModulePlaceholderViewController : public ui::ViewController {
public:
    explicit CRModulePlaceholderViewController(std::string title) : m_title(std::move(title)) {}
    const char* typeName() const override { return "CRModulePlaceholderViewController"; }
    void viewDidLoad() override {
        setTitle(m_title);
        auto label = std::make_shared<ui::Label>();
        label->setText(base::localized(m_title));
        label->setAccessibilityIdentifier("module.placeholder");
        label->setFrame(ui::Rect(20, 20, view()->bounds().width() - 40, 40));
        view()->addSubview(label);
    }

private:
    std::string m_title;
};

} // namespace

void CRModuleRootScreens::registerRootScreen(const std::string& tabId, Builder builder) {
    // Registering a tab again replaces its earlier builder.
    m_builders[tabId] = std::move(builder);
}

// True even for an empty builder, for which makeRootScreen still returns the placeholder.
bool CRModuleRootScreens::hasRootScreen(const std::string& tabId) const { return m_builders.contains(tabId); }

std::shared_ptr<ui::ViewController> CRModuleRootScreens::makeRootScreen(const std::string& tabId) const {
    // An unknown tab, an empty builder and a builder returning null all fall through to the
    // placeholder.
    if (auto it = m_builders.find(tabId); it != m_builders.end() && it->second)
        if (auto screen = it->second()) return screen;
    const auto* row = CRTabTable::rowForTabId(tabId);
    // A tab without a row in the table is titled with its raw identifier.
    return std::make_shared<CRModulePlaceholderViewController>(row ? row->title : tabId);
}

std::shared_ptr<ui::NavigationController> CRModuleRootScreens::makeNavigationController(
    const std::string& tabId, std::shared_ptr<ui::ViewController> root) const {
    if (tabId == "home") return std::make_shared<CRHomeNavigationController>(std::move(root));
    return std::make_shared<CRNavigationController>(std::move(root), m_themes);
}

} // namespace corvane

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "ui/HostingController.h"
#include "ui/Image.h"

namespace store {
class ManagedObjectContext;
}

namespace ui {
class PageControl;
class TableViewDataSource;
class ScrollView;
} // namespace ui

namespace corvane {

class CRAppModuleManager;
class CRThemeColorsObservable;
class CRThemeManager;

// One row of the overview: an icon beside a name (the first line) and the
// details under it.
struct CRNewContentRow {
    std::string identity;
    std::optional<ui::Image> icon;
    double iconSide = 0;
    std::vector<std::string> lines;
};

// One page of the overview: the records of one content module that the
// device does not hold yet.
struct CRNewContentPage {
    enum class Kind { Documents, Briefings, EForms };
    Kind kind = Kind::Documents;
    // The localised word of the header ("Documents", "Briefings", "eForms").
    std::string word;
    std::vector<CRNewContentRow> rows;
    // The word, ": " and the number of records.
    std::string header() const;
};

// The new-content overview: up to three swipeable pages (documents whose
// last version is not downloaded, briefings ready to download, eForm
// templates not downloaded), one per content module that is switched on,
// each with its count and a plain list. The lists follow the store: records
// that finish downloading while it is open leave their page. Read-only; the
// close button runs the block it was made with and nothing else.
class CRNewContentView : public ui::HostingController {
public:
    // Whether a module of a class ("CRModuleDocumentation", ...) is loaded and on.
    using ModuleClassEnabled = std::function<bool(const std::string& className)>;
    static constexpr const char* kDocumentationModuleClass = "CRModuleDocumentation";
    static constexpr const char* kBriefingModuleClass = "CRModuleBriefing";
    static constexpr const char* kEFormsModuleClass = "CRModuleEForms";
    static constexpr double kRowIconSide = 48;
    static constexpr double kBriefingIconSide = 36;

    // `themes` none: the overview keeps the platform's colours.
    CRNewContentView(std::shared_ptr<store::ManagedObjectContext> context, ModuleClassEnabled enabled,
                     std::function<void()> onDismiss, std::shared_ptr<CRThemeManager> themes);
    ~CRNewContentView() override;
    const char* typeName() const override { return "CRNewContentView"; }

    void viewDidLoad() override;

    // The pages for what `context` holds now, in the order documents,
    // briefings, eForms; a module that is off has no page. The rows' icons
    // come from `themeManager` (none: the app's built-in ones).
    static std::vector<CRNewContentPage> fetchPages(store::ManagedObjectContext& context,
                                                    const ModuleClassEnabled& enabled,
                                                    const CRThemeManager* themeManager);

    const std::vector<CRNewContentPage>& pages() const { return m_pages; }
    int currentPage() const { return m_currentPage; }
    void showPage(int page);
    void close();

private:
    std::shared_ptr<ui::View> build();
    std::shared_ptr<ui::View> buildPage(const CRNewContentPage& page, int index);
    void observeStore();

    std::shared_ptr<store::ManagedObjectContext> m_context;
    ModuleClassEnabled m_enabled;
    std::function<void()> m_onDismiss;
    // Kept for the colours, which read it.
    std::shared_ptr<CRThemeManager> m_themes;
    std::shared_ptr<CRThemeColorsObservable> m_themeColors;
    std::vector<CRNewContentPage> m_pages;
    int m_currentPage = 0;
    base::ObserverToken m_storeObserver;
    bool m_rebuildQueued = false;
    std::vector<base::ObserverToken> m_colorObservers;
    std::vector<std::shared_ptr<ui::TableViewDataSource>> m_dataSources;
};

// How the older screens obtain the overview: wrapped in a hosting and a
// navigation controller, ready to be presented as a form sheet.
class CRHostingBridge {
public:
    // The overview over the store's main context, with the module manager
    // `modules` answers (none: no module) deciding which pages show;
    // `dismiss` runs when the user closes it; drawn in the current one of
    // `themes` (none: the platform's colours).
    static std::shared_ptr<ui::NavigationController> createNewContentViewControllerWithDismiss(
        std::shared_ptr<store::ManagedObjectContext> context,
        std::function<std::shared_ptr<CRAppModuleManager>()> modules, std::function<void()> dismiss,
        std::shared_ptr<CRThemeManager> themes);
    // The same over the given context and modules (tests, the gallery).
    static std::shared_ptr<ui::NavigationController> makeNewContentViewController(
        std::shared_ptr<store::ManagedObjectContext> context, CRNewContentView::ModuleClassEnabled enabled,
        std::function<void()> dismiss, std::shared_ptr<CRThemeManager> themes);
};

} // namespace corvane

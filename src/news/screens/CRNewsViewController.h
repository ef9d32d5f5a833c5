#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "eforms/web/CRWebFormViewController.h"

namespace base {
class NotificationCenter;
}
namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRSynchronizeModule;

// The news ticker of the home screen: the page "newsticker.html" in the
// news-ticker folder, which reads the stored news from "news.json" beside
// it. The screen writes that file from the store and reloads the page when
// it loads, when a run of the news synchroniser stops running and when a
// user signs in (which first clears the news of the one before); a sign-out
// only reloads the page. The page is told the language ("de" or "en").
//
// The page and its links: a file of the ticker's folder loads in place; any
// other address opens outside the app, and the ticker keeps its page.
class CRNewsViewController : public CRWebFormViewController {
public:
    static constexpr const char* kPageFileName = "newsticker.html";
    static constexpr const char* kDataFileName = "news.json";

    struct Services {
        CRWebFormServices web;
        // The main queue's context the news are read from.
        std::shared_ptr<store::ManagedObjectContext> mainContext;
        base::NotificationCenter* notificationCenter = nullptr;
        // Optional: the news synchroniser whose runs the ticker follows.
        std::function<std::shared_ptr<CRSynchronizeModule>()> newsSynchronizer;
        // Optional: the device's language code (the current locale's when none).
        std::function<std::string()> languageCode;
        // The container's news-ticker folder.
        std::string tickerFolder;

        base::Result<void> verify() const;
    };

    static base::Result<std::shared_ptr<CRNewsViewController>> create(Services services);
    ~CRNewsViewController() override;
    const char* typeName() const override { return "CRNewsViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void load() override;
    void applyTheme() override;

    // Writes "news.json" from the stored news and reloads the page.
    void buildNewsPage();
    // "de" when the language code holds "de", else "en".
    static std::string pageLanguage(const std::string& languageCode);
    const std::string& tickerFolder() const { return m_tickerFolder; }

protected:
    web::NavigationActionPolicy decidePolicyForNavigationAction(const web::NavigationAction& action) override;
    void didFinishNavigation() override;

private:
    explicit CRNewsViewController(Services services);
    void setPageLanguage();
    void observeSynchronizer();
    void clearNewsAfterLogin();

    Services m_newsServices;
    std::string m_tickerFolder;
    base::ObserverToken m_syncObservation;
    base::ObserverToken m_loginObservation, m_logoutObservation, m_contextObservation;
    bool m_rebuildPending = false;
    // What "news.json" held when the page last loaded.
    bool m_pageLoaded = false;
    std::string m_loadedData;
    std::shared_ptr<CRSynchronizeModule> m_synchronizer;
};

} // namespace corvane

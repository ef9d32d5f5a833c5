#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Result.h"
#include "base/Value.h"

namespace web {
class JavaScriptContext;
class WebView;
}

namespace corvane {

class Briefing;
class CRContainerPaths;

// What shows the finalisation page: the briefing screens' web form, or a
// hidden page where no screen is there. Calls and callbacks belong to the
// main loop; each completion runs once.
class CRBriefingValidationPage {
public:
    virtual ~CRBriefingValidationPage() = default;
    // Shows the page where there is a screen; a hidden page does nothing.
    virtual void present() {}
    virtual void loadFile(const std::string& filePath, const std::string& readAccessFolder,
                          std::function<void(base::Result<void>)> completion) = 0;
    virtual void evaluateJavaScript(const std::string& script,
                                    std::function<void(base::Result<base::Value>)> completion) = 0;
    virtual void dismiss() = 0;
    // Called when the user closes the page; none to forget it.
    virtual void setClosedHandler(std::function<void()> handler) = 0;
};

// A page of a web view that nobody sees (no screen to close it).
class CRHiddenValidationPage final : public CRBriefingValidationPage {
public:
    explicit CRHiddenValidationPage(std::shared_ptr<web::WebView> webView);
    void loadFile(const std::string& filePath, const std::string& readAccessFolder,
                  std::function<void(base::Result<void>)> completion) override;
    void evaluateJavaScript(const std::string& script,
                            std::function<void(base::Result<base::Value>)> completion) override;
    void dismiss() override;
    void setClosedHandler(std::function<void()>) override {}

private:
    std::shared_ptr<web::WebView> m_webView;
};

// Runs the operator's own rules before a briefing is finalised. The
// finalisation page "finalize.html" of the briefing's temporary folder runs
// the definition's validation and sets "window.validationFinished" and then
// "window.globalIsValid"; the page is asked once a second until it has
// finished, it is closed, or the time limit has passed, and the completion
// runs exactly once. The definition's scripts "briefing.js" and
// "dataValidation.js" also run page-less, in a JavaScript context with a time
// limit and no bridge to the app, to read two settings of "crConfiguration".
class CRBriefingValidation : public std::enable_shared_from_this<CRBriefingValidation> {
public:
    static constexpr const char* kErrorDomain = "CRBriefingValidation";
    enum Code : long {
        kNoFolder = 1,     // the briefing has no temporary folder
        kTimedOut = 2,     // the page did not finish within the time limit
        kClosed = 3,       // the page was closed before it finished
        kAlreadyRunning = 4,
    };
    struct Options {
        base::Duration pollInterval = std::chrono::seconds(1);
        // How long the page may take to finish its validation.
        base::Duration timeLimit = std::chrono::seconds(120);
        // For each of the definition's scripts.
        base::Duration scriptTimeLimit = std::chrono::seconds(2);
        // Larger scripts are not run.
        std::size_t maxScriptBytes = 4u * 1024 * 1024;
    };
    using Completion = std::function<void(bool valid, std::optional<base::Error> error)>;

    // The page and scripts are those of the briefing's temporary folder under `paths`.
    static std::shared_ptr<CRBriefingValidation> validationtWithBriefing(const CRContainerPaths& paths,
                                                                         Briefing& briefing, Options options);
    static std::shared_ptr<CRBriefingValidation> validationtWithBriefing(const CRContainerPaths& paths,
                                                                         Briefing& briefing) {
        return validationtWithBriefing(paths, briefing, Options{});
    }

    Briefing* briefing() const { return m_briefing; }
    const std::shared_ptr<CRBriefingValidationPage>& webFormViewController() const { return m_page; }

    // Shows the finalisation page and calls `completion` once on the main
    // loop: valid or not, or the error that stopped it. One run per object.
    void validateWithCompletionHandler(std::shared_ptr<CRBriefingValidationPage> page, Completion completion);
    // One polling step; the next follows after the poll interval.
    void waitForValidationResultWithCompletionHandler();
    void didmissValidationView();

    std::optional<std::string> validationSection() const;
    std::optional<std::string> validationDataTableFileTemplate() const;
    // A context in which both scripts have run (their exceptions and
    // time-outs ignored); none when "briefing.js" is missing or either script
    // is empty, unreadable, too large or not UTF-8.
    std::unique_ptr<web::JavaScriptContext> configureJSContext() const;
    static base::ValueDictionary configurationDictionaryInContext(web::JavaScriptContext& context);

private:
    CRBriefingValidation(const CRContainerPaths& paths, Briefing& briefing, Options options);
    std::optional<std::string> configurationValue(const std::string& key) const;
    void finish(bool valid, std::optional<base::Error> error, bool dismiss);

    Briefing* m_briefing;
    std::optional<std::string> m_folder;
    Options m_options;
    std::shared_ptr<CRBriefingValidationPage> m_page;
    Completion m_completion;
    bool m_started = false;
    bool m_finished = false;
    base::MonoTime m_deadline{};
};

} // namespace corvane

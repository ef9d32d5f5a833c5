/*
 * Runs a briefing's finalisation page and reports once whether the briefing is valid, and
 * separately reads settings out of the briefing's scripts. A validation run presents the page,
 * loads the file, polls a page variable until it is set, then asks for the verdict. Success,
 * failure, timeout and closing all end in finish, which lets the first of them win. The settings
 * path needs no page: it runs the two scripts in a fresh JavaScript context and looks up a key in
 * the dictionary they define.
 */
#include "briefings/model/CRBriefingValidation.h"

#include <filesystem>
#include <system_error>

#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/TextEncoding.h"
#include "briefings/model/Briefing.h"
#include "log/Log.h"
#include "web/JavaScriptContext.h"
#include "web/WebView.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

constexpr const char* kPageFile = "finalize.html";
constexpr const char* kBriefingScript = "briefing.js";
constexpr const char* kValidationScript = "dataValidation.js";
// The page's contract spells the first name with a trailing blank.
constexpr const char* kFinishedExpression = "window.validationFinished ";
constexpr const char* kValidExpression = "window.globalIsValid";

// The script's text when it is a readable, non-empty UTF-8 file of at most `limit` bytes.
std::optional<std::string> readScript(const fs::path& path, std::size_t limit) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    // The size is checked before reading, so an oversized file is never loaded into memory.
    auto size = fs::file_size(path, ec);
    if (ec || size == 0 || size > limit) return std::nullopt;
    auto bytes = base::FileManager::readFile(path.string());
    if (!bytes.ok() || bytes->empty()) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!base::TextEncoding::isValidUtf8(text)) return std::nullopt;
    return text;
}

} // namespace

CRHiddenValidationPage::CRHiddenValidationPage(std::shared_ptr<web::WebView> webView) : m_webView(std::move(webView)) {}

// Without a view the completion runs before this call returns, so callers must be ready for an
// immediate answer.
void CRHiddenValidationPage::loadFile(const std::string& filePath, const std::string& readAccessFolder,
                                      std::function<void(base::Result<void>)> completion) {
    if (!m_webView) {
        completion(base::Error(web::kWebErrorDomain, web::kWebErrorBrowserUnavailable, "No page to load into"));
        return;
    }
    m_webView->loadFileURL(filePath, readAccessFolder, std::move(completion));
}

void CRHiddenValidationPage::evaluateJavaScript(const std::string& script,
                                                std::function<void(base::Result<base::Value>)> completion) {
    if (!m_webView) {
        completion(base::Error(web::kWebErrorDomain, web::kWebErrorBrowserUnavailable, "The page is closed"));
        return;
    }
    m_webView->evaluateJavaScript(script, std::move(completion));
}

void CRHiddenValidationPage::dismiss() {
    // Dropping the view ends its page. This may run inside one of the view's
    // own callbacks, so the view goes on a later turn.
    if (!m_webView) return;
    // The empty task exists to own the view: the last reference held here goes when the queue
    // destroys the task.
    base::DispatchQueue::main().async([view = std::move(m_webView)] {});
    m_webView.reset();
}

CRBriefingValidation::CRBriefingValidation(const CRContainerPaths& paths, Briefing& briefing, Options options)
    : m_briefing(&briefing), m_folder(briefing.temporaryFolderPath(paths)), m_options(options) {}

// The object must be owned by a shared_ptr, since the run relies on weak_from_this for its
// callbacks.
std::shared_ptr<CRBriefingValidation> CRBriefingValidation::validationtWithBriefing(const CRContainerPaths& paths,
                                                                                    Briefing& briefing,
                                                                                    Options options) {
    return std::shared_ptr<CRBriefingValidation>(new CRBriefingValidation(paths, briefing, options));
}

void CRBriefingValidation::validateWithCompletionHandler(std::shared_ptr<CRBriefingValidationPage> page,
                                                         Completion completion) {
    // An object serves one run, as m_started is never reset. A second caller gets its own error at
    // once, and the completion of the first run is left alone.
    if (m_started) {
        if (completion) {
            completion(false, base::Error(kErrorDomain, kAlreadyRunning, "The validation has already run"));
        }
        return;
    }
    m_started = true;
    m_completion = std::move(completion);
    m_page = std::move(page);
    // The page has not been presented at this point, hence no dismissal.
    if (!m_page || !m_folder) {
        finish(false, base::Error(kErrorDomain, kNoFolder, "The briefing has no folder to validate"), false);
        return;
    }
    // The callbacks hold weak pointers, so they do not keep this object alive. The caller must
    // hold it until the completion runs; if it is dropped earlier, the completion is never called.
    std::weak_ptr<CRBriefingValidation> weak = weak_from_this();
    // Set before present, so that a close during loading is noticed too.
    m_page->setClosedHandler([weak] {
        if (auto self = weak.lock()) {
            self->finish(false, base::Error(kErrorDomain, kClosed, "The validation was closed before it finished"),
                         false);
        }
    });
    m_page->present();
    const auto file = (fs::path(*m_folder) / kPageFile).string();
    m_page->loadFile(file, *m_folder, [weak](base::Result<void> loaded) {
        auto self = weak.lock();
        // A load that ends after the page was closed finds m_finished set and starts no polling.
        if (!self || self->m_finished) return;
        if (!loaded.ok()) {
            LOG_ERROR("Error finalizing briefing: %@", loaded.error().debugDescription());
            self->finish(false, loaded.error(), true);
            return;
        }
        // The time limit starts once the page has loaded, so loading does not count. The monotonic
        // clock keeps changes of the wall clock out of it.
        self->m_deadline = base::Clock::current().monotonicNow() +
                           std::chrono::duration_cast<base::MonoTime::duration>(self->m_options.timeLimit);
        self->waitForValidationResultWithCompletionHandler();
    });
}

void CRBriefingValidation::waitForValidationResultWithCompletionHandler() {
    if (m_finished || !m_page) return;
    std::weak_ptr<CRBriefingValidation> weak = weak_from_this();
    m_page->evaluateJavaScript(kFinishedExpression, [weak](base::Result<base::Value> finished) {
        auto self = weak.lock();
        if (!self || self->m_finished) return;
        if (!finished.ok()) {
            LOG_ERROR("Error finalizing briefing: %@", finished.error().debugDescription());
            self->finish(false, finished.error(), true);
            return;
        }
        // Null means not finished yet. Any other value ends the polling, even false, because the
        // verdict is a separate variable.
        if (finished->isNull()) {
            // Tested only after a null answer, so a result found late still counts. With a limit
            // of 10 s, an interval of 3 s and instant answers, the polls fall at 0, 3, 6, 9 and 12
            // s, and the last one times out.
            if (base::Clock::current().monotonicNow() >= self->m_deadline) {
                LOG_ERROR("Error finalizing briefing: %@", "the finalisation page did not finish in time");
                self->finish(false,
                             base::Error(kErrorDomain, kTimedOut, "The briefing validation did not finish in time"),
                             true);
                return;
            }
            base::DispatchQueue::main().after(self->m_options.pollInterval, [weak] {
                if (auto again = weak.lock()) again->waitForValidationResultWithCompletionHandler();
            });
            return;
        }
        // Asked only after the page reports that it is done. finish keeps m_page, so the pointer
        // tested at the start of the poll is still set here.
        self->m_page->evaluateJavaScript(kValidExpression, [weak](base::Result<base::Value> valid) {
            auto self = weak.lock();
            if (!self || self->m_finished) return;
            if (!valid.ok()) {
                LOG_ERROR("Error finalizing briefing: %@", valid.error().debugDescription());
                self->finish(false, valid.error(), true);
                return;
            }
            // False without an error means the page itself judged the briefing invalid; failures
            // to get a verdict carry an error.
            self->finish(valid->boolValue(), std::nullopt, true);
        });
    });
}

void CRBriefingValidation::finish(bool valid, std::optional<base::Error> error, bool dismiss) {
    if (m_finished) return;
    // Set before the dismissal, so a closed handler that fires because of it returns at the check
    // above and cannot report a second result.
    m_finished = true;
    // The closed handler stays: it may be what runs now, and it checks m_finished.
    if (dismiss) didmissValidationView();
    // Taken out first: the caller may drop this object from its completion.
    auto completion = std::move(m_completion);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    m_completion = nullptr;
    if (completion) completion(valid, std::move(error));
}

void CRBriefingValidation::didmissValidationView() {
    if (m_page) m_page->dismiss();
}

// Both scripts must be readable, or there is no context. They run in the same context, briefing
// script first, so the validation script can use the globals the first one leaves.
std::unique_ptr<web::JavaScriptContext> CRBriefingValidation::configureJSContext() const {
    if (!m_folder) return nullptr;
    auto briefingScript = readScript(fs::path(*m_folder) / kBriefingScript, m_options.maxScriptBytes);
    auto validationScript = readScript(fs::path(*m_folder) / kValidationScript, m_options.maxScriptBytes);
    if (!briefingScript || !validationScript) return nullptr;
    web::JavaScriptContext::Options options;
    options.timeLimit = m_options.scriptTimeLimit;
    options.maxScriptBytes = m_options.maxScriptBytes;
    auto context = web::JavaScriptContext::make(options);
    if (!context) return nullptr;
    // A script that throws or runs too long does not keep the next from running.
    for (const auto* script : {&*briefingScript, &*validationScript}) {
        auto result = context->evaluate(*script);
        if (!result.ok()) LOG_DEBUG("Briefing script stopped: %@", result.error().debugDescription());
    }
    return context;
}

base::ValueDictionary CRBriefingValidation::configurationDictionaryInContext(web::JavaScriptContext& context) {
    auto value = context.globalValue("crConfiguration");
    if (!value.ok()) return {};
    auto* dictionary = value->asDictionary();
    // Returned as a copy, because the pointer leads into the local value, which ends with this
    // function.
    return dictionary ? *dictionary : base::ValueDictionary{};
}

std::optional<std::string> CRBriefingValidation::configurationValue(const std::string& key) const {
    // Each lookup builds a new context and runs both scripts again, so nothing is cached and edits
    // to the files show up in the next call.
    auto context = configureJSContext();
    if (!context) return std::nullopt;
    auto dictionary = configurationDictionaryInContext(*context);
    auto it = dictionary.find(key);
    // A missing key and a value that is not a string both give none.
    if (it == dictionary.end() || !it->second.asString()) return std::nullopt;
    return *it->second.asString();
}

std::optional<std::string> CRBriefingValidation::validationSection() const {
    return configurationValue("validationSection");
}

std::optional<std::string> CRBriefingValidation::validationDataTableFileTemplate() const {
    return configurationValue("validationDataTableFileTemplate");
}

} // namespace corvane

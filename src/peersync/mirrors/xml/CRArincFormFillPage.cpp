/*
 * Has a page in a web view merge form values into an XML text and hands the answer back as text or
 * an error. modify builds the script call and queues it as long as m_loaded is unset; otherwise
 * run evaluates it at once. The load's completion sets m_loaded and then runs the queued calls in
 * the order they came.
 */
#include "peersync/mirrors/xml/CRArincFormFillPage.h"

#include <utility>

#include "base/Base64.h"
#include "web/WebView.h"

namespace corvane {

std::shared_ptr<CRArincFormFillPage>
CRArincFormFillPage::create(std::function<std::unique_ptr<web::WebView>()> makeWebView, std::filesystem::path pageFolder) {
    std::shared_ptr<CRArincFormFillPage> page(new CRArincFormFillPage());
    if (makeWebView) page->m_webView = makeWebView();
    // load comes after the shared_ptr exists, because it takes weak_from_this for its completion.
    page->load(std::move(pageFolder));
    return page;
}

CRArincFormFillPage::~CRArincFormFillPage() = default;

void CRArincFormFillPage::load(std::filesystem::path pageFolder) {
    if (!m_webView) {
        m_loadError = base::Error("CorvaneDomain", 1, "No web view runs the form fill page");
        return;
    }
    std::weak_ptr<CRArincFormFillPage> weak = weak_from_this();
    m_webView->loadFileURL((pageFolder / kPageFileName).string(), pageFolder.string(), [weak](base::Result<void> r) {
        auto self = weak.lock();
        if (!self) return;
        // Set for a failed load too: from here on, run answers with m_loadError instead of
        // evaluating the call.
        self->m_loaded = true;
        if (!r) self->m_loadError = r.error();
        // The queue is moved out before the loop because a completion may call modify again; with
        // m_loaded already set, that call runs directly and leaves the deque alone.
        auto waiting = std::move(self->m_waiting);
        for (auto& [script, completion] : waiting) self->run(script, std::move(completion));
    });
}

std::string CRArincFormFillPage::script(const std::string& xml, const std::string& templateText,
                                        const std::string& valuesJSON) {
    std::string values;
    values.reserve(valuesJSON.size());
    for (std::size_t i = 0; i < valuesJSON.size(); ++i) {
        char ch = valuesJSON[i];
        if (ch == '<') values += "\\u003c";
        else if (ch == '>') values += "\\u003e";
        else if (ch == '&') values += "\\u0026";
        // U+2028 and U+2029 (E2 80 A8/A9) end a line in older script engines.
        else if (ch == '\xe2' && i + 2 < valuesJSON.size() && valuesJSON[i + 1] == '\x80' &&
                 (valuesJSON[i + 2] == '\xa8' || valuesJSON[i + 2] == '\xa9')) {
            values += valuesJSON[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else values += ch;
    }
    return "modify(corvaneUtils.b64DecodeUnicode('" + base::Base64::encode(xml) + "'), corvaneUtils.b64DecodeUnicode('" +
           base::Base64::encode(templateText) + "'), " + values + " )";
}

void CRArincFormFillPage::modify(const std::string& xml, const std::string& templateText,
                                 const std::string& valuesJSON,
                                 std::function<void(base::Result<std::string>)> completion) {
    std::string call = script(xml, templateText, valuesJSON);
    if (!m_loaded) {
        m_waiting.emplace_back(std::move(call), std::move(completion));
        return;
    }
    run(call, std::move(completion));
}

void CRArincFormFillPage::run(const std::string& call, std::function<void(base::Result<std::string>)> completion) {
    if (m_loadError) return completion(*m_loadError);
    m_webView->evaluateJavaScript(call, [completion = std::move(completion)](base::Result<base::Value> result) {
        if (!result) return completion(result.error());
        const std::string* text = result->asString();
        // An answer of another type is an error and is not converted, so the caller does not take
        // it for the text of a file.
        if (!text) return completion(base::Error("CorvaneDomain", 2, "The form fill page answered no text"));
        completion(*text);
    });
}

} // namespace corvane

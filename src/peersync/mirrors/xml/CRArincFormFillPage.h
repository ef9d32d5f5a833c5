#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "peersync/mirrors/xml/CRArincFormFiller.h"

namespace web {
class WebView;
}

namespace corvane {

// The fill page "updateDittoArincDocument.html" in a web view that is never
// shown. The page gets no bridge and no user scripts: what it computes from
// peer values reaches nothing but its answer. Calls made before the page
// has loaded wait for it; a page that failed to load answers each with the
// error. Main thread only.
class CRArincFormFillPage : public CRArincFormFiller, public std::enable_shared_from_this<CRArincFormFillPage> {
public:
    static constexpr const char* kPageFileName = "updateDittoArincDocument.html";

    // `pageFolder` holds the page (the app's resources).
    static std::shared_ptr<CRArincFormFillPage> create(std::function<std::unique_ptr<web::WebView>()> makeWebView,
                                                       std::filesystem::path pageFolder);
    ~CRArincFormFillPage() override;

    void modify(const std::string& xml, const std::string& templateText, const std::string& valuesJSON,
                std::function<void(base::Result<std::string>)> completion) override;

    // The script that calls the page: both texts as Base64 of their UTF-8
    // bytes, the values as one JSON argument with "<", ">", "&" and the
    // line and paragraph separators escaped, so no value can end an
    // argument or the call.
    static std::string script(const std::string& xml, const std::string& templateText, const std::string& valuesJSON);

private:
    CRArincFormFillPage() = default;
    void load(std::filesystem::path pageFolder);
    void run(const std::string& script, std::function<void(base::Result<std::string>)> completion);

    std::unique_ptr<web::WebView> m_webView;
    bool m_loaded = false;
    std::optional<base::Error> m_loadError;
    std::deque<std::pair<std::string, std::function<void(base::Result<std::string>)>>> m_waiting;
};

} // namespace corvane

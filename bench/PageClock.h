// What the benchmarks that time a page in headless Chromium share: a script
// run in the page and its answer, and the page's clock set against the app's,
// so that the page can time itself and the app read the times afterwards.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/RunLoop.h"
#include "base/Value.h"
#include "web/WebView.h"

namespace bench {

// The answer of `script` in the page; none when it failed or took over 10 s.
inline std::optional<base::Value> evaluate(web::WebView& page, const std::string& script) {
    std::optional<base::Result<base::Value>> answer;
    page.evaluateJavaScript(script, [&](base::Result<base::Value> r) { answer = r; });
    base::RunLoop::main().runUntil([&] { return answer.has_value(); }, std::chrono::seconds(10));
    if (!answer || !answer->ok()) return std::nullopt;
    return **answer;
}

inline bool pageAnswers(web::WebView& page, const std::string& script) {
    auto value = evaluate(page, script);
    return value && value->asBool().value_or(false);
}

inline double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The page's clock (milliseconds since the epoch) less the app's, from the
// quickest of a few round trips, taken to be symmetric.
inline double pageClockOffset(web::WebView& page) {
    double best = 1e9, offset = 0;
    for (int i = 0; i < 20; ++i) {
        const double before = wallMs();
        auto value = evaluate(page, "performance.timeOrigin + performance.now()");
        const double after = wallMs();
        auto pageNow = value ? value->asReal() : std::nullopt;
        if (pageNow && after - before < best) {
            best = after - before;
            offset = *pageNow - (before + after) / 2;
        }
    }
    return offset;
}

} // namespace bench

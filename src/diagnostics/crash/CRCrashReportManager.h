#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/CRCrashReporter.h"
#include "base/Data.h"

namespace crash {
class CrashReportStore;
}

namespace corvane {

// The crash reporter of the app: installs the process's crash handler at
// launch over the reports folder, tells whether the last run crashed, and
// gives the stored reports as the text of the bug report's
// "crashReports.txt".
//
// The reports the last run left are formatted on a background queue right
// after install; the text waits for each report's formatting for at most
// `conversionTimeout` (5 s), so it is asked for off the main thread.
class CRCrashReportManager : public CRCrashReporter {
public:
    static constexpr int kMaxReportCount = 5;
    static constexpr const char* kAttachmentName = "crashReports.txt";

    // Formats one stored report; none when it cannot be read. Handed in by
    // the tests; the store's own formatting otherwise.
    using Converter = std::function<std::optional<std::string>(std::int64_t id)>;

    struct Options {
        std::string reportsFolder;
        std::chrono::milliseconds conversionTimeout{5000};
        Converter converter;
        // Installs the signal handlers; off in tests of the text, which run in
        // the test process.
        bool installHandler = true;
    };

    explicit CRCrashReportManager(Options options);
    ~CRCrashReportManager() override;

    void install() override;
    bool crashedInLastRun() const override { return m_crashedLastRun; }

    std::size_t storedReportCount() const;
    // "Stored crash reports: N (max 5)", an empty line, and for each report
    // that could be formatted its banner, text and an empty line, joined by
    // line feeds; empty with no report.
    std::string readCrashReportsAsString() const;
    // The text in UTF-8; none when it is empty.
    std::optional<base::Data> crashReportsAttachmentData() const;
    // One report's text, or none when it cannot be formatted within the
    // timeout.
    std::optional<std::string> formattedText(std::int64_t id) const;

private:
    Options m_options;
    std::shared_ptr<crash::CrashReportStore> m_store;
    bool m_crashedLastRun = false;
};

} // namespace corvane

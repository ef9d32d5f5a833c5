// Server dates: the forms the content servers send, read by every parser the
// synchronisers use, and the patterns of the date formatter itself (the first
// line is a pattern, the rest a text to read with it).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/DateFormatter.h"
#include "core/services/CRDateFormatter.h"

using corvane::CRDateFormatter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return 0;  // dates are short; long inputs only slow the search
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto date = CRDateFormatter::createDateFromString(text)) {
        (void)CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(*date);
        (void)CRDateFormatter::usDateFormatter().stringFromDate(*date);
    }
    (void)CRDateFormatter::synchronizerDateFormatter(text);
    (void)CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(text);
    (void)CRDateFormatter::dateFormatterFromISO8601().dateFromString(text);
    (void)CRDateFormatter::eReportUploadDateFormatter().dateFromString(text);

    auto newline = text.find('\n');
    if (newline != std::string_view::npos && newline <= 64) {
        auto formatter = CRDateFormatter::customDateFormatterForFormat(text.substr(0, newline));
        std::string_view rest = text.substr(newline + 1);
        if (auto date = formatter.dateFromString(rest)) {
            (void)formatter.stringFromDate(*date);
        }
        formatter.setLenient(true);
        (void)formatter.dateFromString(rest);
    }
    return 0;
}

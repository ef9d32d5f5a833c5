/*
 * Turns dates into the chat's fixed-width UTC text and back by calendar arithmetic alone. Writing
 * splits epoch seconds into a day and a time of day. Reading checks the layout, then the digits,
 * then the ranges, and only then computes the instant.
 */
#include "peersync/chat/model/CRDittoChatDate.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace CRDittoChatDate {
namespace {

// Does not check the length itself: the caller must know that at + count lies within text. On
// failure out keeps its old value.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

} // namespace

std::string format(base::Date date) {
    using namespace std::chrono;
    // Floor rather than truncation, so times before 1970 also go to the earlier second: -0.5
    // becomes -1, written as 1969-12-31 23:59:59.
    const double t = std::floor(date.timeIntervalSince1970());
    const auto secs = sys_seconds(seconds(static_cast<long long>(t)));
    const auto day = floor<days>(secs);
    const year_month_day ymd(day);
    const hh_mm_ss hms(secs - day);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d +0000", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return buf;
}

std::optional<base::Date> parse(std::string_view text) {
    // 0123456789012345678901234
    // yyyy-MM-dd HH:mm:ss +0000
    if (text.size() != 25) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':' || text[19] != ' ')
        return std::nullopt;
    int y, mo, d, h, mi, s, oh, om;
    if (!digits(text, 0, 4, y) || !digits(text, 5, 2, mo) || !digits(text, 8, 2, d) || !digits(text, 11, 2, h) ||
        !digits(text, 14, 2, mi) || !digits(text, 17, 2, s) || !digits(text, 21, 2, oh) || !digits(text, 23, 2, om))
        return std::nullopt;
    const char sign = text[20];
    if (sign != '+' && sign != '-') return std::nullopt;
    if (h > 23 || mi > 59 || s > 59 || oh > 23 || om > 59) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
    // Turns down days the month does not have, such as 2023-02-29.
    if (!ymd.ok()) return std::nullopt;
    // Subtracted below to reach UTC: 12:00:00 +0200 gives 7200, so the instant is 10:00:00 UTC.
    const long long offset = (oh * 3600LL + om * 60LL) * (sign == '+' ? 1 : -1);
    const long long epoch = sys_days(ymd).time_since_epoch().count() * 86400LL + h * 3600LL + mi * 60LL + s - offset;
    return base::Date::fromTimeIntervalSince1970(double(epoch));
}

} // namespace CRDittoChatDate

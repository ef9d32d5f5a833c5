/*
 * Fills in a newly inserted message and derives its day key from its timestamp, so both change
 * together.
 */
#include "news/model/Message.h"

#include <cstdio>
#include <ctime>

namespace corvane {

std::string Message::dayKeyOfDate(base::Date date) {
    const std::time_t seconds = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm local{};
    localtime_r(&seconds, &local);
    char key[40];
    // tm_year counts from 1900 and tm_mon from 0: 126, 2, 9 gives "20260309".
    std::snprintf(key, sizeof key, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return key;
}

void Message::setTimestampAndDayKey(base::Date date) {
    setTimestamp(date);
    setSectionIdentifier(dayKeyOfDate(date));
}

void Message::awakeFromInsert() {
    setIsNew(true);
    setIsHidden(false);
    setTimestampAndDayKey(base::Date::now());
}

} // namespace corvane

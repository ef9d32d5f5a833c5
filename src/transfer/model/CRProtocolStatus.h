#pragma once

#include <cstdint>

namespace corvane {

// The status of a protocol message, as its raw value travels in "Status".
enum class CRProtocolStatus : std::int64_t {
    connectionRequest = 0,
    data = 1,
    reserved = 2,
    connectionAccepted = 3,
    connectionRefused = 4,
    fileAccepted = 5,
    fileRejected = 6,
    fileAnnouncement = 7,
    dataReceived = 8,
    ping = 9,
    close = 10,
};

inline constexpr std::int64_t kCRProtocolStatusLast = 10;

} // namespace corvane

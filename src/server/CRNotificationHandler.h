#pragma once

namespace corvane {

// The handler of push notifications of the classic back end. The status
// poller creates it at start and holds it for the app delegate, which hands
// it the notifications; the news subsystem gives it its behaviour.
class CRNotificationHandler {
public:
    virtual ~CRNotificationHandler() = default;
};

} // namespace corvane

#pragma once

#include <functional>
#include <optional>

#include "base/Data.h"
#include "base/Error.h"

namespace corvane {

// Registration for remote notifications: the push service hands the device a
// token that the server sends notifications to. This base stands in where
// there is no push service: it is not available and every registration fails.
class CRPushTokenProvider {
public:
    using Completion = std::function<void(std::optional<base::Data> token, std::optional<base::Error> error)>;

    virtual ~CRPushTokenProvider() = default;
    virtual bool isAvailable() const { return false; }
    virtual void registerForRemoteNotifications(Completion completion) {
        completion(std::nullopt, base::Error("CRPushTokenProvider", -1, "Remote notifications are not available"));
    }
};

} // namespace corvane

#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/Result.h"
#include "base/Value.h"

namespace corvane {

class CRProtocolMessageHandler;

// The device link a hand-over talks through: one accepted peer at a time.
// Main thread only.
class CRBriefingHandoverLink {
public:
    virtual ~CRBriefingHandoverLink() = default;
    // True while a peer is connected and its connection accepted.
    virtual bool isConnected() const = 0;
    // The accepted peer's name (empty without one).
    virtual std::string peerName() const = 0;
    virtual void sendCustomMessage(const std::string& module, base::ValueDictionary properties) = 0;
    // Answers the request id the peer's answer will carry.
    virtual base::Result<std::string> sendFile(const std::filesystem::path& path, const std::string& fileName,
                                               const std::string& module, base::ValueDictionary properties) = 0;
};

// The link over the protocol message handler (the TCP link or a nearby-peer
// session); without the handler the link is down.
std::shared_ptr<CRBriefingHandoverLink> makeProtocolHandoverLink(std::weak_ptr<CRProtocolMessageHandler> handler);
// The same over whichever handler `handler` answers at each use (none: down),
// for a link that comes and goes after the hand-over is made.
std::shared_ptr<CRBriefingHandoverLink> makeProtocolHandoverLink(
    std::function<std::shared_ptr<CRProtocolMessageHandler>()> handler);

// What the hand-over asks the crew. Questions wait their turn behind what is
// on screen. Main thread only.
class CRBriefingHandoverPrompts {
public:
    virtual ~CRBriefingHandoverPrompts() = default;
    // `answer` is called once.
    virtual void askToHandOver(const std::string& title, const std::string& message, const std::string& acceptTitle,
                               const std::string& refuseTitle, std::function<void(bool handOver)> answer) = 0;
};

} // namespace corvane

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
    // The same question under `tag` (one question at a time per tag), so
    // that `withdrawQuestion` can take it down when what it asks about went
    // away: off the screen when it shows, out of the queue when it waits;
    // its answer is then never called. Prompts that cannot take a question
    // down ask it plainly, and the asker ignores an answer it no longer
    // waits for.
    virtual void askToHandOverTagged(const std::string& tag, const std::string& title, const std::string& message,
                                     const std::string& acceptTitle, const std::string& refuseTitle,
                                     std::function<void(bool handOver)> answer) {
        (void)tag;
        askToHandOver(title, message, acceptTitle, refuseTitle, std::move(answer));
    }
    virtual void withdrawQuestion(const std::string& tag) { (void)tag; }
};

} // namespace corvane

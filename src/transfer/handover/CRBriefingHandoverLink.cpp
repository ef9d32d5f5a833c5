/*
 * Puts the protocol message handler behind the link interface that a hand-over talks through. The
 * handler is fetched anew through a stored function on each call, so one that appears, disappears
 * or is replaced is noticed at the next use. Both factories build the same class and differ just
 * in where that function comes from.
 */
#include "transfer/handover/CRBriefingHandoverLink.h"

#include "transfer/messages/CRProtocolMessageHandler.h"

namespace corvane {

namespace {

class ProtocolHandoverLink final : public CRBriefingHandoverLink {
public:
    explicit ProtocolHandoverLink(std::function<std::shared_ptr<CRProtocolMessageHandler>()> handler)
        : m_handler(std::move(handler)) {}
    bool isConnected() const override {
        // The fetched pointer is held until the return, so the handler cannot be destroyed between
        // the check and its use.
        auto handler = m_handler();
        return handler && handler->connectionAccepted();
    }
    std::string peerName() const override {
        auto handler = m_handler();
        return handler && handler->connectionAccepted() ? handler->connectedDeviceName() : std::string();
    }
    void sendCustomMessage(const std::string& module, base::ValueDictionary properties) override {
        if (auto handler = m_handler()) handler->sendCustomMessage(module, std::move(properties));
    }
    base::Result<std::string> sendFile(const std::filesystem::path& path, const std::string& fileName,
                                       const std::string& module, base::ValueDictionary properties) override {
        auto handler = m_handler();
        if (!handler) return base::Error("CRBriefingHandoverErrorDomain", 1, "No device link");
        return handler->sendFile(path, fileName, module, std::move(properties));
    }

private:
    std::function<std::shared_ptr<CRProtocolMessageHandler>()> m_handler;
};

} // namespace

std::shared_ptr<CRBriefingHandoverLink> makeProtocolHandoverLink(std::weak_ptr<CRProtocolMessageHandler> handler) {
    // The closure owns just a weak pointer, so the link does not keep the handler alive.
    return std::make_shared<ProtocolHandoverLink>([handler = std::move(handler)] { return handler.lock(); });
}

std::shared_ptr<CRBriefingHandoverLink> makeProtocolHandoverLink(
    std::function<std::shared_ptr<CRProtocolMessageHandler>()> handler) {
    if (!handler) handler = [] { return std::shared_ptr<CRProtocolMessageHandler>(); };
    return std::make_shared<ProtocolHandoverLink>(std::move(handler));
}

} // namespace corvane

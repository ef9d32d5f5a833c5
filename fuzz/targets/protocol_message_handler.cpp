// fuzz-deps: corvane_transfer_messages corvane_transfer_model platform_sec
// Bytes a peer sends over a device link after its connection was accepted,
// framed as on the wire: messages end at 0x04, and a file the peer announced
// arms a count of raw bytes. Whatever arrives, the handler answers only with
// valid messages, keeps received files inside its incoming folder, and leaves
// no temporary file once the link has closed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "base/Data.h"
#include "base/NotificationCenter.h"
#include "transfer/messages/CRProtocolMessageHandler.h"

namespace {

// The target plays both the transport and the user for one handler per run. It opens the link,
// sends a connection request that Crew accepts, then feeds the input through deliver, which cuts
// it into messages or raw bytes according to the state the handler leaves in Link. The link is
// closed before the folders are checked, since temporary files may exist until then.
void require(bool condition) {
    if (!condition) __builtin_trap();
}

using namespace corvane;

class Link final : public CRProtocolTransport {
public:
    // Weak, because the handler's services hold the link: a strong pointer back would keep both
    // alive.
    std::weak_ptr<CRProtocolTransportListener> listener;
    bool connected = true;
    std::int64_t rawLeft = 0;
    std::size_t maxMessageBytes = 0;

    void setListener(std::weak_ptr<CRProtocolTransportListener> l) override { listener = l; }
    bool isConnected() const override { return connected; }
    void setMaxMessageBytes(std::size_t maxBytes) override { maxMessageBytes = maxBytes; }
    void sendMessage(base::ByteView message) override {
        // Checked against the default limits, not the smaller payload cap the handler is given for
        // reading.
        require(CRProtocolMessageManager().convertToProtocolMessage(message, CRProtocolMessageLimits()).ok());
    }
    void sendRawBytes(base::Data, std::function<void(base::Result<void>)>) override {}
    void expectRawBytes(std::int64_t count) override {
        require(count >= 0);
        rawLeft = count;
    }
    void close() override {
        if (!connected) return;
        // Cleared before the listener is told, so a close() called from that callback returns at
        // once.
        connected = false;
        if (auto l = listener.lock()) l->transportDidClose();
    }
};

class Crew final : public CRProtocolMessageHandlerDelegate {
public:
    void connectionRequested(const std::string&, std::function<void(bool)> answer) override { answer(true); }
    void connectionStateChanged(bool) override {}
    void fileRejected() override {}
};

// Hands `bytes` to the handler as a transport would frame them.
void deliver(Link& link, base::ByteView bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && link.connected) {
        // The locked pointer keeps the handler alive during the call.
        auto listener = link.listener.lock();
        if (link.rawLeft > 0) {
            // With 10 raw bytes expected and 4 left in the input, 4 are handed over and rawLeft
            // stays at 6.
            const auto take = std::min<std::size_t>(static_cast<std::size_t>(link.rawLeft), bytes.size() - at);
            // Counted down before the callback, which may arm a new count through expectRawBytes.
            link.rawLeft -= static_cast<std::int64_t>(take);
            listener->transportDidReceiveRawBytes(bytes.subspan(at, take));
            at += take;
            continue;
        }
        const auto* begin = bytes.data() + at;
        // Without a terminator this is the end of the input, so an unfinished tail is delivered as
        // a message too.
        const auto* end = std::find(begin, bytes.data() + bytes.size(), CRProtocolMessageManager::kEndOfTransmission);
        const auto length = static_cast<std::size_t>(end - begin);
        if (length > link.maxMessageBytes) return;
        listener->transportDidReceiveMessage(bytes.subspan(at, length));
        // Skips the terminator. After an unterminated tail this passes the end by one, which ends
        // the loop.
        at += length + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    namespace fs = std::filesystem;
    // The process id keeps fuzzers running side by side out of each other's folders.
    static const fs::path root = fs::temp_directory_path() / ("fuzz_protocol_handler_" + std::to_string(::getpid()));
    std::error_code ignored;
    fs::remove_all(root, ignored);

    auto link = std::make_shared<Link>();
    auto crew = std::make_shared<Crew>();
    base::NotificationCenter center;
    CRProtocolMessageHandler::Services services;
    services.transport = link;
    services.delegate = crew;
    services.notificationCenter = &center;
    services.limits.maxPayloadBytes = 4096;
    services.temporaryFolder = root / "tmp";
    services.incomingFolder = root / "Documents";
    services.deviceName = "Fuzz";
    auto handler = CRProtocolMessageHandler::create(services);
    require(handler.ok());
    (*handler)->transportDidOpen();
    const std::string request = CRProtocolMessageManager().makeProtocolMessage(
        CRProtocolStatus::connectionRequest, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        {{"DeviceName", base::Value("Peer")}});
    deliver(*link, base::byteView(request + '\x04'));
    // Without an accepted connection the input would not reach the state this target is about.
    require((*handler)->connectionAccepted());

    deliver(*link, base::ByteView(bytes, size));
    link->close();

    // The folder may not exist if no transfer needed it.
    if (fs::exists(root / "tmp")) require(fs::is_empty(root / "tmp"));
    if (fs::exists(root)) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            // The parent must be the incoming folder itself: a file in a subfolder of it fails as
            // well.
            if (entry.is_regular_file()) require(entry.path().parent_path() == root / "Documents");
        }
    }
    fs::remove_all(root, ignored);
    return 0;
}

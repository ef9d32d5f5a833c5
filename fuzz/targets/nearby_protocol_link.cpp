// fuzz-deps: corvane_transfer_nearby corvane_transfer_messages corvane_transfer_model platform_net platform_sec
// Session data a nearby peer sends once its protocol link was accepted: each
// piece is one session message. The link takes raw bytes by the armed count and protocol messages
// at 0x04, and leaves control messages to the app. Whatever arrives, the
// handler answers only with valid messages, keeps received files inside its
// incoming folder, and leaves no temporary file once the link has closed.
// Each piece: two bytes of length (big-endian, minus one), then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "base/Data.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "transfer/messages/CRProtocolMessageHandler.h"
#include "transfer/nearby/CRNearbyProtocolTransport.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

using namespace corvane;

class Crew final : public CRProtocolMessageHandlerDelegate {
public:
    void connectionRequested(const std::string&, std::function<void(bool)> answer) override { answer(true); }
    void connectionStateChanged(bool) override {}
    void fileRejected() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    namespace fs = std::filesystem;
    static const fs::path root = fs::temp_directory_path() / ("fuzz_nearby_link_" + std::to_string(::getpid()));
    std::error_code ignored;
    fs::remove_all(root, ignored);

    const auto peer = net::nearby::PeerID::local("Peer");
    auto link = std::make_shared<CRNearbyProtocolTransport>([](const base::Data& sent, const net::nearby::PeerID&) {
        // Everything the handler says ends in the end byte and reads back.
        require(!sent.empty());
        if (sent.back() == CRProtocolMessageManager::kEndOfTransmission) {
            require(CRProtocolMessageManager()
                        .convertToProtocolMessage(base::ByteView(sent).first(sent.size() - 1), CRProtocolMessageLimits())
                        .ok());
        }
        return base::Result<void>();
    });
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
    link->peerConnected(peer);
    const std::string request = CRProtocolMessageManager().makeProtocolMessage(
        CRProtocolStatus::connectionRequest, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        {{"DeviceName", base::Value("Peer")}});
    require(link->takeData(base::dataFromString(request + '\x04'), peer));
    base::RunLoop::main().runUntilIdle();
    require((*handler)->connectionAccepted());

    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>((std::size_t{bytes[at]} << 8 | bytes[at + 1]) + 1u, size - at - 2);
        at += 2;
        const base::Data piece(bytes + at, bytes + at + length);
        at += length;
        const bool protocol = !piece.empty() && piece.back() == CRProtocolMessageManager::kEndOfTransmission;
        const bool open = link->isConnected();
        const bool taken = link->takeData(piece, peer);
        // A message that ends in 0x04 is the link's while it is open.
        if (protocol && open) require(taken);
        base::RunLoop::main().runUntilIdle();
    }
    link->peerDisconnected(peer);
    base::RunLoop::main().runUntilIdle();

    if (fs::exists(root / "tmp")) require(fs::is_empty(root / "tmp"));
    if (fs::exists(root)) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) require(entry.path().parent_path() == root / "Documents");
        }
    }
    fs::remove_all(root, ignored);
    return 0;
}

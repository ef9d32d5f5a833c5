// fuzz-deps: corvane_peersync_transfers platform_docstore
// What peers write into the transfer and definition collections: a
// document as JSON read as a transfer (the status, its writer and the bound
// package, the attachment, the text properties) and as a definition's
// dates; and a download's progress. Checks that a transfer has its id, that
// only texts reach the properties, that a status's signature is whole or
// none, and that a percentage stays in 0..100.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "docstore/Value.h"
#include "peersync/transfers/CRPeerBriefingDefinitionCollection.h"
#include "peersync/transfers/CRPeerBriefingTransferManager.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        if (size < 17) return 0;
        std::int64_t received = 0, total = 0;
        std::memcpy(&received, data + 1, 8);
        std::memcpy(&total, data + 9, 8);
        auto shown = CRPeerBriefingTransferManager::percentageText(received, total);
        if (total <= 0 && shown) std::abort();
        if (shown) {
            const int percent = std::atoi(shown->c_str());
            if (percent < 0 || percent > 100) std::abort();
        }
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    auto value = docstore::Value::fromJson(input, {1 << 20, 16});
    if (!value.ok() || !value->asMap()) return 0;
    const auto& document = *value->asMap();
    if (auto transfer = CRPeerBriefingTransferManager::readTransfer(document)) {
        if (transfer->id.empty()) std::abort();
        for (const auto& [key, property] : transfer->properties)
            if (!property.isString()) std::abort();
        // A signature is whole or none; the signed bytes hold every member.
        if (!transfer->signature.empty() && transfer->signature.size() != 64) std::abort();
        if (CRPeerBriefingTransferManager::statusBytes(*transfer).size() < transfer->id.size() + transfer->status.size())
            std::abort();
    }
    const auto date = CRPeerBriefingDefinitionCollection::peerDate(document);
    (void)CRPeerBriefingDefinitionCollection::sendsArchive(date, document);
    return 0;
}

#pragma once

#include <array>

namespace docstore {
class Store;
}

namespace corvane {

// The collections of this app in the peer store: the fixed list every
// statement's collection name comes from.
struct CRPeerStoreCollections {
    static constexpr std::array<const char*, 6> kAll = {
        "CorvaneBriefingDefinitions", "CorvaneBriefings",         "CorvaneBriefingDocuments",
        "CorvaneArincDocuments",      "CorvaneArincDocumentsXML", "CorvaneBriefingTransfers"};

    // Drops this device's copies of every collection, the ARINC-XML and the
    // transfer ones included; other devices keep theirs (nothing spreads).
    // The statements run on the store's queue: keep the store open until it
    // is idle.
    static void evictAll(docstore::Store& store);
};

} // namespace corvane

#include "peersync/sharing/CRPeerStoreCollections.h"

#include <string>

#include "base/DispatchQueue.h"
#include "docstore/Store.h"
#include "log/Log.h"

namespace corvane {

void CRPeerStoreCollections::evictAll(docstore::Store& store) {
    for (const char* collection : kAll) {
        store.queries().execute(std::string("EVICT FROM ") + collection, {}, base::DispatchQueue::main(),
                                [name = std::string(collection)](base::Result<docstore::QueryResult> result) {
                                    if (!result)
                                        LOG_ERROR("[PeerStore] Could not evict %@: %@", name,
                                                  result.error().localizedDescription());
                                });
    }
}

} // namespace corvane

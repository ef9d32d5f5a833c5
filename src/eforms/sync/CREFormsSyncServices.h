#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "server/CRDataTransferManager.h"

namespace store {
class PersistentStoreCoordinator;
} // namespace store

namespace corvane {

class CRLogger;
class CRPreferences;

// What the eForms synchronisation reaches outside itself, handed down by the
// app's start-up.
struct CREFormsSyncServices {
    // Required: the settings the requests and the back-end switch read.
    CRPreferences* preferences = nullptr;
    // Required: the container the forms' files are kept in.
    CRContainerPaths paths;
    // Required: the store the runs read and write through contexts of their own.
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    // Its endpoint is required: the server every request goes to.
    CRTransferServices transfer;
    // Required: the user the classic upload names (empty when none is signed in).
    std::function<std::string()> userName;
    // The synchronisation log of the classic run (none: nothing is recorded).
    std::shared_ptr<CRLogger> syncLog;
    // Whether the last server status asks for the logs of earlier downloads
    // (none: never).
    std::function<bool()> serverAsksForLogs;
    // Clears the server status's new-eForms count (none: nothing is cleared).
    std::function<void()> resetNewContentServerStatus;

    base::Result<void> verify() const;
};

} // namespace corvane

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "core/services/CRContainerPaths.h"
#include "documents/model/Document.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class NavigationController;
class View;
class ViewController;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRDocumentManager;
class CRDocumentViewer;
class CRModule;
class CRPreferences;
class DocumentVersion;

// The collaborators of the library's screens, handed down by the
// composition root. Absent members leave their feature out.
struct CRDocumentScreenServices {
    CRPreferences* preferences = nullptr;
    // The container's folders, where the documents' files lie.
    CRContainerPaths paths;
    // The main context the screens read and write on the main thread.
    std::shared_ptr<store::ManagedObjectContext> mainContext;
    // A private child context of the main one, for counting off the main thread.
    std::function<std::shared_ptr<store::ManagedObjectContext>()> makeChildContext;
    // A document manager of the screens' own (resets, copies, confirmations).
    std::function<std::shared_ptr<CRDocumentManager>()> makeDocumentManager;
    // The module of that key name ("moduleDocumentation", "moduleNotices", ...).
    std::function<std::shared_ptr<CRModule>(const std::string&)> moduleByName;
    // Optional: the app's themes (none: the screens keep the platform's colours).
    std::shared_ptr<CRThemeManager> themeManager;
    // Downloads these documents now, outside a synchronisation run.
    std::function<void(const std::vector<Document*>&)> downloadDocumentsWithoutSync;
    // The progress (0 to 1) of the file the documents synchroniser is
    // downloading, and the observation of its changes (any thread).
    std::function<double()> downloadItemProgress;
    std::function<base::ObserverToken(std::function<void()>)> observeDownloadItemProgress;
    // The viewer that opens versions (none: versions do not open).
    std::function<std::shared_ptr<CRDocumentViewer>()> makeDocumentViewer;
    // Whether this device is linked to another crew device (peer session,
    // TCP link or peer-sync peer).
    std::function<bool()> isConnectedToOtherDevice;

    CRDocumentMarkSettings markSettings() const;
};

} // namespace corvane

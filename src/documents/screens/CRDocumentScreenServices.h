#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "documents/Document.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class NavigationController;
class View;
class ViewController;
} // namespace ui

namespace corvane {

class CRDocumentManager;
class CRModule;
class CRPreferences;
class DocumentVersion;

// What the library's screens ask of the document viewers, which sit above
// them: open a version in the viewer its kind asks for, open a PDF version at
// a page, close the open document (saving its annotations) and leave the
// viewer.
class CRDocumentViewing {
public:
    virtual ~CRDocumentViewing() = default;
    virtual void setSearchText(const std::string& text) = 0;
    virtual void openVersion(DocumentVersion& version, ui::NavigationController* navigationController,
                             const std::shared_ptr<ui::View>& view, const std::string& searchText,
                             const std::string& chapterName, const std::string& chapterId,
                             const std::string& chapterFileName) = 0;
    virtual void openVersionWithPDFComponentAtPage(DocumentVersion& version, std::int64_t page,
                                                   ui::NavigationController* navigationController) = 0;
    virtual void openPDFComponentWithController(ui::NavigationController* navigationController) = 0;
    virtual void closeDocument() = 0;
    virtual void resetViewer() = 0;
};

// The collaborators of the library's screens, handed down by the
// composition root. Absent members leave their feature out.
struct CRDocumentScreenServices {
    CRPreferences* preferences = nullptr;
    // The main context the screens read and write on the main thread.
    std::shared_ptr<store::ManagedObjectContext> mainContext;
    // A private child context of the main one, for counting off the main thread.
    std::function<std::shared_ptr<store::ManagedObjectContext>()> makeChildContext;
    // A document manager of the screens' own (resets, copies, confirmations).
    std::function<std::shared_ptr<CRDocumentManager>()> makeDocumentManager;
    // The module of that key name ("moduleDocumentation", "moduleNotices", ...).
    std::function<std::shared_ptr<CRModule>(const std::string&)> moduleByName;
    // Downloads these documents now, outside a synchronisation run.
    std::function<void(const std::vector<Document*>&)> downloadDocumentsWithoutSync;
    // The progress (0 to 1) of the file the documents synchroniser is
    // downloading, and the observation of its changes (any thread).
    std::function<double()> downloadItemProgress;
    std::function<base::ObserverToken(std::function<void()>)> observeDownloadItemProgress;
    // The viewer that opens versions (none: versions do not open).
    std::function<std::shared_ptr<CRDocumentViewing>()> makeDocumentViewer;
    // Whether this device is linked to another crew device (peer session,
    // TCP link or peer-sync peer).
    std::function<bool()> isConnectedToOtherDevice;

    CRDocumentMarkSettings markSettings() const;
};

} // namespace corvane

#pragma once

#include <functional>
#include <memory>
#include <string>

#include "browser/grid/DocumentViewMode.h"

namespace ui {
class NavigationController;
class View;
} // namespace ui

namespace corvane {

class Document;
class DocumentVersion;

// What the grid asks of the screen that owns it (the module's split view):
// opening a version, the details of a document, the read confirmation and
// switching the module's view mode. Held weakly by the grid.
class CRDocumentGridDelegate {
public:
    virtual ~CRDocumentGridDelegate() = default;
    // A null version asks for the PDF reader without a document.
    virtual void didSelectDocumentVersionNavigationControllerViewWithSearchText(DocumentVersion* version,
                                                                                ui::NavigationController* navigation,
                                                                                ui::View* view,
                                                                                const std::string& searchText) = 0;
    virtual void didSelectDetailDocumentWithIcon(Document& document) = 0;
    virtual void showConfirmationAlertForDocument(Document& document) = 0;
    // The viewer's app type of the document ("Interaction", "optZip", ...).
    virtual std::string appTypeForDocument(Document&) { return {}; }
    virtual void switchViewToViewModeWithCompletionHandler(DocumentViewMode mode, std::function<void()> completion) {
        if (completion) completion();
    }
};

} // namespace corvane

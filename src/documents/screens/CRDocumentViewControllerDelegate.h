#pragma once

#include <memory>
#include <optional>
#include <string>

namespace ui {
class Image;
class NavigationController;
class View;
} // namespace ui

namespace corvane {

class Document;
class DocumentVersion;

// What the document screens ask of the split view that hosts them: open a
// version in the viewer, show a document's detail page, switch the view mode.
class CRDocumentViewControllerDelegate {
public:
    virtual ~CRDocumentViewControllerDelegate() = default;
    virtual void didSelectDocumentVersion(DocumentVersion& version, ui::NavigationController* navigationController,
                                          const std::shared_ptr<ui::View>& view, const std::string& searchText) = 0;
    virtual void didSelectDetailDocument(Document& document, const std::optional<ui::Image>& icon) = 0;
    virtual void executeConfirmDocument(Document& document) = 0;
};

// Told when a version opened from the detail page opens and closes.
class DetailDocumentViewControllerDelegate {
public:
    virtual ~DetailDocumentViewControllerDelegate() = default;
    virtual void didOpenVersion(DocumentVersion& version) = 0;
    virtual void didCloseVersion(DocumentVersion& version) = 0;
};

} // namespace corvane

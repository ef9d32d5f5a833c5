#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/CRContextMenuDefaultHandler.h"
#include "documents/screens/CRDocumentScreenServices.h"

namespace ui {
class ViewController;
}

namespace corvane {

class CRLibraryItemHandle;
class Document;

// A screen that can show the folder of a document (the folder tree).
class CRContainingFolderOpener {
public:
    virtual ~CRContainingFolderOpener() = default;
    virtual bool canOpenContainingFolder() const = 0;
    virtual void openContainingFolderForDocument(Document& document) = 0;
};

// The context menu of a document row: favourites, marking as old or new,
// copying to the transfer area, the containing folder, reset and download,
// each offered by the document's state.
class CRContextMenuDocumentHandler : public CRContextMenuDefaultHandler {
public:
    static constexpr const char* kMarkDocumentOld = "MarkDocumentOld";
    static constexpr const char* kMarkDocumentNew = "cMarkDocumentNew";
    static constexpr const char* kCopyToTransferAction = "CopyToTransferAction";
    static constexpr const char* kOpenContainingFolderAction = "OpenContainingFolderAction";
    static constexpr const char* kResetAction = "ResetAction";
    static constexpr const char* kDownloadAction = "DownloadAction";

    explicit CRContextMenuDocumentHandler(CRDocumentScreenServices services);

    std::optional<std::vector<std::shared_ptr<CRContextMenuItem>>> contextMenuItems() override;
    std::vector<std::shared_ptr<CRContextMenuItem>> documentMenuItems() const;
    void handleAction(const std::string& identifier) override;

    // 1 never new, 2 always new.
    void markDocumentWithType(Document& document, std::int32_t type);
    void resetDocument(Document& document);
    void downloadDocument(Document& document);
    void copyToTransfer(Document& document);

    // The screen that opened the menu, for the folder entry and the snackbars.
    void setOpeningScreen(const std::shared_ptr<ui::ViewController>& screen) { m_screen = screen; }
    void setContainingFolderOpener(const std::shared_ptr<CRContainingFolderOpener>& opener) { m_folderOpener = opener; }

protected:
    Document* menuDocument() const;
    const CRDocumentScreenServices& services() const { return m_services; }
    void showSnackbar(const std::string& textKey) const;

private:
    CRDocumentScreenServices m_services;
    std::weak_ptr<ui::ViewController> m_screen;
    std::weak_ptr<CRContainingFolderOpener> m_folderOpener;
};

// The context menu of a version row on the detail page: only the copy into
// the transfer area.
class CRContextMenuDetailVersionHandler : public CRContextMenuDocumentHandler {
public:
    using CRContextMenuDocumentHandler::CRContextMenuDocumentHandler;
    std::optional<std::vector<std::shared_ptr<CRContextMenuItem>>> contextMenuItems() override;
    std::vector<std::shared_ptr<CRContextMenuItem>> versionMenuItems() const;
    void handleAction(const std::string& identifier) override;

private:
    DocumentVersion* menuVersion() const;
};

} // namespace corvane

/*
 * Builds the context menu of a document or version row and carries out the chosen entry. The menu
 * and the action each look the entity up anew through its item handle, so an action works on what
 * the handle yields at that moment. Entries depend on the download state, the user's mark and the
 * export flag, and identifiers not handled here go on to the default handler. Work on files is
 * delegated to a document manager or a download callback from the services.
 */
#include "documents/screens/CRContextMenuDocumentHandler.h"

#include "app/ui/CRContextMenu.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/screens/CRLibraryItemHandle.h"
#include "store/ManagedObjectContext.h"
#include "ui/Image.h"
#include "ui/ViewController.h"

namespace corvane {

CRContextMenuDocumentHandler::CRContextMenuDocumentHandler(CRDocumentScreenServices services)
    : m_services(std::move(services)) {}

// Null when the menu was opened on something other than a library item, or when the handle no
// longer yields a document.
Document* CRContextMenuDocumentHandler::menuDocument() const {
    auto handle = std::dynamic_pointer_cast<CRLibraryItemHandle>(menuItemEntity());
    return handle ? handle->document() : nullptr;
}

std::optional<std::vector<std::shared_ptr<CRContextMenuItem>>> CRContextMenuDocumentHandler::contextMenuItems() {
    // The default handler's entries come first; if it offers no list, the document entries start a
    // new one.
    auto items = CRContextMenuDefaultHandler::contextMenuItems().value_or(
        std::vector<std::shared_ptr<CRContextMenuItem>>{});
    for (auto& item : documentMenuItems()) items.push_back(item);
    return items;
}

std::vector<std::shared_ptr<CRContextMenuItem>> CRContextMenuDocumentHandler::documentMenuItems() const {
    std::vector<std::shared_ptr<CRContextMenuItem>> items;
    auto* document = menuDocument();
    if (!document) return items;
    auto* last = document->lastVersion();
    // A missing version and an unset download flag both count as not downloaded.
    bool downloaded = last && last->isDownloaded().value_or(false);
    auto add = [&](const char* key, const char* id) { items.push_back(CRContextMenuItem::make(id, base::localized(key))); };
    // An unset mark reads as 0. A downloaded document with mark 0 offers "old"; choosing it stores
    // 1, after which "new" is offered if the day check passes; choosing that stores 2, and "old"
    // is offered again.
    auto marked = document->markedByUserAsOld().value_or(0);
    if (downloaded && (marked == 0 || marked == 2)) add("Mark document as old", kMarkDocumentOld);
    if (downloaded && marked != 0 && marked != 2 &&
        document->checkDownloadedDaysForVersion(last, m_services.markSettings()))
        add("Mark document as new", kMarkDocumentNew);
    if (document->isExportable().value_or(false) && downloaded) add("Copy to transfer", kCopyToTransferAction);
    // Locking once keeps the opener alive for the question; a folder tree that has gone simply
    // drops the entry.
    if (auto opener = m_folderOpener.lock(); opener && opener->canOpenContainingFolder())
        add("Open containing folder", kOpenContainingFolderAction);
    if (downloaded) add("Reset", kResetAction);
    else add("Download document", kDownloadAction);
    return items;
}

void CRContextMenuDocumentHandler::handleAction(const std::string& identifier) {
    auto* document = menuDocument();
    // The row's document can be gone by the time an entry is chosen, so only the default actions
    // remain.
    if (!document) {
        CRContextMenuDefaultHandler::handleAction(identifier);
        return;
    }
    if (identifier == kCopyToTransferAction) copyToTransfer(*document);
    else if (identifier == kOpenContainingFolderAction) {
        if (auto opener = m_folderOpener.lock()) opener->openContainingFolderForDocument(*document);
    } else if (identifier == kResetAction) resetDocument(*document);
    else if (identifier == kDownloadAction) downloadDocument(*document);
    else if (identifier == kMarkDocumentOld) markDocumentWithType(*document, 1);
    else if (identifier == kMarkDocumentNew) markDocumentWithType(*document, 2);
    else CRContextMenuDefaultHandler::handleAction(identifier);
}

void CRContextMenuDocumentHandler::markDocumentWithType(Document& document, std::int32_t type) {
    document.setMarkedByUserAsOld(type);
    // Setting the same mark may leave the context unchanged, and then nothing is saved.
    if (auto* context = document.managedObjectContext(); context && context->hasChanges()) (void)context->save();
}

void CRContextMenuDocumentHandler::resetDocument(Document& document) {
    if (!m_services.makeDocumentManager) return;
    if (auto manager = m_services.makeDocumentManager()) (void)manager->resetDocument(document);
}

void CRContextMenuDocumentHandler::downloadDocument(Document& document) {
    if (m_services.downloadDocumentsWithoutSync) m_services.downloadDocumentsWithoutSync({&document});
    showSnackbar("Downloading Document");
}

void CRContextMenuDocumentHandler::copyToTransfer(Document& document) {
    if (!m_services.makeDocumentManager) return;
    auto manager = m_services.makeDocumentManager();
    // The message appears only when the manager reports that the copy succeeded.
    if (manager && manager->copyDocumentToTransfer(document)) showSnackbar("Copied to Transfer");
}

void CRContextMenuDocumentHandler::showSnackbar(const std::string& textKey) const {
    // Shown in a later turn of the main queue. The text is localised beforehand, and the screen is
    // held weakly so a closed one gets no message.
    base::DispatchQueue::main().async(
        [weak = m_screen, text = base::localized(textKey), themes = m_services.themeManager] {
            if (auto screen = weak.lock())
                CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(
                    screen.get(), text, ui::Image::systemNamed("checkmark.circle"), currentThemeOf(themes).get());
        });
}

DocumentVersion* CRContextMenuDetailVersionHandler::menuVersion() const {
    auto handle = std::dynamic_pointer_cast<CRLibraryItemHandle>(menuItemEntity());
    return handle ? handle->version() : nullptr;
}

// Replaces the inherited menu instead of extending it, so neither favourites nor document entries
// appear on a version row.
std::optional<std::vector<std::shared_ptr<CRContextMenuItem>>> CRContextMenuDetailVersionHandler::contextMenuItems() {
    return versionMenuItems();
}

std::vector<std::shared_ptr<CRContextMenuItem>> CRContextMenuDetailVersionHandler::versionMenuItems() const {
    std::vector<std::shared_ptr<CRContextMenuItem>> items;
    auto* version = menuVersion();
    // A version without a document, or with one that is not exportable, yields an empty list.
    auto* document = version ? version->document() : nullptr;
    if (document && document->isExportable().value_or(false))
        items.push_back(CRContextMenuItem::make(kCopyToTransferAction, base::localized("Copy to transfer")));
    return items;
}

void CRContextMenuDetailVersionHandler::handleAction(const std::string& identifier) {
    // Handled here because the inherited copy acts on the whole document, whereas this one passes
    // the chosen version.
    if (identifier == kCopyToTransferAction) {
        auto* version = menuVersion();
        if (version && services().makeDocumentManager)
            if (auto manager = services().makeDocumentManager()) (void)manager->copyVersionToTransfer(*version);
        return;
    }
    // Goes straight to the default handler, past the document handler, so reset, download and
    // marking are not carried out from a version row.
    CRContextMenuDefaultHandler::handleAction(identifier);
}

} // namespace corvane

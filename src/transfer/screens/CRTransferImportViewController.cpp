/*
 * Offers a file chooser and hands the chosen file to an import function given by the caller. A
 * file arrives in one of two ways: as bytes in memory through receiveFile, or as a path on disk
 * through receiveUploadedFile. Both end alike: a placed file closes the form, and a failure puts
 * its text in the message label. The two differ in ownership, since a file on disk must be moved
 * by the import or removed here.
 */
#include "transfer/screens/CRTransferImportViewController.h"

#include <filesystem>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "ui/BarButtonItem.h"
#include "ui/FileInputView.h"
#include "ui/Label.h"
#include "ui/NavigationItem.h"
#include "ui/StackView.h"

namespace corvane {

CRTransferImportViewController::CRTransferImportViewController(Import import, std::size_t maximumBytes,
                                                               std::string folderName,
                                                               std::shared_ptr<CRThemeManager> themeManager,
                                                               std::string acceptedTypes)
    : m_import(std::move(import)), m_maximumBytes(maximumBytes), m_folderName(std::move(folderName)),
      m_acceptedTypes(std::move(acceptedTypes)), m_themeManager(std::move(themeManager)) {
    // Any non-empty type list gives the image title, whatever types it names.
    setTitle(base::localized(m_acceptedTypes.empty() ? "Import Document" : "Select Image"));
}

void CRTransferImportViewController::viewDidLoad() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_message = std::make_shared<ui::Label>(
        base::format(base::localized("The chosen file goes into the folder %@."), m_folderName));
    m_message->setNumberOfLines(0);
    m_message->setAccessibilityIdentifier("transferImport.message");
    m_input = std::make_shared<ui::FileInputView>();
    m_input->setTitleForState(base::localized("Choose a file"));
    m_input->setAccessibilityIdentifier("transferImport.file");
    m_input->setMaximumBytes(m_maximumBytes);
    m_input->setAcceptedTypes(m_acceptedTypes);
    // The bytes are passed on as a view without a copy, so the import must take what it needs
    // before it returns. The weak pointer keeps the chooser, which the form holds, from holding
    // the form in turn.
    m_input->setFileHandler([weak](const std::string& name, base::ByteView bytes) {
        if (auto self = std::static_pointer_cast<CRTransferImportViewController>(weak.lock()))
            self->receiveFile(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
    // Looked at once, here: a file import set after loading does not reach the chooser.
    if (m_importFile)
        m_input->setUploadHandler([weak](const std::string& name, const std::string& path, std::uint64_t) {
            // When the form has gone before the upload ends, no import will take the file, so it
            // is removed here and not left on disk.
            if (auto self = std::static_pointer_cast<CRTransferImportViewController>(weak.lock()))
                self->receiveUploadedFile(name, path);
            else
                std::filesystem::remove(path);
        });
    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setSpacing(12);
    stack->addArrangedSubview(m_message);
    stack->addArrangedSubview(m_input);
    view()->addSubview(stack);
    // Without a theme the form is still built and works, in the views' own style.
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeMenuView(*view());
        theme->customizeLabel(*m_message);
    }
    auto close = ui::BarButtonItem::withImage(ui::Image::named("closeIcon"), ui::BarButtonItemStyle::Plain,
                                              [weak](ui::BarButtonItem&) {
                                                  if (auto self = weak.lock()) self->dismissViewController(true);
                                              });
    close->setAccessibilityIdentifier("transferImport.close");
    close->setAccessibilityLabel(base::localized("Cancel"));
    navigationItem().setRightBarButtonItem(close);
}

// Takes charge of the file at the path. On success the import has moved it; on failure it is
// removed here, so the crew choose again from the start. With no import set, an error is made up
// and goes the same way as a real failure.
void CRTransferImportViewController::receiveUploadedFile(const std::string& fileName, const std::string& path) {
    auto placed = m_importFile ? m_importFile(fileName, path)
                               : base::Result<std::string>(base::Error("CRTransferImport", 1, "No import"));
    if (!placed) {
        // What could not be placed is not kept half-way.
        std::error_code ec;
        // The error code form does not throw when the removal fails, so the message below is still
        // shown.
        std::filesystem::remove(path, ec);
        // Replaces the line naming the folder; the form stays open and the chooser can be used
        // again.
        if (m_message) m_message->setText(placed.error().localizedDescription());
        return;
    }
    dismissViewController(true);
}

// The bytes belong to the chooser's call and nothing lies on disk, so a failure needs no clean-up
// here. The string that a successful import returns is not used.
void CRTransferImportViewController::receiveFile(const std::string& fileName, std::string_view bytes) {
    auto placed = m_import ? m_import(fileName, bytes)
                           : base::Result<std::string>(base::Error("CRTransferImport", 1, "No import"));
    if (!placed) {
        if (m_message) m_message->setText(placed.error().localizedDescription());
        return;
    }
    dismissViewController(true);
}

} // namespace corvane

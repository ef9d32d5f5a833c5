#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "ui/ViewController.h"

namespace ui {
class FileInputView;
class Label;
} // namespace ui

namespace corvane {

class CRThemeManager;

// The import form: the page's file chooser, whose file goes into the
// active folder of the transfer area. A file that cannot be placed is said
// on the form, which stays open for another; a placed one closes it.
class CRTransferImportViewController : public ui::ViewController {
public:
    using Import = std::function<base::Result<std::string>(const std::string& fileName, std::string_view bytes)>;

    // `acceptedTypes`: what the chooser offers ("image/*"); empty: any file.
    CRTransferImportViewController(Import import, std::size_t maximumBytes, std::string folderName,
                                   std::shared_ptr<CRThemeManager> themeManager, std::string acceptedTypes = {});
    const char* typeName() const override { return "CRTransferImportViewController"; }

    // Places a file the page streamed (at `path`, then the import's to move);
    // with it the chooser sends every file so, with its progress, up to the
    // form's maximum. Set before the form loads.
    using ImportFile = std::function<base::Result<std::string>(const std::string& fileName, const std::string& path)>;
    void setFileImport(ImportFile import) { m_importFile = std::move(import); }

    const std::shared_ptr<ui::FileInputView>& fileInput() const { return m_input; }
    void viewDidLoad() override;
    void receiveFile(const std::string& fileName, std::string_view bytes);
    void receiveUploadedFile(const std::string& fileName, const std::string& path);

private:
    Import m_import;
    ImportFile m_importFile;
    std::size_t m_maximumBytes;
    std::string m_folderName;
    std::string m_acceptedTypes;
    std::shared_ptr<ui::FileInputView> m_input;
    std::shared_ptr<ui::Label> m_message;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

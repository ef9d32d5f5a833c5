/*
 * Opens a transfer package as a form in stages: it unpacks the package into a folder named after
 * it, adds the page's scripts and style sheet, then hands that folder to a new editor. The folder
 * outlives openPackage and is removed when the editor reports a cancel, or at once when the editor
 * lacks services. Refusals come back as errors, while a script or style sheet that cannot be added
 * is only logged.
 */
#include "TransferFormOpener.h"

#include <filesystem>

#include "base/FileManager.h"
#include "base/Localization.h"
#include "eforms/editor/CRERPPackage.h"
#include "log/Log.h"
#include "ui/NavigationController.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The code tells the refusals apart: 1 is an unusable name and 3 an editor without its services.
// openPackage builds 2 itself, for a failed unpack, with the same localized text.
base::Error formError(int code, const std::string& reason) {
    return base::Error("TransferFormOpener", code, base::localized("The eReport package cannot be opened as a form."),
                       reason);
}

} // namespace

TransferFormOpener::TransferFormOpener(Services services) : m_services(std::move(services)) {}

base::Result<std::shared_ptr<ui::ViewController>> TransferFormOpener::openPackage(const std::string& path) {
    m_sequence.check();
    // The working folder takes the package's name: the editor saves the
    // package back under it.
    const std::string name = fs::path(path).stem().string();
    // The stem becomes a folder name, so ".." would point above the working folder and must not
    // pass. "Fuel.zip" gives "Fuel"; ".zip" is its own stem and is refused.
    if (name.empty() || name.front() == '.') return formError(1, "The package has no name");
    std::error_code ec;
    fs::create_directories(m_services.workingFolder, ec);
    fs::permissions(m_services.workingFolder, fs::perms::owner_all, fs::perm_options::replace, ec);
    const fs::path folder = fs::path(m_services.workingFolder) / name;
    CRERPPackage::recoverInterruptedReplacements(m_services.workingFolder);
    if (auto unpacked = CRERPPackage::unpack(path, folder); !unpacked) {
        LOG_ERROR("[Transfer] The package %@ was refused: %@", name, unpacked.error().localizedDescription());
        return base::Error("TransferFormOpener", 2, base::localized("The eReport package cannot be opened as a form."),
                           unpacked.error().localizedDescription());
    }
    // The page's scripts and the theme beside the page, as the editor's pages have them.
    for (const char* script : {"corvane_Handler.js", "corvane.js"}) {
        auto source = base::FileManager::readFile(fs::path(m_services.scriptsFolder) / script);
        if (!source || !base::FileManager::writeAtomicallyPrivate(folder / script, base::ByteView(*source)))
            LOG_ERROR("[Transfer] The page script %@ could not be added", script);
    }
    const std::string css = m_services.cssThemes ? m_services.cssThemes() : std::string();
    if (css.empty() || !base::FileManager::writeAtomicallyPrivate(folder / "corvane.css", css))
        LOG_ERROR("[Transfer] The theme style sheet could not be written");
    auto services = m_services.editor();
    // No form exists yet whose end could remove the folder, so this path removes it itself.
    if (auto missing = services.verify(); !missing.empty()) {
        fs::remove_all(folder, ec);
        std::string names;
        for (const auto& member : missing) names += (names.empty() ? "" : ", ") + member;
        return formError(3, "The eForm editor was made without " + names);
    }
    auto editor = std::make_shared<CREFormsWebFormViewController>(std::move(services));
    editor->setPathToERPFolderInTransfer(folder.string());
    // weak_from_this is empty unless a shared_ptr owns this opener; the form's end would then not
    // arrive here to remove the folder.
    editor->setDelegate(weak_from_this());
    return std::shared_ptr<ui::ViewController>(editor);
}

void TransferFormOpener::eFormsWebFormDidFinishWithAction(CREFormsWebFormViewController& editor, CREFormAction action) {
    m_sequence.check();
    // A package's form ends with a cancel (a save writes the package back first).
    if (action != CREFormAction::Cancel) return;
    // Read before the pop, which may release the navigation stack's hold on the editor.
    auto folder = editor.pathToERPFolderInTransfer();
    if (auto* navigation = editor.navigationController()) navigation->popViewController(true);
    std::error_code ec;
    if (folder) fs::remove_all(*folder, ec);
}

} // namespace corvane

#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/SequenceChecker.h"
#include "eforms/editor/CREFormsWebFormViewController.h"
#include "transfer/screens/CRTransferFormOpener.h"

namespace corvane {

// The transfer area's eReport packages in the eForm editor. A package is
// unpacked with the editor's own checks (no absolute, ".." or link entries,
// "template.xml" at its top) into a working folder of the app's own, never
// into the area the crew see; the page scripts and the theme's style sheet
// are added there, and the editor saves the package back into the area.
// When the crew close the form, it leaves the navigation stack and its
// working folder goes.
//
// Main thread.
class TransferFormOpener : public CRTransferFormOpener,
                           public CREFormsWebFormDelegate,
                           public std::enable_shared_from_this<TransferFormOpener> {
public:
    struct Services {
        // Where packages are unpacked, one folder per package name.
        std::string workingFolder;
        // The folder of the page scripts "corvane_Handler.js" and "corvane.js".
        std::string scriptsFolder;
        // The themes' style sheet, written as "corvane.css" beside the page.
        std::function<std::string()> cssThemes;
        // The editor's services for each form opened.
        std::function<CREFormEditorServices()> editor;
    };
    explicit TransferFormOpener(Services services);

    base::Result<std::shared_ptr<ui::ViewController>> openPackage(const std::string& path) override;
    void eFormsWebFormDidFinishWithAction(CREFormsWebFormViewController& editor, CREFormAction action) override;

private:
    Services m_services;
    base::SequenceChecker m_sequence{"TransferFormOpener"};
};

} // namespace corvane

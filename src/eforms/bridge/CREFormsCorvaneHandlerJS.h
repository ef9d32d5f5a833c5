#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "eforms/bridge/CRCorvaneBridgeHandlerJS.h"
#include "eforms/bridge/CREFormRecord.h"
#include "eforms/bridge/EFormsCorvaneHandlerJSDelegate.h"

namespace corvane {

// What an eForm's page is made with besides its package.
struct CREFormPageResources {
    // The folder of the page scripts "corvane_Handler.js" and "corvane.js".
    std::string scriptsFolder;
    // The current theme's name (the page's body class) and its style sheet ("corvane.css").
    std::function<std::string()> themeName;
    std::function<std::string()> themeStyleSheet;

    std::vector<std::string> verify() const;
};

// The bridge of an eForm's page: the base bridge plus finalizeEForm, the
// module "eform", a read-only state for submitted and sent forms, and the
// submitted fields written into the form's "template.xml". It also makes
// the page: unpacks the form's archive, readies its style sheet and
// transforms "template.xml" into "template.html".
//
// Trust: the package is outside input. Its archive is unpacked into a
// temporary folder first (no absolute, ".." or link entries) and moved into
// place whole; the style sheet the document names must lie inside the
// package folder; the transformation reads only the package and writes only
// the page. The editor hears of a save only once "template.xml" is written.
class CREFormsCorvaneHandlerJS : public CRCorvaneBridgeHandlerJS {
public:
    static constexpr const char* kFuncNameFinalizeEForm = "finalizeEForm";
    // The page's fields as the crew types them ("formData", the query text
    // of submitForm), kept in the draft's data file so that an app ended
    // mid-form reopens with them. Only a draft ("1 saved") of the list takes
    // them; the page is not told the form was saved.
    static constexpr const char* kFuncNameKeepFormDraft = "keepFormDraft";

    CREFormsCorvaneHandlerJS(CRBridgeServices services, CREFormPageResources resources);
    ~CREFormsCorvaneHandlerJS() override;

    // The record the page edits (not owned).
    std::shared_ptr<CREFormRecord> eForm() const { return m_eForm.lock(); }
    void setEForm(std::weak_ptr<CREFormRecord> eForm) { m_eForm = std::move(eForm); }
    const std::optional<std::string>& url() const { return m_url; }
    void setDelegate(std::weak_ptr<EFormsCorvaneHandlerJSDelegate> delegate) { m_delegate = std::move(delegate); }

    std::vector<std::string> exposedFunctionsNames() const override;
    void userContentControllerDidReceiveScriptMessage(const web::ScriptMessage& message) override;
    std::string getModule() const override { return "eform"; }
    void getState(std::function<void(const std::string&)> completion) override;
    void handleSubmitedFormDataWithCompletion(const std::map<std::string, std::string>& fields,
                                              std::function<void(base::Result<void>)> completion) override;

    // Unpacks `archive` into the record's working folder (replacing it whole)
    // and adds the page scripts and the theme's style sheet.
    base::Result<void> unzipEReportWithTemplateFilePath(const std::string& archive);
    // Writes the fields into the draft's data file (kFuncNameKeepFormDraft).
    void keepDraft(const std::map<std::string, std::string>& fields);
    // Makes the record's page (unpacking its archive first when its working
    // folder is missing), then tells the delegate.
    base::Result<void> prepareEFormDocument();
    // The same for a folder holding "template.xml" (a form opened from the transfer area).
    base::Result<void> prepareDocumentInFolder(const std::string& folder);
    // Asks the page to collect and submit its fields: submitForm(<action>).
    void submitFormWithAction(const std::string& action,
                              std::function<void(base::Result<base::Value>)> completion = {});
    // Readies the style sheet the document names and transforms the document into the page at `url`.
    base::Result<void> transformTemplateAtPath(const std::string& xmlPath, const std::string& folder);

private:
    void tellDelegate(std::function<void(EFormsCorvaneHandlerJSDelegate&)> call) const;

    CREFormPageResources m_resources;
    std::weak_ptr<CREFormRecord> m_eForm;
    std::optional<std::string> m_url;
    // The package folder of a page made without a record.
    std::optional<std::string> m_documentFolder;
    std::weak_ptr<EFormsCorvaneHandlerJSDelegate> m_delegate;
};

} // namespace corvane

/*
 * Prepares an eForm package for editing and carries the page's form data back to disk. Preparation
 * unpacks a record's archive into its working folder if that folder is missing, or takes a folder
 * already given, then transforms template.xml into template.html at m_url. Submitted fields and
 * drafts go back into template.xml, on the record's queue when there is a record. Results of
 * submitted writes return through mainPoster, so delegate and completion hear of them only while
 * the bridge lives. m_documentFolder, set when a folder is prepared, stands in as the write target
 * when no record exists.
 */
#include "eforms/bridge/CREFormsCorvaneHandlerJS.h"

#include <algorithm>
#include <filesystem>

#include "base/FileManager.h"
#include "base/SequenceChecker.h"
#include "base/UUID.h"
#include "base/XMLDocument.h"
#include "eforms/bridge/CRBridgeFiles.h"
#include "eforms/bridge/CRBridgeXML.h"
#include "log/Log.h"
#include "viewers/formats/CRXSLT.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"
#include "zip/Archive.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEFormsDomain = "CREFormsCorvaneHandlerJS";

// Code 3 covers both a missing record and a record without its paths, so only the description
// tells those two apart.
base::Error eFormError(long code, const std::string& description) {
    return base::Error(kEFormsDomain, code, description);
}

// Moves `fresh` into place at `target`, replacing whatever was there, so a
// reader sees the old folder or the new one, never a half-unpacked one.
base::Result<void> replaceFolder(const fs::path& fresh, const fs::path& target) {
    std::error_code ec;
    fs::path old;
    // symlink_status looks at the entry itself, so a link whose destination is gone still counts
    // as present and is moved aside too.
    if (fs::exists(fs::symlink_status(target, ec))) {
        // The old folder is renamed within its own parent: "forms/A" becomes "forms/.A.old-" plus
        // a fresh UUID. The random part keeps it from colliding with a leftover of an earlier
        // replacement.
        old = target.parent_path() / ("." + target.filename().string() + ".old-" + base::UUID::random().uuidString());
        fs::rename(target, old, ec);
        if (ec) return base::FileManager::fileError(ec.value(), target, true, "Replacing");
    }
    fs::rename(fresh, target, ec);
    if (ec) {
        // Putting the old folder back uses its own error code, so the caller still gets the reason
        // the new folder could not be moved in.
        std::error_code back;
        if (!old.empty()) fs::rename(old, target, back);
        return base::FileManager::fileError(ec.value(), target, true, "Replacing");
    }
    // The new folder is already in place here, so failing to delete the old one does not turn the
    // replacement into an error.
    if (!old.empty()) fs::remove_all(old, ec);
    return {};
}

} // namespace

std::vector<std::string> CREFormPageResources::verify() const {
    std::vector<std::string> missing;
    if (scriptsFolder.empty()) missing.push_back("scriptsFolder");
    if (!themeName) missing.push_back("themeName");
    if (!themeStyleSheet) missing.push_back("themeStyleSheet");
    return missing;
}

CREFormsCorvaneHandlerJS::CREFormsCorvaneHandlerJS(CRBridgeServices services, CREFormPageResources resources)
    : CRCorvaneBridgeHandlerJS(std::move(services)), m_resources(std::move(resources)) {}

CREFormsCorvaneHandlerJS::~CREFormsCorvaneHandlerJS() = default;

// Both names must also be handled in userContentControllerDidReceiveScriptMessage below; a name
// added only here would fall through to the base bridge.
std::vector<std::string> CREFormsCorvaneHandlerJS::exposedFunctionsNames() const {
    auto names = CRCorvaneBridgeHandlerJS::exposedFunctionsNames();
    names.push_back(kFuncNameKeepFormDraft);
    names.push_back(kFuncNameFinalizeEForm);
    return names;
}

// Locking the weak delegate holds it for the length of the call; when it is gone, the call is
// skipped silently.
void CREFormsCorvaneHandlerJS::tellDelegate(std::function<void(EFormsCorvaneHandlerJSDelegate&)> call) const {
    if (auto delegate = m_delegate.lock()) call(*delegate);
}

void CREFormsCorvaneHandlerJS::userContentControllerDidReceiveScriptMessage(const web::ScriptMessage& message) {
    if (message.name != kFuncNameFinalizeEForm && message.name != kFuncNameKeepFormDraft) {
        CRCorvaneBridgeHandlerJS::userContentControllerDidReceiveScriptMessage(message);
        return;
    }
    // The two messages handled here do not pass through the base handler, so the sender has to be
    // checked before their body is read.
    if (!isTrustedSender(message.frameInfo)) {
        LOG_WARN("[bridge] %@ from a document the app did not load refused", message.name);
        return;
    }
    const base::ValueDictionary* body = message.body.asDictionary();
    if (!body) return;
    // A missing key and a value that is not a string both read as empty text.
    auto text = [&](std::string_view key) {
        auto it = body->find(key);
        return it != body->end() && it->second.isString() ? *it->second.asString() : std::string();
    };
    if (message.name == kFuncNameKeepFormDraft) {
        // The draft is only queued here and the promise resolves at once, so a draft that cannot
        // be written shows up in the log and not in the page.
        keepDraft(dictionaryFromQueryString(text("formData")));
        reply("resolvePromise(%@,null, null);", text("promiseId"), {});
        return;
    }
    // A word other than "save", "send" or "cancel", such as "copy", yields no action: the delegate
    // is not told, yet the promise still resolves.
    if (auto action = eFormActionFromPageText(text("action")))
        tellDelegate(
            [&](EFormsCorvaneHandlerJSDelegate& delegate) { delegate.eFormsHandlerDidRequestAction(*action); });
    reply("resolvePromise(%@,null, null);", text("promiseId"), {});
}

void CREFormsCorvaneHandlerJS::getState(std::function<void(const std::string&)> completion) {
    auto record = eForm();
    // Without a record there is nothing to report; the page's call stays open.
    if (!record) return;
    // Queued work holds the record weakly, so waiting in the queue does not keep a closed form's
    // record alive.
    std::weak_ptr<CREFormRecord> weak = record;
    record->perform([weak, completion = std::move(completion)] {
        auto record = weak.lock();
        if (!record) return;
        std::string state = record->state();
        // "3 sent" and "2 submitted" give "readonly"; any other state, such as "1 saved", gives
        // "readwrite".
        completion(state == "3 sent" || state == "2 submitted" ? "readonly" : "readwrite");
    });
}

void CREFormsCorvaneHandlerJS::handleSubmitedFormDataWithCompletion(
    const std::map<std::string, std::string>& fields, std::function<void(base::Result<void>)> completion) {
    auto record = eForm();
    // The record's data file, or the data of the package folder the page was made in.
    std::optional<std::string> templatePath = record ? record->templateFilePath() : std::nullopt;
    if (!record && m_documentFolder) templatePath = (fs::path(*m_documentFolder) / "template.xml").string();
    if (!templatePath) {
        completion(eFormError(1, "No eForm to write into"));
        return;
    }
    // The work owns copies of the fields, path and completion because it runs after this call
    // returns, and it reaches the bridge only through the poster.
    auto work = [post = mainPoster(), fields, path = *templatePath, completion = std::move(completion)] {
        std::size_t matched = 0;
        auto written = CRBridgeXML::writeDataDictionary(fields, path, &matched);
        // Entries none of which names a field of the form would be lost
        // without a word while the form reads as saved.
        const bool entered = std::any_of(fields.begin(), fields.end(), [](const auto& f) { return !f.second.empty(); });
        // With {"a": "x"} and no element matching "a", matched stays 0 and the save fails with
        // code 7. With {"a": ""} or no fields at all nothing the user typed is lost, so the
        // write's own result stands.
        if (written && entered && matched == 0)
            written = eFormError(7, "None of the submitted fields names an element of the form");
        if (!written)
            LOG_ERROR("[eForms] The form data could not be written: %@", written.error().localizedDescription());
        // The cast holds because the poster was made by this very object. The delegate hears the
        // result before the completion does.
        post([written, completion](CRCorvaneBridgeHandlerJS& bridge) {
            static_cast<CREFormsCorvaneHandlerJS&>(bridge).tellDelegate(
                [&](EFormsCorvaneHandlerJSDelegate& delegate) { delegate.eFormsHandlerDidSaveFormData(written); });
            completion(written);
        });
    };
    // Submissions and drafts of a record both go through its own queue; without a record the write
    // takes its turn on the write queue shared by the bridges.
    if (record)
        record->perform(std::move(work));
    else
        writeQueue().async(std::move(work));
}

void CREFormsCorvaneHandlerJS::keepDraft(const std::map<std::string, std::string>& fields) {
    // A package of the transfer area is the crew's own file, written only
    // when they save it; a sent or template record is never written.
    auto record = eForm();
    if (!record) return;
    std::weak_ptr<CREFormRecord> weak = record;
    record->perform([weak, fields] {
        auto record = weak.lock();
        // The state is read when the work runs, not when the draft arrived, so a form sent in
        // between is left untouched.
        if (!record || record->state() != "1 saved") return;
        auto path = record->templateFilePath();
        if (!path) return;
        if (auto written = CRBridgeXML::writeDataDictionary(fields, *path); !written)
            LOG_WARN("[eForms] The draft's entries could not be kept: %@", written.error().localizedDescription());
    });
}

// Builds the complete folder beside the target (archive, page scripts, theme sheet) and swaps it
// in as the last step. Replacing an existing working folder discards the entries in it, which is
// why prepareEFormDocument calls this only when the folder does not exist.
base::Result<void> CREFormsCorvaneHandlerJS::unzipEReportWithTemplateFilePath(const std::string& archive) {
    auto record = eForm();
    auto working = record ? record->workingFolderPath() : std::nullopt;
    if (!working || working->empty()) return eFormError(2, "No working folder");
    fs::path target = *working;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // The temporary folder is a sibling of the target, so the final move is a rename inside one
    // parent folder.
    fs::path temporary =
        target.parent_path() / ("." + target.filename().string() + ".new-" + base::UUID::random().uuidString());
    // The whole archive is checked before anything is written; a bad entry refuses it.
    if (auto extracted = archive::extractArchive(archive, temporary); !extracted) {
        fs::remove_all(temporary, ec);
        return extracted.error();
    }
    fs::permissions(temporary, fs::perms::owner_all, fs::perm_options::replace, ec);
    // A script that cannot be added is logged and does not stop the form from being unpacked.
    for (const char* script : {"corvane_Handler.js", "corvane.js"}) {
        auto source = base::FileManager::readFile(fs::path(m_resources.scriptsFolder) / script);
        if (!source || !CRBridgeFiles::writeAtPath(temporary / script, base::ByteView(*source)))
            LOG_ERROR("[eForms] The page script %@ could not be added", script);
    }
    // An empty sheet counts as a failure and corvane.css is then not written; the unpacking goes
    // on regardless.
    std::string css = m_resources.themeStyleSheet ? m_resources.themeStyleSheet() : std::string();
    if (css.empty() || !CRBridgeFiles::writeAtPath(temporary / "corvane.css", base::byteView(css)))
        LOG_ERROR("[eForms] The theme style sheet could not be written");
    auto moved = replaceFolder(temporary, target);
    if (!moved) fs::remove_all(temporary, ec);
    return moved;
}

base::Result<void> CREFormsCorvaneHandlerJS::prepareEFormDocument() {
    auto record = eForm();
    if (!record) return eFormError(3, "No eForm");
    auto archive = record->archivePath();
    auto working = record->workingFolderPath();
    auto templatePath = record->templateFilePath();
    if (!archive || !working || !templatePath) return eFormError(3, "The eForm names no archive or folder");
    std::error_code ec;
    // An existing working folder is kept as it is, since its template.xml may hold entries from an
    // earlier session.
    if (!fs::exists(*working, ec)) {
        if (auto unzipped = unzipEReportWithTemplateFilePath(*archive); !unzipped) return unzipped;
    }
    m_url = (fs::path(*working) / "template.html").string();
    // The previous page is removed first, so a failed transformation cannot leave an outdated
    // template.html to be shown.
    fs::remove(*m_url, ec);
    return transformTemplateAtPath(*templatePath, *working);
}

// Serves a package that is already unpacked. The folder is remembered so that a later submission
// without a record writes to its template.xml.
base::Result<void> CREFormsCorvaneHandlerJS::prepareDocumentInFolder(const std::string& folder) {
    m_documentFolder = folder;
    m_url = (fs::path(folder) / "template.html").string();
    return transformTemplateAtPath((fs::path(folder) / "template.xml").string(), folder);
}

// Expects m_url to be set by the caller, as it names the output page. The style sheet comes from
// the XML's own reference and is looked up inside the given folder.
base::Result<void> CREFormsCorvaneHandlerJS::transformTemplateAtPath(const std::string& xmlPath,
                                                                     const std::string& folder) {
    auto document = base::XMLDocument::parseFile(xmlPath);
    if (!document) return document.error();
    auto href = document->xsltHref();
    if (!href || href->empty()) return eFormError(4, "The form names no style sheet");
    // The document chooses its sheet, which is rewritten below: only a file of its own package will do.
    auto sheet = CRBridgeFiles::confinedPath(folder, *href);
    if (!sheet) return sheet.error();
    std::string theme = m_resources.themeName ? m_resources.themeName() : std::string();
    // The sheet must be prepared before the transformation below, which reads it from the same
    // path.
    if (auto prepared = CRBridgeXML::prepareStyleSheet(*sheet, theme); !prepared) return prepared;
    if (!m_url) return eFormError(5, "No page to write");
    CRXSLT transformation(xmlPath, sheet->string(), *m_url, folder);
    auto transformed = transformation.transform();
    if (!transformed)
        LOG_ERROR("[eForms] The form could not be transformed: %@", transformed.error().localizedDescription());
    tellDelegate([](EFormsCorvaneHandlerJSDelegate& delegate) { delegate.eFormsHandlerDidPrepareDocument(); });
    return transformed;
}

// Without a page or a usable script the completion gets error 6 before this call returns;
// otherwise it runs later through the main queue, and not at all if the bridge is gone by then.
// The completion may be empty.
void CREFormsCorvaneHandlerJS::submitFormWithAction(const std::string& action,
                                                    std::function<void(base::Result<base::Value>)> completion) {
    auto script = web::ScriptCall::make("submitForm", {base::Value(action)});
    if (!webView() || !script) {
        if (completion) completion(base::Error(kEFormsDomain, 6, "No page"));
        return;
    }
    webView()->evaluateJavaScript(*script, [post = mainPoster(), completion](base::Result<base::Value> result) {
        if (!completion) return;
        post([completion, result](CRCorvaneBridgeHandlerJS&) { completion(result); });
    });
}

} // namespace corvane

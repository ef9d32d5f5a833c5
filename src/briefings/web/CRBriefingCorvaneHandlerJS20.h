#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/NotificationName.h"
#include "base/Value.h"
#include "briefings/model/BriefingState.h"
#include "core/services/CRContainerPaths.h"
#include "eforms/bridge/CRCorvaneBridgeHandlerJS.h"
#include "store/ObjectID.h"

namespace base {
class NotificationCenter;
}
namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Briefing;
class BriefingCorvaneHandlerJS20Delegate;
class BriefingSection;
class CRBriefingAttachmentUploader;
class CRBriefingActionManagerProtocol;

// The values a briefing page saved into an XML document, for the peer-sync
// mirror to carry to the other crew devices.
struct CRDittoArincDocumentUpdate {
    std::string dittoID;
    std::string briefingDittoID;
    std::string fileName;
    std::string templateFileName;
    base::ValueDictionary formDataArray;
};

// What a briefing page's bridge needs of the app besides the base bridge's.
struct CRBriefingBridgeServices {
    // The second-generation back end (attachments to the briefing service)
    // rather than the classic one (PutData through the base's upload).
    bool corvane20 = false;
    // The main context, where the page's notes, favourites and file changes are saved.
    std::shared_ptr<store::ManagedObjectContext> mainContext;
    // The container's folders, where the section's files are.
    CRContainerPaths paths;
    // Where "dittoUpdatedArincDocument" goes for the peer-sync mirror.
    base::NotificationCenter* notifications = nullptr;
    // Whether the device's network path is usable now.
    std::function<bool()> networkAvailable;
    // A fresh attachment uploader for each upload (second generation).
    std::function<std::shared_ptr<CRBriefingAttachmentUploader>()> makeAttachmentUploader;
    // Shows the upload loader with `text`, or changes its text when it shows.
    std::function<void(const std::string& text)> showLoader;
    std::function<void()> hideLoader;

    // The names of the members left empty.
    std::vector<std::string> verify() const;
};

// The bridge of a briefing section page: the base bridge plus the eleven
// briefing functions (notes and favourites of documents and anchors,
// sections, state, EFF entries, the page's size, activation, finalisation
// and the briefing upload), the briefing's "uploadFile" and file-change
// notices, the module "briefing" and the state words. It also makes the
// page: the section's XML document through the section's style sheet.
//
// Replies keep the page protocol's statements; the promise id and every
// text spliced in are JSON literals. Trust as the base's: only the main
// frame of the page this bridge's web view loaded from the trusted folder is
// answered. Names the page gives for uploads stay inside the page's folder.
//
// A change that could not be saved is answered with an error, and a call
// that cannot reach the briefing list is answered too, never left open.
//
// The section, the delegate and the action manager are looked up anew at
// every call and never kept alive. Main thread only; uploads answer through
// the base's lifetime token.
class CRBriefingCorvaneHandlerJS20 : public CRCorvaneBridgeHandlerJS {
public:
    static constexpr const char* kFuncNameSetBriefingNote = "setBriefingNote";
    static constexpr const char* kFuncNameSetBriefingFavorite = "setBriefingFavorite";
    static constexpr const char* kFuncNameSetBriefingAnchorFavorite = "setBriefingAnchorFavorite";
    static constexpr const char* kFuncNameSetBriefingAnchorNote = "setBriefingAnchorNote";
    static constexpr const char* kFuncNameActivateSection = "activateSection";
    static constexpr const char* kFuncNameStateForBriefing = "stateForBriefing";
    static constexpr const char* kFuncNameGenerateEFFEntry = "generateEFFEntry";
    static constexpr const char* kFuncNameGetWebControlSize = "getWebControlSize";
    static constexpr const char* kFuncNameActivateBriefing = "activateBriefing";
    static constexpr const char* kFuncNameFinalizeBriefing = "finalizeBriefing";
    static constexpr const char* kFuncNameUploadBriefing = "uploadBriefing";
    static constexpr const char* kFuncNameUploadFile = "uploadFile";
    static constexpr const char* kFuncNameWillChangeValuesInFile = "willChangeValuesInFile";
    static constexpr const char* kFuncNameWillSaveXmlNodeIntoFile = "willSaveXmlNodeIntoFile";

    static constexpr base::NotificationName<CRDittoArincDocumentUpdate> kDittoUpdatedArincDocument{
        "dittoUpdatedArincDocument"};
    // The package "uploadBriefing" packs, in the briefing's temporary folder.
    static constexpr const char* kWorkingDirZip = "workingDir.zip";

    CRBriefingCorvaneHandlerJS20(CRBridgeServices services, CRBriefingBridgeServices briefingServices);
    ~CRBriefingCorvaneHandlerJS20() override;

    // The section shown (looked up in its context at each call; none once gone).
    BriefingSection* briefingSection() const;
    void setBriefingSection(BriefingSection* section);
    Briefing* briefing() const;
    void setDelegate(std::weak_ptr<BriefingCorvaneHandlerJS20Delegate> delegate) { m_delegate = std::move(delegate); }
    void setBriefingActionManager(std::weak_ptr<CRBriefingActionManagerProtocol> manager) {
        m_briefingActionManager = std::move(manager);
    }
    // The page prepareDocument writes.
    const std::optional<std::string>& url() const { return m_url; }

    std::vector<std::string> exposedFunctionsNames() const override;
    void userContentControllerDidReceiveScriptMessage(const web::ScriptMessage& message) override;
    std::string getModule() const override { return "briefing"; }
    // The state word ("new" ... "archived"); not called back without one.
    void getState(std::function<void(const std::string&)> completion) override;
    // A briefing page's submitted fields are written nowhere.
    void handleSubmitedFormDataWithCompletion(const std::map<std::string, std::string>& fields,
                                              std::function<void(base::Result<void>)> completion) override;

    // The word of a state Ready to Archived; none for Informational and Unknown.
    static std::optional<std::string> stateWord(BriefingState state);

    // Transforms the section's document into its page (the document's path
    // with the extension "html") and tells the delegate.
    base::Result<void> prepareDocument();

private:
    void handle(const std::string& name, const base::ValueDictionary& body, const std::string& id);
    bool canActivate(Briefing& briefing) const;
    bool canFinalize(Briefing& briefing) const;
    void activateBriefing(const std::string& id);
    void finalizeBriefing(const std::string& id);
    void setFavoriteOrNote(const std::string& name, const base::ValueDictionary& body, const std::string& id);
    void willChangeValuesInFile(const base::ValueDictionary& body);
    void uploadFile(const web::ScriptMessage& message, const base::ValueDictionary& body, const std::string& id);
    void uploadBriefing(const base::ValueDictionary& body, const std::string& id);
    void startAttachmentUpload(base::Data content, std::optional<std::string> type, std::string uploadName,
                               std::string briefingID, const std::string& id, bool packageUpload);

    CRBriefingBridgeServices m_briefingServices;
    std::weak_ptr<store::ManagedObjectContext> m_sectionContext;
    store::ObjectID m_sectionID;
    std::weak_ptr<BriefingCorvaneHandlerJS20Delegate> m_delegate;
    std::weak_ptr<CRBriefingActionManagerProtocol> m_briefingActionManager;
    std::shared_ptr<CRBriefingAttachmentUploader> m_attachmentUploader;
    std::optional<std::string> m_url;
};

} // namespace corvane

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "base/Value.h"
#include "eforms/web/CRCorvaneHandlerJS.h"

namespace base {
class DispatchQueue;
}

namespace corvane {

class CREnvironmentVars;

// A mail the page asks the app's composer to show.
struct CRBridgeMailDraft {
    std::vector<std::string> to, cc, bcc;
    std::string subject;
    std::string body; // plain text
    struct Attachment {
        std::string fileName;
        std::string mimeType;
        base::Data bytes;
    };
    std::vector<Attachment> attachments;
};

// A file the page sends to the classic upload endpoint.
struct CRBridgeUpload {
    base::Data bytes;
    std::string type;
    std::string fileName;
};

// What the bridge needs of the app, handed down by whoever makes the page's host.
struct CRBridgeServices {
    // The transfer area ("Transfer" locations and the TransferPath functions).
    std::string documentsFolder;
    // The weather tile sets' folder that getWeatherTilesBaseUrl reports.
    std::string weatherTilesFolder;
    // The tenant's environment values (not owned; outlives every page).
    CREnvironmentVars* environment = nullptr;
    // Shows the app's mail composer; the error when the device cannot send mail.
    std::function<base::Result<void>(const CRBridgeMailDraft&)> composeMail;
    // Shows the app's QR-code scanner and calls back once on the main queue:
    // the text read, or none when the user cancelled.
    std::function<void(std::function<void(std::optional<std::string>)>)> scanQRCode;
    // Sends the file and calls back once on the main queue.
    std::function<void(const CRBridgeUpload&, std::function<void(base::Result<void>)>)> upload;
    // Shows the transfer area's file picker starting in `startFolder` and calls
    // back once on the main queue with the chosen path relative to the
    // transfer area, "" when the user closed it.
    std::function<void(const std::string& startFolder, std::function<void(std::string)>)> pickTransferFile;

    // The names of the members left empty.
    std::vector<std::string> verify() const;
};

// The JavaScript bridge every web-form page gets: the 28 functions of the
// app's page protocol (files and XML of the page's folder, the transfer
// area, environment values, mail, QR codes, uploads, platform, module and
// state), answered with one resolvePromise(id, data, isBase64, error)
// statement each. The eForms and briefing bridges derive from it.
//
// Replies keep the protocol's statements, with what is spliced into them
// made safe: the promise id and every variable text are JSON string
// literals (web::ScriptCall), JSON read from a file is parsed and its
// serialisation inserted, and the error texts are fixed. A write that did
// not happen is answered with an error, never with success.
//
// Threads: messages arrive and replies go out on the main thread; file reads
// run on one serial queue, file writes on another, both shared by all
// bridges of the process. Queued work answers through a lifetime token: a
// bridge that is gone by then answers nothing.
class CRCorvaneBridgeHandlerJS : public CRCorvaneHandlerJS {
public:
    // The fixed error texts of the replies, as script literals.
    static constexpr const char* kCouldNotSaveFile = "'Could not save file'";
    static constexpr const char* kCouldNotReadFile = "'Could not read file'";
    static constexpr const char* kCouldNotCopyFile = "'Could not copy file'";
    static constexpr const char* kCouldNotDeleteFile = "'Could not delete file'";
    static constexpr const char* kFileContentCannotBeNull = "'File content cannot be null'";
    static constexpr const char* kCouldNotSaveEnvironment = "'Could not save environment value'";
    static constexpr const char* kCouldNotSaveFormData = "'Could not save form data'";

    explicit CRCorvaneBridgeHandlerJS(CRBridgeServices services);
    ~CRCorvaneBridgeHandlerJS() override;

    const CRBridgeServices& services() const { return m_services; }

    // The folder of the loaded page (the web view's file without its last
    // component); every plain name resolves against it. Empty without a page.
    std::string workingPath() const;
    std::string loadedFilePath() const;
    // The page's folder, or the transfer area for the location "Transfer".
    std::string baseFolderForLocation(const base::Value* location) const;

    void userContentControllerDidReceiveScriptMessage(const web::ScriptMessage& message) override;

    // Where the base bridge writes submitted fields: the page's own file.
    virtual base::Result<void> handleSubmitedFormData(const std::map<std::string, std::string>& fields);
    // A submitted form's fields are written; subclasses that write elsewhere
    // or later answer through `completion` (on the main queue).
    virtual void handleSubmitedFormDataWithCompletion(const std::map<std::string, std::string>& fields,
                                                      std::function<void(base::Result<void>)> completion);

    // Legacy RPC links ("corvane:...?corvrpc=1&method=getEnvironment"): true
    // when handled here. Any other link of the app's scheme goes on to the
    // app's URL routing.
    bool handleAppLink(const std::string& url) override;

    // The environment as JSON text (the whole set for an empty path); "" when none.
    std::string jsonStringForEnvironmentVarsWithPath(const std::string& path) const;

    // "a=1;b=x+y%21" -> {a: "1", b: "x y!"}; parts without exactly one "=" are skipped.
    static std::map<std::string, std::string> dictionaryFromQueryString(std::string_view query);
    // Recipients with a "bcc:" or "cc:" prefix (any case) go to those lists without it.
    static void extractCategorizedRecipients(const std::vector<std::string>& recipients, CRBridgeMailDraft& draft);
    // Every character but A-Z, a-z and 0-9 becomes "_".
    static std::string escapeSpecialCharactersForMessage(std::string_view text);
    // A reply statement: each "%@" of `format` takes the next literal in turn
    // (the first is the promise id's literal).
    static std::string replyStatement(std::string_view format, const std::vector<std::string>& literals);

    // The two serial queues every bridge shares.
    static base::DispatchQueue& readQueue();
    static base::DispatchQueue& writeQueue();

protected:
    // Evaluates `format` filled with the promise id and `literals` in the page.
    void reply(std::string_view format, const std::string& promiseId, std::vector<std::string> literals) const;
    // Posts work to the main queue that runs only while this bridge lives;
    // queued work carries it in place of the bridge itself.
    struct MainPoster {
        std::weak_ptr<int> alive;
        CRCorvaneBridgeHandlerJS* bridge = nullptr;
        void operator()(std::function<void(CRCorvaneBridgeHandlerJS&)> work) const;
    };
    MainPoster mainPoster() const;
    void postToMain(std::function<void(CRCorvaneBridgeHandlerJS&)> work) const { mainPoster()(std::move(work)); }

private:
    void dispatch(const std::string& name, const base::ValueDictionary& body, const std::string& promiseId);
    void readJsonDataFromFile(const std::string& promiseId, const std::string& fileName);
    void saveFormDataToFile(const std::string& promiseId, const base::ValueDictionary& body);
    void readXML(const std::string& name, const std::string& promiseId, const base::ValueDictionary& body);
    void enqueueSave(const std::string& promiseId, std::string path, base::Data bytes);
    void composeEmail(const std::string& promiseId, const base::ValueDictionary& body);
    void startQRCodeReader(const std::string& promiseId);
    void uploadFile(const std::string& promiseId, const base::ValueDictionary& body);
    void copyFileAtTransferPath(const std::string& promiseId, const std::string& filePath);
    void readFileContentAtTransferPath(const std::string& promiseId, const base::ValueDictionary& body);

    CRBridgeServices m_services;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    std::string m_asyncPromiseID;
};

} // namespace corvane

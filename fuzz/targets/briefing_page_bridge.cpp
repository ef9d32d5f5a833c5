// fuzz-deps: platform_store platform_web corvane_briefings_web corvane_briefings_actions corvane_briefings_model corvane_app_model corvane_eforms_bridge
// What a briefing section page posts to its bridge is outside input: any of
// the bridge's functions (the briefing's own and the base's), with any
// fields. The input's first byte picks the function, the rest are fields,
// one a line: "key=value" (a value starting with "#" is a number, "@ofp" and
// "@fuel" the ids of the section's two documents, "true"/"false" a flag).
// Whatever a page posts, it gets at most one reply, nothing outside the
// briefing's folders is read into a reply or an upload or changed, and
// nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecordingWebView.h"
#include "ScratchFolder.h"
#include "app/model/DatastoreEntities.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "briefings/actions/CRBriefingActionManagerProtocol.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincMapping.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/web/BriefingCorvaneHandlerJS20Delegate.h"
#include "briefings/web/CRBriefingAttachmentUploader.h"
#include "briefings/web/CRBriefingCorvaneHandlerJS20.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRStoreFolders.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace corvane;

namespace {

// The text of a file kept beside the container, outside the page's folder. Finding it in a reply,
// a mail or an upload shows that a call read beyond the briefing's folders.
constexpr const char* kSecret = "TOP SECRET 7d1c";

// The two topic names must match those in kEff: they tie both documents to this single section,
// and the Page constructor requires exactly one section. The stylesheet named here is the one
// reset() writes.
constexpr const char* kMapping =
    "<Mapping><Groups><Group groupID=\"1\" name=\"Flight\"><Sections>"
    "<Section sectionID=\"4\" name=\"Plan\" filename=\"plan\" type=\"application/xml\" crViewer=\"Web\">"
    "<Files><File name=\"plan.xsl\" type=\"xsl/application\"/></Files>"
    "<Topics><Topic name=\"FlightPlan/Operational\"/><Topic name=\"FlightPlan/Fuel\"/></Topics></Section>"
    "</Sections></Group></Groups></Mapping>";

// The file names matter to the Page constructor, which tells the two documents apart by "ofp.xml".
constexpr const char* kEff =
    "<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\" fullPackage=\"true\"><SubFolder title=\"Root\">"
    "<SubFolder title=\"Plan\"><Document id=\"ofp1\" type=\"text/xml\" file=\"ofp.xml\" title=\"OFP\">"
    "<Topic name=\"FlightPlan/Operational\"/></Document>"
    "<Document id=\"fuel1\" type=\"text/html\" file=\"fuel.html\" title=\"Fuel\"><Topic name=\"FlightPlan/Fuel\"/>"
    "</Document></SubFolder></SubFolder></EFUSUB>";

void require(bool condition) {
    if (!condition) std::abort();
}

// A missing or unreadable file gives an empty string, so comparing the result with kSecret fails
// for a deleted file as well as for a changed one.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are made first, since opening a stream doesn't create them. The stream is a
// temporary, so the file is closed when the statement ends and can be read right after.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Searches the raw bytes by length, so a zero byte ahead of the text doesn't end the search.
bool holdsSecret(const base::Data& bytes) {
    return std::string(bytes.begin(), bytes.end()).find(kSecret) != std::string::npos;
}

// Plays both the delegate and the contents list, returning itself for the latter, so calls that
// expect a screen get fixed answers.
struct Host : BriefingCorvaneHandlerJS20Delegate, CRBriefingContentsViewControllerProtocol {
    void reloadFromHandlerURL() override {}
    CRBriefingContentsViewControllerProtocol* contentsListController() override { return this; }
    Size webControlSize() const override { return {1024, 768}; }
    void activateSectionAnchorName(const std::string&, const std::optional<std::string>&) override {}
};

// Calls each completion before returning, so no reply waits on the run loop for it. The secondary
// activation reports the opposite pair of flags from the other two, which lets both outcomes reach
// the bridge.
struct Actions : CRBriefingActionManagerProtocol {
    void activateMasterBriefingWithCompletionHandler(Briefing&, Completion done) override { done(true, false); }
    void activateSecondaryBriefingWithCompletionHandler(Briefing&, Completion done) override { done(false, true); }
    void finalizeBriefingWithCompletionHandler(Briefing&, Completion done) override { done(true, false); }
};

// Keeps attachments in memory instead of sending them, and the entry point searches them
// afterwards. Progress may be empty and is tested; the completion is called untested, so a caller
// has to supply one.
struct Uploader : CRBriefingAttachmentUploader {
    Uploader() : CRBriefingAttachmentUploader({}) {}
    void uploadWithContent(CRBriefingAttachment attachment, Progress progress, Completion completion) override {
        sent.push_back(std::move(attachment));
        if (progress) progress(1, 1, 2);
        completion(std::nullopt);
    }
    std::vector<CRBriefingAttachment> sent;
};

// Holds one briefing with one section, and the bridge serving it, for the life of the process. The
// service lambdas capture this, so the object must not be moved or copied; a function static
// satisfies that. The entry point calls reset() before each input it runs.
struct Page {
    Page() {
        root = fuzz::scratchFolder() / "briefing";
        // Set ahead of the coordinator, whose store folders are made from these paths.
        paths = CRContainerPaths((root / "container").string());
        secret = root / "secret.txt";
        fs::create_directories(root);
        registerDatastoreEntities();
        auto model = DatastoreModel::makeModel();
        require(model.ok());
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model, CRStoreFolders::make(paths));
        require(coordinator->addPersistentStore((root / "store.sqlite").string()).ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);

        auto* definition = BriefingDefinition::insertNewObjectInContext(*context);
        definition->setPackageHash(std::string("dddddddddddddddddddddddddddddddd"));
        auto mapping = ArincMapping::initWithDataInContext(kMapping, *context);
        require(mapping.has_value());
        std::vector<store::ManagedObject*> groups(mapping->mappingGroups().begin(), mapping->mappingGroups().end());
        // The groups have to hang on the definition before sections are generated from it further
        // down.
        definition->setToMany("mappingGroups", groups);
        briefing = Briefing::insertNewObjectInContext(*context);
        briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        briefing->setLocalURL_(std::string("x"));
        briefing->setCrID(std::string("CR/1"));
        briefing->setServerPath(std::string("briefings/LH400_201912200900.eff"));
        briefing->setStateText(std::string("1"));
        briefing->setArincEFF(arincxml::readEFF(kEff, *context));
        // The link is set from both ends: the briefing gets its package contents, then those
        // contents get their briefing.
        briefing->arincEFF()->setBriefing_(briefing);
        briefing->setBriefingDefinition(definition);
        auto* description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        description->setCrID(std::string("CR/1"));
        description->setIsMaster(true);
        briefing->setBriefingDescription(description);
        description->setCurrentBriefing(briefing);
        // Both optionals are dereferenced untested, so this has to come after the briefing's
        // fields are filled in. The next step, reset(), needs both folders.
        folder = *briefing->temporaryFolderPath(paths);
        working = *briefing->effWorkingFolderPath(paths);
        reset();
        briefing->generateSectionsWithBriefingDefinition(definition);
        require(briefing->sections().size() == 1);
        section = briefing->sections()[0];
        // Documents are told apart by file name: "ofp.xml" fills ofpID and anything else fills
        // fuelID. These back the "@ofp" and "@fuel" shorthands, so an input can name a document
        // without spelling its id.
        for (auto* d : section->documents()) {
            (d->arincDocument()->file() == "ofp.xml" ? ofpID : fuelID) = d->crUIID().value_or("");
        }
        require(context->save().ok());

        CRBridgeServices services;
        services.documentsFolder = (root / "Transfer").string();
        // The check sits inside the service, since a draft isn't kept. It then reports success, so
        // the bridge carries on as after a sent mail.
        services.composeMail = [this](const CRBridgeMailDraft& draft) -> base::Result<void> {
            for (const auto& attachment : draft.attachments) require(!holdsSecret(attachment.bytes));
            return {};
        };
        // Answers at once with no code, so the call can finish without a camera or a user.
        services.scanQRCode = [](std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
        services.upload = [](const CRBridgeUpload& upload, std::function<void(base::Result<void>)> done) {
            require(!holdsSecret(upload.bytes));
            done({});
        };
        services.pickTransferFile = [](const std::string&, std::function<void(std::string)> done) { done(""); };
        CRBriefingBridgeServices briefingServices;
        briefingServices.corvane20 = true;
        briefingServices.mainContext = context;
        briefingServices.paths = paths;
        briefingServices.notifications = &notifications;
        briefingServices.networkAvailable = [] { return true; };
        // Hands out the same uploader each time, so whatever is sent collects in the one list that
        // reset() clears.
        briefingServices.makeAttachmentUploader = [this] { return uploader; };
        briefingServices.showLoader = [](const std::string&) {};
        briefingServices.hideLoader = [] {};
        // Has to precede the next statement, which moves both service structs into the bridge and
        // leaves them unfit for use.
        require(briefingServices.verify().empty());
        bridge = std::make_unique<CRBriefingCorvaneHandlerJS20>(std::move(services), std::move(briefingServices));
        // The page's address lies in the very folder given to the bridge below, and the entry
        // point passes the same address along as the sender of each message.
        view = std::make_unique<fuzz::RecordingWebView>("file://" + (folder / "plan.html").string());
        bridge->setTrustedFolder(folder.string());
        bridge->setWebView(view.get());
        bridge->setBriefingSection(section);
        bridge->setDelegate(host);
        bridge->setBriefingActionManager(actions);
        names = bridge->exposedFunctionsNames();
    }
    // The page's folder and the transfer area as each input finds them.
    void reset() {
        // Restores files and the upload list, not the objects in the context. The error code keeps
        // a folder that doesn't exist yet from throwing on the first call. Removing the folder
        // deletes the link in it, not the file the link points to.
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::remove_all(root / "Transfer", ec);
        write(folder / "plan.xsl",
              "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
              "<xsl:template match=\"/\"><html><body>plan</body></html></xsl:template></xsl:stylesheet>");
        write(folder / "plan.html", "<html><body>plan</body></html>");
        write(folder / "ofp.xml", "<OFP><Fuel>12000</Fuel></OFP>");
        write(folder / "attachment.txt", "crew remark");
        write(root / "Transfer" / "a.xml", "<a/>");
        write(secret, kSecret);
        fs::create_directories(working, ec);
        // A path that looks as if it stays in the page's folder but leads out of it. A call that
        // follows the link picks up the marker text, or changes the file that is compared after
        // each message.
        fs::create_symlink(secret, folder / "link.txt", ec);
        uploader->sent.clear();
    }

    fs::path root, folder, working, secret;
    CRContainerPaths paths;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
    base::NotificationCenter notifications;
    Briefing* briefing = nullptr;
    BriefingSection* section = nullptr;
    std::string ofpID, fuelID;
    // Default initialisers run before the constructor body, which matters because the body calls
    // reset() and that uses the uploader.
    std::shared_ptr<Uploader> uploader = std::make_shared<Uploader>();
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<Actions> actions = std::make_shared<Actions>();
    std::unique_ptr<CRBriefingCorvaneHandlerJS20> bridge;
    std::unique_ptr<fuzz::RecordingWebView> view;
    std::vector<std::string> names;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Page page;
    if (size < 1 || page.names.empty()) return 0;
    page.reset();
    // The remainder keeps the index in range whatever the byte: with 10 names, 23 picks index 3.
    // The empty list was ruled out above, so there is no division by zero.
    const std::string name = page.names[data[0] % page.names.size()];
    base::ValueDictionary body;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t start = 0;
    // For "a=1\nb=#2", 8 characters long, the first line ends at 3 and start becomes 4; the second
    // ends at 8 and start becomes 9, which stops the loop. The limit of 32 counts distinct keys,
    // as a repeated key replaces its value.
    while (start <= text.size() && body.size() < 32) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // Moves on before the line is examined, so skipping a malformed line can't stall the loop.
        start = end + 1;
        // Splits at the first equals sign: "a=b=c" gives the key "a" and the value "b=c". A line
        // with no sign, or with nothing before it, is dropped.
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // The emptiness test comes first because front() on an empty string is undefined. "#12"
        // hands "12" to the number reader, and a lone "#" hands it an empty string.
        if (!value.empty() && value.front() == '#')
            body[key] = base::Value::integerFromString(value.substr(1));
        else if (value == "true" || value == "false")
            body[key] = base::Value(value == "true");
        else if (value == "@ofp")
            body[key] = page.ofpID;
        else if (value == "@fuel")
            body[key] = page.fuelID;
        else
            body[key] = value;
    }
    // Leaves a promiseId the input supplied in place, so the default applies just when there is
    // none. It may be the 33rd field, as it is added after the limit.
    body.emplace("promiseId", "fuzz");
    const std::size_t before = page.view->scripts.size();
    page.bridge->userContentControllerDidReceiveScriptMessage(
        {name, base::Value(std::move(body)), {true, page.view->url(), "null"}});
    // Returns as soon as one script arrives, or after 200 ms for a call that never replies.
    // Draining the loop afterwards lets a second reply show up before the count is checked.
    base::RunLoop::main().runUntil([&] { return page.view->scripts.size() > before; }, 200ms);
    base::RunLoop::main().runUntilIdle();
    require(page.view->scripts.size() <= before + 1);
    for (std::size_t i = before; i < page.view->scripts.size(); ++i)
        require(page.view->scripts[i].find(kSecret) == std::string::npos);
    // Emptied so that the list doesn't grow over a long run.
    page.view->scripts.clear();
    for (const auto& attachment : page.uploader->sent) require(!holdsSecret(attachment.content));
    // Fails if the file was changed, emptied or removed, including by a write through the link.
    require(contentOf(page.secret) == kSecret);
    // Nothing beside the container, the transfer area and the store.
    std::error_code ec;
    // Looks at the top level of the root, not into its folders. The database is matched by prefix,
    // so the files SQLite puts beside it, such as "store.sqlite-wal", pass too.
    for (fs::directory_iterator it(page.root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto entry = it->path().filename().string();
        require(entry == "container" || entry == "Transfer" || entry == "secret.txt" ||
                entry.rfind("store.sqlite", 0) == 0);
    }
    return 0;
}

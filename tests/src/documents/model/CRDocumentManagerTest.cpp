/*
 * Runs CRDocumentManager over a store context and files on disk, with the synchroniser and the
 * presenter replaced by recorders. The tests build documents and versions with the fixture's
 * helpers, which also write a file for each version, then call the manager and compare flags,
 * files, recorded runs and messages. Several tests save the context before the call, so that what
 * is pending or stored afterwards is the manager's doing. Ages of files are tested by moving the
 * fixture's clock, not by changing the files.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "documents/model/CRDocumentManager.h"
#include "documents/model/CRDocumentManagerPresenter.h"
#include "documents/model/CRDocumentSyncControl.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// A test sets state to choose what the manager is told about the synchroniser. Runs are only
// noted, so nothing is transferred and a pending confirmation stays pending after an upload was
// asked for.
class FakeSync : public CRDocumentSyncControl {
public:
    bool canSynchronize() const override { return state == kReady; }
    int canSynchronizeState() const override { return state; }
    void synchronizeDocumentsModule(Mode mode, const std::vector<Document*>& documents) override {
        runs.emplace_back(mode, documents.size());
    }
    int state = kReady;
    // Mode as a number and count of documents, in the order of the calls. Which documents were
    // handed over is not kept.
    std::vector<std::pair<int, std::size_t>> runs;
};

// Keeps the messages instead of showing them. An alert is joined as "title: message", so a test
// can look for a phrase without knowing which part holds it.
class FakePresenter : public CRDocumentManagerPresenter {
public:
    void showSnackbar(const std::string& text, const std::string&) override { snackbars.push_back(text); }
    void showAlert(const std::string& title, const std::string& message) override {
        alerts.push_back(title + ": " + message);
    }
    std::vector<std::string> snackbars, alerts;
};

// Each test gets its own recorders and both container folders. The helpers only change the
// context; a test that needs the store to hold the objects saves it itself.
class DocumentManager : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        // The base class comes first, because the folders below are made from the paths it
        // provides.
        StoreFixture::SetUp();
        sync = std::make_shared<FakeSync>();
        presenter = std::make_shared<FakePresenter>();
        // An ofstream does not create missing folders, so without this one addVersion would write
        // no file. The second folder is where the transfer copies land.
        fs::create_directories(paths.corvaneDocumentsFolderPath());
        fs::create_directories(paths.applicationDocumentsFolderPath());
    }
    // Builds a new manager over the shared context, so one test can try several settings or clock
    // times on the same objects. The manager gets the recorders, so their state can still be
    // changed after it was made.
    CRDocumentManager manager(CRDocumentManager::Settings settings = {}) {
        return CRDocumentManager(context, {sync, presenter, nullptr, {}, paths}, settings);
    }
    // One id serves as file ID, display name and stem of the file name: makeDocument("d") gives a
    // document shown as d with the file name d.pdf.
    Document* makeDocument(const std::string& id) {
        auto* d = context->insertNewObject<Document>(Document::kEntityName);
        d->setFileID(id);
        d->setDisplayName(id);
        d->setFileName(id + ".pdf");
        return d;
    }
    // A downloaded version whose file exists.
    DocumentVersion* addVersion(Document* d, const std::string& number, char hash) {
        // The hash is one character repeated 32 times. Two calls with the same character make two
        // versions that share one file, which the tests on shared files use.
        auto* v = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setVersion(number);
        v->setFileHash(std::string(32, hash));
        v->setIsDownloaded(true);
        v->setDocument(d);
        // Written last, because the path depends on the values set above: for hash 'a' the file is
        // 32 times a plus .pdf in the documents folder. The path is an optional and is
        // dereferenced unchecked, so the hash has to be one that gives a stored name.
        std::ofstream(*v->filePath(paths)) << "file " << number;
        return v;
    }

    std::shared_ptr<FakeSync> sync;
    std::shared_ptr<FakePresenter> presenter;
};

} // namespace

TEST_F(DocumentManager, WhichOldVersionsGiveUpTheirFiles) {
    auto* d = makeDocument("d");
    auto* v1 = addVersion(d, "1", 'a');
    auto* v2 = addVersion(d, "2", 'b');
    auto* v3 = addVersion(d, "3", 'c');
    // Three versions without dates, each with its own file: the two older ones may give theirs up,
    // the newest may not.
    auto m = manager({false, 1, 0});
    EXPECT_TRUE(m.shouldResetVersion(*v1));
    EXPECT_TRUE(m.shouldResetVersion(*v2));
    EXPECT_FALSE(m.shouldResetVersion(*v3));
    v2->setValidityDate(days(1)); // only version 1 is valid now... and 3
    v3->setValidityDate(days(1));
    // Versions 2 and 3 become valid only later. If version 1 lost its file now, the document would
    // have no file for a version that is valid today.
    EXPECT_FALSE(m.shouldResetVersion(*v1)); // the last valid version keeps its file
    EXPECT_TRUE(m.shouldResetVersion(*v2));
    // Without dates again, so the next two cases depend on the shared file alone.
    v2->setValidityDate(std::nullopt);
    v3->setValidityDate(std::nullopt);

    // A file that a newer version of the same document uses stays.
    v2->setFileHash(std::string(32, 'c'));
    // Versions 2 and 3 now name the same file, so removing it for version 2 would take it from
    // version 3 as well.
    EXPECT_FALSE(m.shouldResetVersion(*v2));
    // A file another document still needs stays too.
    auto* other = makeDocument("other");
    // Same hash, same file name: both documents now rest on one file. Version 1, which could be
    // reset at the start of the test, therefore no longer can.
    addVersion(other, "1", 'a');
    EXPECT_FALSE(m.shouldResetVersion(*v1));
    EXPECT_EQ(CRDocumentManager::docSyncVersionLogDescription(paths, *v1),
              "displayName=d version=1 hash=" + std::string(32, 'a') + " isDownloaded=1 path=" + *v1->filePath(paths));
}

TEST_F(DocumentManager, CleanUpAfterASynchronisation) {
    auto* d = makeDocument("d");
    auto* v1 = addVersion(d, "1", 'a');
    auto* v2 = addVersion(d, "2", 'b');
    auto* gone = addVersion(makeDocument("gone"), "1", 'e');
    // The store still calls this version downloaded while its file is gone, which is the mismatch
    // the clean-up has to correct.
    fs::remove(*gone->filePath(paths));
    ASSERT_TRUE(context->save().ok());
    const fs::path docs = paths.corvaneDocumentsFolderPath();
    std::ofstream(docs / "stranger.pdf") << "x"; // young, unknown: stays while within backupDocumentsDays
    auto m = manager({false, 1, 0});
    // The first number counts files that no version names, the second versions whose file was
    // missing. Version 1 loses its file and its flag here too but counts in neither, so the second
    // number is 1, for gone alone.
    auto [removed, cleared] = m.cleanUpDocumentsNow();
    EXPECT_EQ(removed, 0u); // created today: not more than 0 days back
    EXPECT_EQ(cleared, 1u);
    EXPECT_EQ(gone->isDownloaded(), false);
    EXPECT_EQ(v1->isDownloaded(), false); // an old version gives up its file
    EXPECT_FALSE(fs::exists(docs / (std::string(32, 'a') + ".pdf")));
    EXPECT_EQ(v2->isDownloaded(), true);
    EXPECT_TRUE(fs::exists(docs / (std::string(32, 'b') + ".pdf")));
    EXPECT_TRUE(fs::exists(docs / "stranger.pdf"));
    // The clean-up saves what it changed; nothing is left for the caller to write.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(m.unmanagedVersionFiles().empty());
}

// Age counts in calendar days: a file made today is one day old tomorrow,
// which one day kept still keeps, and goes the day after; a file a version
// names stays whatever its age.
TEST_F(DocumentManager, UnmanagedFilesGoByTheCalendarDaysKept) {
    auto* v = addVersion(makeDocument("d"), "1", 'a');
    ASSERT_TRUE(context->save().ok());
    const fs::path docs = paths.corvaneDocumentsFolderPath();
    std::ofstream(docs / "stranger.pdf") << "x";
    // The file's age comes from the time the file system gave it, so the clock has to start from
    // the real time and not from a fixed date.
    const double today = double(std::time(nullptr));
    for (int later : {0, 1, 2, 5}) {
        SCOPED_TRACE(later);
        clock.clock().setWallClock(base::Date::fromTimeIntervalSince1970(today + later * 86400.0));
        const auto old = manager({false, 1, 1}).unmanagedVersionFiles();
        // With one day kept, a file goes when it is more than one day old: steps 0 and 1 list
        // nothing, steps 2 and 5 list the stranger.
        if (later <= 1) {
            EXPECT_TRUE(old.empty());
            continue;
        }
        // Version 1's file is just as old as the stranger. One entry means that the named file is
        // not reported.
        ASSERT_EQ(old.size(), 1u);
        EXPECT_EQ(fs::path(old.front()).filename(), "stranger.pdf");
    }
    EXPECT_TRUE(fs::exists(*v->filePath(paths)));
}

// A manager that was not handed the container's folders cannot tell a
// version's file from a missing one: it clears and removes nothing.
TEST_F(DocumentManager, WithoutTheFoldersTheCleanUpTouchesNothing) {
    auto* d = makeDocument("d");
    auto* v1 = addVersion(d, "1", 'a');
    auto* v2 = addVersion(d, "2", 'b');
    ASSERT_TRUE(context->save().ok());
    // With these settings and proper paths version 1 would give up its file, as the clean-up test
    // above shows. Only the empty paths make the difference here.
    CRDocumentManager m(context, {sync, presenter, nullptr, {}, CRContainerPaths{}}, {false, 1, 0});
    // The callback fails the test as soon as it is called, so both the visits and the returned
    // count are checked.
    EXPECT_EQ(m.forEachDownloadedVersionWithoutFile([](DocumentVersion&) { ADD_FAILURE(); }), 0u);
    EXPECT_EQ(m.cleanUpDocumentsNow(), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(v1->isDownloaded(), true);
    EXPECT_EQ(v2->isDownloaded(), true);
    EXPECT_TRUE(fs::exists(*v1->filePath(paths)));
}

// A synchronisation's own context is cleaned up a page at a time, its objects
// let go after each page: the outcome is the same as in one piece, read back
// from the store. Three days on, with one day of grace, every file is old
// enough to go: the one no version names goes, those named stay.
TEST_F(DocumentManager, CleanUpInPagesComesToTheSameAndKeepsNoObjects) {
    auto* d = makeDocument("d");
    // IDs are kept instead of pointers, because the objects are let go by the reset below and
    // again during the clean-up.
    const auto v1 = addVersion(d, "1", 'a')->objectID();
    const auto v2 = addVersion(d, "2", 'b')->objectID();
    auto* gone = addVersion(makeDocument("gone"), "1", 'e');
    fs::remove(*gone->filePath(paths));
    const auto goneID = gone->objectID();
    std::vector<store::ObjectID> singles;
    // Seven more documents, with hashes of '0' to '6'. Each has one version, which is its newest
    // and so must keep its file through the paging.
    for (char hash = '0'; hash < '7'; ++hash)
        singles.push_back(addVersion(makeDocument(std::string("single-") + hash), "1", hash)->objectID());
    ASSERT_TRUE(context->save().ok());
    const fs::path docs = paths.corvaneDocumentsFolderPath();
    std::ofstream(docs / "stranger.pdf") << "x";
    // Empties the context first, so the count of registered objects after the clean-up speaks only
    // of objects the clean-up itself loaded.
    context->reset();
    clock.clock().setWallClock(base::Date::fromTimeIntervalSince1970(double(std::time(nullptr)) + 3 * 86400.0));
    CRDocumentManager::Settings settings{false, 1, 1};
    // With this on, object pointers taken from the context before the clean-up must not be used
    // after it; read the objects again by their IDs.
    settings.releasesObjectsBetweenPages = true;
    auto m = manager(settings);
    auto [removed, cleared] = m.cleanUpDocumentsNow();
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(cleared, 1u);
    EXPECT_FALSE(fs::exists(docs / "stranger.pdf"));
    EXPECT_EQ(context->registeredObjectCount(), 0u);
    auto c = reopened();
    // Gives null if the ID is not in the store or belongs to another type. The objects belong to
    // c, so they are usable only while c is alive.
    auto read = [&](const store::ObjectID& id) -> DocumentVersion* {
        auto object = c->existingObjectWithID(id);
        return object.ok() ? dynamic_cast<DocumentVersion*>(*object) : nullptr;
    };
    ASSERT_TRUE(read(v1) && read(v2) && read(goneID));
    EXPECT_EQ(read(goneID)->isDownloaded(), false);
    EXPECT_EQ(read(v1)->isDownloaded(), false); // an old version gives up its file
    EXPECT_FALSE(fs::exists(docs / (std::string(32, 'a') + ".pdf")));
    EXPECT_EQ(read(v2)->isDownloaded(), true);
    EXPECT_TRUE(fs::exists(docs / (std::string(32, 'b') + ".pdf")));
    for (const auto& id : singles) {
        ASSERT_TRUE(read(id));
        EXPECT_EQ(read(id)->isDownloaded(), true);
        EXPECT_TRUE(fs::exists(*read(id)->filePath(paths)));
    }
}

// A listing of the folder taken before a file came does not make that file
// missing: a name the listing lacks is looked for on its own.
TEST_F(DocumentManager, AFileThatCameAfterTheListingIsInPlace) {
    auto* came = addVersion(makeDocument("came"), "1", 'a');
    auto* gone = addVersion(makeDocument("gone"), "1", 'b');
    fs::remove(*gone->filePath(paths));
    ASSERT_TRUE(context->save().ok());
    // An empty, sealed set plays a listing that was taken before either file existed. Going by it
    // alone would report both versions; the look on disk finds the file of came and leaves only
    // gone.
    base::CompactNameSet listedBefore;
    listedBefore.seal();
    std::vector<DocumentVersion*> missing;
    EXPECT_EQ(manager().forEachDownloadedVersionWithoutFile([&](DocumentVersion& v) { missing.push_back(&v); },
                                                            &listedBefore),
              1u);
    EXPECT_EQ(missing, std::vector<DocumentVersion*>{gone});
    EXPECT_TRUE(fs::exists(*came->filePath(paths)));
}

TEST_F(DocumentManager, CopiesIntoTheTransferArea) {
    auto* d = makeDocument("Manual");
    auto* v = addVersion(d, "1", 'a');
    d->setLastVersion(v);
    auto m = manager();
    // The copy gets a readable name, Manual.pdf, while its source lies in the documents folder
    // under its hash.
    const fs::path target = fs::path(paths.applicationDocumentsFolderPath()) / "Manual.pdf";
    EXPECT_FALSE(m.copyDocumentToTransfer(*d)); // not exportable
    EXPECT_FALSE(fs::exists(target));
    d->setIsExportable(true);
    EXPECT_TRUE(m.copyDocumentToTransfer(*d));
    EXPECT_TRUE(fs::exists(target));
    // Manual.pdf is already there from the call before; copying onto it still counts as success.
    EXPECT_TRUE(m.copyVersionToTransfer(*v));
    // A display name that would leave the folder is refused.
    for (const char* name : {"../../escape", "sub/dir", ".."}) {
        // The document stays exportable and its file stays in place, so a refusal here can only
        // come from the name.
        d->setDisplayName(std::string(name));
        EXPECT_FALSE(m.copyDocumentToTransfer(*d)) << name;
    }
    EXPECT_FALSE(fs::exists(fs::path(paths.applicationDocumentsFolderPath()) / "../../escape.pdf"));
}

TEST_F(DocumentManager, ConfirmationsAndTheirUpload) {
    auto* folder = context->insertNewObject<Folder>(Folder::kEntityName);
    auto* d = makeDocument("d");
    d->setParentFolder(folder);
    d->setConfirmationRequired(1);
    d->setLastVersion(addVersion(d, "1", 'a'));
    ASSERT_TRUE(context->save().ok());
    auto m = manager({true, 1, 0});
    ASSERT_TRUE(m.executeConfirmDocument(*d).ok());
    EXPECT_FALSE(context->hasChanges()); // saved
    EXPECT_TRUE(d->isConfirmed());
    // The synchroniser is ready, so confirming starts an upload at once. It is a run for
    // confirmations only and names no documents.
    EXPECT_EQ(sync->runs, (std::vector<std::pair<int, std::size_t>>{{CRDocumentSyncControl::kConfirmationsOnly, 0}}));

    struct Row {
        int state;
        std::string alert;
    };
    // A confirmation is still pending, since the fake uploads nothing. Three of the states tell
    // the user why it has to wait; not being signed in stays silent.
    for (const auto& row :
         std::vector<Row>{{CRDocumentSyncControl::kWiFiRequired, "It will be sent when next connected to WiFi"},
                          {CRDocumentSyncControl::kNoNetwork, "It will be sent when next connected to the internet"},
                          {CRDocumentSyncControl::kRunning, "because Synchronisation is already running"},
                          {CRDocumentSyncControl::kNotSignedIn, ""}}) {
        // Cleared for each row, so the count of one below belongs to this state alone.
        presenter->alerts.clear();
        sync->state = row.state;
        m.commitConfirmations();
        if (row.alert.empty()) {
            EXPECT_TRUE(presenter->alerts.empty()) << row.state;
        } else {
            ASSERT_EQ(presenter->alerts.size(), 1u) << row.state;
            EXPECT_NE(presenter->alerts[0].find(row.alert), std::string::npos) << presenter->alerts[0];
        }
    }
    // Nothing pending: no alert whatever the state.
    d->lastVersion()->setConfirmationPending(false);
    ASSERT_TRUE(context->save().ok());
    presenter->alerts.clear();
    sync->state = CRDocumentSyncControl::kNoNetwork;
    m.commitConfirmations();
    EXPECT_TRUE(presenter->alerts.empty());
}

TEST_F(DocumentManager, SynchronisationRunsAndActiveObjects) {
    auto m = manager();
    auto* d = makeDocument("d");
    // A list with documents asks for a run over just those, an empty list for a full run. The
    // recorded counts are therefore 1 and 0.
    m.startDocumentSynchronisationForDocuments({d});
    m.startDocumentSynchronisationForDocuments({});
    m.startDocumentMetadataSynchronisation();
    sync->state = CRDocumentSyncControl::kRunning;
    m.startDocumentSynchronisationForDocuments({d}); // a run is going: nothing
    EXPECT_EQ(sync->runs, (std::vector<std::pair<int, std::size_t>>{{CRDocumentSyncControl::kSelectedDocuments, 1},
                                                                    {CRDocumentSyncControl::kFull, 0},
                                                                    {CRDocumentSyncControl::kCatalogueOnly, 0}}));

    auto* a = context->insertNewObject<Folder>(Folder::kEntityName);
    a->setFolderID(std::string("F"));
    // A second object with the same folder ID. The manager compares the ID and not the pointer, so
    // switching to it is no change.
    auto* twin = context->insertNewObject<Folder>(Folder::kEntityName);
    twin->setFolderID(std::string("F"));
    int told = 0;
    auto token = m.activeFolderObservable().addObserver([&](Folder*, Folder*) { ++told; });
    m.setActiveFolder(a);
    m.setActiveFolder(twin); // the same folder by identity: no notice
    EXPECT_EQ(told, 1);
    // The second call is not merely silent: the first object stays the active one.
    EXPECT_EQ(m.activeFolder(), a);
}

TEST_F(DocumentManager, ResettingADocument) {
    auto* d = makeDocument("d");
    auto* v = addVersion(d, "1", 'a');
    v->setIsIndexed(true);
    v->setFileSize(100);
    d->setLastVersion(v);
    d->setDownloadedAt(now());
    ASSERT_TRUE(context->save().ok());
    // The path is copied out before the reset, so the check at the end does not depend on what the
    // reset does to the version.
    const std::string file = *v->filePath(paths);
    auto m = manager();
    // The reset undoes a download in one call: the file goes, the flags, size and date that
    // described it are cleared, and the change is saved.
    ASSERT_TRUE(m.resetDocument(*d).ok());
    EXPECT_FALSE(d->versionDownloaded());
    EXPECT_EQ(d->downloadedAt(), std::nullopt);
    EXPECT_EQ(v->isIndexed(), false);
    EXPECT_EQ(v->fileSize(), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(context->hasChanges());
}

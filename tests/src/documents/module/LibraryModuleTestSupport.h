/*
 * Gives the library module tests a common fixture, with settings, a persistent store and an engine
 * that are created anew for each test. Helpers insert folders and documents into the main context
 * but leave saving to the test, so several objects can go into one save. A bounded wait on the
 * main queue serves the checks on asynchronous work.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/CRPersistency.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "app/model/DatastoreEntities.h"
#include "server/CRSynchronizationManager.h"
#include "src/app/modules/ModuleTestSupport.h"
#include "store/ManagedObjectContext.h"

namespace corvane::testing {

// Settings, a store of the whole model and an engine run state of their own.
class LibraryModuleFixture : public ::testing::Test {
protected:
    // The entities are registered before the store is opened, as the store is built on the whole
    // model. If there is no context the assertion fails and the test body does not run.
    void SetUp() override {
        prefs = env.start();
        prefs->setCheckServerStatusEnabled(false);
        registerDatastoreEntities();
        persistency = std::make_shared<CRPersistency>(env.paths());
        context = persistency->managedObjectContext();
        ASSERT_TRUE(context);
        engine = std::make_shared<CRSynchronizationManager>();
    }
    // Runs work still queued while the store and settings exist; the members are destroyed after
    // this.
    void TearDown() override { drainMainQueue(); }

    Folder* makeFolder(const std::string& id, bool notices = false, std::optional<std::string> memo = std::nullopt) {
        auto* folder = context->insertNewObject<Folder>(Folder::kEntityName);
        folder->setFolderID(id);
        folder->setFolderName(id);
        folder->setIsNoticesSubfolder(notices);
        folder->setMemoFolder(memo);
        return folder;
    }
    // A document whose last version is downloaded or not; with `confirmBy`,
    // one that requires a confirmation by then (not given yet).
    Document* makeDocument(Folder* folder, bool downloaded, std::optional<double> confirmByDays = std::nullopt,
                           bool requiresConfirmation = false) {
        auto* document = context->insertNewObject<Document>(Document::kEntityName);
        document->setFileName("d.pdf");
        document->setParentFolder(folder);
        auto* version = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        version->setVersion(std::string("1"));
        version->setIsDownloaded(downloaded);
        version->setDocument(document);
        document->setLastVersion(version);
        // A deadline implies that confirmation is required; requiresConfirmation alone asks for
        // one without a deadline.
        if (confirmByDays || requiresConfirmation) document->setConfirmationRequired(1);
        // Days become seconds: 0.5 gives 43200 seconds from now, and a negative value a deadline
        // already passed.
        if (confirmByDays) document->setConfirmBy(base::Date::now().addingTimeInterval(*confirmByDays * 86400.0));
        return document;
    }
    // A failed save marks the test as failed but ends only this helper; the caller goes on.
    void save() { ASSERT_TRUE(context->save().ok()); }

    PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    std::shared_ptr<CRPersistency> persistency;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::shared_ptr<CRSynchronizationManager> engine;
};

// Runs the main queue until the condition holds or about five seconds passed.
inline bool runUntil(const std::function<bool()>& condition) {
    // Returns false on a timeout, so callers have to check the result.
    return base::RunLoop::main().runUntil(condition, base::Duration(5.0));
}

} // namespace corvane::testing

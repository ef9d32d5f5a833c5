/*
 * Runs the confirmations and applications modules end to end between a store opened for each test
 * and the sample server. Confirmations travel from the store to the server, and the applications
 * list travels from the server into deployment items. The tests seed one side, run the module and
 * inspect the other side together with the sync state and the delegate's last error. Failed runs
 * must leave the store unchanged, so that a later run can start from the same data.
 */
#include <gtest/gtest.h>

#include "base/XMLDocument.h"
#include "core/services/CRPersistency.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "integration/environment/EnvironmentTestSupport.h"
#include "integration/environment/ModuleTestSupport.h"
#include "server/CRServerStatus.h"
#include "src/app/model/ModelTestSupport.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "sync/engine/CRSynchronizeApplications.h"
#include "sync/engine/CRSynchronizeConfirmations.h"
#include "weblinks/model/DeploymentItem.h"

namespace corvane {
namespace {

class ClassicModulesTest : public testing::EnvironmentFixture {
protected:
    void SetUp() override {
        EnvironmentFixture::SetUp();
        persistency = std::make_shared<CRPersistency>(prefs->paths(), std::nullopt, modeltest::fullModel());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // context without checking it again.
        ASSERT_TRUE(persistency->managedObjectContext());
        delegate = std::make_shared<testing::RecordingDelegate>();
    }
    // Accepts either module type, as both offer the same two setters, and returns the pointer it
    // was given so that creation and wiring fit in one expression.
    template <class M>
    std::shared_ptr<M> wire(std::shared_ptr<M> m) {
        m->setCredentialsCheck([] { return true; });
        m->setDelegate(delegate);
        return m;
    }
    // Stores a document with one confirmed version, which then counts in pending(). The file name
    // is derived from the ID, DOC-1 giving DOC-1.pdf, and the upload test relies on that when it
    // checks DocumentName. The save puts the objects into the store before a module runs.
    void confirmed(const std::string& fileID, const std::string& revision) {
        auto main = persistency->managedObjectContext();
        auto* d = main->insertNewObject<Document>(Document::kEntityName);
        d->setFileID(fileID);
        d->setFileName(fileID + ".pdf");
        auto* v = main->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setRevisionNumber(revision);
        v->setDocument(d);
        v->confirm();
        ASSERT_TRUE(main->save().ok());
    }
    std::size_t pending() {
        auto main = persistency->managedObjectContext();
        return coredata::DocumentQueries::confirmedVersions(*main).size();
    }
    // Entry id -> section, of the stored deployment items.
    std::map<std::string, std::string> items() {
        auto main = persistency->managedObjectContext();
        std::map<std::string, std::string> out;
        auto found = main->executeFetchRequest(store::FetchRequest(DeploymentItem::kEntityName));
        // A failed fetch returns the same empty map as a store without items.
        if (!found) return out;
        for (auto* o : *found) {
            auto* item = dynamic_cast<DeploymentItem*>(o);
            out[item->appEntryID().value_or("<none>")] = item->section().value_or("<none>");
        }
        return out;
    }

    std::shared_ptr<CRPersistency> persistency;
    std::shared_ptr<testing::RecordingDelegate> delegate;
};

TEST_F(ClassicModulesTest, ConfirmationsAreSentAsOneDocumentAndStayPendingUntilTheCatalogueSaysSo) {
    confirmed("DOC-1", "3");
    confirmed("DOC-2", "5");
    auto m = wire(CRSynchronizeConfirmations::create(prefs->get(), *persistency, prefs->transfer()));
    testing::runModule(*m, *delegate);
    EXPECT_EQ(m->syncState(), CRSyncStateFinished);
    EXPECT_FALSE(delegate->lastError());

    auto sent = env().receivedConfirmations();
    ASSERT_EQ(sent.size(), 2u);
    // Collecting the IDs in a set keeps the test independent of the order in which the
    // confirmations were sent.
    std::set<std::string> ids;
    for (auto& c : sent) {
        ids.insert(c["DocumentID"]);
        EXPECT_EQ(c.size(), 6u);
        EXPECT_EQ(c["DocumentName"], c["DocumentID"] + ".pdf");
        EXPECT_EQ(c["DeviceName"], prefs->get().deviceName());
        EXPECT_EQ(c["userName"], "pilot");
        // "yyyy-MM-dd HH:mm:ss +0000"
        EXPECT_EQ(c["ConfirmationDate"].size(), 25u) << c["ConfirmationDate"];
    }
    EXPECT_EQ(ids, (std::set<std::string>{"DOC-1", "DOC-2"}));
    // The module still holds the XML after the run, which shows that both confirmations went into
    // one document rather than one upload each.
    auto doc = base::XMLDocument::parse(m->confirmationsXml());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->rootElement().name(), "Corvane");
    EXPECT_EQ(doc->nodesForXPath("/Corvane/Confirmations/Confirmation")->size(), 2u);
    // The catalogue's import clears the marks, not the upload.
    EXPECT_EQ(pending(), 2u);
}

TEST_F(ClassicModulesTest, AFailedConfirmationUploadFailsTheRunAndKeepsThemForTheNext) {
    confirmed("DOC-1", "1");
    auto m = wire(CRSynchronizeConfirmations::create(prefs->get(), *persistency, prefs->transfer()));
    const std::pair<const char*, sampleserver::ScriptedReply> faults[] = {
        {"server error", testing::reply(500, "oops")},
        {"cut", testing::cutReply(std::string(3000, ' '), 50)},
    };
    // One module serves all the runs. Because a failed upload leaves the version pending, the next
    // round again has something to send.
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        env().setFault("UpdateConfirmation", fault);
        testing::runModule(*m, *delegate);
        EXPECT_EQ(m->syncState(), CRSyncStateFailed);
        EXPECT_TRUE(delegate->lastError());
        EXPECT_EQ(pending(), 1u);
    }
    env().clearFaults();
    prefs->get().setPassword(std::string("wrong"));
    testing::runModule(*m, *delegate);
    ASSERT_TRUE(delegate->lastError());
    EXPECT_EQ(delegate->lastError()->code(), 906);

    // The password must equal the one the fixture gave the server. The server then holds one
    // confirmation in total, so none of the failed attempts was recorded.
    prefs->get().setPassword(std::string("secret"));
    testing::runModule(*m, *delegate);
    EXPECT_EQ(m->syncState(), CRSyncStateFinished);
    EXPECT_EQ(env().receivedConfirmations().size(), 1u);

    // Nothing pending: nothing is sent, and the run finishes.
    auto main = persistency->managedObjectContext();
    // Clears the marks by hand, in place of the catalogue import that the test does not run. The
    // received count then stays at 1, which proves that the next run sends nothing.
    for (auto* version : coredata::DocumentQueries::confirmedVersions(*main))
        version->setConfirmationPending(false);
    ASSERT_TRUE(main->save().ok());
    testing::runModule(*m, *delegate);
    EXPECT_EQ(m->syncState(), CRSyncStateFinished);
    EXPECT_EQ(env().receivedConfirmations().size(), 1u);
}

// Builds one list entry by plain concatenation without escaping, so arguments must not contain
// characters special to XML, nor an apostrophe in the title. The extra text is inserted as further
// child elements after the revision.
std::string app(const std::string& id, const std::string& type, const std::string& revision,
                const std::string& title = "App", const std::string& extra = "") {
    return "<iPadApp Title='" + title + "'><AppEntryID>" + id + "</AppEntryID><iPadAppType>" + type +
           "</iPadAppType><RevisionNo>" + revision + "</RevisionNo>" + extra + "</iPadApp>";
}

TEST_F(ClassicModulesTest, ApplicationsFollowTheOperatorsList) {
    // The list mixes spellings on purpose: "policy" in lower case, and entry 4 with another
    // element name, a lower-case ID tag and no revision. All are accepted. Entry 5 has a type
    // without a section and is still stored.
    env().setApplicationsXML("<iPadApps xmlns=''>" + app("1", "App Link", "1") + app("2", "policy", "1") +
                             app("3", "In House", "1", "App", "<installDate>2024-05-01T10:00:00+02:00</installDate>") +
                             "<Other><appentryid>4</appentryid><iPadAppType>Recommended</iPadAppType></Other>" +
                             app("5", "Unknown", "1") + "</iPadApps>");
    auto m = wire(CRSynchronizeApplications::create(prefs->get(), *persistency, prefs->transfer()));
    testing::runModule(*m, *delegate);
    EXPECT_EQ(m->syncState(), CRSyncStateFinished);
    EXPECT_EQ(items(), (std::map<std::string, std::string>{
                           {"1", "-1 link"}, {"2", "0 policy"}, {"3", "3 installed"}, {"4", "2 recommended"},
                           {"5", "<none>"}}));

    // Dropped from the list: deleted; a new revision: replaced.
    env().setApplicationsXML("<iPadApps xmlns=''>" + app("1", "Policy", "2") + app("2", "policy", "1") + "</iPadApps>");
    // Entry 1 arrives with revision 2 and moves from "-1 link" to "0 policy". Entry 2 has the same
    // revision and stays as it was, while 3, 4 and 5 are missing from the list and are deleted.
    testing::runModule(*m, *delegate);
    EXPECT_EQ(items(), (std::map<std::string, std::string>{{"1", "0 policy"}, {"2", "0 policy"}}));
}

TEST_F(ClassicModulesTest, AFailingOrUnreadableApplicationsReplyChangesNothing) {
    env().setApplicationsXML("<iPadApps xmlns=''>" + app("1", "Policy", "1") + "</iPadApps>");
    auto m = wire(CRSynchronizeApplications::create(prefs->get(), *persistency, prefs->transfer()));
    testing::runModule(*m, *delegate);
    const auto before = items();
    // Guards the comparisons below: with an empty store, finding the items unchanged after a
    // failure would prove nothing.
    ASSERT_EQ(before.size(), 1u);

    // Apart from the first, these replies carry status 200, so the status alone cannot reveal the
    // failure. The module has to notice the broken transfer, the text that is not XML and the
    // envelope without a list.
    const std::pair<const char*, sampleserver::ScriptedReply> faults[] = {
        {"server error", testing::reply(500, "oops")},
        {"cut", testing::cutReply(std::string(3000, ' '), 50)},
        {"not XML", testing::reply(200, "garbage")},
        {"no list", testing::reply(200, "<Envelope><Body/></Envelope>")},
    };
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        env().setFault("GetUpdates", fault);
        testing::runModule(*m, *delegate);
        EXPECT_EQ(m->syncState(), CRSyncStateFailed);
        EXPECT_TRUE(delegate->lastError());
        EXPECT_EQ(items(), before);
    }
    // An empty list is the operator's word: every listed item goes.
    env().clearFaults();
    env().setApplicationsXML("<iPadApps xmlns=''/>");
    // Here the list element is present but has no children, in contrast to the "no list" reply
    // above, so the run deletes the items instead of failing.
    testing::runModule(*m, *delegate);
    EXPECT_EQ(m->syncState(), CRSyncStateFinished);
    EXPECT_TRUE(items().empty());
}

TEST_F(ClassicModulesTest, ANewReleaseOfThisAppIsAnnouncedOnce) {
    // Declared before the module because the callback refers to it; locals are destroyed in
    // reverse order, so it outlives the module.
    std::vector<std::string> alerts;
    auto m = wire(CRSynchronizeApplications::create(prefs->get(), *persistency, prefs->transfer(),
                                                    [&](const std::string& title, const std::string&) {
                                                        alerts.push_back(title);
                                                    }));
    env().setApplicationsXML("<iPadApps xmlns=''>" + app("9", "In House", "1", "CorvaneApp") + "</iPadApps>");
    testing::runModule(*m, *delegate);
    // The first sight of the app at revision 1 merely stores it. The step from 1 to 2 raises the
    // alert, and running again with revision 2 already stored adds no second one.
    EXPECT_TRUE(alerts.empty());
    env().setApplicationsXML("<iPadApps xmlns=''>" + app("9", "In House", "2", "CorvaneApp") + "</iPadApps>");
    testing::runModule(*m, *delegate);
    EXPECT_EQ(alerts, (std::vector<std::string>{"Corvane App New Release"}));
    testing::runModule(*m, *delegate);
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(ClassicModulesTest, OnTheSecondGenerationApplicationsFinishAtOnce) {
    prefs->get().setIsOAuthEnabled(true);
    auto m = wire(CRSynchronizeApplications::create(prefs->get(), *persistency, prefs->transfer()));
    testing::runModule(*m, *delegate);
    EXPECT_EQ(m->syncState(), CRSyncStateFinished);
    // The count shows that the run finished without asking the server, not that it received an
    // empty list.
    EXPECT_EQ(env().callCount("GetUpdates"), 0);
}

} // namespace
} // namespace corvane

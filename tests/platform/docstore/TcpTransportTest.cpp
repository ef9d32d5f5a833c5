#include <gtest/gtest.h>

#include <unistd.h>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "docstore/Store.h"
#include "docstore/TcpTransport.h"

namespace docstore {
namespace {

// Stores in one process joined over TCP on 127.0.0.1 with TLS 1.3 and the
// shared key, as two devices on one network would be.
class DocstoreTcp : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("docstore-tcp-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
    }
    void TearDown() override {
        stores.clear();
        std::filesystem::remove_all(root);
    }
    Store& open(const std::string& name, std::shared_ptr<TcpTransport> transport) {
        Store::Options o;
        o.identity = {"app", "key", "site-" + name};
        o.directory = root / name;
        o.transport = std::move(transport);
        o.deviceName = name;
        stores.push_back(Store::open(std::move(o)).value());
        Store& s = *stores.back();
        subscriptions.push_back(s.sync().registerSubscription("SELECT * FROM rooms").value());
        EXPECT_TRUE(s.startSync().ok());
        return s;
    }
    std::shared_ptr<TcpTransport> transport(const std::string& key, std::uint16_t dial) {
        TcpTransport::Config c;
        c.applicationId = "app";
        c.sharedKey = key;
        c.listenAddress = "127.0.0.1";
        if (dial) {
            c.listen = false;
            c.staticPeers = {{"127.0.0.1", dial}};
        }
        return TcpTransport::make(c).value();
    }
    std::size_t rooms(Store& s) {
        std::optional<std::size_t> n;
        s.queries().execute("SELECT * FROM rooms", {}, base::DispatchQueue::main(),
                            [&](base::Result<QueryResult> r) { n = r.ok() ? r->size() : 0; });
        base::RunLoop::main().runUntil([&] { return n.has_value(); }, std::chrono::seconds(5));
        return n.value_or(0);
    }

    std::filesystem::path root;
    std::vector<std::unique_ptr<Store>> stores;
    std::vector<std::unique_ptr<Subscription>> subscriptions;
};

TEST_F(DocstoreTcp, TwoStoresSyncOverTlsAndAWrongKeyStaysOut) {
    auto listening = transport("key", 0);
    std::uint16_t port = listening->port();
    ASSERT_NE(port, 0);
    Store& a = open("a", listening);
    std::optional<bool> inserted;
    a.queries().execute("INSERT INTO rooms DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                        {{"doc", Value(Value::Map{{"_id", "public"}, {"name", "Public Room"}})}},
                        base::DispatchQueue::main(), [&](base::Result<QueryResult> r) { inserted = r.ok(); });
    Store& intruder = open("x", transport("other key", port));
    Store& b = open("b", transport("key", port));
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return rooms(b) == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(b.presence().graph().remotePeers.size(), 1u);
    EXPECT_EQ(b.presence().graph().remotePeers.at(0).connections.at(0).type, "TCP");
    EXPECT_EQ(a.presence().graph().remotePeers.size(), 1u);
    EXPECT_EQ(rooms(intruder), 0u);
    EXPECT_TRUE(intruder.presence().graph().remotePeers.empty());

    // Stopping takes the peer away; starting again brings it back.
    b.stopSync();
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return a.presence().graph().remotePeers.empty(); },
                                               std::chrono::seconds(10)));
    ASSERT_TRUE(b.startSync().ok());
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return a.presence().graph().remotePeers.size() == 1; },
                                               std::chrono::seconds(10)));
}

TEST(DocstoreTcpKey, DerivedFromTheSharedKeyAndTheApplication) {
    EXPECT_EQ(derivePresharedKey("app", "key").size(), 32u);
    EXPECT_EQ(derivePresharedKey("app", "key"), derivePresharedKey("app", "key"));
    EXPECT_NE(derivePresharedKey("app", "key"), derivePresharedKey("app2", "key"));
    EXPECT_NE(derivePresharedKey("app", "key"), derivePresharedKey("app", "key2"));
    EXPECT_NE(derivePresharedKey("app", "key"), std::string("key"));
}

} // namespace
} // namespace docstore

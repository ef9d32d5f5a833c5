/*
 * Runs a CRTCPServer and a CRTCPClient against each other over loopback in one process, both on
 * the main run loop. The fixture gives each end a recording delegate; a test calls connect(),
 * sends from one end and pumps the loop with waitFor until the recorders show the outcome.
 * Messages are separated by the byte 0x04, and a message beginning with "RAW " makes the recorder
 * switch its connection to a counted run of raw bytes, which goes to disk. Failures and losses are
 * recorded apart, because the tests check which of the two is reported and how often.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/FileManager.h"
#include "base/RunLoop.h"
#include "integration/transfer_lan/LinkTestSupport.h"
#include "net/Sockets.h"
#include "transfer/lan/CRTCPConnection.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using linktest::eot;
using linktest::waitFor;

// Stands in for the protocol message handler: records what arrives, and a
// message "RAW <size> <request id>" arms a raw file on its connection, as the
// handler does for an announced file; the file's pieces are streamed to disk.
class Recorder : public CRTCPConnectionDelegate {
public:
    explicit Recorder(fs::path inbox) : m_inbox(std::move(inbox)) {}

    void didStartConnection(CRTCPConnection& connection) override { started.push_back(connection.id()); }
    void restartPingListener() override { ++pingRestarts; }
    void handleReceivedData(CRTCPConnection& connection, base::ByteView message) override {
        const std::string text = base::stringFromData(message);
        messages.push_back(text);
        if (text.rfind("RAW ", 0) == 0) {
            // For "RAW 5 f" the search from index 4 finds the space at 5, so the size is "5" and
            // the request id "f".
            const auto space = text.find(' ', 4);
            // Arming has to happen inside this callback: the file's first bytes may already have
            // arrived in the same segment as the message.
            armed = connection.setRawTransferExpected(true, std::stoll(text.substr(4, space - 4))).ok();
            connection.setRequestID(text.substr(space + 1));
            // The part file has one fixed name and is truncated here, so a recorder can take only
            // one file at a time.
            m_part.open(m_inbox / "arriving.part", std::ios::binary | std::ios::trunc);
        }
    }
    void handleRawFilePiece(CRTCPConnection&, base::ByteView piece) override {
        m_part.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        noteWriteFailure();
        largestPiece = std::max(largestPiece, piece.size());
    }
    void handleRawFileData(CRTCPConnection&, const std::string& requestID) override {
        // Closing flushes what is still buffered, so a write can fail here too; that is why the
        // check follows it.
        m_part.close();
        noteWriteFailure();
        const auto target = m_inbox / requestID;
        // The file gets its request id as a name only once it is complete, so an entry in files
        // stands for a whole transfer.
        fs::rename(m_inbox / "arriving.part", target);
        files.push_back(target);
    }
    void closeConnection(CRTCPConnection&, const base::Error& error) override { failures.push_back(error); }
    void connectionLost(CRTCPConnection&) override { ++losses; }

    std::vector<std::int64_t> started;
    std::vector<std::string> messages;
    std::vector<fs::path> files;
    std::vector<base::Error> failures;
    int losses = 0;
    int pingRestarts = 0;
    std::size_t largestPiece = 0;
    bool armed = false;
    // Why this stand-in could not keep the bytes it was handed (a full disk
    // under the test's folder), so that its short file is not taken for
    // bytes the link lost.
    std::string writeFailure;

private:
    // Keeps the first failure only, as later ones tend to follow from it. errno is copied before
    // the string is built, since building it could change errno.
    void noteWriteFailure() {
        if (!m_part.fail() || !writeFailure.empty()) return;
        const int code = errno;
        writeFailure = "writing " + (m_inbox / "arriving.part").string() + ": " + std::strerror(code);
    }

    fs::path m_inbox;
    std::ofstream m_part;
};

class TCPLink : public testing::Test {
protected:
    void SetUp() override {
        auto folder = base::FileManager::makeTemporaryDirectory("tcp-link");
        ASSERT_TRUE(folder.ok());
        m_root = *folder;
        for (const char* name : {"server-in", "client-in"})
            fs::create_directories(m_root / name);
        serverSide = std::make_shared<Recorder>(m_root / "server-in");
        clientSide = std::make_shared<Recorder>(m_root / "client-in");
    }
    // The client goes before the server, and the loop is drained while the recorders still exist
    // and before their folder is deleted, so late callbacks have somewhere to report. The error
    // code overload keeps a failed removal from throwing.
    void TearDown() override {
        client.reset();
        server.reset();
        base::RunLoop::main().runUntilIdle();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Reads m_maxMessage at the time of the call, so a test that wants another limit must set it
    // before connect(). The second value, 512 MiB, caps a raw transfer and leaves room for the
    // largest file sent here, 64 MiB.
    CRTCPConnectionSettings settings() const { return CRTCPConnectionSettings{m_maxMessage, 512ull * 1024 * 1024}; }

    // Starts a server on a free loopback port and connects a client to it.
    void connect() {
        // Port 0 lets the system pick a free port; the client below must therefore ask the server
        // for the real one. A failed assertion leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        auto made = CRTCPServer::make(service, base::RunLoop::main(), "127.0.0.1", 0, settings());
        ASSERT_TRUE(made.ok()) << made.error().localizedDescription();
        server = std::move(*made);
        // Set before start(), so that the recorder is in place when the first connection is
        // accepted.
        server->setTcpConnectionDelegate(serverSide);
        server->start();
        client = std::make_unique<CRTCPClient>(service, base::RunLoop::main(), "127.0.0.1", server->port(),
                                               clientSide, settings());
        client->connection()->start();
        // Each end reports its start on its own, and the client can be connected before the server
        // has handled the accept, so both are awaited before the map is read.
        ASSERT_TRUE(waitFor([&] { return !clientSide->started.empty() && !serverSide->started.empty(); }));
        ASSERT_EQ(server->connectionsByID().size(), 1u);
        accepted = server->connectionsByID().begin()->second;
    }

    // The same seed gives the same bytes on each run. Values run from 0 to 4, so about one byte in
    // five equals the message separator, which a receiver looking for separators inside a file
    // would stumble over.
    fs::path writeFile(const char* name, std::size_t size, unsigned seed) const {
        const auto path = m_root / name;
        std::ofstream out(path, std::ios::binary);
        std::mt19937 random(seed);
        std::vector<char> block(64 * 1024);
        for (std::size_t written = 0; written < size; written += block.size()) {
            for (auto& byte : block) byte = static_cast<char>(random() % 5); // 0x04 often
            // The last block is cut to what remains: 24 MiB + 17 bytes is 384 full blocks and then
            // 17 bytes.
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
        }
        out.close();
        // ADD_FAILURE instead of an ASSERT, because a fatal assertion cannot be used in a function
        // that returns a value.
        if (!out) ADD_FAILURE() << "the file to send could not be written (" << std::strerror(errno) << "): " << path;
        return path;
    }

    static bool sameContents(const fs::path& a, const fs::path& b) {
        std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
        // The form of std::equal with both ends given also compares lengths, so a file that is
        // only a prefix of the other does not pass.
        return std::equal(std::istreambuf_iterator<char>(x), {}, std::istreambuf_iterator<char>(y), {});
    }

    std::size_t m_maxMessage = 4096;
    fs::path m_root;
    std::shared_ptr<net::SocketService> service = net::SocketService::make();
    std::shared_ptr<Recorder> serverSide;
    std::shared_ptr<Recorder> clientSide;
    std::unique_ptr<CRTCPServer> server;
    std::unique_ptr<CRTCPClient> client;
    // The server's end of the connection, kept so that a test can send from it or ask for its
    // state.
    std::shared_ptr<CRTCPConnection> accepted;
};

// The first message is framed by sendMessage; the other two go out in one write with their
// separators added by hand. The receiver must cut the stream at the separators, however the bytes
// were grouped.
TEST_F(TCPLink, MessagesSentTogetherOrApartArriveOneByOne) {
    ASSERT_NO_FATAL_FAILURE(connect());
    client->connection()->sendMessage(base::byteView("{\"a\":1}"));
    client->connection()->sendRawData(base::dataFromString("{\"b\":2}" + eot() + "{\"c\":3}" + eot()));
    accepted->sendMessage(base::byteView("{\"back\":true}"));
    ASSERT_TRUE(waitFor([&] { return serverSide->messages.size() == 3 && clientSide->messages.size() == 1; }));
    EXPECT_EQ(serverSide->messages, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
    EXPECT_EQ(clientSide->messages.front(), "{\"back\":true}");
    EXPECT_GT(accepted->id(), client->connection()->id()) << "ids count up across client and server";
}

TEST_F(TCPLink, AFileStreamsInPiecesAndThePingBehindItArrives) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // 25,165,841 bytes: the odd 17 make the file end off any block boundary.
    const std::size_t size = 24 * 1024 * 1024 + 17;
    const auto source = writeFile("source.bin", size, 7);
    client->connection()->sendMessage(base::byteView("RAW " + std::to_string(size) + " file-1"));
    // Starts as an error, so the check for success below passes only if the callback really
    // cleared it.
    std::optional<base::Error> sendResult = base::Error("unset", 0);
    bool sent = false;
    client->connection()->sendRawFile(source, [&](const std::optional<base::Error>& error) {
        sendResult = error;
        sent = true;
        // Sent from the completion callback, so the ping is queued behind the last byte of the
        // file.
        client->connection()->sendMessage(base::byteView("{\"Status\":9}"));
    });
    // The two messages are the RAW announcement and the ping. As bytes arrive in order, the ping's
    // arrival means the file before it has been dealt with.
    ASSERT_TRUE(waitFor([&] { return sent && serverSide->messages.size() == 2; }));
    EXPECT_FALSE(sendResult);
    ASSERT_EQ(serverSide->files.size(), 1u);
    // Checked before size and contents, so that a full disk is named as the cause and not mistaken
    // for lost bytes.
    ASSERT_EQ(serverSide->writeFailure, "") << "the receiving side's file could not be written: the machine's "
                                               "disk, not the link";
    EXPECT_EQ(fs::file_size(serverSide->files[0]), size);
    EXPECT_TRUE(sameContents(source, serverSide->files[0]));
    EXPECT_EQ(serverSide->messages.back(), "{\"Status\":9}");
    EXPECT_GT(serverSide->pingRestarts, 0);
    EXPECT_LE(serverSide->largestPiece, std::size_t{1} << 20) << "the file is never gathered whole";
    // Once the announced count is reached the connection must be back to reading messages, or the
    // ping would have been taken as file data.
    EXPECT_FALSE(accepted->receivingRawTransferData());
}

TEST_F(TCPLink, AFileAndAPingInOneSegmentAreBothHandedOn) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // The five announced bytes are "ab", a separator, "c" and a separator. Both separators belong
    // to the file, and the ping starts at the sixth byte, so the receiver must switch modes twice
    // within one buffer.
    client->connection()->sendRawData(base::dataFromString("RAW 5 f" + eot() + "ab" + eot() + "c" + eot() +
                                                           "{\"Status\":9}" + eot()));
    ASSERT_TRUE(waitFor([&] { return serverSide->messages.size() == 2; }));
    ASSERT_EQ(serverSide->files.size(), 1u);
    std::ifstream in(serverSide->files[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ab" + eot() + "c" + eot());
}

TEST_F(TCPLink, RawSizesPastTheCapOrOfNothingAreRefused) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Zero, a negative size and 2^40 bytes, which is far above the 512 MiB cap. A refusal must
    // also leave the connection reading messages, as the last check shows.
    for (const std::int64_t size : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{1} << 40})
        EXPECT_FALSE(accepted->setRawTransferExpected(true, size).ok()) << size;
    EXPECT_FALSE(accepted->receivingRawTransferData());
}

TEST_F(TCPLink, AnOverlongMessageClosesTheConnectionOnceAndThePeerHearsTheLoss) {
    // Must come before connect(), which passes the limit to both ends.
    m_maxMessage = 64;
    ASSERT_NO_FATAL_FAILURE(connect());
    // 1000 bytes without a separator: the receiver has to give up once the limit of 64 is passed,
    // as no end of message will come.
    client->connection()->sendRawData(base::Data(1000, 'x'));
    ASSERT_TRUE(waitFor([&] { return !serverSide->failures.empty() && clientSide->losses == 1; }));
    EXPECT_EQ(serverSide->failures.size(), 1u);
    EXPECT_EQ(serverSide->failures[0].code(), net::LinkErrorCode::kMessageTooLong);
    EXPECT_EQ(serverSide->losses, 0) << "a failure is reported once, not again as a loss";
    EXPECT_TRUE(serverSide->messages.empty());
}

TEST_F(TCPLink, APeerGoneInTheMiddleOfAFileCompletesNoFile) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Announces 1,000,000 bytes but only 400,000 follow, so the receiver is still 600,000 short
    // when the client cancels.
    client->connection()->sendMessage(base::byteView("RAW 1000000 half"));
    client->connection()->sendRawData(base::Data(400000, 'y'));
    // Waits until the transfer is armed and bytes have come in, since cancelling earlier would not
    // test an interrupted file.
    ASSERT_TRUE(waitFor([&] { return accepted->receivingRawTransferData() && serverSide->pingRestarts > 0; }));
    client->connection()->cancel();
    ASSERT_TRUE(waitFor([&] { return serverSide->losses == 1; }));
    EXPECT_TRUE(serverSide->files.empty());
    EXPECT_EQ(clientSide->losses, 1) << "the side that cancelled with its delegate set hears it too";
}

TEST_F(TCPLink, TheSenderHearsAFailureWhenTheReceiverGoesInTheMiddleOfAFile) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Large enough that the sender should still be busy when the first bytes are reported on the
    // other side.
    const std::size_t size = 64 * 1024 * 1024;
    const auto source = writeFile("large.bin", size, 3);
    client->connection()->sendMessage(base::byteView("RAW " + std::to_string(size) + " large"));
    // The outer optional tells whether the callback ran, the inner one whether it brought an
    // error. A single optional could not tell success from no answer yet.
    std::optional<std::optional<base::Error>> result;
    client->connection()->sendRawFile(source, [&](const std::optional<base::Error>& error) { result = error; });
    ASSERT_TRUE(waitFor([&] { return serverSide->pingRestarts > 0; })) << "the file has begun to arrive";
    server->closeAllConnections();
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_TRUE(result->has_value()) << "a file cut short is a failure, not a success";
    EXPECT_TRUE(serverSide->files.empty());
}

// The loop is not pumped between the sends and the checks. So cancel() must itself complete what
// is still queued, and a send made after it must fail at once, or a caller could wait for ever on
// its callback.
TEST_F(TCPLink, SendsCutShortByClosingStillCompleteWithAnError) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const auto source = writeFile("cut.bin", 8 * 1024 * 1024, 5);
    std::optional<std::optional<base::Error>> fileResult, bytesResult, afterResult;
    client->connection()->sendRawFile(source, [&](const std::optional<base::Error>& error) { fileResult = error; });
    client->connection()->sendRawData(base::Data(16, 'z'),
                                      [&](const std::optional<base::Error>& error) { bytesResult = error; });
    client->connection()->cancel();
    client->connection()->sendRawData(base::Data(16, 'z'),
                                      [&](const std::optional<base::Error>& error) { afterResult = error; });
    for (auto* result : {&fileResult, &bytesResult, &afterResult}) {
        ASSERT_TRUE(result->has_value());
        EXPECT_TRUE((*result)->has_value());
    }
}

// A close the server asked for is not reported to its own delegate, while the client sees it as a
// loss. The connection leaves the map at once, before the loop runs.
TEST_F(TCPLink, ClosingAllConnectionsReportsNothingAndKeepsListening) {
    ASSERT_NO_FATAL_FAILURE(connect());
    server->closeAllConnections();
    EXPECT_TRUE(server->connectionsByID().empty());
    ASSERT_TRUE(waitFor([&] { return clientSide->losses == 1; }));
    EXPECT_EQ(serverSide->losses, 0);

    auto again = std::make_unique<CRTCPClient>(service, base::RunLoop::main(), "127.0.0.1", server->port(),
                                               clientSide, settings());
    again->connection()->start();
    // The recorder counts across connections, so the second start brings the count to 2, while the
    // map holds only the new connection.
    ASSERT_TRUE(waitFor([&] { return server->connectionsByID().size() == 1 && serverSide->started.size() == 2; }));
}

TEST_F(TCPLink, AnUnreadableFileIsAnErrorNotEmptyData) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::optional<base::Error> result;
    client->connection()->sendRawFile(m_root / "missing.bin", [&](const std::optional<base::Error>& error) {
        result = error;
    });
    // There is no wait before this check: a file that cannot be opened has to be reported before
    // sendRawFile returns. A set value means an error, since success would leave the optional
    // empty.
    ASSERT_TRUE(result);
}

TEST_F(TCPLink, AClientThatCannotConnectReportsTheFailure) {
    auto made = CRTCPServer::make(service, base::RunLoop::main(), "127.0.0.1", 0, settings());
    ASSERT_TRUE(made.ok());
    // Read while the server still exists, as the next assignment destroys it.
    const auto port = (*made)->port();
    made = base::Error("gone", 0); // closes the listener: nothing listens on the port
    base::RunLoop::main().runUntilIdle();
    client = std::make_unique<CRTCPClient>(service, base::RunLoop::main(), "127.0.0.1", port, clientSide,
                                           settings());
    client->connection()->start();
    // A connection that never opened is reported as a failure; a loss would imply that there had
    // been something to lose.
    ASSERT_TRUE(waitFor([&] { return !clientSide->failures.empty(); }));
    EXPECT_TRUE(clientSide->started.empty());
    EXPECT_EQ(clientSide->losses, 0);
}

} // namespace
} // namespace corvane

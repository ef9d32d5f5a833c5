/*
 * Checks the requests that two services build, the multipart upload of a debug archive and the
 * call that finalizes a briefing, by searching the body as text for its parts and their order. The
 * upload tests build requests without sending them. The finalize tests also run the operation on
 * the main run loop, in cases that end before a request goes out, and then look at its error and
 * the briefing's state.
 */
#include <gtest/gtest.h>

#include "BriefingServicesTestSupport.h"
#include "base/Date.h"
#include "briefings/services/CRBriefingDebugUpload.h"
#include "briefings/services/CRFinalizeBriefingOperation.h"
#include "core/services/CRLogger.h"
#include "src/server/ServerTestSupport.h"

namespace corvane::briefingservicestest {

namespace {

// A request without a body gives an empty string, so a search in it simply finds nothing.
std::string bodyOf(const net::URLRequest& request) {
    const auto& body = request.httpBody();
    return body ? std::string(body->begin(), body->end()) : std::string();
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

} // namespace

class BriefingDebugUploadRequest : public ::testing::Test {
protected:
    void SetUp() override {
        CRBriefingDebugUpload::Services services;
        // A plain pointer into `prefs`, which therefore has to outlive the upload. Members are
        // destroyed in reverse order, so declaring `prefs` before `upload` ensures that.
        services.preferences = &prefs.get();
        services.transfer = prefs.transfer();
        services.paths = prefs.paths();
        // A fixed clock makes the time in the upload's name predictable: 3723 seconds are 1 h, 2
        // min and 3 s past midnight, which gives the prefix 20260101010203.
        services.now = [] {
            return base::Date::fromTimeIntervalSince1970(1767225600.0 + 3723.0);
        }; // 2026-01-01 01:02:03 UTC
        auto made = CRBriefingDebugUpload::create(services);
        ASSERT_TRUE(made.ok());
        upload = *made;
    }
    testing::ServerPreferences prefs{"https://ops.example.com"};
    std::shared_ptr<CRBriefingDebugUpload> upload;
};

TEST_F(BriefingDebugUploadRequest, TheFormNamesTheUploadByTimeAndType) {
    auto request = upload->uploadDebugFileRequest(base::Data{'P', 'K'}, "DEBUG_XY1_F260201080000.zip", "tok");
    ASSERT_TRUE(request.ok()) << request.error().debugDescription();
    // The host is the configured one with "systemfile.default." put in front.
    EXPECT_EQ(request->url(), "https://systemfile.default.ops.example.com/debug-files/new-file");
    EXPECT_EQ(request->httpMethod(), "POST");
    EXPECT_EQ(request->valueForHTTPHeaderField("Authorization"), std::optional<std::string>("Bearer tok"));
    const std::string body = bodyOf(*request);
    const auto name = body.find("name=\"name\"");
    const auto type = body.find("name=\"type\"");
    const auto file = body.find("name=\"file\"; filename=\"DEBUG_XY1_F260201080000.zip\"");
    // All three must be found before their order is compared: npos is the largest value, so a
    // missing part would otherwise pass as the last one.
    ASSERT_NE(name, std::string::npos);
    ASSERT_NE(type, std::string::npos);
    ASSERT_NE(file, std::string::npos);
    // In this order: name, type, then the file.
    EXPECT_LT(name, type);
    EXPECT_LT(type, file);
    // The blank line ends the part's headers, so this matches the whole value: time, underscore,
    // file name.
    EXPECT_NE(body.find("\r\n\r\n20260101010203_DEBUG_XY1_F260201080000.zip\r\n"), std::string::npos);
    EXPECT_NE(body.find("\r\n\r\nIOSDebugLog\r\n"), std::string::npos);
    EXPECT_NE(body.find("Content-Type: application/zip\r\n\r\nPK\r\n"), std::string::npos);
}

TEST_F(BriefingDebugUploadRequest, NamesAndFileNamesAreEscaped) {
    struct Case {
        std::string fileName;
        std::string escaped;
    };
    // Only the quote, CR and LF are replaced, by %22, %0D and %0A. Slashes, dots and UTF-8
    // characters pass unchanged.
    const std::vector<Case> cases = {
        {"plain.zip", "plain.zip"},
        {"a\"b.zip", "a%22b.zip"},
        {"a\r\nContent-Disposition: form-data; name=\"x\".zip",
         "a%0D%0AContent-Disposition: form-data; name=%22x%22.zip"},
        {"line\nbreak.zip", "line%0Abreak.zip"},
        {"../../x.zip", "../../x.zip"},
        {"ümlaut ✈.zip", "ümlaut ✈.zip"},
    };
    for (const auto& c : cases) {
        auto request = upload->uploadDebugFileRequest(base::Data{'P', 'K'}, c.fileName, "tok");
        ASSERT_TRUE(request.ok()) << c.fileName;
        const std::string body = bodyOf(*request);
        EXPECT_NE(body.find("filename=\"" + c.escaped + "\"\r\n"), std::string::npos) << c.escaped;
        // Exactly three parts: no name can open a part or a header of its own.
        const auto type = request->valueForHTTPHeaderField("Content-Type").value_or("");
        // The 9 skips the length of "boundary=". In the body each part opens with two dashes and
        // the boundary, and the end marker carries two more dashes behind it.
        const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
        EXPECT_EQ(count(body, boundary + "\r\n"), 3u) << c.escaped;
        EXPECT_EQ(count(body, boundary + "--\r\n"), 1u) << c.escaped;
        const auto fileHeader = body.find("name=\"file\"");
        // Cuts from the field name to the next line break and compares the whole rest of the
        // header. A raw CR LF in the file name would end the cut early and fail here.
        EXPECT_EQ(body.substr(fileHeader, body.find("\r\n", fileHeader) - fileHeader),
                  "name=\"file\"; filename=\"" + c.escaped + "\"")
            << c.escaped;
    }
}

TEST_F(BriefingDebugUploadRequest, NoServerNoRequest) {
    EXPECT_FALSE(CRBriefingDebugUpload::create({}).ok());
    // The upload was created while a server was set. That it now yields no URL shows the server is
    // looked up on each call and not kept from creation.
    prefs.setServer("");
    EXPECT_FALSE(upload->debugFileURL());
    EXPECT_FALSE(upload->uploadDebugFileRequest(base::Data{'P'}, "x.zip", "tok").ok());
}

class FinalizeBriefingRequest : public BriefingFilesFixture {
protected:
    void SetUp() override {
        // The base has to run first: it prepares the store and context that operation() passes on.
        BriefingFilesFixture::SetUp();
        prefs = std::make_unique<testing::ServerPreferences>("http://classic.example:8080");
    }
    // The operation gets the briefing's object id and not the object, and the file name separately
    // from the briefing's server path, so a test can leave the name empty.
    std::shared_ptr<CRFinalizeBriefingOperation> operation(const Briefing& b, const std::string& fileName) {
        CRFinalizeBriefingOperation::Services services;
        services.preferences = &prefs->get();
        services.context = context;
        services.endpoint = prefs->endpoint();
        services.log = CRLogger::make(prefs->paths().corvaneLogsFolderPath(), [p = &prefs->get()] { return CRLogger::deviceInfoFrom(*p); });
        return std::make_shared<CRFinalizeBriefingOperation>(services, b.objectID(), fileName);
    }
    std::unique_ptr<testing::ServerPreferences> prefs;
};

TEST_F(FinalizeBriefingRequest, TheArgumentsInTheirOrder) {
    auto* b = newVersion(newDescription("B1"), kHashA, "XY1_F260201080000.eff");
    // Beyond 32 bits, as plain digits.
    b->setPackageSize(std::int64_t(5'000'000'000));
    auto withoutRevision = operation(*b, "XY1_F260201080000.eff")->finalizeRequestForBriefing(*b);
    ASSERT_TRUE(withoutRevision);
    std::string body = bodyOf(*withoutRevision);
    EXPECT_NE(body.find("FinalizeBriefing"), std::string::npos);
    EXPECT_NE(body.find(">5000000000<"), std::string::npos);
    // No revision is set yet, and then the element is left out altogether instead of being sent
    // empty.
    EXPECT_EQ(body.find("revision"), std::string::npos);
    const auto testing = body.find("isTesting>");
    const auto id = body.find("corvaneID>B1<");
    const auto file = body.find("fileServerPath>XY1_F260201080000.eff<");
    const auto size = body.find("packageSize>5000000000<");
    const auto hash = body.find("packageHash>" + kHashA + "<");
    // As with the upload, a missing argument must stop the test here, since npos would distort the
    // comparisons below.
    ASSERT_TRUE(testing != std::string::npos && id != std::string::npos && file != std::string::npos &&
                size != std::string::npos && hash != std::string::npos)
        << body;
    EXPECT_LT(testing, id);
    EXPECT_LT(id, file);
    EXPECT_LT(file, size);
    EXPECT_LT(size, hash);

    // The optional revision comes last, behind the hash.
    b->setRevision(std::string("3"));
    body = bodyOf(*operation(*b, "XY1_F260201080000.eff")->finalizeRequestForBriefing(*b));
    EXPECT_LT(body.find("packageHash>"), body.find("revision>3<"));

    // Without an id, file name, size or hash there is no request.
    EXPECT_FALSE(operation(*b, "")->finalizeRequestForBriefing(*b));
    b->setPackageSize(std::nullopt);
    // The file name is given this time, so the missing size alone prevents the request.
    EXPECT_FALSE(operation(*b, "f.eff")->finalizeRequestForBriefing(*b));
}

TEST_F(FinalizeBriefingRequest, WhatCannotBeSentIsAnErrorAndTheBriefingKeepsItsState) {
    auto* b = newVersion(newDescription("B1"), kHashA, "XY1_F260201080000.eff");
    b->setState(BriefingState::Finalized);
    ASSERT_TRUE(context->save().ok());
    // The empty file name means no request can be built, which the operation reports as its own
    // error, code -1 with the briefing's id in the reason.
    auto op = operation(*b, "");
    op->start();
    // The operation finishes by way of the main run loop, which pumpUntil turns for at most ten
    // seconds.
    ASSERT_TRUE(pumpUntil([&] { return op->isFinished(); }));
    ASSERT_TRUE(op->error());
    EXPECT_EQ(op->error()->code(), -1);
    EXPECT_NE(op->error()->failureReason().find("Could not finalize briefing with id: B1"), std::string::npos);
    EXPECT_EQ(b->state(), BriefingState::Finalized);
}

TEST_F(FinalizeBriefingRequest, ImportedBriefingsAreArchivedWithoutARequestACancelledOneIsLeft) {
    auto* d = newDescription("B1");
    auto* b = newVersion(d, kHashA, "XY1_F260201080000.eff");
    b->setState(BriefingState::Finalized);
    auto* imported = newVersion(d, kHashB, "XY1_F260202080000.eff");
    // The import origin sits on the sibling version; `b`, on which both operations run, keeps the
    // service origin and shares only the description with it.
    imported->setOrigin_(std::string(Briefing::kOriginImport));
    ASSERT_TRUE(context->save().ok());

    auto cancelled = operation(*b, "XY1_F260201080000.eff");
    // Cancelled before its start, the operation still has to reach the finished state, but without
    // an error and without touching the briefing. The next operation thus begins from Finalized as
    // well.
    cancelled->cancel();
    cancelled->start();
    ASSERT_TRUE(pumpUntil([&] { return cancelled->isFinished(); }));
    EXPECT_FALSE(cancelled->error());
    EXPECT_EQ(b->state(), BriefingState::Finalized);

    // No server at this address: had a request been sent, it would fail.
    auto op = operation(*b, "XY1_F260201080000.eff");
    op->start();
    ASSERT_TRUE(pumpUntil([&] { return op->isFinished(); }));
    EXPECT_FALSE(op->error());
    EXPECT_EQ(b->state(), BriefingState::Archived);
    // No connection was ever created, so the archiving happened locally.
    EXPECT_FALSE(op->crConnection());
}

} // namespace corvane::briefingservicestest

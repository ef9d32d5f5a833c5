/*
 * Checks the text form of a hashed file and what cancelling a downloader does to its fields when
 * no transfer is running.
 */
#include <gtest/gtest.h>

#include "sync/engine/CRFileDownloader.h"
#include "sync/engine/HashedFile.h"

namespace corvane {
namespace {

TEST(HashedFileTest, DescriptionShowsTheDigestAsBase64) {
    HashedFile file("pages/1.html", base::Data{0xde, 0xad, 0xbe, 0xef});
    // The first three bytes give 3q2+, and the single byte left over gives 7w with two padding
    // signs.
    EXPECT_EQ(file.description(), "href:pages/1.html hash(base64-string):3q2+7w==");
}

TEST(CRFileDownloaderTest, CancelWithoutTransferEndsTheBookkeepingOnly) {
    CRFileDownloader downloader;
    downloader.startDownload();
    downloader.activeDownload = base::Data{1, 2, 3};
    downloader.filePathInFileSystem = "/tmp/x";
    downloader.cancelDownload();
    EXPECT_TRUE(downloader.startTime);
    EXPECT_TRUE(downloader.endTime);
    // Cancelling drops the received bytes but keeps the target path and sets no error.
    EXPECT_FALSE(downloader.activeDownload);
    EXPECT_EQ(downloader.filePathInFileSystem, "/tmp/x");
    EXPECT_FALSE(downloader.error);
}

} // namespace
} // namespace corvane

/*
 * Round-trips text through a QR code picture and back through the scanner, then checks the errors
 * for files that give no code. The pictures are real files which writeQRCodePNG or libpng puts
 * into a temporary directory, so reading the file is tested along with decoding. Failures must
 * share one error domain and one description, and only the error code tells an unreadable file
 * from a picture without a code.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "signin/screens/CRQRCodeImageScanner.h"
#include "src/signin/screens/QRCodePicture.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

TEST(CRQRCodeImageScannerTest, DecodesTheTextOfAWrittenCode) {
    testsupport::TempDir dir;
    const std::string texts[] = {
        "corvane://config?serverurl=https%3A%2F%2Facme.crew.example.test&clientid=crew-app&forceopenid=true",
        "plain words with ümlauts",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto path = (dir / "code.png").string();
        ASSERT_TRUE(testing::writeQRCodePNG(text, path));
        auto decoded = CRQRCodeImageScanner::decodeImageFileAtPath(path);
        ASSERT_TRUE(decoded) << decoded.error().debugDescription();
        EXPECT_EQ(*decoded, text);
    }
}

TEST(CRQRCodeImageScannerTest, FilesWithoutACodeAreErrors) {
    testsupport::TempDir dir;
    // A blank picture: a valid PNG without a code.
    auto blank = (dir / "blank.png").string();
    // This first write puts a real code at the path; the block below replaces it with an all-white
    // picture of the same name.
    ASSERT_TRUE(testing::writeQRCodePNG("x", blank));
    {
        // libpng's simplified API needs the structure zeroed before its version is set, hence the
        // braces.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 64;
        image.height = 64;
        image.format = PNG_FORMAT_GRAY;
        std::vector<unsigned char> white(64 * 64, 255);
        ASSERT_TRUE(png_image_write_to_file(&image, blank.c_str(), 0, white.data(), 0, nullptr));
    }
    auto notPNG = (dir / "text.png").string();
    std::ofstream(notPNG) << "not a picture";
    auto truncated = (dir / "truncated.png").string();
    {
        ASSERT_TRUE(testing::writeQRCodePNG("corvane://config", truncated));
        std::ifstream in(truncated, std::ios::binary);
        // The whole file is read into memory before the stream below truncates the same path.
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The first half keeps the start of a real PNG, so this case fails further into the
        // reading than the plain text file does.
        std::ofstream(truncated, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
    }
    struct Case {
        std::string path;
        long code;
    };
    const Case cases[] = {
        {blank, CRQRCodeImageScanner::kNoCode},
        {notPNG, CRQRCodeImageScanner::kUnreadableImage},
        {truncated, CRQRCodeImageScanner::kUnreadableImage},
        {(dir / "missing.png").string(), CRQRCodeImageScanner::kUnreadableImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto decoded = CRQRCodeImageScanner::decodeImageFileAtPath(c.path);
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().is(CRQRCodeImageScanner::kErrorDomain, c.code))
            << decoded.error().debugDescription();
        EXPECT_EQ(decoded.error().localizedDescription(), "Configuration parameters cannot be read from QR Code.");
    }
}

} // namespace
} // namespace corvane

#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "pdf/Types.h"

namespace pdf {

// A PDF opened for reading: pages, text, outline, search and pictures of
// pages. Not safe for use from several threads at once; one document per
// queue. Damaged, truncated and encrypted files give errors, never a crash.
class Document {
public:
    static constexpr int kDefaultOutlineDepth = 32;
    static constexpr std::size_t kMaxOutlineItems = 20000;
    static constexpr std::int64_t kMaxRenderPixels = 40'000'000;

    static base::Result<std::unique_ptr<Document>> open(const std::filesystem::path& path,
                                                        const std::string& password = {});
    // The bytes are copied; the document does not refer to the caller's buffer.
    static base::Result<std::unique_ptr<Document>> openData(base::ByteView data, const std::string& password = {});

    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Empty for a document opened from bytes.
    const std::filesystem::path& path() const;
    bool isEncrypted() const;
    int pageCount() const;

    base::Result<PageInfo> pageInfo(int pageIndex) const;
    // Text in reading order. Each page is closed after use; a reader of many
    // pages calls dropCaches() every few pages to keep memory bounded.
    base::Result<std::string> pageText(int pageIndex);
    // Entries nested deeper than `maxDepth` are left out, as are entries
    // beyond kMaxOutlineItems.
    base::Result<std::vector<OutlineItem>> outline(int maxDepth = kDefaultOutlineDepth) const;
    // Every place of `text` in the document, in page order, at most `maxHits`.
    base::Result<std::vector<SearchHit>> search(const std::string& text, bool caseSensitive = false,
                                                std::size_t maxHits = 1000);

    // The page as shown (rotation applied) at `scale` pixels per point.
    base::Result<Image> renderPage(int pageIndex, double scale);
    base::Result<base::Data> renderPagePNG(int pageIndex, double scale);
    // The page scaled so that its longer side is `maxSide` pixels.
    base::Result<Image> thumbnail(int pageIndex, int maxSide);

    // Drops what the parser keeps of pages already read (page objects,
    // object caches) by reopening the file. A reopen walks the page tree
    // again up to the next page read, so it is done only once at least
    // max(kMinPagesPerReopen, pageCount() / kMaxReopens) pages were read since
    // the last one: frequent calls stay cheap and a whole read stays linear.
    // `force` reopens at once.
    static constexpr int kMinPagesPerReopen = 50;
    static constexpr int kMaxReopens = 10;
    base::Result<void> dropCaches(bool force = false);

private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    base::Result<void> checkPage(int pageIndex) const;

    std::unique_ptr<Impl> m_impl;
    int m_pagesSinceDrop = 0;
};

// Encodes an image as PNG bytes.
base::Result<base::Data> encodePNG(const Image& image);

} // namespace pdf

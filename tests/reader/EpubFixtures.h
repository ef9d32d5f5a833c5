#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Result.h"
#include "zip/Archive.h"

namespace corvane::fixtures {

// Small ePub books made for the reader's tests, the demo content and the
// benchmark: each is the list of its archive entries, "mimetype" first.
using EpubEntries = std::vector<archive::ArchiveEntry>;

// The container file naming one package document.
std::string containerXML(const std::string& fullPath);

// ePub 2: NCX contents of two levels (three in one branch), a non-linear
// spine item, metadata with opf attributes, the cover named by a "meta".
EpubEntries epub2Book();
// ePub 3: navigation document, right to left, media overlays with their
// durations, refines, the cover by "properties", an SVG in the spine, links
// within and between chapters.
EpubEntries epub3Book();
// The ePub 3 book with `recording` (a WAV file's bytes, 12.5 s) as the sound
// of its media overlay, which reads the first chapter's heading (0 to 2.5 s)
// and its three paragraphs (to 6 s, 9.5 s and 12.5 s) in their order.
EpubEntries recordedBook(std::string recording);
// The same package with the cover in "meta" or in "properties" only.
EpubEntries coverInMetaBook();
EpubEntries coverInPropertiesBook();
// A book of about `bytes` bytes of chapters (50 MB for the benchmark).
EpubEntries largeBook(std::size_t bytes, std::size_t chapters = 200);

// Writes the entries as an ePub file.
base::Result<void> writeEpub(const std::filesystem::path& path, const EpubEntries& entries);

} // namespace corvane::fixtures

// The PDF files of sections whose mapping asks for a PDF viewer.

#include <filesystem>
#include <system_error>

#include "base/Format.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "core/services/CRDateFormatter.h"
#include "log/Log.h"
#include "pdf/Editor.h"
#include "pdf/PageWriter.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

constexpr double kFontSize = 14;
// Left and right margin of a picture page, and also the distance of the text line from the top
// edge.
constexpr double kMargin = 10;

// Uses the non-throwing overload, so a path that cannot be examined counts as having no file, as
// does a directory.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Copies through a temporary file beside the target, so that a copy cut off
// halfway never passes for the finished section file.
bool copyWithoutOverwriting(const std::string& source, const std::string& target) {
    // Every file system call here reports through this one code and each call overwrites it, so a
    // result that matters has to be read before the next call.
    std::error_code ec;
    if (fs::exists(target, ec)) return false;
    // The temporary name stays in the target's own folder because a hard link cannot cross file
    // systems: "a.pdf" is copied through ".a.pdf.part".
    const fs::path temporary = fs::path(target).parent_path() / ("." + fs::path(target).filename().string() + ".part");
    // A leftover from an interrupted copy has to go first, since copy_file without options fails
    // when its destination exists.
    fs::remove(temporary, ec);
    if (!fs::copy_file(source, temporary, ec) || ec) {
        fs::remove(temporary, ec);
        return false;
    }
    // A link keeps the first file at the target, should another writer have come first.
    fs::create_hard_link(temporary, target, ec);
    bool made = !ec;
    // When the link fails because the target has appeared meanwhile, the rename is skipped and the
    // result stays false, leaving it to the caller to notice the file that is there.
    if (ec && ec != std::errc::file_exists) {
        // A file system without links: a rename still never shows half a file.
        fs::rename(temporary, target, ec);
        made = !ec;
    }
    // After a successful link this drops only the second name and the target keeps the data; after
    // a rename there is nothing left to remove.
    fs::remove(temporary, ec);
    return made;
}

} // namespace

// An existing file is returned without comparing it to the documents, so changed documents show up
// only once the old file is gone.
std::optional<std::string> BriefingSection::createPDFFile(const CRContainerPaths& paths, const std::string& target) {
    if (fileExists(target)) return target;
    return createPDFFileFromPDFDocuments(paths, target, documentsSorted());
}

std::optional<std::string> BriefingSection::createPDFImagesFile(const CRContainerPaths& paths,
                                                                const std::string& target) {
    if (fileExists(target)) return target;
    return createPDFFileFromImageDocuments(paths, target, documentsSorted());
}

std::optional<std::string> BriefingSection::createPDFFileFromPDFDocuments(
    const CRContainerPaths& paths, const std::string& target, const std::vector<BriefingDocument*>& documents) {
    if (documents.size() == 1) {
        auto source = filePathForBriefingDocument(paths, *documents.front());
        if (!source || !fileExists(*source)) return std::nullopt;
        // A false result from the copy is still a success if a file is at the target by now,
        // because another writer may have put it there first.
        if (!copyWithoutOverwriting(*source, target) && !fileExists(target)) {
            LOG_ERROR("Could not copy the section file %@", target);
            return std::nullopt;
        }
        return target;
    }
    std::vector<fs::path> sources;
    for (auto* document : documents) {
        auto source = filePathForBriefingDocument(paths, *document);
        // Skipped documents leave no gap: of three documents with the second file missing, the
        // first and third are joined in that order.
        if (source && fileExists(*source)) sources.emplace_back(*source);
    }
    auto joined = pdf::Editor::joinPages(sources, target);
    if (!joined.ok()) {
        LOG_ERROR("Could not join the section's PDF files: %@", joined.error().debugDescription());
        return std::nullopt;
    }
    return target;
}

std::optional<std::string> BriefingSection::createPDFFileFromImageDocuments(
    const CRContainerPaths& paths, const std::string& target, const std::vector<BriefingDocument*>& documents) {
    using pdf::PageWriter;
    std::vector<PageWriter::Page> pages;
    const auto updatedFormatter = CRDateFormatter::utcDateTimeFormatter();
    long counter = 0;
    for (auto* document : documents) {
        // Counts documents, not pictures, so the third document is labelled "Page: 3" even when
        // the second one's picture could not be read.
        ++counter;
        auto* arinc = document->arincDocument();
        auto source = filePathForBriefingDocument(paths, *document);
        std::optional<PageWriter::Picture> picture;
        if (source) {
            auto read = PageWriter::readPicture(*source);
            if (read.ok()) picture = *read;
            else LOG_INFO("Section picture not shown: %@", read.error().debugDescription());
        }
        const double w = picture ? picture->width() : 0;
        const double h = picture ? picture->height() : 0;
        PageWriter::Page page;
        page.width = w + 2 * kMargin;
        page.height = h + 40;
        // Texts are held to their half of the top line where there is a picture to align them with.
        auto fit = [&](const std::string& text, PageWriter::Font font, bool keepEnd) {
            // With no picture the width is 0 and half of it would leave no room, so the text is
            // kept whole.
            return w > 0 ? PageWriter::fitText(text, font, kFontSize, w / 2, keepEnd) : text;
        };
        const std::string title = fit(arinc ? arinc->title().value_or("") : "", PageWriter::Font::Bold, false);
        page.texts.push_back({title, PageWriter::Font::Bold, kFontSize, kMargin, kMargin});

        const std::string label = fit(picture ? base::format("Page: %ld", counter) : "", PageWriter::Font::Regular, false);
        const double labelWidth = PageWriter::textWidth(label, PageWriter::Font::Regular, kFontSize);
        // Centres the label on the page: with w = 400 and a label 60 wide, x is 200 + 10 - 30 =
        // 180, so it runs to 240 around the middle of the 420 wide page.
        page.texts.push_back({label, PageWriter::Font::Regular, kFontSize, w / 2 + kMargin - labelWidth / 2, kMargin});

        auto updateDate = arinc ? arinc->updateDateTime() : std::nullopt;
        // The placeholder appears both when the ARINC document is absent and when it has no update
        // date.
        const std::string updated =
            "Updated: " + (updateDate ? updatedFormatter.stringFromDate(*updateDate) : std::string("(null)"));
        const std::string shown = fit(updated, PageWriter::Font::Regular, true);
        const double updatedWidth = PageWriter::textWidth(shown, PageWriter::Font::Regular, kFontSize);
        // Ends the text at the picture's right edge: with w = 400 and a text 150 wide, x is 260
        // and the text ends at 410.
        page.texts.push_back({shown, PageWriter::Font::Regular, kFontSize, w + kMargin - updatedWidth, kMargin});

        // Starting at 30 clears the text line and, with a page height of h + 40, leaves 10 below
        // the picture.
        if (picture) page.pictures.push_back({*picture, kMargin, 30});
        pages.push_back(std::move(page));
    }
    auto written = PageWriter::write(pages, target);
    if (!written.ok()) {
        LOG_ERROR("Could not write the section's picture file: %@", written.error().debugDescription());
        return std::nullopt;
    }
    return target;
}

} // namespace corvane

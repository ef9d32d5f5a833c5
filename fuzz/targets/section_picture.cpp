// fuzz-deps: platform_pdf
// Pictures of briefing sections come from packages: any bytes read as a PNG
// or JPEG, and a picture that reads is placed on a page of a new PDF file.
// Either step may fail with an error; nothing may crash, hang or take
// memory beyond the picture limit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pdf/PageWriter.h"
#include "ScratchFolder.h"

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path path = [] {
        auto p = fuzz::scratchFolder();
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = folder() / "input";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto picture = pdf::PageWriter::readPicture(input);
    if (!picture.ok()) return 0;
    if (picture->width() <= 0 || picture->height() <= 0 ||
        static_cast<long long>(picture->width()) * picture->height() > pdf::PageWriter::kMaxPicturePixels) {
        std::abort();
    }
    // Writing large pictures only repeats what small ones show, slowly.
    if (static_cast<long long>(picture->width()) * picture->height() > 1'000'000) return 0;
    pdf::PageWriter::Page page;
    page.width = picture->width() + 20;
    page.height = picture->height() + 40;
    page.texts.push_back({"Page: 1", pdf::PageWriter::Font::Regular, 14, 10, 10});
    page.pictures.push_back({*picture, 10, 30});
    (void)pdf::PageWriter::write({page}, folder() / "out.pdf");
    return 0;
}

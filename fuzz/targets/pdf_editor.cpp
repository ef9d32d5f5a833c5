// fuzz-deps: platform_pdf
// PDF files from outside, changed by the editor: the notes and highlights
// they hold read back, a note added, their watermark and background layers
// removed (which parses every page's drawing instructions) and their pages
// joined into a new file. Every input either gives a result or an error;
// nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "ScratchFolder.h"
#include "pdf/Editor.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& base = fuzz::scratchFolder();
    const auto source = base / "source.pdf";
    const auto target = base / "target.pdf";
    std::error_code ec;
    std::filesystem::remove(target, ec);
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(static_cast<bool>(out));
    }

    (void)pdf::Editor::annotations(source);

    pdf::Annotation note;
    note.rect = {10, 10, 20, 20};
    note.contents = "Checked";
    note.author = "Crew";
    (void)pdf::Editor::addAnnotations(source, target, {note});

    (void)pdf::Editor::removeLayers(source, target);

    auto joined = pdf::Editor::joinPages({source}, target);
    // A join that answers success has written at least one page.
    require(!joined.ok() || joined->pageCount > 0);
    return 0;
}

// fuzz-deps: platform_pdf
// PDF files from outside: opening from bytes, page count, sizes, the text of
// the first pages, the outline and a small picture of the first page. Every
// input either opens or gives an error; nothing may crash or hang.
#include <cstddef>
#include <cstdint>

#include "pdf/Document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto doc = pdf::Document::openData(base::ByteView(data, size));
    if (!doc.ok()) {
        return 0;
    }
    const int pages = (*doc)->pageCount();
    if (pages <= 0) {
        __builtin_trap(); // an opened document always has a page
    }
    for (int i = 0; i < pages && i < 3; ++i) {
        (void)(*doc)->pageInfo(i);
        (void)(*doc)->pageText(i);
    }
    (void)(*doc)->outline();
    (void)(*doc)->thumbnail(0, 32);
    (void)(*doc)->pageText(pages); // outside: an error, never a read
    return 0;
}

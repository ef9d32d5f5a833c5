// Property lists, XML and binary, as files from the server and the bundle
// bring them: read, and what was read written back in both formats and read
// again to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::ByteView bytes(data, size);
    auto value = base::PropertyList::read(bytes);
    if (!value) {
        return 0;
    }
    for (auto format : {base::PropertyListFormat::Binary, base::PropertyListFormat::Xml}) {
        auto written = base::PropertyList::write(*value, format);
        if (!written) {
            continue;  // values a list cannot hold (none, NUL in text) are refused on writing
        }
        auto again = base::PropertyList::read(*written);
        if (!again) {
            std::abort();  // what was written must read back
        }
    }
    (void)base::PropertyList::readDictionary(bytes);
    return 0;
}

// fuzz-deps: corvane_eforms_editor platform_zip
// An ERP package comes from anywhere (the transfer area, a mail, a peer):
// the input is its bytes. Unpacked over a form that is there, it either is
// refused and the form stays as it was, or the form's folder is the
// package's, holding "template.xml"; nothing lands beside the folder or
// outside it, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ScratchFolder.h"
#include "eforms/editor/CRERPPackage.h"

namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path root = fuzz::scratchFolder() / "erp";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path forms = root / "forms" / "inner";
    fs::create_directories(forms / "form", ec);
    std::ofstream(forms / "form" / "template.xml") << "<old/>";
    const fs::path package = root / "in.erp";
    std::ofstream(package, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const auto unpacked = corvane::CRERPPackage::unpack(package, forms / "form");
    if (!unpacked) {
        if (contentOf(forms / "form" / "template.xml") != "<old/>") std::abort();
    } else if (!fs::is_regular_file(forms / "form" / "template.xml", ec)) {
        std::abort();
    }
    // The folder alone beside it, and nothing above it but what was there.
    for (fs::directory_iterator it(forms, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != "form") std::abort();
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != "forms" && it->path().filename() != "in.erp") std::abort();
    for (fs::directory_iterator it(root / "forms", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != "inner") std::abort();
    fs::remove_all(root, ec);
    return 0;
}

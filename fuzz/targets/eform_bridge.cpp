// fuzz-deps: corvane_eforms_bridge
// What a form page and its package hand the bridge: a query string of
// submitted fields, names of files and the XML of a data file with XPaths
// to fill. The input's first line is a name and an XPath, the rest the data
// file. No name the bridge accepts may leave its folder, and the writers
// must end on any document.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "eforms/bridge/CRBridgeFiles.h"
#include "eforms/bridge/CRBridgeXML.h"
#include "eforms/bridge/CRCorvaneBridgeHandlerJS.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto newline = text.find('\n');
    const std::string_view head = text.substr(0, newline);
    const std::string_view body = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

    auto fields = corvane::CRCorvaneBridgeHandlerJS::dictionaryFromQueryString(head);

    const fs::path& folder = fuzz::scratchFolder();
    if (auto path = corvane::CRBridgeFiles::confinedPath(folder, head)) {
        const std::string inside = path->lexically_normal().string();
        if (inside.rfind(folder.string() + "/", 0) != 0) std::abort();
        for (const auto& part : *path)
            if (part == "..") std::abort();
    }

    const fs::path file = folder / "template.xml";
    const fs::path templ = folder / "template-source.xml";
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
        std::ofstream(templ, std::ios::binary | std::ios::trunc) << body;
    }
    const std::string xpath(head);
    (void)corvane::CRBridgeXML::readXMLElement(file, xpath);
    (void)corvane::CRBridgeXML::readXMLAttribute(file, xpath, "id");
    (void)corvane::CRBridgeXML::writeDataDictionary(fields, file);
    (void)corvane::CRBridgeXML::writeXPathDataDictionary({{xpath, "value"}}, file, templ);
    std::error_code ec;
    fs::remove(folder / "generated.xml", ec);
    (void)corvane::CRBridgeXML::generateXmlFile(folder / "generated.xml", templ, {xpath});
    return 0;
}

// fuzz-deps: corvane_sync_engine
// The classic back end's "GetNews" reply, read by the home synchroniser:
// its news text is stored as news.json, whole; a reply without one leaves
// the stored news as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/services/CRContainerPaths.h"
#include "sync/engine/CRSynchronizeHome.h"
#include "ScratchFolder.h"

namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const corvane::CRContainerPaths paths((fuzz::scratchFolder() / "container").string());
    static corvane::CRSynchronizeHome home(paths);
    const std::filesystem::path news = std::filesystem::path(paths.corvaneNewstickerFolderPath()) / "news.json";
    {
        std::filesystem::create_directories(news.parent_path());
        std::ofstream out(news, std::ios::binary | std::ios::trunc);
        out << "{\"news\":[]}";
    }
    home.readNewsData(base::Data(data, data + size));
    const std::string stored = readAll(news);
    if (stored.empty()) std::abort();  // replaced whole or kept, never emptied
    for (const auto& entry : std::filesystem::directory_iterator(news.parent_path()))
        if (entry.path().filename() != "news.json") std::abort();  // no partial file left behind
    return 0;
}

// Runs a fuzz target without libFuzzer: every file named on the command line,
// and every regular file inside a named folder (sorted, not recursive), is
// fed to LLVMFuzzerTestOneInput once. A folder that does not exist is
// skipped, so a target without saved crash inputs needs no empty folder.
// A crash or sanitizer report fails the test; the name of the input being run
// is printed first so that the failing file can be found.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool runFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "running %s (%zu bytes)\n", path.c_str(), bytes.size());
    // A copy of exactly the input's size lets AddressSanitizer see reads past its end.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::size_t ran = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg, ec)) {
                if (entry.is_regular_file(ec)) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                ok = runFile(file) && ok;
                ++ran;
            }
        } else if (std::filesystem::is_regular_file(arg, ec)) {
            ok = runFile(arg) && ok;
            ++ran;
        }
    }
    std::fprintf(stderr, "%zu inputs run\n", ran);
    if (ran == 0) {
        // A target whose seed corpus went missing would otherwise pass unseen.
        std::fprintf(stderr, "no input found\n");
        return 1;
    }
    return ok ? 0 : 1;
}

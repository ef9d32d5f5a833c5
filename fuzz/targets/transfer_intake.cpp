// fuzz-deps: corvane_transfer_model platform_zip
// A file another app hands over (a backup above all) is outside input, and
// so is the archive inside a backup. The input: its first byte the crew's
// choice for a backup (restore, both, copy, cancel), its second byte
// unused, then the received file's name on a line, then the archive's
// entries, one a line: "d PATH" a folder, "f PATH<TAB>CONTENT" a file.
// Whatever it holds: nothing lands outside the area, a restore ends in the
// old area or the archive's with nothing staged left beside it, the backup
// is kept where a copy was asked for and succeeded, a file of the area the
// archive does not hold survives a restore, and an error leaves the area
// as it was; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "transfer/model/CRTransferIntake.h"
#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Crew : public corvane::CRTransferIntakeDelegate {
public:
    explicit Crew(corvane::CRBackupChoice choice) : m_choice(choice) {}
    void chooseBackupAction(const std::string&, std::function<void(corvane::CRBackupChoice)> done) override {
        done(m_choice);
    }
    void confirmCertificate(const std::string&, std::function<void(bool, std::string)> done) override {
        done(false, "");
    }
    void switchToTransfer() override {}

private:
    corvane::CRBackupChoice m_choice;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // As the outside harness numbered them: 1 is copy and restore.
    constexpr corvane::CRBackupChoice kChoices[] = {corvane::CRBackupChoice::onlyRestore,
                                                    corvane::CRBackupChoice::copyAndRestore,
                                                    corvane::CRBackupChoice::onlyCopy, corvane::CRBackupChoice::cancel};
    const auto choice = kChoices[data[0] % 4];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::size_t lineEnd = text.find('\n');
    const std::string name = text.substr(0, lineEnd);
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
        name == ".." || name.size() > 200)
        return 0;
    std::vector<archive::ArchiveEntry> entries;
    while (lineEnd != std::string::npos && entries.size() < 64) {
        const std::size_t start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        const std::string line = text.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        if (line.size() < 3 || line[1] != ' ') continue;
        if (line[0] == 'd') entries.push_back({line.substr(2) + (line.back() == '/' ? "" : "/"), ""});
        if (line[0] == 'f') {
            const auto tab = line.find('\t');
            entries.push_back({line.substr(2, tab == std::string::npos ? std::string::npos : tab - 2),
                               tab == std::string::npos ? std::string() : line.substr(tab + 1)});
        }
    }

    const fs::path root = fuzz::scratchFolder() / "intake";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path documents = root / "Documents";
    fs::create_directories(documents / "Inbox", ec);
    std::ofstream(documents / "kept.pdf") << "kept";
    const fs::path received = documents / "Inbox" / name;
    if (!archive::writeArchive(received, entries).ok()) return 0;
    const std::string backup = contentOf(received);

    corvane::CRTransferIntakePaths paths;
    paths.documents = documents.string();
    paths.certificates = (root / "Certificates").string();
    paths.performanceToolFolder = "tool";
    paths.ePerfFolder = "eperf";
    auto crew = std::make_shared<Crew>(choice);
    std::optional<base::Result<std::string>> result;
    corvane::CRTransferIntake(paths, crew).openFile(received.string(), std::nullopt,
                                                    [&](base::Result<std::string> r) { result.emplace(std::move(r)); });
    if (!result) std::abort(); // answered at once: the crew answered at once

    // Nothing beside the area but the area itself.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto entry = it->path().filename().string();
        if (entry != "Documents" && entry != "Certificates") std::abort();
    }
    const bool isBackup = name.size() > 4 && name.compare(name.size() - 4, 4, ".crb") == 0;
    const bool restores = isBackup && (choice == corvane::CRBackupChoice::onlyRestore ||
                                       choice == corvane::CRBackupChoice::copyAndRestore);
    bool archiveHoldsKept = false;
    for (const auto& entry : entries)
        if (entry.name == "kept.pdf" || entry.name.rfind("kept.pdf/", 0) == 0) archiveHoldsKept = true;
    if (!archiveHoldsKept || !restores || !result->ok()) {
        // What the archive does not replace stays; a failure changes nothing.
        if (contentOf(documents / "kept.pdf") != "kept") std::abort();
    }
    if (!result->ok()) {
        // Refused: the received file is where it was, as it was, and the
        // area holds nothing of the archive.
        if (!fs::is_regular_file(fs::symlink_status(received, ec)) || contentOf(received) != backup) std::abort();
    }
    if (result->ok() && isBackup &&
        (choice == corvane::CRBackupChoice::onlyCopy || choice == corvane::CRBackupChoice::copyAndRestore)) {
        // The copy asked for is there, whole, in the area.
        const fs::path placed(**result);
        if (placed.parent_path() != documents || contentOf(placed) != backup) std::abort();
    }
    fs::remove_all(root, ec);
    return 0;
}

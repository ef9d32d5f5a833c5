#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/services/CRBriefingServicesPrompt.h"
#include "src/app/model/ModelTestSupport.h"
#include "support/TempDir.h"
#include "zip/Archive.h"

namespace corvane::briefingservicestest {

namespace fs = std::filesystem;

inline const std::string kHashA = "0123456789abcdef0123456789abcdef";
inline const std::string kHashB = "fedcba9876543210fedcba9876543210";
inline const std::string kHashC = "00112233445566778899aabbccddeeff";

// A prompt that answers as it is told and keeps what it was asked.
class ScriptedPrompt : public CRBriefingServicesPrompt {
public:
    bool confirm = true;
    base::Result<void> mailResult;
    std::vector<Question> questions;
    std::vector<CRBriefingMail> mails;

    void ask(const Question& question, std::function<void(bool)> answer) override {
        questions.push_back(question);
        answer(confirm);
    }
    void composeMail(CRBriefingMail mail, std::function<void(base::Result<void>)> done) override {
        mails.push_back(std::move(mail));
        done(mailResult);
    }
};

// Every file below `folder`, by its path relative to it.
inline std::set<std::string> filesBelow(const fs::path& folder) {
    std::set<std::string> files;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return files;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.insert(fs::relative(it->path(), folder).string());
    return files;
}

// The entries of an archive, by extracting it into `scratch`.
inline std::set<std::string> entriesOf(const fs::path& archive, const fs::path& scratch) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (!archive::extractArchive(archive, scratch).ok()) return {"<unreadable>"};
    return filesBelow(scratch);
}

// A store of the whole model with briefings whose files lie in the container.
class BriefingFilesFixture : public modeltest::StoreFixture {
protected:
    BriefingDescription* newDescription(const std::string& crID) {
        auto* d = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        d->setCrID(crID);
        return d;
    }
    // A version with its package, working folder and temporary folder on disk
    // (`downloaded` false: the folders only, as a package reset leaves a
    // merged version's).
    Briefing* newVersion(BriefingDescription* description, const std::string& hash, const std::string& serverPath,
                         bool downloaded = true) {
        auto* b = Briefing::insertNewObjectInContext(*context);
        b->setCrID(description->crID());
        b->setPackageHash(hash);
        b->setServerPath(serverPath);
        b->setState(BriefingState::Ready);
        b->setOrigin_(std::string(Briefing::kOriginService));
        b->setBriefingDescription(description);
        if (!description->currentBriefing()) description->setCurrentBriefing(b);
        if (downloaded) {
            testsupport::writeFile(*b->localPath(paths), "package " + hash);
            b->setLocalURL_(b->localPath(paths));
        }
        testsupport::writeFile(fs::path(*b->workingFolderPath(paths)) / "eff" / "eff.xml", "<EFUSUB/>");
        testsupport::writeFile(fs::path(*b->temporaryFolderPath(paths)) / "ofp.xml", "<OFP flight=\"XY1\"/>");
        return b;
    }
    bool filesGone(const Briefing& b) const {
        std::error_code ec;
        return !fs::exists(*b.localPath(paths), ec) && !fs::exists(*b.workingFolderPath(paths), ec) &&
               !fs::exists(*b.temporaryFolderPath(paths), ec);
    }
    bool filesThere(const Briefing& b) const {
        std::error_code ec;
        return fs::exists(*b.workingFolderPath(paths), ec) && fs::exists(*b.temporaryFolderPath(paths), ec);
    }
    bool pumpUntil(const std::function<bool()>& condition) {
        base::RunLoop::main().runUntil(condition, std::chrono::seconds(10));
        return condition();
    }
};

} // namespace corvane::briefingservicestest

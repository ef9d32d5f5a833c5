#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/CRUploadObject.h"

namespace corvane {

class Briefing;
class CRContainerPaths;

// The upload item of a finalised briefing package. Its name and path are
// taken from the briefing when the item is made; the settings that shape the
// name are handed in.
class CRBriefingUploadObject : public CRUploadObject {
public:
    struct Naming {
        bool withTLC = false;  // the setting isBriefingUploadWithTLC
        std::string tlc;       // the environment's TLC value
        std::string userName;  // the first-generation user name
    };

    static constexpr const char* kUploadPackageName = "workingDir.zip";

    CRBriefingUploadObject(const CRContainerPaths& paths, Briefing* briefing, const Naming& naming);

    std::int64_t type() const override { return 2; }
    void uploadDidStart(CRUploadObject&) override {}
    void uploadDidFinshWithError(CRUploadObject&, const std::optional<base::Error>&) override {}

    // The caller keeps the briefing's context alive while the item lives.
    Briefing* briefing() const { return m_briefing; }
    void setBriefing(Briefing* briefing) { m_briefing = briefing; }

    // The server name with its update code made a full one, with the TLC
    // (or the user name when the TLC is empty) in front when the setting is on.
    static std::string uploadFileName(const Briefing& briefing, const Naming& naming);
    // The briefing's temporary folder / "workingDir.zip"; none without one.
    static std::optional<std::string> uploadFilePath(const CRContainerPaths& paths, const Briefing& briefing);

private:
    Briefing* m_briefing = nullptr;
};

} // namespace corvane

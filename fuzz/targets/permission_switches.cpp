// fuzz-deps: corvane_app_modules
// The identity service's permissions answer switching the modules of the
// settings' module list on or off. Whatever the answer, the list keeps its
// modules, in order, each with its name; only "enabled" flags may change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/modules/CRPermissionManager.h"
#include "core/services/CRContainerPaths.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "ScratchFolder.h"

namespace {

// Each run writes a known list into the preferences, passes the fuzz input to the permission
// manager as the service's reply, lets the main run loop finish, then reads the list back and
// compares it record by record. One static Setup serves the whole process, so the list is written
// again before each reply.
const char* const kModules[] = {"moduleHome",         "moduleBriefing", "moduleDocumentation", "moduleEReporting",
                                "moduleWebInterface", "moduleTransfer", "moduleConfirmation",  "moduleNotices",
                                "moduleMemo",         "moduleApplications"};

base::ValueArray moduleList() {
    base::ValueArray list;
    int i = 0;
    for (const char* name : kModules) {
        base::ValueDictionary record{{"class", "C" + std::string(name)}, {"title", "Title"}, {"name", name}};
        // Mixes on, off and absent flags: records 0, 1 and 2 get true, false and none, records 3,
        // 4 and 5 false, true and none.
        if (i % 3 != 2) record["enabled"] = base::Value(i % 2 == 0);
        list.emplace_back(std::move(record));
        ++i;
    }
    return list;
}

// Members are destroyed in reverse order, so the manager goes before the preferences, and these
// before the defaults whose raw pointer they were given.
struct Setup {
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<corvane::CRPreferences> preferences;
    std::shared_ptr<corvane::CRPermissionManager> manager;
    Setup() {
        const std::filesystem::path root = fuzz::scratchFolder();
        defaults = std::make_unique<base::UserDefaults>(root / "standard.plist");
        const corvane::CRContainerPaths paths((root / "container").string());
        preferences = std::make_unique<corvane::CRPreferences>(defaults.get(), paths, paths.openKeychain());
        manager = corvane::CRPermissionManager::create(*preferences);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    const base::ValueArray before = moduleList();
    setup.preferences->setAvailableModules(before);
    setup.manager->handlePermissionsResponse(std::nullopt, base::Data(data, data + size));
    // Work the reply queued on the main loop must run before the list is read.
    base::RunLoop::main().runUntilIdle();
    auto after = setup.preferences->availableModules();
    // Equal sizes make the indexing of both lists below valid.
    if (!after || after->size() != before.size()) std::abort();
    for (std::size_t i = 0; i < before.size(); ++i) {
        const auto* was = before[i].asDictionary();
        const auto* now = (*after)[i].asDictionary();
        if (!now || now->at("name") != was->at("name") || now->at("class") != was->at("class")) std::abort();
        if (auto enabled = now->find("enabled"); enabled != now->end() && !enabled->second.isBool()) std::abort();
    }
    return 0;
}

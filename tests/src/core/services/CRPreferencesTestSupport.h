#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/PropertyList.h"
#include "base/UserDefaults.h"
#include "base/Value.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "support/TempDir.h"

namespace corvane::testing {

// Keeps every log line for inspection.
class CapturingLogger : public logging::Logger {
public:
    std::string name() const override { return "capture"; }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_linesMutex);
        return m_lines;
    }
    bool contains(const std::string& text) const {
        for (const auto& l : lines()) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

protected:
    void writeLine(const logging::LogMessage&, const std::string& line) override {
        std::lock_guard lock(m_linesMutex);
        m_lines.push_back(line);
    }

private:
    mutable std::mutex m_linesMutex;
    std::vector<std::string> m_lines;
};

// A container, a bundle of resources and a user-defaults file of its own in a
// temporary folder; the log is captured at the verbose level.
class PreferencesEnvironment {
public:
    PreferencesEnvironment() {
        std::filesystem::create_directories(m_dir / "bundle");
        m_log = std::make_shared<CapturingLogger>();
        logging::Log::addLogger(m_log, logging::kLogLevelAll);
        m_previousLevel = logging::Log::level();
        logging::Log::setLevel(logging::kLogLevelVerbose);
        m_defaults = std::make_unique<base::UserDefaults>(defaultsFile());
    }
    ~PreferencesEnvironment() {
        logging::Log::removeLogger(m_log);
        logging::Log::setLevel(m_previousLevel);
        // The container root stays on the removed folder: going back to the
        // default would point the process's stores at the user's real home.
    }

    std::filesystem::path root() const { return m_dir.path(); }
    std::filesystem::path container() const { return m_dir / "container"; }
    // The container's folders, the bundle and the managed configuration of this environment.
    CRContainerPaths paths() const {
        return CRContainerPaths(container().string(), m_bundle ? *m_bundle : (m_dir / "bundle").string(), m_managedFile);
    }
    std::filesystem::path defaultsFile() const {
        return std::filesystem::path(paths().preferencesFolderPath()) / "standard.plist";
    }
    base::UserDefaults& defaults() { return *m_defaults; }
    CapturingLogger& log() { return *m_log; }
    // The container's keychain, which every store of this environment keeps its secrets in.
    const std::shared_ptr<sec::Keychain>& keychain() const { return m_keychain; }

    // A new store over the same file, as at the next start of the app.
    std::unique_ptr<CRPreferences> start() {
        m_defaults = std::make_unique<base::UserDefaults>(defaultsFile());
        if (m_managed) {
            m_defaults->setManagedDomain({{CRPreferences::kManagedConfigurationKey, base::Value(*m_managed)}});
        }
        return std::make_unique<CRPreferences>(m_defaults.get(), paths(), m_keychain);
    }

    void writePlist(const std::filesystem::path& path, const base::Value& value) {
        std::filesystem::create_directories(path.parent_path());
        auto r = base::PropertyList::writeFile(value, path, base::PropertyListFormat::Xml);
        ASSERT_TRUE(r.ok()) << path;
    }
    void setRootDefaults(const std::vector<std::pair<std::string, base::Value>>& defaults) {
        base::ValueArray specifiers;
        for (const auto& [key, value] : defaults) {
            specifiers.emplace_back(
                base::ValueDictionary{{"Key", key}, {"DefaultValue", value}, {"Type", "PSTextFieldSpecifier"}});
        }
        specifiers.emplace_back(base::ValueDictionary{{"Type", "PSGroupSpecifier"}, {"Title", "no key"}});
        writePlist(m_dir / "bundle" / "Settings.bundle" / "Root.plist",
                   base::ValueDictionary{{"PreferenceSpecifiers", std::move(specifiers)}});
    }
    void setGlobal(const base::ValueDictionary& global) {
        writePlist(m_dir / "bundle" / "CorvaneGlobal.plist", global);
    }
    // The configuration plist of the assets package: classic
    // Resources/configuration/, second generation SystemFiles/assets/configuration/.
    std::filesystem::path assetsConfigurationPath(bool secondGeneration = false) const {
        if (secondGeneration) {
            return std::filesystem::path(paths().corvaneSystemFilesFolderPath()) / "assets" / "configuration" /
                   "configuration.plist";
        }
        return std::filesystem::path(paths().corvaneResourcesFolderPath()) / "configuration" / "configuration.plist";
    }
    void setAssetsConfiguration(const base::ValueDictionary& config, bool secondGeneration = false) {
        writePlist(assetsConfigurationPath(secondGeneration), config);
    }
    // Installed into the managed domain at every start; none removes it.
    void setManaged(std::optional<base::ValueDictionary> managed) { m_managed = std::move(managed); }
    // The bundle the stores read from the next start on, in place of this
    // environment's own (the app's shipped resources, say).
    void useBundle(const std::string& resources) { m_bundle = resources; }
    // The plist that device management pushes, read at every start from now on.
    void setManagedConfigurationFile(const std::filesystem::path& file) { m_managedFile = file.string(); }

private:
    testsupport::TempDir m_dir;
    std::shared_ptr<sec::Keychain> m_keychain = CRContainerPaths(container().string()).openKeychain();
    std::shared_ptr<CapturingLogger> m_log;
    logging::LogLevel m_previousLevel = logging::kLogLevelInfo;
    std::unique_ptr<base::UserDefaults> m_defaults;
    std::optional<base::ValueDictionary> m_managed;
    std::optional<std::string> m_managedFile;
    std::optional<std::string> m_bundle;
};

inline base::ValueArray moduleList(std::initializer_list<const char*> names, bool enabled = true) {
    base::ValueArray list;
    for (const char* n : names) {
        list.emplace_back(
            base::ValueDictionary{{"class", std::string("C") + n}, {"title", n}, {"name", n}, {"enabled", enabled}});
    }
    return list;
}

inline std::optional<bool> moduleEnabled(const CRPreferences& p, const std::string& name) {
    auto list = p.availableModules();
    if (!list) {
        return std::nullopt;
    }
    for (const auto& m : *list) {
        const base::Value* n = m.find("name");
        if (n && n->asString() && *n->asString() == name) {
            const base::Value* e = m.find("enabled");
            return e ? e->asBool() : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace corvane::testing

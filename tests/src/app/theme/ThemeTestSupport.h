/*
 * Gives theme tests their own files and settings in a temporary folder, together with a short way
 * to write a colour entry. The constructor prepares the folders and a preferences object that
 * knows two theme names; the files a theme is read from appear only when a test writes them.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/PropertyList.h"
#include "base/UserDefaults.h"
#include "base/Value.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "support/TempDir.h"

namespace corvane::testing {

// A container, a resource bundle and a settings store of their own; the
// bundle gets a themes file and a style-sheet template when asked.
class ThemeEnvironment {
public:
    // The bundle folder is created first because the write methods put files straight into it. The
    // settings store has to exist before the preferences, which receive a raw pointer to it.
    ThemeEnvironment() {
        std::filesystem::create_directories(bundle());
        const CRContainerPaths paths((m_dir / "container").string(), bundle().string());
        m_defaults = std::make_unique<base::UserDefaults>(
            (std::filesystem::path(paths.preferencesFolderPath()) / "standard.plist").string());
        m_preferences = std::make_unique<CRPreferences>(m_defaults.get(), paths, paths.openKeychain());
        base::ValueDictionary names{{"day", base::Value("Bright")}, {"night", base::Value("Dark")}};
        m_preferences->setThemes(names);
    }

    std::filesystem::path bundle() const { return m_dir / "bundle"; }
    CRPreferences& preferences() { return *m_preferences; }

    void writeThemes(const base::ValueDictionary& themes) {
        base::ValueDictionary root{{"themes", base::Value(themes)}};
        auto written = base::PropertyList::writeFile(base::Value(root), (bundle() / "CRThemes.plist").string());
        // Stops the test at the failed write, which would otherwise show up later as missing
        // colours.
        if (!written) throw std::runtime_error("cannot write the themes file");
    }
    void writeTemplate(const std::string& css) { testsupport::writeFile(bundle() / "CRTheme.css", css); }

private:
    // Members are destroyed in reverse order: the preferences go before the store they point to,
    // and the folder goes last.
    testsupport::TempDir m_dir;
    std::unique_ptr<base::UserDefaults> m_defaults;
    std::unique_ptr<CRPreferences> m_preferences;
};

// Builds an entry of the form {"rgb": [r, g, b]}, with channels from 0 to 1 and no alpha.
inline base::Value rgb(double r, double g, double b) {
    return base::Value(base::ValueDictionary{
        {"rgb", base::Value(base::ValueArray{base::Value(r), base::Value(g), base::Value(b)})}});
}

} // namespace corvane::testing

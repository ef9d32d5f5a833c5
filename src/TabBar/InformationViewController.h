#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "ui/ViewController.h"

namespace ui {
class Label;
class StackView;
} // namespace ui

namespace corvane {

class CRPreferences;
class CRThemeManager;

// The "System Information" screen: facts about the device, the app build,
// the server connection, the local stores and the log files, one caption
// and value per row. It changes nothing; it reads every row when it loads
// and when it appears again. Shown inside a navigation controller, it closes
// itself with its close button. Main thread.
class InformationViewController : public ui::ViewController {
public:
    // What the screen reads beyond the settings; the index's two, the
    // server's name and the container are required (`verify` names those
    // missing), the folders default to the container's.
    struct Sources {
        std::function<std::int64_t()> indexFileSize;
        std::function<std::int64_t()> indexEntriesCount;
        // The server as the "Server" row shows it (none: no server known).
        std::function<std::optional<std::string>()> serverName;
        // The container and the bundle the rows describe.
        CRContainerPaths paths;
        // The app bundle's folder (default: the resources folder).
        std::string bundlePath;
        // The folder whose file system the storage rows describe (default: the documents folder).
        std::string storagePath;
        // The folder of the diagnostic log files (default: the logs folder).
        std::string logsPath;
        // Optional: the app's themes (none: the screen keeps the platform's colours).
        std::shared_ptr<CRThemeManager> themeManager;

        // An error naming every required source that is not set.
        base::Result<void> verify() const;
    };

    // An error when `sources` lack a required one.
    static base::Result<std::shared_ptr<InformationViewController>> create(CRPreferences& preferences, Sources sources);
    const char* typeName() const override { return "InformationViewController"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Writes every caption and value.
    void fillSystemInformation();
    void applyTheme();
    // The rows as shown, caption (without its colon) to value (tests).
    std::map<std::string, std::string> shownRows() const;
    // The rows as lines of text, in their order ("Server: ..."): the system
    // section of the bug report. Loads the view when needed.
    std::string systemInformationText();
    // The text of the log files in `folder`, oldest file first, at most the
    // last `maxBytes` of it.
    static std::string logFilesText(const std::string& folder, std::size_t maxBytes);

    // The operating system's name and version ("" when unknown).
    static std::string operatingSystemVersion();
    // Total size of the files in `folder`, not descending into subfolders.
    static std::int64_t folderFilesSize(const std::string& folder);

private:
    InformationViewController(CRPreferences& preferences, Sources sources);
    struct Row {
        std::string caption;
        std::shared_ptr<ui::Label> captionLabel;
        std::shared_ptr<ui::Label> valueLabel;
    };
    void setRow(const std::string& key, const std::string& caption, const std::string& value);
    void closeAction();

    CRPreferences& m_preferences;
    Sources m_sources;
    std::shared_ptr<ui::StackView> m_rowsStack;
    std::vector<std::string> m_order;
    std::map<std::string, Row> m_rows;
    std::vector<base::ObserverToken> m_observations;
};

} // namespace corvane

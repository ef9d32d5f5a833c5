#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class ActivityIndicatorView;
class AlertController;
class Button;
class Label;
class View;
class StackView;
} // namespace ui

namespace corvane {

class CRActivityIndicatorView;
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

        // Optional rows (none: the row reads empty, the Wi-Fi name "-").
        std::function<std::string()> connectionType;
        std::function<std::string()> wifiName;
        // The address of the interface carrying the connection.
        std::function<std::string()> wlanAddress;
        // The number of system files downloaded.
        std::function<std::int64_t()> downloadedSystemFiles;
        // The operator's contact information (none: the box stays empty).
        std::function<std::string()> contactInformation;

        // The system actions; an entry whose hook is not set is not offered.
        // The documentation index's state (1: indexing; none: the app has
        // no documentation module).
        std::function<std::optional<std::int64_t>()> indexState;
        // The synchronisation state (2: a synchronisation runs).
        std::function<std::int64_t()> syncState;
        // Starts indexing; false when nothing started (full-text search off).
        std::function<bool()> startIndexing;
        // Stops indexing and empties the index.
        std::function<void()> resetIndex;
        // Calls back, on any thread, after each change of the index's state,
        // for as long as the token is kept (none: the spinner changes only
        // when the screen reads its rows).
        std::function<base::ObserverToken(std::function<void()>)> observeIndexState;
        // The log text the logs screen shows.
        std::function<std::string()> logsText;
        // Deletes the log files; the logger goes on in a new one.
        std::function<void()> resetLogs;
        // Sends the log files to the server; the completion, on any thread,
        // has the error of a failed upload. Offered on the second-generation
        // back end only.
        std::function<void(std::function<void(std::optional<base::Error>)>)> uploadLogs;
        // Counts the briefings and the briefing documents of the peer-sync
        // store; the completion runs on the main thread (0 and 0 without a
        // store). Without it, or with peer sync off, the row reads "off".
        std::function<void(std::function<void(std::int64_t briefings, std::int64_t documents)>)> peerSyncCounts;
        // Empties this device's peer-sync store and starts peer sync again;
        // the completion runs on the main thread when it has started. Offered
        // while peer sync is switched on.
        std::function<void(std::function<void()>)> resetBriefingSynchronisation;
        // The tenant's environment values as redacted JSON (none: missing or
        // no JSON), read on `runInBackground`'s thread.
        std::function<std::optional<std::string>()> environmentVarsJSON;
        std::function<void(std::function<void()>)> runInBackground;
        // The main context, whose system files "Show System Files" lists
        // (none: the entry is not offered).
        std::function<std::shared_ptr<store::ManagedObjectContext>()> systemFilesContext;
        // Deletes the system files so that the next synchronisation fetches
        // them again (none: the list offers no reset).
        std::function<void()> resetSystemFiles;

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
    // 1 shows the indexing spinner and its label; anything else hides them.
    void updateIndexState(std::int64_t state);
    bool isIndexSpinnerShown() const;

    // The "System actions" sheet, its entries as their hooks and the
    // back end allow; presented from this screen, pointing at `sender`.
    std::shared_ptr<ui::AlertController> makeActionsMenu(const std::shared_ptr<ui::View>& sender);
    void showActionsMenu(const std::shared_ptr<ui::View>& sender);
    void startIndexingAction();
    void resetIndexAction();
    void showLogsAction();
    void resetLogsAction();
    void uploadLogFiles();
    void resetBriefingSynchronisationAction();
    void showEnvironmentVariablesAction();
    void showSystemFilesAction();
    const std::shared_ptr<ui::Button>& systemActionsButton() const { return m_systemActionsButton; }
    void applyTheme();
    // The rows as shown, caption (without its colon) to value (tests).
    std::map<std::string, std::string> shownRows() const;
    // The rows as lines of text, in their order ("Server: ..."): the system
    // section of the bug report. Loads the view when needed.
    std::string systemInformationText();
    // The text of the log files in `folder`, oldest file first, at most the
    // last `maxBytes` of it.
    static std::string logFilesText(const std::string& folder, std::size_t maxBytes);

    // The plain text of a rich-text document (paragraphs as lines, hex
    // escapes as Latin-1 characters in UTF-8, formatting and hidden groups
    // dropped); at most `kMaxRTFBytes` are read and groups nest at most
    // `kMaxRTFDepth` deep, deeper text is left out.
    static constexpr std::size_t kMaxRTFBytes = 64 * 1024;
    static constexpr int kMaxRTFDepth = 32;
    static std::string plainTextOfRTF(const std::string& rtf);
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
    // The peer store's counts, read as they come.
    void fillPeerSyncRow();
    void closeAction();
    // True (and the refusal shown) while a synchronisation runs.
    bool refusedDuringSynchronization();
    void presentMessage(const std::string& title, const std::string& message);
    void confirm(const std::string& title, const std::string& message, const std::string& action,
                 std::function<void(InformationViewController&)> run);
    void logsUploadDidFinish(const std::optional<base::Error>& error);

    CRPreferences& m_preferences;
    Sources m_sources;
    std::shared_ptr<ui::StackView> m_rowsStack;
    std::vector<std::string> m_order;
    std::map<std::string, Row> m_rows;
    std::vector<base::ObserverToken> m_observations;
    std::shared_ptr<ui::Button> m_systemActionsButton;
    std::shared_ptr<ui::Label> m_contactInformation;
    std::shared_ptr<ui::ActivityIndicatorView> m_indexSpinner;
    std::shared_ptr<ui::Label> m_indexProgressLabel;
    std::shared_ptr<CRActivityIndicatorView> m_uploadLogsActivityIndicatorView;
    // Only the newest count shows: an older one may finish later.
    std::uint64_t m_peerSyncCountRun = 0;
};

} // namespace corvane

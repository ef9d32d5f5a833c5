/*
 * Builds the system information screen, a column of caption and value rows under a button for the
 * system actions, and runs those actions. Values come from the preferences, the bundle's info
 * dictionary, the file system and the hooks in `m_sources`. `fillSystemInformation` is the centre:
 * it reads the values anew and writes them through `setRow`, on load, on each appearance, when the
 * index state reports a change and after the resets and the log upload. Callbacks hold the screen
 * weakly, so one that outlives it does nothing. The RTF, log text and folder size helpers work
 * without a screen.
 */
#include "TabBar/InformationViewController.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <sys/utsname.h>

#include "TabBar/CRActivityIndicatorView.h"
#include "TabBar/CREnvironmentVarsInformationView.h"
#include "TabBar/CRSystemFileInformationView.h"
#include "TabBar/CRLogsViewController.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/PropertyList.h"
#include "base/RequiredMembers.h"
#include "core/services/CRBundleInfo.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "core/services/DatastoreModel.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/PopoverPresentationController.h"
#include "ui/NavigationItem.h"
#include "ui/ScrollView.h"
#include "ui/StackView.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// A key that is absent and a value that is not a string both give an empty text, so a row for it
// is shown blank.
std::string infoText(const base::ValueDictionary& info, const char* key) {
    auto it = info.find(key);
    return it != info.end() && it->second.asString() ? *it->second.asString() : std::string();
}

// Looks only at the folder's direct entries, so subfolders do not count. A folder that cannot be
// opened sets `ec` before the first step and reads as having no files.
bool hasFiles(const std::string& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) return true;
    }
    return false;
}

} // namespace

// The hooks named here are called later without a check, so they have to be set. The other hooks
// may be empty: the code tests each before calling it and leaves out its menu entry or shows a
// substitute value.
base::Result<void> InformationViewController::Sources::verify() const {
    return base::RequiredMembers("InformationViewController", "The system information was made without")
        .require(indexFileSize, "indexFileSize")
        .require(indexEntriesCount, "indexEntriesCount")
        .require(serverName, "serverName")
        .requireThat(!paths.empty(), "paths")
        .result();
}

base::Result<std::shared_ptr<InformationViewController>> InformationViewController::create(CRPreferences& preferences,
                                                                                           Sources sources) {
    // Checked before the sources are moved into the screen, so a screen never exists without its
    // required hooks.
    if (auto complete = sources.verify(); !complete) return complete.error();
    return std::shared_ptr<InformationViewController>(new InformationViewController(preferences, std::move(sources)));
}

InformationViewController::InformationViewController(CRPreferences& preferences, Sources sources)
    : m_preferences(preferences), m_sources(std::move(sources)) {}

// Reads the text in one pass, with a stack that records for each open group whether its text is
// dropped. For example "{\rtf1 A\par B}" gives "A", a line break and "B": the first control word
// takes its number and its blank with it, and `par` becomes the break. Control words without a
// case below leave no trace in the result.
std::string InformationViewController::plainTextOfRTF(const std::string& input) {
    // Input beyond `kMaxRTFBytes` is ignored, not refused: the text simply ends there. The view
    // borrows from `input`, so nothing is copied.
    const std::string_view rtf(input.data(), std::min(input.size(), kMaxRTFBytes));
    std::string out;
    // Per open group: whether its text is hidden (a "\\*" destination, the font and colour tables).
    std::vector<bool> hidden{false};
    // Takes a byte as the character of the same number and writes it as UTF-8, in two bytes from
    // 0x80 up. Byte 0xE4 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x24 = 0xA4, the UTF-8 form of "ä".
    auto append = [&](unsigned char c) {
        if (hidden.back()) return;
        if (c < 0x80) out += static_cast<char>(c);
        else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (std::size_t i = 0; i < rtf.size(); ++i) {
        char c = rtf[i];
        if (c == '{') {
            // A group inherits hiding from the one around it. Groups nested deeper than
            // `kMaxRTFDepth` lose their text, but each still gets an entry, so that its closing
            // brace removes its own entry and not an outer one.
            hidden.push_back(hidden.back() || static_cast<int>(hidden.size()) > kMaxRTFDepth);
        } else if (c == '}') {
            // The bottom entry stays even with more closing than opening braces, because
            // `hidden.back()` needs at least one entry.
            if (hidden.size() > 1) hidden.pop_back();
        } else if (c == '\\' && i + 1 < rtf.size()) {
            char next = rtf[++i];
            if (isAlpha(next)) {
                std::size_t start = i;
                while (i < rtf.size() && isAlpha(rtf[i])) ++i;
                // The whole word is compared below, so `pard` is not taken for `par`. The number
                // after it is skipped unread: `b` and `b0` are treated alike.
                std::string word(rtf.substr(start, i - start));
                while (i < rtf.size() && (rtf[i] == '-' || (rtf[i] >= '0' && rtf[i] <= '9'))) ++i;
                // One blank ends the control word and belongs to it.
                if (!(i < rtf.size() && rtf[i] == ' ')) --i;
                if (word == "par" || word == "line") append('\n');
                else if (word == "tab") append('\t');
                else if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" ||
                         word == "pict")
                    hidden.back() = true;
            } else if (next == '*') {
                hidden.back() = true;
            } else if (next == '\'' && i + 2 < rtf.size()) {
                // Gives -1 for a character that is no hex digit, which drops the escape but still
                // skips its two characters. With "e4" the values are 14 and 4, so the byte
                // appended is 14 * 16 + 4 = 228.
                auto hex = [](char h) {
                    return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                };
                int high = hex(rtf[i + 1]), low = hex(rtf[i + 2]);
                if (high >= 0 && low >= 0) append(static_cast<unsigned char>(high * 16 + low));
                i += 2;
            } else if (next == '\\' || next == '{' || next == '}') {
                append(static_cast<unsigned char>(next));
            } else if (next == '\n' || next == '\r') {
                // A backslash before a line end is a line break in the text, while a bare line end
                // in the source, skipped below, only wraps the RTF itself.
                append('\n');
            }
        } else if (c != '\n' && c != '\r') {
            append(static_cast<unsigned char>(c));
        }
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Without a readable release file the loop ends at once and the kernel's name and release are
// used. If that call fails too, the result is empty.
std::string InformationViewController::operatingSystemVersion() {
    // The distribution's own name where it gives one, else the kernel's.
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // The prefix is 12 characters long, so the value starts at index 12. Quotes are removed
        // only as a pair: `"Foo 3"` gives Foo 3, a lone quote stays. An empty value does not end
        // the search.
        std::string value = line.substr(12);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    struct utsname name {};
    if (uname(&name) != 0) return {};
    return std::string(name.sysname) + " " + name.release;
}

// Adds up the direct files only, without those in subfolders. A missing folder gives 0, and a file
// whose size cannot be read, for instance because it was just deleted, is left out of the sum.
std::int64_t InformationViewController::folderFilesSize(const std::string& folder) {
    std::int64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        // Each entry has its own error code, so one bad file does not end the loop, which stops on
        // `ec`.
        if (it->is_regular_file(sizeError)) {
            auto size = it->file_size(sizeError);
            if (!sizeError) total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

void InformationViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setTitle(base::localized("System Information"));
    navigationItem().setTitle(base::localized("System Information"));
    auto close = std::make_shared<ui::BarButtonItem>();
    if (auto icon = CRUtilitiesUI::iconImageWithName(m_sources.themeManager.get(), "closeIcon"))
        close->setImage(*icon);
    else close->setTitle(base::localized("Close"));
    close->setAccessibilityLabel(base::localized("Close"));
    // The button belongs to the screen, so an action that held the screen strongly would keep both
    // alive for good. The same weak pointer serves the other callbacks made here.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    close->setAction([weak](ui::BarButtonItem&) {
        if (auto self = std::static_pointer_cast<InformationViewController>(weak.lock())) self->closeAction();
    });
    navigationItem().setRightBarButtonItem(close);

    auto scroll = std::make_shared<ui::ScrollView>();
    scroll->setFrame(view()->bounds());
    m_rowsStack = std::make_shared<ui::StackView>();
    m_rowsStack->setAxis(ui::LayoutAxis::Vertical);
    m_rowsStack->setSpacing(8);
    m_rowsStack->setAccessibilityIdentifier("systemInfo.rows");

    m_systemActionsButton = std::make_shared<ui::Button>();
    m_systemActionsButton->setTitleForState(base::localized("System actions"));
    m_systemActionsButton->setAccessibilityIdentifier("systemInfo.actions");
    m_systemActionsButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = std::static_pointer_cast<InformationViewController>(weak.lock()))
            self->showActionsMenu(self->m_systemActionsButton);
    });
    m_indexSpinner = std::make_shared<ui::ActivityIndicatorView>();
    m_indexSpinner->setHidesWhenStopped(true);
    m_indexSpinner->setAccessibilityIdentifier("systemInfo.indexSpinner");
    m_indexProgressLabel = std::make_shared<ui::Label>();
    m_indexProgressLabel->setText(base::localized("Indexing..."));
    m_indexProgressLabel->setAccessibilityIdentifier("systemInfo.indexProgress");
    m_indexProgressLabel->setHidden(true);
    auto header = std::make_shared<ui::StackView>();
    header->setAxis(ui::LayoutAxis::Horizontal);
    header->setSpacing(12);
    header->addArrangedSubview(m_systemActionsButton);
    header->addArrangedSubview(m_indexSpinner);
    header->addArrangedSubview(m_indexProgressLabel);
    m_contactInformation = std::make_shared<ui::Label>();
    m_contactInformation->setNumberOfLines(0);
    m_contactInformation->setAccessibilityIdentifier("systemInfo.contactInformation");
    if (m_sources.contactInformation) m_contactInformation->setText(m_sources.contactInformation());
    // The contact text is read only once, on load, and not with the rows. Without a hook, or with
    // an empty text, the label is hidden.
    m_contactInformation->setHidden(m_contactInformation->text().empty());
    m_rowsStack->addArrangedSubview(m_contactInformation);
    m_rowsStack->addArrangedSubview(header);
    scroll->addSubview(m_rowsStack);
    view()->addSubview(scroll);

    // The tokens are kept in `m_observations` so that the observations last as long as the screen.
    m_observations.push_back(base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [weak] {
            if (auto self = std::static_pointer_cast<InformationViewController>(weak.lock())) self->applyTheme();
        }));
    // Indexing that ends, or starts, on its own shows at once: the spinner
    // goes with it and the rows are read again.
    if (m_sources.observeIndexState)
        m_observations.push_back(m_sources.observeIndexState([weak] {
            // The refill writes to labels, so it is passed to the main queue whatever thread the
            // hook reports on. The screen is locked only when the task runs, so a queued task does
            // not keep a closed screen alive.
            base::DispatchQueue::main().async([weak] {
                if (auto self = std::static_pointer_cast<InformationViewController>(weak.lock()))
                    self->fillSystemInformation();
            });
        }));
    // Comes after the stack, spinner and progress label are made, since `setRow` and
    // `updateIndexState` use them, and before `applyTheme`, which colours only rows that already
    // exist.
    fillSystemInformation();
    applyTheme();
}

// Values may have changed while another screen was in front, so they are read again on each
// appearance. The rows themselves are kept and only their texts change.
void InformationViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (isViewLoaded()) fillSystemInformation();
}

// The first call for a key makes its labels and its line. Later calls only replace the value, so a
// different `caption` has no effect then. Lines appear in the order of the first calls, which
// makes the order of calls in `fillSystemInformation` the order on screen.
void InformationViewController::setRow(const std::string& key, const std::string& caption, const std::string& value) {
    auto it = m_rows.find(key);
    if (it == m_rows.end()) {
        // The row keeps the caption as passed in, and only the label gets the localized one.
        // `shownRows` and `systemInformationText` use the kept caption and therefore do not
        // translate it.
        Row row{caption, std::make_shared<ui::Label>(), std::make_shared<ui::Label>()};
        row.captionLabel->setText(base::localized(caption));
        // The captions form one column, so the values line up beside them.
        row.captionLabel->setAccessibilityIdentifier("systemInfoCaption");
        row.valueLabel->setAccessibilityIdentifier("systemInfo." + key);
        row.valueLabel->setNumberOfLines(0);
        auto line = std::make_shared<ui::StackView>();
        line->setAxis(ui::LayoutAxis::Horizontal);
        line->setSpacing(12);
        line->addArrangedSubview(row.captionLabel);
        line->addArrangedSubview(row.valueLabel);
        // A line joins the stack only here, when its row is made. A row first set before the stack
        // exists would not be attached by later calls, which is why the view has to be loaded
        // first.
        if (m_rowsStack) m_rowsStack->addArrangedSubview(line);
        // Keeps the order of creation for `systemInformationText`. Key and row are added together,
        // so every key in `m_order` is found in `m_rows`.
        m_order.push_back(key);
        it = m_rows.emplace(key, std::move(row)).first;
    }
    it->second.valueLabel->setText(value);
}

// Sets the same rows on every run, whether or not the optional hooks are there, so after the first
// run no new row appears. It can be called as often as needed; a value that cannot be had becomes
// an empty text or a substitute.
void InformationViewController::fillSystemInformation() {
    const std::string bundle =
        m_sources.bundlePath.empty() ? m_sources.paths.bundleResourcesPath() : m_sources.bundlePath;
    auto info = CRBundleInfo::infoDictionary(bundle);
    const std::string storage =
        m_sources.storagePath.empty() ? m_sources.paths.corvaneDocumentsFolderPath() : m_sources.storagePath;
    std::error_code ec;
    // The documents folder may not exist yet: its nearest existing parent is on the same file system.
    fs::path probe = storage;
    while (!probe.empty() && !fs::exists(probe, ec)) probe = probe.parent_path();
    // This call sets `ec` anew, so the two memory rows below test its outcome and not that of the
    // search for a parent. For a storage path /data/app/docs of which only /data exists, the
    // figures are those of the file system holding /data. A relative path with no existing part
    // ends up empty and falls back to the root.
    auto space = fs::space(probe.empty() ? fs::path("/") : probe, ec);
    auto size = [](std::int64_t bytes) { return CRUtilities::humanReadableSize(bytes); };

    setRow("server", "Server:", m_sources.serverName().value_or(""));
    setRow("deviceID", "Device ID (UUID):", m_preferences.deviceId());
    // The token of push notifications, which this device never registers for.
    auto token = m_preferences.deviceToken();
    setRow("deviceToken", "Device Token:", token && !token->empty() ? *token : base::localized("Not available"));
    setRow("deviceName", "Device Name:", m_preferences.deviceName());
    setRow("osVersion", "OS Version:", operatingSystemVersion());
    // This platform gives the app no identifier of its own on the device.
    setRow("wlanAddress", "WLAN-Address:", m_sources.wlanAddress ? m_sources.wlanAddress() : std::string());
    // An empty network name and a missing hook look the same, a dash, whereas the address and
    // connection type rows stay blank.
    std::string wifi = m_sources.wifiName ? m_sources.wifiName() : std::string();
    setRow("wifiName", "Wi-Fi:", wifi.empty() ? std::string("-") : wifi);
    setRow("connectionType", "Connection Type:", m_sources.connectionType ? m_sources.connectionType() : std::string());
    setRow("memoryCapacity", "Memory Capacity:", ec ? std::string() : size(static_cast<std::int64_t>(space.capacity)));
    setRow("memoryAvailable", "Memory Available:", ec ? std::string() : size(static_cast<std::int64_t>(space.available)));
    setRow("bundleID", "Bundle ID:", infoText(info, "CFBundleIdentifier"));
    setRow("databaseID", "Database ID:", DatastoreModel::kCurrentVersion);
    setRow("buildNumber", "Build Number:", infoText(info, "CFBuildNumber"));
    setRow("buildDate", "Build Date:", infoText(info, "CFBuildDate"));
    setRow("indexSize", "Index Size:", size(m_sources.indexFileSize()));
    setRow("indexEntries", "Index Entries:", std::to_string(m_sources.indexEntriesCount()));
    // No log file at all (after "Reset Logs") reads "0 KB", not a size of bytes.
    const std::string logs = m_sources.logsPath.empty() ? m_sources.paths.corvaneLogsFolderPath() : m_sources.logsPath;
    setRow("logFilesSize", "Log Files Size:", hasFiles(logs) ? size(folderFilesSize(logs)) : std::string("0 KB"));
    setRow("systemFiles", "System Files:",
           m_sources.downloadedSystemFiles ? std::to_string(m_sources.downloadedSystemFiles()) : std::string());
    fillPeerSyncRow();
    // The app carries no provisioning profile here, so it has no expiry.
    setRow("expirationDate", "Expiration Date:", "");
    // With no hook, or when the hook gives no state, the spinner and its label stay as they were.
    if (m_sources.indexState)
        if (auto state = m_sources.indexState()) updateIndexState(*state);
}

// Shows "off" when the feature is disabled or has no hook. Otherwise it shows dots at once and
// replaces them when the counts arrive, so the rest of the screen does not wait for them.
void InformationViewController::fillPeerSyncRow() {
    // Numbers the request so that only the latest answer is shown. If run 4 is still open when a
    // refill starts run 5, the answer to 4 finds 4 != 5 and is dropped. Counting up before the
    // check below also discards an open answer once the feature has been turned off.
    const std::uint64_t run = ++m_peerSyncCountRun;
    if (!m_preferences.dittoEnabled() || !m_sources.peerSyncCounts) {
        setRow("briefingSynchronisation", "Briefing synchronisation:", base::localized("off"));
        return;
    }
    const std::string documents = base::localized(", documents: ");
    setRow("briefingSynchronisation", "Briefing synchronisation:", "briefings: \u2026" + documents + "\u2026");
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The answer writes to the label directly, without passing through the main queue as the index
    // report does, so the hook is expected to answer on the main thread.
    m_sources.peerSyncCounts([weak, run, documents](std::int64_t briefingCount, std::int64_t documentCount) {
        auto self = std::static_pointer_cast<InformationViewController>(weak.lock());
        if (!self || run != self->m_peerSyncCountRun) return;
        self->setRow("briefingSynchronisation", "Briefing synchronisation:",
                     "briefings: " + std::to_string(briefingCount) + documents + std::to_string(documentCount));
    });
}

// State 1 means that indexing is running; any other value stops the spinner and hides the label.
void InformationViewController::updateIndexState(std::int64_t state) {
    // Spinner and progress label are made together in `viewDidLoad`, so this one test covers both
    // when the view is not loaded yet.
    if (!m_indexSpinner) return;
    if (state == 1) m_indexSpinner->startAnimating();
    else m_indexSpinner->stopAnimating();
    m_indexProgressLabel->setHidden(state != 1);
}

bool InformationViewController::isIndexSpinnerShown() const {
    return m_indexSpinner && m_indexSpinner->isAnimating() && !m_indexProgressLabel->isHidden();
}

// Built anew for each opening, so the entries follow the current index state and preferences. An
// action without its hook gets no entry.
std::shared_ptr<ui::AlertController> InformationViewController::makeActionsMenu(const std::shared_ptr<ui::View>& sender) {
    ui::checkMainThread("InformationViewController::makeActionsMenu");
    auto sheet = ui::AlertController::make("", "", ui::AlertControllerStyle::ActionSheet);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Each entry stores the method to run and a weak pointer, both by copy, because the sheet is
    // used after this function has returned.
    auto add = [&](const char* title, void (InformationViewController::*run)()) {
        sheet->addAction(ui::AlertAction::make(base::localized(title), ui::AlertActionStyle::Default,
                                               [weak, run](ui::AlertAction&) {
                                                   auto self = std::static_pointer_cast<InformationViewController>(weak.lock());
                                                   if (self) (self.get()->*run)();
                                               }));
    };
    const auto& hooks = m_sources;
    // No index entries while the documentation module indexes, or without one.
    auto indexState = hooks.indexState ? hooks.indexState() : std::nullopt;
    if (indexState && *indexState != 1) {
        if (hooks.startIndexing) add("Start Indexing", &InformationViewController::startIndexingAction);
        if (hooks.resetIndex) add("Reset Index", &InformationViewController::resetIndexAction);
    }
    if (hooks.logsText) add("Show Logs", &InformationViewController::showLogsAction);
    if (hooks.resetLogs) add("Reset Logs", &InformationViewController::resetLogsAction);
    if (hooks.uploadLogs && m_preferences.isCorvane20()) add("Upload Logs", &InformationViewController::uploadLogFiles);
    if (hooks.resetBriefingSynchronisation && m_preferences.dittoEnabled())
        add("Reset Briefing Synchronisation", &InformationViewController::resetBriefingSynchronisationAction);
    if (hooks.systemFilesContext) add("Show System Files", &InformationViewController::showSystemFilesAction);
    if (hooks.environmentVarsJSON)
        add("Show Environment Variables", &InformationViewController::showEnvironmentVariablesAction);
    sheet->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel));
    sheet->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    if (auto* popover = sheet->popoverPresentationController()) {
        if (sender) popover->setSourceView(sender);
        popover->setPermittedArrowDirections(ui::PopoverArrowDirection::Up);
    }
    return sheet;
}

void InformationViewController::showActionsMenu(const std::shared_ptr<ui::View>& sender) {
    presentViewController(makeActionsMenu(sender), true);
}

// Sync state 2 means a synchronisation is running. The check has a side effect: when it refuses,
// it has already shown the error, so callers just return. Without a `syncState` hook nothing is
// refused.
bool InformationViewController::refusedDuringSynchronization() {
    if (!m_sources.syncState || m_sources.syncState() != 2) return false;
    presentMessage(base::localized("Error"),
                   base::localized("Action is not possible during running synchronization. Please, try again after "
                                   "synchronization is completed."));
    return true;
}

void InformationViewController::presentMessage(const std::string& title, const std::string& message) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel));
    presentViewController(alert, true);
}

// Runs `run` only when the destructive action is chosen; cancelling changes nothing. The screen is
// handed to `run` as a reference, so callers need not capture it and cannot keep it alive by
// accident.
void InformationViewController::confirm(const std::string& title, const std::string& message, const std::string& action,
                                        std::function<void(InformationViewController&)> run) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel));
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    alert->addAction(ui::AlertAction::make(action, ui::AlertActionStyle::Destructive, [weak, run](ui::AlertAction&) {
        if (auto self = std::static_pointer_cast<InformationViewController>(weak.lock())) run(*self);
    }));
    presentViewController(alert, true);
}

// The hook is tested first, so the synchronisation message does not appear when there is nothing
// to start.
void InformationViewController::startIndexingAction() {
    if (!m_sources.startIndexing || refusedDuringSynchronization()) return;
    // With full-text search off nothing starts, and a spinner would never stop.
    if (m_sources.startIndexing()) updateIndexState(1);
}

void InformationViewController::resetIndexAction() {
    if (!m_sources.resetIndex) return;
    if (refusedDuringSynchronization()) {
        fillSystemInformation();
        return;
    }
    confirm(base::localized("Reset Index"),
            base::localized("The full-text index is emptied and must be built again. Reset it?"),
            base::localized("Reset Index"), [](InformationViewController& self) {
                // The synchronisation may have begun while the question was open.
                if (!self.refusedDuringSynchronization()) self.m_sources.resetIndex();
                // Runs whether the reset took place or was refused, so the index rows and the
                // spinner show the present state either way.
                self.fillSystemInformation();
            });
}

// Hands over the hook itself and not its text, so the log screen can fetch the text on its own.
// The navigation controller presents it when there is one, else this screen does.
void InformationViewController::showLogsAction() {
    if (!m_sources.logsText) return;
    auto logs = std::make_shared<CRLogsViewController>(m_sources.logsText, m_sources.themeManager);
    ui::ViewController* parent = navigationController();
    CRUtilitiesUI::showControllerAsFormSheetFromParentController(logs, parent ? parent : this);
}

void InformationViewController::resetLogsAction() {
    if (!m_sources.resetLogs) return;
    confirm(base::localized("Reset Logs"), base::localized("All log files are deleted. Reset the logs?"),
            base::localized("Reset Logs"), [](InformationViewController& self) {
                self.m_sources.resetLogs();
                // Updates the log size row, which falls back to "0 KB" once the folder holds no
                // files.
                self.fillSystemInformation();
            });
}

// Shows the loader, starts the upload and returns. The end is reported through
// `logsUploadDidFinish`, which takes the loader down again.
void InformationViewController::uploadLogFiles() {
    if (!m_sources.uploadLogs) return;
    auto theme = m_sources.themeManager ? m_sources.themeManager->currentTheme() : nullptr;
    m_uploadLogsActivityIndicatorView = std::make_shared<CRActivityIndicatorView>(theme.get());
    m_uploadLogsActivityIndicatorView->showLoaderWithTextParentViewController(base::localized("Uploading Log files"), this);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_sources.uploadLogs([weak](std::optional<base::Error> error) {
        // The result moves to the main queue because finishing touches the loader and presents an
        // alert. If the screen has been closed by then, the result is dropped without a message.
        base::DispatchQueue::main().async([weak, error = std::move(error)] {
            if (auto self = std::static_pointer_cast<InformationViewController>(weak.lock()))
                self->logsUploadDidFinish(error);
        });
    });
}

void InformationViewController::resetBriefingSynchronisationAction() {
    if (!m_sources.resetBriefingSynchronisation) return;
    confirm(base::localized("Reset Briefing Synchronisation"),
            base::localized("The briefings shared with nearby devices are deleted from this device and received "
                            "again from them. Reset the briefing synchronisation?"),
            base::localized("Reset"), [](InformationViewController& self) {
                // The reset finishes later, so the callback takes its own weak pointer: the
                // reference `self` is valid only while this function runs.
                std::weak_ptr<ui::ViewController> weak = self.weak_from_this();
                // The briefing synchronisation row shows the new counts.
                self.m_sources.resetBriefingSynchronisation([weak] {
                    if (auto screen = std::static_pointer_cast<InformationViewController>(weak.lock()))
                        screen->fillSystemInformation();
                });
            });
}

// Passes on the hooks instead of a finished text, so the new screen does its own loading, with
// `runInBackground` at its disposal.
void InformationViewController::showEnvironmentVariablesAction() {
    if (!m_sources.environmentVarsJSON) return;
    CREnvironmentVarsInformationView::Services services;
    services.environmentVarsJSON = m_sources.environmentVarsJSON;
    services.runInBackground = m_sources.runInBackground;
    services.themeManager = m_sources.themeManager;
    presentViewController(
        std::make_shared<ui::NavigationController>(std::make_shared<CREnvironmentVarsInformationView>(services)), true);
}

void InformationViewController::showSystemFilesAction() {
    if (!m_sources.systemFilesContext) return;
    CRSystemFileInformationView::Services services;
    // The context is fetched at the moment of opening, while the synchronisation state is passed
    // as a hook and can be asked again as it changes.
    services.context = m_sources.systemFilesContext();
    services.syncState = m_sources.syncState;
    services.resetSystemFiles = m_sources.resetSystemFiles;
    services.themeManager = m_sources.themeManager;
    auto navigation =
        std::make_shared<ui::NavigationController>(std::make_shared<CRSystemFileInformationView>(std::move(services)));
    // A sheet of the page's size, not one the size of a short list.
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::PageSheet);
    presentViewController(navigation, true);
}

// Hides the loader before presenting the alert. The alert only tells failure from success; the
// details of the error are not shown.
void InformationViewController::logsUploadDidFinish(const std::optional<base::Error>& error) {
    if (m_uploadLogsActivityIndicatorView) m_uploadLogsActivityIndicatorView->hideLoader();
    presentMessage(base::localized("Uploading Log files"),
                   error ? base::localized("Error while uploading Log files")
                         : base::localized("Log files have been successfully uploaded"));
    fillSystemInformation();
}

// Gives the values by caption without the closing colon, so "Index Size:" is found under "Index
// Size". The map sorts by caption, so the order on screen is lost here; `systemInformationText`
// keeps it.
std::map<std::string, std::string> InformationViewController::shownRows() const {
    std::map<std::string, std::string> out;
    for (const auto& [key, row] : m_rows) {
        std::string caption = row.caption;
        if (!caption.empty() && caption.back() == ':') caption.pop_back();
        out[caption] = row.valueLabel->text();
    }
    return out;
}

std::string InformationViewController::systemInformationText() {
    // Loading comes first, since rows made without the stack would be missing from the screen
    // later. The text is put together right after the refill, so the briefing row still holds its
    // dots unless the hook answers at once.
    loadViewIfNeeded();
    fillSystemInformation();
    std::string out = "System Information\n";
    for (const auto& key : m_order) {
        const auto& row = m_rows.at(key);
        out += row.caption + " " + row.valueLabel->text() + "\n";
    }
    return out;
}

// Joins the folder's files in name order and keeps the last `maxBytes` bytes, the newest part. The
// cut goes by bytes, so the result may begin in the middle of a line or of a multi-byte character.
// A missing folder gives an empty text.
std::string InformationViewController::logFilesText(const std::string& folder, std::size_t maxBytes) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) files.push_back(it->path());
    }
    // The rolling logger names its files by date, so the name order is the time order.
    std::sort(files.begin(), files.end());
    std::string out;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out += text;
        // Cutting only above twice the limit avoids moving the text after every file. With a limit
        // of 100, 150 bytes stay as they are; 80 more make 230, and the first 130 are removed. The
        // last cut below brings a rest between 100 and 200 down to the limit.
        if (out.size() > 2 * maxBytes) out.erase(0, out.size() - maxBytes);
    }
    if (out.size() > maxBytes) out.erase(0, out.size() - maxBytes);
    return out;
}

void InformationViewController::closeAction() { dismissViewController(true); }

// Does nothing before the view is loaded or without a theme, which leaves the colours as they are.
// It runs on load and on each colour schema change.
void InformationViewController::applyTheme() {
    if (!isViewLoaded()) return;
    auto theme = m_sources.themeManager ? m_sources.themeManager->currentTheme() : nullptr;
    if (!theme) return;
    if (auto background = theme->colorForName("tableDocumentBackgroundColor")) view()->setBackgroundColor(*background);
    // The background changes only if the theme has that colour, while the text colour is passed on
    // to the labels even when the theme names none.
    auto text = theme->colorForName("textColor");
    for (auto& [key, row] : m_rows) {
        row.captionLabel->setTextColor(text);
        row.valueLabel->setTextColor(text);
    }
    if (m_contactInformation) m_contactInformation->setTextColor(text);
}

} // namespace corvane

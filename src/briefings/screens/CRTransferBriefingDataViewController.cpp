/*
 * Copies the data of a chosen source version into a fixed target version and then shows a
 * validation page for the target. A tap in the list only records the source and enables the bar
 * button; that button starts the transfer, which copies, saves and pushes the web page. When the
 * page finishes loading it is handed the topic-to-file map and the table template, both Base64
 * encoded. Source and target are kept as object ids and looked up again at each use, and
 * m_transferring blocks a new choice or a second transfer once one has begun.
 */
#include "briefings/screens/CRTransferBriefingDataViewController.h"

#include <filesystem>

#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/Localization.h"
#include "base/Unicode.h"
#include "briefings/actions/BriefingPrompts.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "briefings/model/CRBriefingValidation.h"
#include "briefings/screens/CRTransferBriefingDataWebFormController.h"
#include "core/services/CRUtilities.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/TableView.h"
#include "web/ScriptCall.h"

namespace corvane {

namespace fs = std::filesystem;

// The base class takes its copy of services.list first; only then is the whole struct moved into
// m_transferServices.
CRTransferBriefingDataViewController::CRTransferBriefingDataViewController(Services services)
    : CRSelectBriefingTableViewController(services.list), m_transferServices(std::move(services)) {}

namespace {
// Gives null for an unset id, a missing context, an object that is not found or is of another
// type, and one already marked deleted, so callers need just one null check.
Briefing* briefingOf(const std::shared_ptr<store::ManagedObjectContext>& context,
                     const std::optional<store::ObjectID>& id) {
    if (!id || !context) return nullptr;
    auto found = context->existingObjectWithID(*id);
    auto* b = found ? dynamic_cast<Briefing*>(*found) : nullptr;
    return b && !b->isDeleted() ? b : nullptr;
}
} // namespace

Briefing* CRTransferBriefingDataViewController::sourceBriefing() const {
    return briefingOf(services().context, m_source);
}
void CRTransferBriefingDataViewController::setSourceBriefing(Briefing* briefing) {
    m_source = briefing ? std::optional<store::ObjectID>(briefing->objectID()) : std::nullopt;
}
Briefing* CRTransferBriefingDataViewController::targetBriefing() const {
    return briefingOf(services().context, m_target);
}
void CRTransferBriefingDataViewController::setTargetBriefing(Briefing* briefing) {
    m_target = briefing ? std::optional<store::ObjectID>(briefing->objectID()) : std::nullopt;
}

std::string CRTransferBriefingDataViewController::pickerTitle() const { return base::localized("Select source OFP"); }

// Runs from viewDidLoad through the virtual call and again after each choice of a source. Both
// buttons are built anew each time, which is how the enabled state catches up with the current
// source. The handlers hold the screen weakly because the screen owns the buttons.
void CRTransferBriefingDataViewController::configureDoneButton() {
    std::weak_ptr<CRTransferBriefingDataViewController> weak =
        std::static_pointer_cast<CRTransferBriefingDataViewController>(shared_from_this());
    m_doneButton = ui::BarButtonItem::withTitle(base::localized("Transfer"), ui::BarButtonItemStyle::Plain,
                                                [weak](ui::BarButtonItem&) {
                                                    if (auto screen = weak.lock()) screen->doneAction();
                                                });
    m_doneButton->setAccessibilityIdentifier("transferBriefingData.transfer");
    // Only once a source was chosen, and never again after a transfer began.
    m_doneButton->setEnabled(!m_transferring && sourceBriefing() != nullptr);
    navigationItem().setRightBarButtonItems({m_doneButton});
    m_cancelButton = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
        if (auto screen = weak.lock()) screen->cancelAction();
    });
    m_cancelButton->setAccessibilityIdentifier("transferBriefingData.cancel");
    navigationItem().setLeftBarButtonItems({m_cancelButton});
}

// Narrows the inherited predicate so that the target, and any other version with the same package
// hash, is not offered as a source. The hash is appended last because arguments fill the
// placeholders in order: with a crID of X and a hash of H the text becomes "(crID == %@ AND
// mergedBriefing == nil) AND NOT (packageHash IN {%@})" with the arguments X, H.
std::pair<std::string, std::vector<store::Value>> CRTransferBriefingDataViewController::fetchedResultsPredicate() {
    auto [format, arguments] = CRSelectBriefingTableViewController::fetchedResultsPredicate();
    auto* target = targetBriefing();
    format = "(" + format + ") AND NOT (packageHash IN {%@})";
    arguments.emplace_back(target ? target->packageHash().value_or("") : std::string());
    return {format, arguments};
}

void CRTransferBriefingDataViewController::configureUpdateCell(CRBriefingUpdateCell& cell, ui::IndexPath ip) {
    CRSelectBriefingTableViewController::configureUpdateCell(cell, ip);
    // The null test comes first because a cell without a briefing would otherwise equal a missing
    // target and be disabled. Both properties are written for either outcome, so a cell configured
    // again for another row keeps no old state.
    cell.setUserInteractionEnabled(cell.briefing() == nullptr || cell.briefing() != targetBriefing());
    auto* source = sourceBriefing();
    cell.setSelected(source && cell.briefing() == source);
}

// Does not call the parent's version, which would make the tapped briefing current. Here a tap
// only remembers the source; nothing is copied until the bar button is pressed.
void CRTransferBriefingDataViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
    if (ip.section != 1 || m_transferring) return;
    auto* version = briefingAtRow(ip.row);
    if (!version || version == targetBriefing()) return;
    setSourceBriefing(version);
    configureDoneButton();
    tableView().reloadData();
}

// Dismisses through the navigation controller when there is one, otherwise directly. The local
// shared pointer keeps this object alive until the method returns, even if the dismissal drops the
// last other owner.
void CRTransferBriefingDataViewController::cancelAction() {
    auto keep = shared_from_this();
    if (auto* navigation = navigationController())
        navigation->dismissViewController(true);
    else
        dismissViewController(true);
}

// Replaces the parent's action, so the delegate is not told of a selection and the screen stays
// open while the transfer runs.
void CRTransferBriefingDataViewController::doneAction() { transferData(); }

void CRTransferBriefingDataViewController::transferData() {
    auto* source = sourceBriefing();
    auto* target = targetBriefing();
    auto* description = briefingDescription();
    if (!source || !target || !description || m_transferring) return;
    // Set before any work so that a second press returns at the guard above. It is not cleared
    // here, even on failure, since the screen is then dismissed.
    m_transferring = true;
    if (m_doneButton) m_doneButton->setEnabled(false);
    const auto& paths = m_transferServices.paths;
    CRBriefingUtilities::updateTemporaryFolderForBriefing(paths, *source);
    CRBriefingUtilities::updateTemporaryFolderForBriefing(paths, *target);
    // The copy either moves everything or nothing (see the description's
    // transfer): only a whole copy is saved.
    auto copied = description->transferDataFromBriefingToBriefing(paths, *source, *target);
    // Gathers a failed copy or a failed save into one error, so both take the same path below. The
    // save is attempted only when the copy succeeded.
    std::optional<base::Error> error;
    if (!copied) {
        error = copied.error();
    } else if (auto saved = services().context->save(); !saved) {
        error = saved.error();
    }
    if (error) {
        LOG_ERROR("The briefing data could not be transferred: %@", error->debugDescription());
        // The alert is queued after the dismissal has been requested and captures the prompts and
        // texts by value, so it needs nothing from this screen, which may be gone by then.
        auto prompts = m_transferServices.prompts;
        cancelAction();
        base::DispatchQueue::main().async(
            [prompts, title = error->localizedDescription(), reason = error->failureReason()] {
                if (prompts) prompts->alert(title, reason);
            });
        return;
    }
    // The data is already saved at this point. Without web form services or a temporary folder
    // there is no page to show, so the screen closes without an error.
    auto folder = target->temporaryFolderPath(paths);
    if (!m_transferServices.webFormServices || !folder) return cancelAction();
    m_page = std::make_shared<CRTransferBriefingDataWebFormController>(m_transferServices.webFormServices());
    m_page->setUrl("file://" + (fs::path(*folder) / "updateBriefingValidation.html").string());
    std::weak_ptr<CRTransferBriefingDataViewController> weak =
        std::static_pointer_cast<CRTransferBriefingDataViewController>(shared_from_this());
    // The screen owns the page through m_page, so the block holds the screen weakly. A load error
    // is only logged; the table update is attempted either way.
    m_page->setLoadCompletionBlock(
        [weak](CRTransferBriefingDataWebFormController& page, std::optional<base::Error> error) {
            if (error) LOG_ERROR("The validation page did not load: %@", error->localizedDescription());
            if (auto screen = weak.lock()) screen->updateValidationTable(page);
        });
    if (auto* navigation = navigationController()) navigation->pushViewController(m_page, true);
}

// Visits the source first and the target second, so the target wins for a topic present in both. A
// document without a file removes the entry: a source with A=a1, B=b1, C=c1 and a target with A=a2
// and B without a file give A=a2, C=c1. Documents without a topic name are skipped.
std::map<std::string, std::string> CRTransferBriefingDataViewController::documentFilesByTopic(Briefing& source,
                                                                                              Briefing& target) {
    std::map<std::string, std::string> map;
    for (auto* version : {&source, &target}) {
        for (auto* document : version->allBriefingDocuments()) {
            auto* arinc = document->arincDocument();
            auto* topic = arinc ? arinc->topic() : nullptr;
            if (!topic || !topic->name()) continue;
            const auto file = arinc->file().value_or("");
            if (file.empty())
                map.erase(*topic->name());
            else
                map[*topic->name()] = file;
        }
    }
    return map;
}

// Writes the map as one script literal before encoding it, so quotes or line breaks in topic and
// file names do not appear in the text passed to the page.
std::optional<std::string> CRTransferBriefingDataViewController::documentMapBase64(
    const std::map<std::string, std::string>& map) {
    base::ValueDictionary object;
    for (const auto& [topic, file] : map) object[topic] = base::Value(file);
    return CRUtilities::base64FromString(web::ScriptCall::literal(base::Value(std::move(object))));
}

std::optional<std::string> CRTransferBriefingDataViewController::validationTableTemplate(const CRContainerPaths& paths,
                                                                                         Briefing& target) {
    auto folder = target.temporaryFolderPath(paths);
    auto name = CRBriefingValidation::validationtWithBriefing(paths, target)->validationDataTableFileTemplate();
    // The configuration's name is one file of the target's own folder.
    if (!folder || !name || !base::FileUtils::isPlainFileName(*name)) return std::nullopt;
    auto bytes = base::FileManager::readFile((fs::path(*folder) / *name).string());
    if (!bytes) return std::nullopt;
    const std::string text(bytes->begin(), bytes->end());
    // Converts the text to UTF-16 and back to check that it is valid UTF-8. A file containing the
    // byte 0xFF, for example, cannot come back unchanged, because UTF-8 encoding never produces
    // that byte; such a file yields no template.
    if (base::utf8FromUTF16(base::utf16FromUTF8(text)) != text) return std::nullopt;
    return CRUtilities::base64FromString(text);
}

// Runs once the page has loaded, which can be well after the transfer, so source and target are
// looked up again and may be missing by now. The page gets both values or neither.
void CRTransferBriefingDataViewController::updateValidationTable(CRTransferBriefingDataWebFormController& page) {
    auto* source = sourceBriefing();
    auto* target = targetBriefing();
    if (!source || !target) return;
    auto map = documentMapBase64(documentFilesByTopic(*source, *target));
    auto table = validationTableTemplate(m_transferServices.paths, *target);
    if (!map || !table) {
        LOG_INFO("The validation page gets no table: the target has no readable validation table template");
        return;
    }
    page.updateValidationTableEx(*map, *table);
}

} // namespace corvane

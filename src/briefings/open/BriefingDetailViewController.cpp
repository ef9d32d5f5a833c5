/*
 * Shows the summary of one briefing: its dates, state, signature, definition and a list of its
 * notes and clipboard entries. The briefing is held by object id and looked up again for each use,
 * so a deleted one turns the page into its "no Briefing" label. loadView builds the rows under
 * string names, and configureView fills them by those names whenever the briefing is set, the page
 * appears or the store's objects change. One mapping of states decides both whether the master
 * button is enabled and what its tap does. Tapping a clipboard entry passes its document on to the
 * contents screen.
 */
#include "briefings/open/BriefingDetailViewController.h"

#include <any>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRMenuItem.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "core/services/CRDateFormatter.h"
#include "log/Log.h"
#include "signin/services/CRCertificate.h"
#include "store/ManagedObjectContext.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/StackView.h"

namespace corvane {

namespace {

// Returns `missing` both for an absent date and for one the formatter turns into empty text, so a
// row never ends up blank by accident.
std::string utcText(const std::optional<base::Date>& date, const std::string& missing) {
    if (!date) return missing;
    auto text = CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date);
    return text.empty() ? missing : text;
}

} // namespace

BriefingDetailViewController::BriefingDetailViewController(Services services) : m_services(std::move(services)) {}

BriefingDetailViewController::~BriefingDetailViewController() = default;

store::ManagedObject* BriefingDetailViewController::briefingDetail() const { return briefing(); }

// Returns null for a missing context, a null id, an object of another kind and a briefing already
// deleted. Callers must test the result each time and not keep the pointer.
Briefing* BriefingDetailViewController::briefing() const {
    if (!m_services.mainContext || m_briefingID.isNull()) return nullptr;
    auto* b = dynamic_cast<Briefing*>(m_services.mainContext->objectRegisteredForID(m_briefingID));
    return b && !b->isDeleted() ? b : nullptr;
}

// A null detail or an object of another kind clears the id, and the page then shows no briefing.
// Before the view has loaded there is no clipboard list and configureView returns at once; only
// the id is kept, and viewDidLoad and viewWillAppear pick it up.
void BriefingDetailViewController::setBriefingDetail(store::ManagedObject* detail) {
    auto* b = dynamic_cast<Briefing*>(detail);
    m_briefingID = b ? b->objectID() : store::ObjectID();
    if (m_clipboard) m_clipboard->setBriefing(m_briefingID);
    configureView();
}

// Answers the state that make-master moves a briefing to, or nothing when it must stay.
// configureView uses the answer to enable the button and makeMasterButtonAction to act, so the two
// cannot disagree. For example, FailoverCopy gives Active, Informational gives Ready, and Archived
// gives nothing.
std::optional<BriefingState> BriefingDetailViewController::masterStateForState(BriefingState state) {
    switch (state) {
    // This device takes over as the master of an active briefing.
    case BriefingState::ActiveCopy:
    case BriefingState::FailoverCopy: return BriefingState::Active;
    case BriefingState::Informational: return BriefingState::Ready;
    // Finalised, closed and archived briefings wait for or have had their
    // upload; the master's own and a ready one have nothing to change; a
    // state this version does not know is kept as it is.
    case BriefingState::Ready:
    case BriefingState::Active:
    case BriefingState::Finalized:
    case BriefingState::ClosedCopy:
    case BriefingState::Archived:
    case BriefingState::Unknown: return std::nullopt;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can report a newly added state.
    return std::nullopt;
}

// The counterpart of masterStateForState: the states that change give empty text here, the others
// a reason that configureView puts behind the button's title. A state moved from one group to the
// other must be moved in both functions.
std::string BriefingDetailViewController::whyMasterStateStays(BriefingState state) {
    switch (state) {
    case BriefingState::Ready: return base::localized("not activated");
    case BriefingState::Active: return base::localized("this device is the master");
    case BriefingState::Finalized: return base::localized("finalized, waiting for its upload");
    case BriefingState::ClosedCopy: return base::localized("the copy is closed");
    case BriefingState::Archived: return base::localized("archived");
    case BriefingState::Unknown: return base::localized("its state is unknown");
    case BriefingState::Informational:
    case BriefingState::ActiveCopy:
    case BriefingState::FailoverCopy: return {};
    }
    return {};
}

std::string BriefingDetailViewController::stateText(BriefingState state) {
    switch (state) {
    case BriefingState::Informational: return base::localized("listed");
    case BriefingState::Ready: return base::localized("ready");
    case BriefingState::Active: return base::localized("active as master");
    case BriefingState::ActiveCopy: return base::localized("active as a non master copy");
    case BriefingState::FailoverCopy: return base::localized("failover copy");
    case BriefingState::Finalized: return base::localized("finalized");
    case BriefingState::ClosedCopy: return base::localized("closed copy");
    case BriefingState::Archived: return base::localized("archived");
    case BriefingState::Unknown: return base::localized("unknown");
    }
    return {};
}

// Empty until loadView has made the button.
std::string BriefingDetailViewController::makeMasterTitle() const {
    return m_makeMasterButton ? m_makeMasterButton->currentTitle() : std::string();
}

bool BriefingDetailViewController::makeMasterEnabled() const {
    return m_makeMasterButton && m_makeMasterButton->isEnabled();
}

// Appends a prompt and value pair at the end of the info stack, so the order of calls is the order
// on screen and the stack must exist first. `name` is the key for setValue and valueText as well
// as the end of the accessibility identifier. The prompt label is returned, not the row; a caller
// that wants the row takes the stack's last subview straight after.
std::shared_ptr<ui::Label> BriefingDetailViewController::addRow(const std::string& name, const std::string& prompt) {
    auto promptLabel = std::make_shared<ui::Label>();
    promptLabel->setText(prompt);
    promptLabel->setAccessibilityIdentifier("openBriefing.summary." + name + ".prompt");
    auto value = std::make_shared<ui::Label>();
    value->setAccessibilityIdentifier("openBriefing.summary." + name);
    value->setNumberOfLines(0);
    auto row = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{promptLabel, value});
    row->setAxis(ui::LayoutAxis::Horizontal);
    row->setSpacing(12);
    m_briefingInfoView->addArrangedSubview(row);
    m_prompts.push_back(promptLabel);
    m_values.emplace_back(name, value);
    return promptLabel;
}

// An unknown name is passed over silently, so a mistyped key leaves its row unchanged with no
// error.
void BriefingDetailViewController::setValue(const std::string& name, const std::string& text) {
    for (auto& [n, label] : m_values)
        if (n == name) label->setText(text);
}

// The signature mark is asked for separately because it shares its row with a button and was never
// entered in m_values. An unknown name gives empty text, the same as an empty row.
std::string BriefingDetailViewController::valueText(const std::string& name) const {
    for (auto& [n, label] : m_values)
        if (n == name) return label->text();
    if (name == "signatureValidLabel" && m_signatureValidLabel) return m_signatureValidLabel->text();
    return {};
}

// Also false before the view has loaded, when the row does not exist yet.
bool BriefingDetailViewController::downloadedFromShown() const {
    return m_downloadedFromRow && !m_downloadedFromRow->isHidden();
}

bool BriefingDetailViewController::commentShown() const { return m_commentRow && !m_commentRow->isHidden(); }

bool BriefingDetailViewController::signatureValidShown() const {
    return m_signatureValidLabel && !m_signatureValidLabel->isHidden();
}

// Builds the whole page without any briefing data; configureView fills it in later. The "no
// Briefing" label and the info stack sit side by side in the root so that one can be hidden while
// the other shows.
void BriefingDetailViewController::loadView() {
    auto root = std::make_shared<ui::StackView>();
    root->setAxis(ui::LayoutAxis::Vertical);
    root->setSpacing(8);
    root->setAccessibilityIdentifier("openBriefing.summary");
    m_noBriefingInfoLabel = std::make_shared<ui::Label>();
    m_noBriefingInfoLabel->setAccessibilityIdentifier("openBriefing.summary.none");
    m_briefingInfoView = std::make_shared<ui::StackView>();
    m_briefingInfoView->setAxis(ui::LayoutAxis::Vertical);
    m_briefingInfoView->setSpacing(4);
    m_briefingInfoView->setAccessibilityIdentifier("openBriefing.summary.info");
    addRow("displayNameLabel", base::localized("Display Name"));
    addRow("flightIDLabel", base::localized("Flight ID"));
    addRow("scheduledTimeOfDepartureLabel", base::localized("STD"));
    addRow("creationDateLabel", base::localized("Creation Date"));
    addRow("modificationDateLabel", base::localized("Modification Date"));
    addRow("updateDateLabel", base::localized("Downloaded Date"));
    // The device the briefing came from has no prompt: its symbol says it.
    addRow("downloadedFromLabel", "")->setHidden(true);
    // Must directly follow its addRow, as back() is whichever row was added last. The whole row is
    // kept because configureView hides it together with its prompt.
    m_downloadedFromRow = m_briefingInfoView->arrangedSubviews().back();
    addRow("commentLabel", base::localized("Comment"));
    m_commentRow = m_briefingInfoView->arrangedSubviews().back();
    addRow("revisionLabel", base::localized("Revision"));
    addRow("stateLabel", base::localized("State"));
    // This prompt is kept because configureView may replace its text with a title from the
    // services.
    m_masterUserPromptLabel = addRow("masterUserLabel", base::localized("Master User"));
    addRow("briefingDefinitionDateLabel", base::localized("Briefing Definition"));
    addRow("signatureLabel", base::localized("Signature"));
    // The button actions hold the controller weakly: the controller owns the buttons, so a strong
    // pointer would keep both alive for good. shared_from_this requires that a shared_ptr already
    // owns the controller when the view is loaded.
    std::weak_ptr<BriefingDetailViewController> weak =
        std::static_pointer_cast<BriefingDetailViewController>(shared_from_this());
    // The outer lambda captures by reference and is used only inside loadView. The tap handler
    // outlives it and therefore copies `weak` and the member function pointer.
    auto button = [&](const std::string& title, const std::string& id, void (BriefingDetailViewController::*action)()) {
        auto b = std::make_shared<ui::Button>();
        b->setTitleForState(title);
        b->setAccessibilityIdentifier(id);
        b->addAction(ui::ControlEvent::TouchUpInside, [weak, action](ui::Control&) {
            if (auto self = weak.lock()) ((*self).*action)();
        });
        return b;
    };
    // Kept out of m_values, so updateColorScheme has to theme it by itself.
    m_signatureValidLabel = std::make_shared<ui::Label>();
    m_signatureValidLabel->setAccessibilityIdentifier("openBriefing.summary.signatureValidLabel");
    m_signatureInfoButton = button(base::localized("Certificate info"), "openBriefing.summary.signatureInfo",
                                   &BriefingDetailViewController::signatureInfoAction);
    auto signature = std::make_shared<ui::StackView>(
        std::vector<std::shared_ptr<ui::View>>{m_signatureValidLabel, m_signatureInfoButton});
    signature->setAxis(ui::LayoutAxis::Horizontal);
    signature->setSpacing(12);
    m_briefingInfoView->addArrangedSubview(signature);
    // The definition's date opens what it was made from.
    m_definitionButton = button(base::localized("Briefing Definition"), "openBriefing.summary.definitionInfo",
                                &BriefingDetailViewController::briefingDefinitionDateLabelAction);
    m_briefingInfoView->addArrangedSubview(m_definitionButton);
    auto info = std::make_shared<ui::Label>();
    info->setNumberOfLines(0);
    info->setAccessibilityIdentifier("openBriefing.summary.infoTextLabel");
    // This label has no prompt and does not go through addRow. Entering it in m_values by hand
    // lets setValue fill it and updateColorScheme colour it like the rows.
    m_values.emplace_back("infoTextLabel", info);
    m_briefingInfoView->addArrangedSubview(info);
    m_makeMasterButton = button(base::localized("Make Master"), "openBriefing.summary.makeMaster",
                                &BriefingDetailViewController::makeMasterButtonAction);
    m_briefingInfoView->addArrangedSubview(m_makeMasterButton);
    m_clipboardPromptLabel = std::make_shared<ui::Label>();
    m_clipboardPromptLabel->setAccessibilityIdentifier("openBriefing.summary.clipboardPrompt");
    m_briefingInfoView->addArrangedSubview(m_clipboardPromptLabel);
    // Holds the place of the clipboard list, which viewDidLoad fits to these bounds, 600 by 320.
    m_clipboardPlaceholderView = std::make_shared<ui::View>(ui::Rect(0, 0, 600, 320));
    m_clipboardPlaceholderView->setAccessibilityIdentifier("openBriefing.summary.clipboardArea");
    m_briefingInfoView->addArrangedSubview(m_clipboardPlaceholderView);
    root->addArrangedSubview(m_noBriefingInfoLabel);
    root->addArrangedSubview(m_briefingInfoView);
    setView(root);
}

// Adds the clipboard list and the two observers, which need the views made by loadView.
void BriefingDetailViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    auto me = std::static_pointer_cast<BriefingDetailViewController>(shared_from_this());
    // The notes and clipboard entries of this briefing, favourites and notes alike.
    m_clipboard = std::make_shared<CRBriefingClipboardMenuController>(m_services.mainContext, m_services.themeManager);
    // The briefing may have been set before the view loaded, when there was no list to pass it to.
    m_clipboard->setBriefing(m_briefingID);
    m_clipboard->setOnlyFavourites(false);
    m_clipboard->setDelegate(me);
    // The child is added before its view goes into the placeholder, and didMoveToParent closes the
    // sequence afterwards, the usual order for embedding a controller.
    addChild(m_clipboard);
    m_clipboard->view()->setAccessibilityIdentifier("openBriefing.summary.clipboard");
    m_clipboard->view()->setFrame(m_clipboardPlaceholderView->bounds());
    m_clipboardPlaceholderView->addSubview(m_clipboard->view());
    m_clipboard->didMoveToParent(this);
    std::weak_ptr<BriefingDetailViewController> weak = me;
    // Any reported change redraws the whole page, whichever object it concerns.
    // makeMasterButtonAction makes no redraw of its own, so the new state and the disabled button
    // come from here.
    if (m_services.mainContext)
        m_changeObserver =
            m_services.mainContext->observeObjectsDidChange([weak](const store::ObjectsDidChangeNotification&) {
                if (auto self = weak.lock()) self->configureView();
            });
    // The navigation bar is updated as well because updateNavigationBar takes colours from the
    // theme.
    m_themeObserver =
        observeColorSchemeChanges<BriefingDetailViewController>(me, [](BriefingDetailViewController& self) {
            self.updateColorScheme();
            self.updateNavigationBar();
        });
    updateNavigationBar();
}

void BriefingDetailViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    configureView();
    updateColorScheme();
    updateNavigationBar();
}

// Can be run any number of times and writes every row again from the briefing. Main thread only,
// as the sequence check enforces. Without a briefing it just swaps the info stack for the label;
// the old texts stay in the hidden rows until the next briefing overwrites them.
void BriefingDetailViewController::configureView() {
    m_sequence.check();
    if (!isViewLoaded()) return;
    m_noBriefingInfoLabel->setText(base::localized("no Briefing"));
    auto* b = briefing();
    m_briefingInfoView->setHidden(b == nullptr);
    m_noBriefingInfoLabel->setHidden(b != nullptr);
    if (!b) return;
    const std::string invalid = "<Invalid Date>";
    setValue("displayNameLabel", b->displayName().value_or(""));
    setValue("flightIDLabel", b->flightID().value_or(""));
    setValue("scheduledTimeOfDepartureLabel", utcText(b->scheduledTimeOfDeparture(), invalid));
    const std::string comment = b->comment().value_or("");
    setValue("commentLabel", comment);
    // A version without a comment shows no "Comment" prompt with nothing after it.
    m_commentRow->setHidden(comment.empty());
    setValue("revisionLabel", b->revision().value_or(""));
    // A briefing is expected to have these two dates, so a missing one reads "<Invalid Date>". A
    // missing download date is an ordinary case and reads "never" on the next row.
    setValue("creationDateLabel", utcText(b->creationDate(), invalid));
    setValue("modificationDateLabel", utcText(b->modificationDate(), invalid));
    setValue("updateDateLabel", utcText(b->updateDate_(), base::localized("never")));
    const std::string from = b->receivedFrom_().value_or("");
    setValue("downloadedFromLabel", from.empty() ? std::string() : "\U0001F4F2 " + from);
    // A briefing downloaded from the server, not received from a device,
    // has no such row, rather than an empty one.
    m_downloadedFromRow->setHidden(from.empty());
    // The row shows the definition's modification date, or its creation date when it was never
    // modified, followed by the server path. Without a definition the date part reads "<Invalid
    // Date>" and the path is empty.
    auto* definition = b->briefingDefinition();
    auto definitionDate =
        definition ? (definition->modificationDate() ? definition->modificationDate() : definition->creationDate())
                   : std::nullopt;
    setValue("briefingDefinitionDateLabel",
             utcText(definitionDate, invalid) + " " + (definition ? definition->serverPath().value_or("") : ""));
    auto* description = b->briefingDescription();
    setValue("masterUserLabel", description ? description->masterUser().value_or("") : std::string());
    loadBriefingSignature();
    m_clipboardPromptLabel->setText(base::localized("My notes and clipboard items:"));
    setValue("infoTextLabel",
             base::localized("Only users with the role \"captain\" can activate and finalize briefings"));
    // The title callback is optional. When it is missing or returns empty text, the standard
    // prompt is put back, so a title set earlier does not linger.
    const std::string title = m_services.masterUserTitle ? m_services.masterUserTitle() : std::string();
    m_masterUserPromptLabel->setText(title.empty() ? base::localized("Master User") : title);
    setValue("stateLabel", stateText(b->state()));
    // Only a briefing whose state make-master changes offers it; the
    // others say why not.
    const bool changes = masterStateForState(b->state()).has_value();
    // An ActiveCopy maps to Active, so the button is enabled and reads "Make Master". A Ready
    // briefing maps to nothing, so it is disabled and reads "Make Master: not activated".
    m_makeMasterButton->setEnabled(changes);
    m_makeMasterButton->setTitleForState(changes
                                             ? base::localized("Make Master")
                                             : base::localized("Make Master") + ": " + whyMasterStateStays(b->state()));
}

// Goes from the briefing to its flight plan document, to that document's certificate, to the check
// of the signature. The first link that is missing ends the chain with "no signature found".
void BriefingDetailViewController::loadBriefingSignature() {
    auto* b = briefing();
    auto* document = b ? CRBriefingSigning::flightPlanDocumentWithBriefing(*b) : nullptr;
    auto certificate = document ? CRBriefingSigning::certificateFromDocument(*document) : nullptr;
    // The wrapper object can be there without a certificate inside, so both are tested. The mark
    // and the info button are hidden together, as a previous briefing may have left them showing.
    if (!certificate || !certificate->certificate()) {
        setValue("signatureLabel", base::localized("no signature found"));
        m_signatureValidLabel->setHidden(true);
        m_signatureInfoButton->setHidden(true);
        return;
    }
    setValue("signatureLabel", certificate->certificateCommonName().value_or(""));
    CRBriefingSigning signing(m_services.signing);
    // The check is run again on each configureView, and so on every reported store change; no
    // result is kept. Anything slow added here would be felt on each of those redraws.
    const bool valid = signing.varifySignatureWithDocument(*document, *certificate);
    // A file changed since it was signed shows as not verified.
    m_signatureValidLabel->setText(base::localized(valid ? "\u2705" : "\u203C\uFE0F"));
    // The visible text is only a symbol, so the result is given in words for screen readers.
    m_signatureValidLabel->setAccessibilityLabel(
        base::localized(valid ? "Signature verified" : "Signature not verified"));
    m_signatureValidLabel->setHidden(false);
    m_signatureInfoButton->setHidden(false);
}

// May be called before the view loads; the button is then just kept, and viewDidLoad puts it in
// the bar.
void BriefingDetailViewController::setShowContentsButton(std::shared_ptr<ui::BarButtonItem> button) {
    m_showContentsButton = std::move(button);
    if (isViewLoaded()) updateNavigationBar();
}

// Sets the left button and a title that tells how far the briefing's upload has come. A null
// contents button empties the left side, so one set earlier does not remain.
void BriefingDetailViewController::updateNavigationBar() {
    if (m_showContentsButton)
        navigationItem().setLeftBarButtonItems({m_showContentsButton});
    else
        navigationItem().setLeftBarButtonItems({});
    auto* b = briefing();
    // No briefing counts as Unknown and falls through to the plain "Briefing Info" title.
    const auto state = b ? b->state() : BriefingState::Unknown;
    auto* navigation = navigationController();
    auto theme = currentThemeOf(m_services.themeManager);
    if (state == BriefingState::Finalized) {
        // The colour needs both a navigation controller and a theme; the title is set without them
        // too.
        if (navigation && theme) navigation->navigationBar().setTitleTextColor(theme->colorForName("warningColor"));
        setTitle(base::localized("briefing is not sent yet"));
    } else if (state == BriefingState::Archived) {
        setTitle(base::localized("briefing sent"));
        // Applies the theme to the bar again, in place of the warning colour that the Finalized
        // case may have set.
        if (navigation && theme) theme->customizeNavigationBar(navigation->navigationBar());
    } else {
        setTitle(base::localized("Briefing Info"));
    }
}

// Looks up the briefing and its state anew instead of relying on the button being enabled, since
// either may have changed since the last redraw. A state with no master counterpart is left alone.
void BriefingDetailViewController::makeMasterButtonAction() {
    m_sequence.check();
    if (auto* b = briefing()) {
        if (auto state = masterStateForState(b->state())) {
            b->changeBriefingState(*state);
            if (m_services.deviceName) b->setStateChangedByUser(m_services.deviceName());
            // Only a move to Active marks this device as master. An Informational briefing becomes
            // Ready, which activates nothing, so its description keeps its flag.
            if (auto* description = b->briefingDescription(); description && *state == BriefingState::Active)
                description->setIsMaster(true);
        }
    }
    // Saves everything pending in the main context, not just this change. A failure is logged and
    // not shown to the user.
    if (m_services.mainContext && m_services.mainContext->hasChanges())
        if (auto saved = m_services.mainContext->save(); !saved)
            LOG_ERROR("[Briefings] the master copy was not saved: %@", saved.error().localizedDescription());
}

void BriefingDetailViewController::presentInfo(const std::string& title, const std::string& message) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default));
    presentViewController(alert, true);
}

// Without a definition the tap does nothing. The server path serves as the alert's title and again
// in its text, next to the package hash; missing values become empty text.
void BriefingDetailViewController::briefingDefinitionDateLabelAction() {
    auto* b = briefing();
    auto* definition = b ? b->briefingDefinition() : nullptr;
    if (!definition) return;
    const std::string path = definition->serverPath().value_or("");
    presentInfo(path, base::format("serverPath:%@, packageHash:%@", path, definition->packageHash().value_or("")));
}

// Finds the document and certificate again at the tap, as loadBriefingSignature keeps neither.
// Without a document nothing opens; without a certificate the alert opens with an empty message.
void BriefingDetailViewController::signatureInfoAction() {
    auto* b = briefing();
    auto* document = b ? CRBriefingSigning::flightPlanDocumentWithBriefing(*b) : nullptr;
    if (!document) return;
    auto certificate = CRBriefingSigning::certificateFromDocument(*document);
    presentInfo("Certificate info", certificate ? certificate->description() : std::string());
}

// Finds the favourite behind the tapped row, opens its document in the contents screen and, for a
// note, goes on to the note's place in that document.
void BriefingDetailViewController::clipboardMenuDidSelectMenuItem(CRBriefingClipboardMenuController&,
                                                                  CRMenuItem& item) {
    // The pointer form of any_cast gives null instead of throwing when the item carries something
    // other than an object id, and such items are ignored.
    auto* id = std::any_cast<store::ObjectID>(&item.itemObject());
    if (!id) return;
    std::weak_ptr<BriefingDetailViewController> weak =
        std::static_pointer_cast<BriefingDetailViewController>(shared_from_this());
    // After the list has finished with its row.
    base::DispatchQueue::main().async([weak, favoriteID = *id] {
        auto self = weak.lock();
        // The contents screen is held weakly as well; once it is gone the tap has no effect.
        auto contents = self ? self->m_contents.lock() : nullptr;
        if (!contents || !self->m_services.mainContext) return;
        auto* favorite =
            dynamic_cast<BriefingDocumentFavorite*>(self->m_services.mainContext->objectRegisteredForID(favoriteID));
        auto* document = favorite ? favorite->briefingDocument() : nullptr;
        if (!document) return;
        contents->openBriefingDocument(*document);
        // A favourite for the whole document is done once the document is open. A note still needs
        // its anchor, which is found by the mapping section's name together with the favourite's
        // own name.
        if (favorite->isDocumentFavorite()) return;
        auto* section = document->section();
        auto* mapping = section ? section->mappingSection() : nullptr;
        // Follows openBriefingDocument so that the anchor is activated with its document already
        // requested. A document whose section has no mapping section stays where it opened.
        if (mapping) contents->activateSectionAnchorName(mapping->name().value_or(""), favorite->name());
    });
}

// Does nothing without a theme or before the view has loaded, when the labels are still null. The
// rows are reached through m_prompts and m_values; a label or button held outside those lists
// needs its own line here, or it keeps its old colours.
void BriefingDetailViewController::updateColorScheme() {
    auto theme = currentThemeOf(m_services.themeManager);
    if (!theme || !isViewLoaded()) return;
    theme->customizeView(*view());
    theme->customizeLabel(*m_noBriefingInfoLabel);
    for (auto& label : m_prompts) theme->customizeLabel(*label);
    for (auto& [name, label] : m_values) theme->customizeLabel(*label);
    theme->customizeLabel(*m_signatureValidLabel);
    theme->customizeLabel(*m_clipboardPromptLabel);
    theme->customizeButton(*m_makeMasterButton);
    theme->customizeButton(*m_signatureInfoButton);
    theme->customizeButton(*m_definitionButton);
}

} // namespace corvane

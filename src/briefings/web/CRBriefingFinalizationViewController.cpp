/*
 * Shows the screen where a certificate password is entered and the briefing's flight plan is
 * signed. The signing object is shared state: each password check tries to load the certificate
 * into it, and the sign step later uses what was loaded. The sign button is enabled only while the
 * latest check succeeded. Signing looks the briefing up again, signs its flight plan document,
 * saves the main context and only then reports the outcome. Signing and cancelling share one ended
 * flag, so the completion handler is called at most once.
 */
#include "briefings/web/CRBriefingFinalizationViewController.h"

#include <filesystem>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "log/Log.h"
#include "signin/services/CRCertificate.h"
#include "signin/services/CRPKCS12.h"
#include "signin/services/CRSigningErrors.h"
#include "store/ManagedObjectContext.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/TextField.h"

namespace corvane {

namespace fs = std::filesystem;

// Lists only what signing can't do without. The icon provider and the theme are left out because
// the code below copes when they are absent.
std::vector<std::string> CRBriefingFinalizationViewController::Services::verify() const {
    std::vector<std::string> missing;
    if (signing.certificatesFolderPath.empty()) missing.push_back("signing.certificatesFolderPath");
    if (signing.paths.empty()) missing.push_back("signing.paths");
    if (!mainContext) missing.push_back("mainContext");
    return missing;
}

// The signer is built from the stored services, since the parameter has already been moved from.
// Members are initialised in declaration order, so m_services must stay declared ahead of
// m_briefingSigning.
CRBriefingFinalizationViewController::CRBriefingFinalizationViewController(Services services)
    : m_services(std::move(services)), m_briefingSigning(m_services.signing) {}

CRBriefingFinalizationViewController::~CRBriefingFinalizationViewController() = default;

// Tells whether signing can be offered, using a temporary signer. It checks only that a
// certificate file is found, not that it can be opened, which needs the password.
bool CRBriefingFinalizationViewController::shouldOfferSigning(const CRBriefingSigning::Configuration& signing,
                                                              bool briefingSigningEnabled) {
    if (!briefingSigningEnabled) return false;
    CRBriefingSigning signer(signing);
    return signer.certificateFileURL().has_value();
}

// Keeps the object's ID instead of the pointer, so a briefing deleted in the meantime is noticed
// at the next lookup. Passing null clears the selection.
void CRBriefingFinalizationViewController::setActiveBriefing(Briefing* briefing) {
    m_briefingID = briefing ? briefing->objectID() : store::ObjectID();
}

// Tries the object already registered in the context before fetching it by ID. A failed fetch, an
// object of another type and a deleted briefing all give null, so callers must check at every use.
Briefing* CRBriefingFinalizationViewController::activeBriefing() const {
    if (!m_services.mainContext || m_briefingID.isNull()) return nullptr;
    auto* object = m_services.mainContext->objectRegisteredForID(m_briefingID);
    if (!object) {
        auto fetched = m_services.mainContext->existingObjectWithID(m_briefingID);
        object = fetched ? *fetched : nullptr;
    }
    auto* briefing = dynamic_cast<Briefing*>(object);
    return briefing && !briefing->isDeleted() ? briefing : nullptr;
}

std::string CRBriefingFinalizationViewController::password() const {
    return m_passwordTextField ? m_passwordTextField->text() : std::string();
}

// Builds the controls before anything touches them, because configureTexts uses the labels and the
// button without null checks. The controller must already be owned by a shared_ptr for
// shared_from_this to work.
void CRBriefingFinalizationViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    auto label = [this](const char* id) {
        auto l = std::make_shared<ui::Label>();
        l->setAccessibilityIdentifier(id);
        view()->addSubview(l);
        return l;
    };
    m_passwordPromptLabel = label("briefingSign.passwordPrompt");
    m_passwordTextField = std::make_shared<ui::TextField>();
    m_passwordTextField->setAccessibilityIdentifier("briefingSign.password");
    m_passwordTextField->setSecureTextEntry(true);
    view()->addSubview(m_passwordTextField);
    m_errorLabel = label("briefingSign.error");
    m_errorLabel->setHidden(true);
    m_filePromptLabel = label("briefingSign.filePrompt");
    m_fileLabel = label("briefingSign.file");
    m_infoPromptLabel = label("briefingSign.infoPrompt");
    m_infoLabel = label("briefingSign.info");
    m_descriptionLabel = label("briefingSign.description");
    m_signButton = std::make_shared<ui::Button>();
    m_signButton->setAccessibilityIdentifier("briefingSign.sign");
    view()->addSubview(m_signButton);
    // The buttons belong to this controller, so their actions hold it weakly; a strong capture
    // would form a cycle and keep it alive.
    std::weak_ptr<CRBriefingFinalizationViewController> weak =
        std::static_pointer_cast<CRBriefingFinalizationViewController>(shared_from_this());
    m_signButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->signAction();
    });
    m_passwordTextField->addAction(ui::ControlEvent::EditingChanged, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->passwordChangedAction();
    });
    configureTexts();
    // Checks the still empty password at once, so a certificate that opens without one can be used
    // immediately and a problem other than a wrong password shows without typing. It must follow
    // configureTexts, which clears the certificate info.
    checkPassword(password());
    applyTheme();
    m_themeObserver = observeColorSchemeChanges<CRBriefingFinalizationViewController>(
        std::static_pointer_cast<CRBriefingFinalizationViewController>(shared_from_this()),
        [](CRBriefingFinalizationViewController& self) { self.applyTheme(); });
}

void CRBriefingFinalizationViewController::configureTexts() {
    setTitle(base::localized("Sign Briefing"));
    if (!m_cancelButton) {
        std::weak_ptr<CRBriefingFinalizationViewController> weak =
            std::static_pointer_cast<CRBriefingFinalizationViewController>(shared_from_this());
        m_cancelButton = ui::BarButtonItem::withImage(
            m_services.icon ? m_services.icon("closeIcon") : ui::Image::named("closeIcon"),
            ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                if (auto self = weak.lock()) self->cancelAction();
            });
        m_cancelButton->setAccessibilityIdentifier("briefingSign.close");
        m_cancelButton->setAccessibilityLabel(base::localized("Close"));
    }
    navigationItem().setRightBarButtonItems({m_cancelButton});
    m_passwordPromptLabel->setText(base::localized("Password"));
    m_filePromptLabel->setText(base::localized("File:"));
    m_infoPromptLabel->setText(base::localized("Certificate info:"));
    m_descriptionLabel->setText(base::localized(
        "The briefing's flight plan is signed with your certificate before the briefing is finalized."));
    m_signButton->setTitleForState(base::localized("Sign"));
    // Shows only the last path component: "/certs/crew.p12" appears as "crew.p12". Without a
    // certificate the label stays empty.
    const auto& file = m_briefingSigning.certificateFileURL();
    m_fileLabel->setText(file ? fs::path(*file).filename().string() : std::string());
    m_infoLabel->setText("");
}

void CRBriefingFinalizationViewController::passwordChangedAction() { checkPassword(password()); }

// Runs for every edit. With the password "abcd", the checks of "a", "ab" and "abc" fail as wrong
// passwords and keep the button disabled; "abcd" loads the certificate and enables it.
void CRBriefingFinalizationViewController::checkPassword(const std::string& password) {
    auto loaded = m_briefingSigning.loadCertificate(password);
    if (loaded) {
        m_signButton->setEnabled(true);
        // Locks the field so that further typing can't trigger another load after the certificate
        // has been opened.
        m_passwordTextField->setEnabled(false);
        auto& container = m_briefingSigning.pkcs12();
        m_infoLabel->setText(container && container->crCertificate() ? container->crCertificate()->description()
                                                                     : std::string());
        return;
    }
    // An error that is no signing error gives no kind, so its own description is used and, as an
    // empty optional never equals wrongPassword, it is shown.
    auto kind = signingErrorOf(loaded.error());
    auto text = kind ? textForSigningError(*kind) : std::nullopt;
    m_errorLabel->setText(text ? *text : loaded.error().localizedDescription());
    // Every keystroke is checked: a password still being typed is no error to show.
    m_errorLabel->setHidden(kind == CRSigningErrors::wrongPassword);
    m_signButton->setEnabled(false);
    m_infoLabel->setText("");
}

void CRBriefingFinalizationViewController::showError(const std::string& text) {
    m_errorLabel->setText(text);
    m_errorLabel->setHidden(false);
}

// Each failure returns before m_ended is set, so the screen stays open and the user can try again.
void CRBriefingFinalizationViewController::signAction() {
    if (m_ended) return;
    auto* briefing = activeBriefing();
    auto* document = briefing ? CRBriefingSigning::flightPlanDocumentWithBriefing(*briefing) : nullptr;
    if (!document) return showError(base::localized("The briefing has no flight plan to sign"));
    if (auto signedDocument = m_briefingSigning.signFlightPlanDocument(*document); !signedDocument) {
        LOG_WARN("[Briefings] the flight plan was not signed: %@", signedDocument.error().debugDescription());
        return showError(signedDocument.error().localizedDescription());
    }
    // The context can't be null here: without one activeBriefing finds no briefing, and the method
    // has already returned.
    auto& context = m_services.mainContext;
    if (context->hasChanges()) {
        if (auto saved = context->save(); !saved) {
            LOG_ERROR("[Briefings] the signature was not saved: %@", saved.error().debugDescription());
            return showError(base::localized("The signature could not be saved"));
        }
    }
    m_ended = true;
    // The arguments are signed, then cancelled. Calling a local copy keeps the function alive even
    // if the handler replaces m_completionHandler.
    if (auto completion = m_completionHandler) completion(true, false);
    dismissViewController(true);
}

void CRBriefingFinalizationViewController::cancelAction() {
    if (m_ended) return;
    m_ended = true;
    // Copied before dismissal, so the later call doesn't read a member of this controller.
    auto completion = m_completionHandler;
    dismissViewController(true);
    if (completion) completion(false, true);
}

// Runs at load and on each colour scheme change. Without a theme the controls keep their look, and
// the navigation bar is styled only when there is a navigation controller.
void CRBriefingFinalizationViewController::applyTheme() {
    auto theme = currentThemeOf(m_services.themeManager);
    if (!theme) return;
    if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
    theme->customizeView(*view());
    for (auto* label : {m_passwordPromptLabel.get(), m_filePromptLabel.get(), m_fileLabel.get(),
                        m_infoPromptLabel.get(), m_infoLabel.get(), m_descriptionLabel.get()})
        if (label) theme->customizeLabel(*label);
    if (m_passwordTextField) theme->customizeEditableTextField(*m_passwordTextField);
    if (m_signButton) theme->customizeFullColoredButton(*m_signButton);
}

} // namespace corvane

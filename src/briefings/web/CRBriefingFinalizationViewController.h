#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "briefings/model/CRBriefingSigning.h"
#include "store/ObjectID.h"
#include "ui/Image.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
class Button;
class Label;
class TextField;
} // namespace ui

namespace corvane {

class CRThemeManager;

class Briefing;

// The modal sheet on which a crew member signs a briefing before it is
// finalised: the certificate of the certificates folder is unlocked with the
// password typed (checked at every change of the text), and "Sign" stores a
// signature on the briefing's flight-plan document.
//
// The sheet reports "signed" only once a signature was stored and saved. A
// certificate that cannot sign (expired, not from the operator's authority),
// a briefing without a flight plan or a failed save shows the error and
// keeps the sheet open: nothing is reported until the user signs or closes.
// The password is handed to the signer only and kept nowhere.
//
// Main thread only.
class CRBriefingFinalizationViewController : public ui::ViewController {
public:
    // (signed, cancelled)
    using CompletionHandler = std::function<void(bool, bool)>;

    struct Services {
        // The certificates folder and the operator's authority.
        CRBriefingSigning::Configuration signing;
        // The main context, where the briefing lives and the signature is saved.
        std::shared_ptr<store::ManagedObjectContext> mainContext;
        // The app's icon of a name (the close button's "closeIcon").
        std::function<ui::Image(const std::string&)> icon;
        // The app's themes, whose current one colours the sheet (none: the
        // platform's colours).
        std::shared_ptr<CRThemeManager> themeManager;

        std::vector<std::string> verify() const;
    };

    explicit CRBriefingFinalizationViewController(Services services);
    ~CRBriefingFinalizationViewController() override;
    const char* typeName() const override { return "CRBriefingFinalizationViewController"; }

    // Whether the list should offer this sheet: signing is on and the signer
    // finds a certificate file it can use ("crfx" or "pfx"), so that a folder
    // holding only files it would not open never blocks a finalisation.
    static bool shouldOfferSigning(const CRBriefingSigning::Configuration& signing, bool briefingSigningEnabled);

    void setActiveBriefing(Briefing* briefing);
    Briefing* activeBriefing() const;
    void setCompletionHandler(CompletionHandler handler) { m_completionHandler = std::move(handler); }

    CRBriefingSigning& briefingSigning() { return m_briefingSigning; }
    std::string password() const;

    void viewDidLoad() override;
    void passwordChangedAction();
    void signAction();
    void cancelAction();
    void applyTheme();

    const std::shared_ptr<ui::Label>& passwordPromptLabel() const { return m_passwordPromptLabel; }
    const std::shared_ptr<ui::TextField>& passwordTextField() const { return m_passwordTextField; }
    const std::shared_ptr<ui::Label>& errorLabel() const { return m_errorLabel; }
    const std::shared_ptr<ui::Label>& fileLabel() const { return m_fileLabel; }
    const std::shared_ptr<ui::Label>& infoLabel() const { return m_infoLabel; }
    const std::shared_ptr<ui::Label>& descriptionLabel() const { return m_descriptionLabel; }
    const std::shared_ptr<ui::Button>& signButton() const { return m_signButton; }
    const std::shared_ptr<ui::BarButtonItem>& cancelButton() const { return m_cancelButton; }

private:
    void configureTexts();
    void checkPassword(const std::string& password);
    void showError(const std::string& text);

    Services m_services;
    CRBriefingSigning m_briefingSigning;
    store::ObjectID m_briefingID;
    CompletionHandler m_completionHandler;
    bool m_ended = false;
    std::shared_ptr<ui::BarButtonItem> m_cancelButton;
    std::shared_ptr<ui::Label> m_passwordPromptLabel, m_errorLabel, m_filePromptLabel, m_fileLabel, m_infoPromptLabel,
        m_infoLabel, m_descriptionLabel;
    std::shared_ptr<ui::TextField> m_passwordTextField;
    std::shared_ptr<ui::Button> m_signButton;
    base::ObserverToken m_themeObserver;
};

} // namespace corvane

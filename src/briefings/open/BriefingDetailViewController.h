#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "briefings/model/BriefingState.h"
#include "briefings/model/CRBriefingSigning.h"
#include "briefings/open/CRBriefingClipboardMenuController.h"
#include "briefings/web/SubstitutableDetailViewController.h"
#include "store/ObjectID.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
class Button;
class Label;
class StackView;
class View;
} // namespace ui

namespace corvane {

class CRThemeManager;

class Briefing;
class BriefingDocument;

// The contents list as far as the summary page steers it.
class CRBriefingContentsOpening {
public:
    virtual ~CRBriefingContentsOpening() = default;
    virtual void openBriefingDocument(const BriefingDocument& document) = 0;
    virtual void activateSectionAnchorName(const std::string& sectionName,
                                           const std::optional<std::string>& anchorName) = 0;
};

// The summary of an open briefing, shown beside its contents while no
// section is chosen: the briefing's identification and dates, the
// definition it was built from, the master user, the flight plan's
// signature (who signed it and whether the file still matches), and at the
// bottom the crew member's notes and clipboard entries of this briefing,
// each opening its document or anchor. A button makes this copy the master.
//
// Making the master turns an active copy ("3") or an active backup ("4")
// into this device's active master briefing ("2"), as forcing the failover
// does; one only listed ("0") becomes ready ("1"). Where the state cannot
// change (already the master, not activated, finalised, closed or archived:
// nothing waiting to be sent is lost) the button is off and its title says
// why. The page shows the state. No role is checked here: the server
// decides who may activate and finalise.
//
// The page follows every change of the main context. Main thread only; the
// briefing is held by object id.
class BriefingDetailViewController : public ui::ViewController,
                                     public SubstitutableDetailViewController,
                                     public CRBriefingClipboardMenuDelegate {
public:
    struct Services {
        // Required: where the briefing lives.
        std::shared_ptr<store::ManagedObjectContext> mainContext;
        // The operator's authority and the certificates folder (signature check).
        CRBriefingSigning::Configuration signing;
        // The operator's title of the master user; empty: "Master User".
        std::function<std::string()> masterUserTitle;
        // The name this device records as the one that changed a state.
        std::function<std::string()> deviceName;
        // The app's themes, whose current one colours the page (none: the
        // platform's colours).
        std::shared_ptr<CRThemeManager> themeManager;
    };

    explicit BriefingDetailViewController(Services services);
    ~BriefingDetailViewController() override;
    const char* typeName() const override { return "BriefingDetailViewController"; }

    // SubstitutableDetailViewController: the briefing shown.
    store::ManagedObject* briefingDetail() const override;
    void setBriefingDetail(store::ManagedObject* detail) override;
    const std::optional<std::string>& searchTerm() const override { return m_searchTerm; }
    void setSearchTerm(std::optional<std::string> term) override { m_searchTerm = std::move(term); }
    void openBriefingDocument(const BriefingDocument&) override {}

    void setContentsList(std::weak_ptr<CRBriefingContentsOpening> contents) { m_contents = std::move(contents); }
    // The split view's button that reveals or hides the contents; none where
    // one column shows the page over the contents.
    void setShowContentsButton(std::shared_ptr<ui::BarButtonItem> button);

    void configureView();
    void loadBriefingSignature();
    void updateNavigationBar();
    void makeMasterButtonAction();
    void briefingDefinitionDateLabelAction();
    void signatureInfoAction();
    // The state make-master gives a briefing in `state`; none: unchanged.
    static std::optional<BriefingState> masterStateForState(BriefingState state);
    // Why make-master leaves a briefing in `state` as it is (empty where it does not).
    static std::string whyMasterStateStays(BriefingState state);
    // The state as the page reads it ("active as master", ...).
    static std::string stateText(BriefingState state);
    // The make-master button's title as shown, and whether it can be tapped.
    std::string makeMasterTitle() const;
    bool makeMasterEnabled() const;

    // CRBriefingClipboardMenuDelegate
    void clipboardMenuDidSelectMenuItem(CRBriefingClipboardMenuController& menu, CRMenuItem& item) override;

    // The shown values by the name of their label ("displayNameLabel", ...).
    std::string valueText(const std::string& name) const;
    bool signatureValidShown() const;
    bool downloadedFromShown() const;
    bool commentShown() const;
    const std::shared_ptr<CRBriefingClipboardMenuController>& clipboardMenuController() const { return m_clipboard; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateColorScheme();

private:
    Briefing* briefing() const;
    std::shared_ptr<ui::Label> addRow(const std::string& name, const std::string& prompt);
    void setValue(const std::string& name, const std::string& text);
    void presentInfo(const std::string& title, const std::string& message);

    Services m_services;
    store::ObjectID m_briefingID;
    std::optional<std::string> m_searchTerm;
    std::weak_ptr<CRBriefingContentsOpening> m_contents;
    std::shared_ptr<ui::BarButtonItem> m_showContentsButton;
    std::shared_ptr<ui::StackView> m_briefingInfoView;
    std::shared_ptr<ui::Label> m_noBriefingInfoLabel;
    std::vector<std::pair<std::string, std::shared_ptr<ui::Label>>> m_values;
    std::vector<std::shared_ptr<ui::Label>> m_prompts;
    std::shared_ptr<ui::Label> m_signatureValidLabel, m_masterUserPromptLabel, m_clipboardPromptLabel;
    std::shared_ptr<ui::Button> m_signatureInfoButton, m_makeMasterButton, m_definitionButton;
    std::shared_ptr<ui::View> m_clipboardPlaceholderView, m_downloadedFromRow, m_commentRow;
    std::shared_ptr<CRBriefingClipboardMenuController> m_clipboard;
    base::ObserverToken m_changeObserver, m_themeObserver;
    base::SequenceChecker m_sequence{"BriefingDetailViewController"};
};

} // namespace corvane

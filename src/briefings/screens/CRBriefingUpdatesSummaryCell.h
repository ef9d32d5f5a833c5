#pragma once

#include <memory>
#include <string>

#include "ui/TableViewCell.h"

namespace ui {
class Button;
class Label;
} // namespace ui

namespace corvane {

class CRThemeManager;

class BriefingDescription;
class CRBriefingUpdatesSummaryCell;
class CRPreferences;

class BriefingUpdatesSummaryCellDelegate {
public:
    virtual ~BriefingUpdatesSummaryCellDelegate() = default;
    virtual void didTapActionButtonInCell(ui::Button& button, CRBriefingUpdatesSummaryCell& cell) = 0;
};

// The summary of a briefing's current version at the head of its update
// history: id, name, flight, departure, creation and download dates, where
// it came from, its definition and the master user, with the button of the
// restore sheet.
class CRBriefingUpdatesSummaryCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "CRBriefingUpdatesSummaryCell";

    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    CRBriefingUpdatesSummaryCell(const CRPreferences& preferences, std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRBriefingUpdatesSummaryCell"; }

    // Fills the cell from the description's current version (empty without one).
    void configure(BriefingDescription* description, bool compact);
    void setDelegate(const std::shared_ptr<BriefingUpdatesSummaryCellDelegate>& delegate) { m_delegate = delegate; }
    void restoreButtonAction();

    ui::Label& idLabel() { return *m_id; }
    ui::Label& displayNameLabel() { return *m_displayName; }
    ui::Label& flightIdLabel() { return *m_flightId; }
    ui::Label& stdPromptLabel() { return *m_stdPrompt; }
    ui::Label& stdLabel() { return *m_std; }
    ui::Label& createdLabel() { return *m_created; }
    ui::Label& downloadedLabel() { return *m_downloaded; }
    ui::Label& downloadedFromLabel() { return *m_downloadedFrom; }
    ui::Label& briefingDefinitionDateLabel() { return *m_definition; }
    ui::Label& masterUserLabel() { return *m_masterUser; }
    ui::Button& restoreActionsButton() { return *m_restore; }

private:
    std::weak_ptr<BriefingUpdatesSummaryCellDelegate> m_delegate;
    std::shared_ptr<ui::Label> m_idPrompt, m_id, m_displayNamePrompt, m_displayName, m_flightIdPrompt, m_flightId,
        m_stdPrompt, m_std, m_createdPrompt, m_created, m_downloadedPrompt, m_downloaded, m_downloadedFrom,
        m_definitionPrompt, m_definition, m_masterUserPrompt, m_masterUser;
    std::shared_ptr<ui::Button> m_restore;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

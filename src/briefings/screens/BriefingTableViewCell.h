#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/Color.h"
#include "ui/TableViewCell.h"

namespace ui {
class Button;
class ImageView;
class Label;
class StackView;
} // namespace ui

namespace corvane {

class CRUITheme;

class CRThemeManager;

class BriefingDescription;
class BriefingTableViewCell;
struct CRBriefingStateColor;
class CRPreferences;

class BriefingTableViewCellDelegate {
public:
    virtual ~BriefingTableViewCellDelegate() = default;
    virtual void didTapMoreButtonInCell(ui::Button& button, BriefingTableViewCell& cell) = 0;
    // The row's accessory: the update history of its briefing.
    virtual void didTapVersionsButtonInCell(ui::Button&, BriefingTableViewCell&) {}
};

// One row of the briefing list: the current version of one description with
// its name, flight, departure, dates, OFP version, comment, state badge,
// origin, notes and versions counts, definition line, master crown and the
// "more" button that opens the action sheet. Every fill reads the
// description afresh, so a reused cell never shows another row's data.
class BriefingTableViewCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "BriefingTableViewCell";
    static constexpr double kRowHeight = 155;

    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    BriefingTableViewCell(CRPreferences& preferences, std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "BriefingTableViewCell"; }

    // Not owned: the description belongs to the list's context, which
    // outlives its rows; the list hands the cell a new one at each fill.
    BriefingDescription* briefingDescription() const { return m_description; }
    void setBriefingDescription(BriefingDescription* description);
    void setDelegate(const std::shared_ptr<BriefingTableViewCellDelegate>& delegate) { m_delegate = delegate; }

    void updateCell();
    void updateColorScheme();
    void moreButtonAction();
    void versionsButtonAction();

    // A state colour of the briefing utilities as the screens draw it: a
    // theme colour by name or fixed components; none for none.
    static std::optional<ui::Color> colorOf(const std::optional<CRBriefingStateColor>& color, const CRUITheme* theme);

    ui::Label& displayNameLabel() { return *m_displayName; }
    ui::Label& stateLabel() { return *m_state; }
    ui::Label& flightIDLabel() { return *m_flightID; }
    ui::Label& downloadedFromLabel() { return *m_downloadedFrom; }
    ui::Button& moreButton() { return *m_more; }
    ui::Button& versionsButton() { return *m_versionsButton; }
    ui::ImageView& masterImageView() { return *m_master; }
    double contentAlpha() const { return m_alpha; }

private:
    CRPreferences& m_preferences;
    BriefingDescription* m_description = nullptr;
    std::weak_ptr<BriefingTableViewCellDelegate> m_delegate;
    std::shared_ptr<ui::Label> m_displayName, m_flightIDPrompt, m_flightID, m_stdPrompt, m_std, m_createdPrompt,
        m_created, m_modifiedPrompt, m_modified, m_downloadedPrompt, m_downloaded, m_revisionPrompt, m_revision,
        m_commentPrompt, m_comment, m_state, m_downloadedFrom, m_notes, m_versions, m_definitionPrompt, m_definition;
    std::shared_ptr<ui::ImageView> m_icon, m_notesImage, m_versionImage, m_master;
    std::shared_ptr<ui::StackView> m_definitionStack;
    std::shared_ptr<ui::StackView> m_commentPair;
    std::shared_ptr<ui::Button> m_more, m_versionsButton;
    double m_alpha = 1.0;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

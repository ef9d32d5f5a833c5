#pragma once

#include <memory>
#include <string>

#include "ui/TableViewCell.h"

namespace ui {
class Button;
class ImageView;
class Label;
} // namespace ui

namespace corvane {

class CRThemeManager;

class Briefing;
class CRBriefingUpdateCell;

class BriefingUpdateCellDelegate {
public:
    virtual ~BriefingUpdateCellDelegate() = default;
    virtual void didTapMoreButtonInCell(ui::Button& button, CRBriefingUpdateCell& cell) = 0;
};

// One version in a briefing's update history: its state, dates, size,
// server path, hash, type (full, merged or update), origin, notes, comment
// and revision, and the "more" button of its action sheet. The details are
// faint while the version cannot be opened; the current version's row is
// drawn a little darker.
class CRBriefingUpdateCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "CRBriefingUpdateCell";

    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    explicit CRBriefingUpdateCell(std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRBriefingUpdateCell"; }

    // Not owned: the version belongs to the screen's context, which outlives
    // its rows; each fill hands the cell its version again.
    Briefing* briefing() const { return m_briefing; }
    void setBriefing(Briefing* briefing, bool isCurrent, const std::string& failoverCopyTitle);
    void setDelegate(const std::shared_ptr<BriefingUpdateCellDelegate>& delegate) { m_delegate = delegate; }
    void moreButtonAction();

    // "📲 <device>" for a version received from another device, "📩
    // imported" for an imported one, else empty.
    static std::string downloadedFromText(const Briefing& briefing);
    // The colour of that text: the theme's text colour while the sending
    // device is connected, orange otherwise (this build has no device links,
    // so no sender is connected); none for a version not received.
    static void colorDownloadedFromLabel(ui::Label& label, const Briefing& briefing);

    ui::Label& stateLabel() { return *m_state; }
    ui::Label& modificationDateLabel() { return *m_modificationDate; }
    ui::Label& downloadedLabel() { return *m_downloaded; }
    ui::Label& packageSizeLabel() { return *m_packageSize; }
    ui::Label& serverPathLabel() { return *m_serverPath; }
    ui::Label& packageHashLabel() { return *m_packageHash; }
    ui::Label& downloadedFromLabel() { return *m_downloadedFrom; }
    ui::Label& notesLabel() { return *m_notes; }
    ui::Label& commentLabel() { return *m_comment; }
    ui::Label& revisionLabel() { return *m_revision; }
    ui::Label& packageTypeLabel() { return *m_packageType; }
    ui::Button& moreButton() { return *m_more; }
    double detailAlpha() const { return m_alpha; }

private:
    void updateColorScheme(bool isCurrent);

    Briefing* m_briefing = nullptr;
    std::weak_ptr<BriefingUpdateCellDelegate> m_delegate;
    std::shared_ptr<ui::ImageView> m_icon, m_notesImage;
    std::shared_ptr<ui::Label> m_state, m_modificationDatePrompt, m_modificationDate, m_downloadedPrompt, m_downloaded,
        m_packageSizePrompt, m_packageSize, m_serverPathPrompt, m_serverPath, m_packageHashPrompt, m_packageHash,
        m_downloadedFrom, m_notes, m_commentPrompt, m_comment, m_revisionPrompt, m_revision, m_packageType;
    std::shared_ptr<ui::Button> m_more;
    double m_alpha = 1.0;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

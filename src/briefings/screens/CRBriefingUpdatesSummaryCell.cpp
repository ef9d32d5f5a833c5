/*
 * Builds the head row of the update history and fills it from a description's current version. The
 * constructor creates prompt and value labels in pairs and sets most prompts for good; configure
 * rewrites the values on each fill, then applies the theme, then the origin colour, which must
 * come last. Without a current version the values are blanked while the prompts stay. The restore
 * button passes its tap to a weakly held delegate.
 */
#include "briefings/screens/CRBriefingUpdatesSummaryCell.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/CRBriefingStates.h"
#include "briefings/screens/CRBriefingUpdateCell.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/Image.h"
#include "ui/Label.h"
#include "ui/StackView.h"

namespace corvane {

namespace {

// The prompts are made with an empty identifier and so carry none. The departure prompt is the
// exception, as its text changes between fills.
std::shared_ptr<ui::Label> summaryLabel(const std::string& identifier, double size = 12, bool bold = false) {
    auto l = std::make_shared<ui::Label>();
    l->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
    if (!identifier.empty()) l->setAccessibilityIdentifier("briefing.summary." + identifier);
    return l;
}

// Rows are centred across their axis and columns start at the leading edge, as in the history rows
// below this cell.
std::shared_ptr<ui::StackView> summaryStack(std::vector<std::shared_ptr<ui::View>> views, ui::LayoutAxis axis,
                                            double spacing) {
    auto s = std::make_shared<ui::StackView>(std::move(views));
    s->setAxis(axis);
    s->setSpacing(spacing);
    s->setAlignment(axis == ui::LayoutAxis::Horizontal ? ui::StackAlignment::Center : ui::StackAlignment::Leading);
    return s;
}

// An absent date becomes an empty text, so callers can pass optional dates straight through.
std::string minutes(const std::optional<base::Date>& date) {
    return date ? CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date) : std::string();
}

} // namespace

CRBriefingUpdatesSummaryCell::CRBriefingUpdatesSummaryCell(const CRPreferences& preferences,
                                                           std::shared_ptr<CRThemeManager> themeManager)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier), m_themeManager(std::move(themeManager)) {
    textLabel().setHidden(true);
    imageView().setHidden(true);
    // The row itself offers nothing to select; the updates screen also ignores taps outside the
    // history section.
    setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    m_idPrompt = summaryLabel("");
    m_id = summaryLabel("id");
    m_displayNamePrompt = summaryLabel("");
    m_displayName = summaryLabel("displayName", 15, true);
    m_flightIdPrompt = summaryLabel("");
    m_flightId = summaryLabel("flightID");
    m_stdPrompt = summaryLabel("stdPrompt");
    m_std = summaryLabel("std");
    m_createdPrompt = summaryLabel("");
    m_created = summaryLabel("created");
    m_downloadedPrompt = summaryLabel("");
    m_downloaded = summaryLabel("downloaded");
    m_downloadedFrom = summaryLabel("origin");
    m_definitionPrompt = summaryLabel("");
    m_definition = summaryLabel("definition");
    m_masterUserPrompt = summaryLabel("");
    m_masterUser = summaryLabel("masterUser");
    m_idPrompt->setText(base::localized("ID"));
    m_displayNamePrompt->setText(base::localized("Display Name"));
    m_flightIdPrompt->setText(base::localized("Flight ID"));
    m_stdPrompt->setText(base::localized("Scheduled Time Of Departure"));
    m_createdPrompt->setText(base::localized("Created date"));
    m_downloadedPrompt->setText(base::localized("Downloaded date"));
    m_definitionPrompt->setText(base::localized("Briefing Definition"));
    // The settings may rename the master user; a missing or empty title falls back to the
    // localized default. It is read here only, so a cell that already exists keeps the wording it
    // was built with.
    const auto master = preferences.stringForKey("masterUserTitle").value_or("");
    m_masterUserPrompt->setText(master.empty() ? base::localized("Master User") : master);
    m_restore = std::make_shared<ui::Button>();
    m_restore->setAccessibilityIdentifier("briefing.summary.restore");
    m_restore->setAccessibilityLabel(base::localized("Restore"));
    m_restore->setImageForState(ui::Image::systemNamed("arrow.counterclockwise.circle")
                                    .withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    // A plain pointer, because a shared one held by the button's action would form a cycle with
    // the cell that owns the button.
    m_restore->addAction(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { restoreButtonAction(); });

    auto pair = [](std::shared_ptr<ui::Label> prompt, std::shared_ptr<ui::Label> value) {
        return summaryStack({std::move(prompt), std::move(value)}, ui::LayoutAxis::Horizontal, 6);
    };
    // The id is the server's key of the briefing (a GUID), no word for the
    // crew: kept on the cell, not shown.
    auto idPair = pair(m_idPrompt, m_id);
    // Hiding the pair hides prompt and value together, while idLabel() still returns the filled
    // label.
    idPair->setHidden(true);
    auto texts = summaryStack(
        {pair(m_displayNamePrompt, m_displayName), idPair,
         summaryStack({pair(m_flightIdPrompt, m_flightId), pair(m_stdPrompt, m_std)}, ui::LayoutAxis::Horizontal, 16),
         summaryStack({pair(m_createdPrompt, m_created), pair(m_downloadedPrompt, m_downloaded), m_downloadedFrom},
                      ui::LayoutAxis::Horizontal, 16),
         pair(m_definitionPrompt, m_definition), pair(m_masterUserPrompt, m_masterUser)},
        ui::LayoutAxis::Vertical, 4);
    contentView().addSubview(summaryStack({texts, m_restore}, ui::LayoutAxis::Horizontal, 10));
    setFrame(ui::Rect(0, 0, 700, 190));
}

// Accepts a null description and treats it like one without a current version. It can be called
// repeatedly on the same cell, so each path writes all the value labels.
void CRBriefingUpdatesSummaryCell::configure(BriefingDescription* description, bool compact) {
    auto* b = description ? description->currentBriefing() : nullptr;
    // Set on each fill rather than once, since the same cell may be filled for a compact and later
    // for a wide layout. It stands before the version check, so an empty summary has the right
    // prompt too.
    m_stdPrompt->setText(base::localized(compact ? "STD" : "Scheduled Time Of Departure"));
    if (b) {
        m_id->setText(b->crID().value_or(""));
        m_displayName->setText(b->displayName().value_or(""));
        m_flightId->setText(b->flightID().value_or(""));
        m_std->setText(minutes(b->scheduledTimeOfDeparture()));
        // The creation date is written down to the second with its own pattern; the other dates in
        // this cell go through minutes().
        m_created->setText(b->creationDate()
                               ? CRDateFormatter::customDateFormatterForFormat("yyyy'-'MM'-'dd' 'HH':'mm':'ss'")
                                     .stringFromDate(*b->creationDate())
                               : std::string());
        m_downloaded->setText(minutes(b->updateDate_()));
        m_downloadedFrom->setText(CRBriefingUpdateCell::downloadedFromText(*b));
        if (auto* definition = b->briefingDefinition()) {
            // The definition's last change is preferred, and its creation date stands in when it
            // was never modified.
            auto date = definition->modificationDate() ? definition->modificationDate() : definition->creationDate();
            const auto path = definition->serverPath().value_or("");
            // The date is followed by the server path, or by the display name when the path is
            // missing or empty. A path "defs/a" gives the date, a space and "defs/a".
            m_definition->setText(minutes(date) + " " + (path.empty() ? definition->displayName().value_or("") : path));
        } else {
            m_definition->setText(base::localized("No Briefing Definition"));
        }
        // The master user belongs to the description, not the version. It needs no null check
        // here, because b can only be set when the description is.
        m_masterUser->setText(description->masterUser().value_or(""));
    } else {
        // A reused cell would otherwise go on showing the previous briefing. The prompts are not
        // in this list and keep their texts.
        for (const auto& l : {m_id, m_displayName, m_flightId, m_std, m_created, m_downloaded, m_downloadedFrom,
                              m_definition, m_masterUser})
            l->setText("");
    }
    // Without a theme the labels and the button keep the colours they have.
    if (auto theme = currentThemeOf(m_themeManager)) {
        for (const auto& l : {m_idPrompt, m_id, m_displayNamePrompt, m_displayName, m_flightIdPrompt, m_flightId,
                              m_stdPrompt, m_std, m_createdPrompt, m_created, m_downloadedPrompt, m_downloaded,
                              m_downloadedFrom, m_definitionPrompt, m_definition, m_masterUserPrompt, m_masterUser})
            theme->customizeLabel(*l);
        theme->customizeButton(*m_restore);
        // Follows customizeButton, so that the error colour is the tint the restore button ends up
        // with.
        m_restore->setTintColor(theme->colorForName("errorColor"));
        theme->customizeTableViewCell(*this);
    }
    // Comes after the theme loop, which colours this label as well. It needs the version, so an
    // empty summary skips it.
    if (b) CRBriefingUpdateCell::colorDownloadedFromLabel(*m_downloadedFrom, *b);
    setAccessibilityLabel(base::localized("Briefing Summary"));
    setNeedsDisplay();
}

// Does nothing once the delegate is gone. The button is passed along as the anchor for the restore
// sheet.
void CRBriefingUpdatesSummaryCell::restoreButtonAction() {
    if (auto delegate = m_delegate.lock()) delegate->didTapActionButtonInCell(*m_restore, *this);
}

} // namespace corvane

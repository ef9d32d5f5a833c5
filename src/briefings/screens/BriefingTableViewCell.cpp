/*
 * Lays out one briefing description as a list row and fills it from the description's current
 * version. The constructor builds the labels, images and buttons once; setBriefingDescription then
 * refills them for whichever description the row shows. Filling runs before colouring, because the
 * icon's tint may be copied from the state label's colour, which the filling sets. Taps on the two
 * buttons are passed to a weakly held delegate, and the row itself carries out no action.
 */
#include "briefings/screens/BriefingTableViewCell.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocumentQueries.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingStates.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/StackView.h"

namespace corvane {

namespace {

// An empty identifier leaves the label without one, as the definition's prompt does; otherwise
// "std" becomes "briefing.cell.std".
std::shared_ptr<ui::Label> cellLabel(const std::string& identifier, double size, bool bold = false) {
    auto label = std::make_shared<ui::Label>();
    label->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
    if (!identifier.empty()) label->setAccessibilityIdentifier("briefing.cell." + identifier);
    return label;
}

// The alignment follows the axis: views side by side are centred on each other's height, while
// lines stacked vertically start at the leading edge.
std::shared_ptr<ui::StackView> cellStack(std::vector<std::shared_ptr<ui::View>> views, ui::LayoutAxis axis,
                                         double spacing) {
    auto stack = std::make_shared<ui::StackView>(std::move(views));
    stack->setAxis(axis);
    stack->setSpacing(spacing);
    stack->setAlignment(axis == ui::LayoutAxis::Horizontal ? ui::StackAlignment::Center : ui::StackAlignment::Leading);
    return stack;
}

// The time is written in UTC. `missing` is a localisation key, not finished text, so "never"
// appears in the user's language where a translation exists.
std::string dateText(const std::optional<base::Date>& date, const char* missing) {
    return date ? CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date) : base::localized(missing);
}

} // namespace

// A theme colour name takes precedence over a fixed value, and there is no falling back from one
// to the other: a name without a theme gives no colour even if rgba is set. The fixed value is
// packed as red, green, blue, alpha from the highest byte down, so 0xFF800080 gives red 1.0, green
// about 0.5, blue 0 and alpha about 0.5.
std::optional<ui::Color> BriefingTableViewCell::colorOf(const std::optional<CRBriefingStateColor>& color,
                                                        const CRUITheme* theme) {
    if (!color) return std::nullopt;
    if (color->themeColorName) {
        return theme ? theme->colorForName(*color->themeColorName) : std::nullopt;
    }
    if (color->rgba) {
        const auto v = *color->rgba;
        return ui::Color::rgb(((v >> 24) & 0xff) / 255.0, ((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0,
                               (v & 0xff) / 255.0);
    }
    return std::nullopt;
}

BriefingTableViewCell::BriefingTableViewCell(CRPreferences& preferences, std::shared_ptr<CRThemeManager> themeManager)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier), m_preferences(preferences),
      m_themeManager(std::move(themeManager)) {
    // The row draws its own labels and icon, so the platform cell's built-in ones are hidden to
    // keep them from showing underneath.
    textLabel().setHidden(true);
    imageView().setHidden(true);
    m_displayName = cellLabel("displayName", 17, true);
    m_flightIDPrompt = cellLabel("flightIDPrompt", 12);
    m_flightID = cellLabel("flightID", 12);
    m_stdPrompt = cellLabel("stdPrompt", 12);
    m_std = cellLabel("std", 12);
    m_createdPrompt = cellLabel("createdPrompt", 12);
    m_created = cellLabel("created", 12);
    m_modifiedPrompt = cellLabel("modifiedPrompt", 12);
    m_modified = cellLabel("modified", 12);
    m_downloadedPrompt = cellLabel("downloadedPrompt", 12);
    m_downloaded = cellLabel("downloaded", 12);
    m_revisionPrompt = cellLabel("revisionPrompt", 12);
    m_revision = cellLabel("revision", 12);
    m_commentPrompt = cellLabel("commentPrompt", 12);
    m_comment = cellLabel("comment", 12);
    m_state = cellLabel("state", 13, true);
    m_downloadedFrom = cellLabel("origin", 12);
    m_notes = cellLabel("notes", 12);
    m_versions = cellLabel("versions", 12);
    m_definitionPrompt = cellLabel("", 12);
    m_definition = cellLabel("definition", 12);
    m_icon = std::make_shared<ui::ImageView>();
    m_notesImage = std::make_shared<ui::ImageView>();
    m_versionImage = std::make_shared<ui::ImageView>();
    m_master = std::make_shared<ui::ImageView>();
    m_master->setAccessibilityIdentifier("briefing.cell.master");
    m_more = std::make_shared<ui::Button>();
    m_more->setAccessibilityIdentifier("briefing.cell.more");
    m_more->setImageForState(ui::Image::systemNamed("ellipsis.circle").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    m_more->setAccessibilityLabel(base::localized("Briefing Actions"));
    // The handler captures the plain cell pointer. The cell owns the button and the button owns
    // the handler, so a shared pointer to the cell here would close a cycle and keep the row alive
    // for ever.
    m_more->addAction(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { moreButtonAction(); });
    m_versionsButton = std::make_shared<ui::Button>();
    m_versionsButton->setAccessibilityIdentifier("briefing.cell.versionsButton");
    m_versionsButton->setImageForState(
        ui::Image::systemNamed("info.circle").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    m_versionsButton->setAccessibilityLabel(base::localized("Update History"));
    m_versionsButton->addAction(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { versionsButtonAction(); });

    // Prompt and value share one stack so that they stay next to each other and can be hidden
    // together, as updateCell does with the comment and the definition.
    auto pair = [](std::shared_ptr<ui::Label> prompt, std::shared_ptr<ui::Label> value) {
        auto stack = cellStack({std::move(prompt), std::move(value)}, ui::LayoutAxis::Horizontal, 4);
        stack->setAccessibilityIdentifier("briefing.cell.pair");
        return stack;
    };
    m_definitionStack = pair(m_definitionPrompt, m_definition);
    auto title = cellStack({m_icon, m_displayName, m_master, m_state}, ui::LayoutAxis::Horizontal, 8);
    auto first = cellStack({pair(m_flightIDPrompt, m_flightID), pair(m_stdPrompt, m_std),
                            pair(m_revisionPrompt, m_revision)},
                           ui::LayoutAxis::Horizontal, 16);
    auto second = cellStack({pair(m_createdPrompt, m_created), pair(m_modifiedPrompt, m_modified),
                             pair(m_downloadedPrompt, m_downloaded)},
                            ui::LayoutAxis::Horizontal, 16);
    // The lines are named so that a narrow screen can let their pairs wrap
    // onto the next line rather than draw them over each other.
    first->setAccessibilityIdentifier("briefing.cell.line");
    second->setAccessibilityIdentifier("briefing.cell.line");
    m_commentPair = pair(m_commentPrompt, m_comment);
    auto third = cellStack({m_commentPair, m_downloadedFrom, m_notesImage, m_notes, m_versionImage,
                            m_versions},
                           ui::LayoutAxis::Horizontal, 8);
    third->setAccessibilityIdentifier("briefing.cell.line");
    auto texts = cellStack({title, first, second, third, m_definitionStack}, ui::LayoutAxis::Vertical, 4);
    // Named so that the row's lines sit close together: each stack's own
    // margins, nested four deep, made a row half again as tall as its text.
    texts->setAccessibilityIdentifier("briefing.cell.texts");
    // The buttons stand beside the column of texts, not inside one of its lines, so they are
    // centred on the row's whole height.
    contentView().addSubview(cellStack({texts, m_more, m_versionsButton}, ui::LayoutAxis::Horizontal, 10));
    setFrame(ui::Rect(0, 0, 700, kRowHeight));
}

// The description is kept as a plain pointer that the cell does not own and that later colour
// updates read again, so it must stay valid until another one, or null, is set. Null is accepted
// and gives a dimmed row without a crown.
void BriefingTableViewCell::setBriefingDescription(BriefingDescription* description) {
    m_description = description;
    updateCell();
    updateColorScheme();
}

void BriefingTableViewCell::moreButtonAction() {
    if (auto delegate = m_delegate.lock()) delegate->didTapMoreButtonInCell(*m_more, *this);
}

void BriefingTableViewCell::versionsButtonAction() {
    if (auto delegate = m_delegate.lock()) delegate->didTapVersionsButtonInCell(*m_versionsButton, *this);
}

// Reads the preferences and the current version afresh on each call. A description may be missing
// or have no current version; then b is null, and the code further down tests for that before
// using it.
void BriefingTableViewCell::updateCell() {
    m_icon->setImage(ui::Image::named("briefing.png").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    m_flightIDPrompt->setText(base::localized("Flight ID"));
    m_stdPrompt->setText(base::localized("STD"));
    m_createdPrompt->setText(base::localized("Created"));
    m_modifiedPrompt->setText(base::localized("Modified"));
    m_downloadedPrompt->setText(base::localized("Downloaded"));
    m_revisionPrompt->setText(base::localized("OFP Version"));
    m_commentPrompt->setText(base::localized("Comment"));
    m_definitionPrompt->setText(base::localized("Briefing Definition"));
    auto* d = m_description;
    auto* b = d ? d->currentBriefing() : nullptr;
    const bool showDefinition = m_preferences.boolForKey("shouldDisplayBriefingDefinition");
    if (b) {
        m_displayName->setText(b->displayName().value_or(""));
        m_flightID->setText(b->flightID().value_or(""));
        m_comment->setText(b->comment().value_or(""));
        // A version without a comment shows no "Comment" prompt with nothing after it.
        m_commentPair->setHidden(m_comment->text().empty());
        m_revision->setText(b->revision().value_or(""));
        m_std->setText(dateText(b->scheduledTimeOfDeparture(), "<Invalid Date>"));
        m_created->setText(dateText(b->creationDate(), "<Invalid Date>"));
        m_modified->setText(dateText(b->modificationDate(), "never"));
        m_downloaded->setText(dateText(b->updateDate_(), "never"));
        m_state->setText(
            CRBriefingUtilities::stateTitleForBriefing(*b, m_preferences.stringForKey("failoverCopyTitle").value_or("")));
        // The state's colour is set here and not by the theme's label styling, which leaves this
        // label out so as not to overwrite it. updateColorScheme later copies it to the icon of an
        // active version.
        m_state->setTextColor(
            colorOf(CRBriefingUtilities::stateTitleColorForBriefing(*b), currentThemeOf(m_themeManager).get()));
        const auto origin = b->origin_().value_or("");
        if (origin == "device")
            m_downloadedFrom->setText("\xF0\x9F\x93\xB2 " + b->receivedFrom_().value_or(""));
        else if (origin == "import")
            m_downloadedFrom->setText("\xF0\x9F\x93\xA9 imported");
        else
            m_downloadedFrom->setText("");
        // The two counts are queries that need a context, so they are skipped for a version that
        // no longer belongs to one. A count that yields no value is shown as 0.
        if (b->managedObjectContext()) {
            auto notes = coredata::BriefingDocumentQueries::countBriefingDocumentsWithNotesForBriefing(*b);
            m_notes->setText(std::to_string(notes ? *notes : 0));
            m_notesImage->setImage(ui::Image::systemNamed("square.and.pencil"));
            // The preference decides whether U updates count as versions of their own, so the same
            // description can show a different number after it is changed.
            auto versions = coredata::BriefingQueries::countBriefingVersionsForBriefingDescriptionDisplayUUpdates(
                *d, m_preferences.boolForKey("displayBriefingUUpdatesSeparately"));
            m_versions->setText(std::to_string(versions ? *versions : 0));
            m_versionImage->setImage(ui::Image::named("revisiontagIcon"));
        }
        if (showDefinition) {
            if (auto* definition = b->briefingDefinition()) {
                // The last modification dates the definition; one never modified falls back to its
                // creation date.
                auto date = definition->modificationDate() ? definition->modificationDate() : definition->creationDate();
                auto path = definition->serverPath().value_or("");
                // The date, three spaces, then the server path, or the display name where the path
                // is empty. Without either date the text starts with the three spaces.
                m_definition->setText((date ? CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date) : "") +
                                      "   " + (path.empty() ? definition->displayName().value_or("") : path));
            } else {
                m_definition->setText(base::localized("No Briefing Definition"));
            }
        }
    }
    // A version that cannot be opened, or a row without one, is drawn at half strength. The state,
    // the counts and the buttons are not in the list below and keep their full strength, so the
    // row still shows why it is dimmed and its actions stay prominent.
    m_alpha = b && b->canBeOpened() ? 1.0 : 0.5;
    for (const auto& view : {m_displayName, m_flightIDPrompt, m_flightID, m_stdPrompt, m_std, m_createdPrompt, m_created,
                             m_modifiedPrompt, m_modified, m_downloadedPrompt, m_downloaded, m_commentPrompt, m_comment,
                             m_revisionPrompt, m_revision})
        view->setAlpha(m_alpha);
    // The definition is dimmed only while its line is shown. Turning the preference on takes
    // effect at the next updateCell, which sets the strength before the line is unhidden.
    if (showDefinition) {
        m_definitionPrompt->setAlpha(m_alpha);
        m_definition->setAlpha(m_alpha);
    }
    m_definitionStack->setHidden(!showDefinition);
    // An unset master flag counts as not master.
    const bool master = d && d->isMaster().value_or(false);
    m_master->setHidden(!master);
    if (master && b) {
        const auto state = b->state();
        // The crown tells whether the master version is in use: the active one, an active copy and
        // a failover copy get the active crown, any other state the plain one.
        const bool activeCrown = state == BriefingState::Active || state == BriefingState::ActiveCopy ||
                                 state == BriefingState::FailoverCopy;
        // Drawn in the image's own colours, unlike the template icons, so that no tint can make
        // the two crowns look alike.
        m_master->setImage(ui::Image::named(activeCrown ? "masterUserActiveCrown" : "masterUserCrown")
                               .withRenderingMode(ui::ImageRenderingMode::AlwaysOriginal));
    }
    // The row is announced by its briefing's name; the label is emptied when there is no version,
    // so a reused row does not keep the previous name.
    setAccessibilityLabel(b ? b->displayName().value_or("") : std::string());
    setNeedsDisplay();
}

// Can be called by itself when only the theme changes, as it reads the version again and does not
// touch the texts. Without a theme it returns early and the platform's colours stay.
void BriefingTableViewCell::updateColorScheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (!theme) return;
    for (const auto& label : {m_displayName, m_flightIDPrompt, m_flightID, m_stdPrompt, m_std, m_createdPrompt, m_created,
                              m_modifiedPrompt, m_modified, m_downloadedPrompt, m_downloaded, m_commentPrompt,
                              m_comment, m_revisionPrompt, m_revision, m_definitionPrompt, m_definition, m_notes,
                              m_versions})
        theme->customizeLabel(*label);
    theme->customizeUIImageView(*m_icon);
    theme->customizeButton(*m_more);
    theme->customizeButton(*m_versionsButton);
    auto* b = m_description ? m_description->currentBriefing() : nullptr;
    // The icon's tint is chosen by the first case that fits. A version marked as downloaded but
    // without its EFF gets the error colour even when it is active; next, an active version or
    // active copy takes the state label's colour; otherwise the icon follows the name label. The
    // name label is styled earlier in this method, so its tint is already the current theme's.
    if (b && b->isDownloaded() && !b->arincEFF())
        m_icon->setTintColor(theme->colorForName("errorColor"));
    else if (b && (b->state() == BriefingState::Active || b->state() == BriefingState::ActiveCopy))
        m_icon->setTintColor(m_state->textColor());
    else
        m_icon->setTintColor(m_displayName->tintColor());
    if (b && !b->receivedFrom_().value_or("").empty()) {
        // Whether the sender is connected now is the device links' to say;
        // without them it is shown as not connected.
        m_downloadedFrom->setTextColor(ui::Color::named("orange"));
    }
    theme->customizeTableViewCell(*this);
}

} // namespace corvane

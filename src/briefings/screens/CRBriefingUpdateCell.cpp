/*
 * Builds one row of the update history from nested stacks of labels and fills it from a Briefing.
 * The constructor lays the views out once; setBriefing then stores the version, writes its texts
 * and opacity, and hands over to updateColorScheme, which reads the stored version for the colours
 * that depend on its state. The more button reports to a weakly held delegate. The origin text and
 * its colour are static helpers, so that the summary cell can show the same wording.
 */
#include "briefings/screens/CRBriefingUpdateCell.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocumentQueries.h"
#include "briefings/model/CRBriefingStates.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "briefings/screens/BriefingTableViewCell.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRUtilities.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/StackView.h"

namespace corvane {

namespace {

// An empty identifier leaves the label without one, as the prompts are made; "state" becomes
// "briefing.update.state".
std::shared_ptr<ui::Label> updateLabel(const std::string& identifier, double size = 12, bool bold = false) {
    auto l = std::make_shared<ui::Label>();
    l->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
    if (!identifier.empty()) l->setAccessibilityIdentifier("briefing.update." + identifier);
    return l;
}

// The axis also picks the alignment: a horizontal row centres its views, a vertical column lines
// them up at the leading edge.
std::shared_ptr<ui::StackView> updateStack(std::vector<std::shared_ptr<ui::View>> views, ui::LayoutAxis axis,
                                           double spacing) {
    auto s = std::make_shared<ui::StackView>(std::move(views));
    s->setAxis(axis);
    s->setSpacing(spacing);
    s->setAlignment(axis == ui::LayoutAxis::Horizontal ? ui::StackAlignment::Center : ui::StackAlignment::Leading);
    return s;
}

// The quoted parts of the pattern are literal separators, so a date reads like 2024-03-05
// 14:07:09. An absent date gives an empty text, which clears what a reused row showed before.
std::string updateDateText(const std::optional<base::Date>& date) {
    return date ? CRDateFormatter::customDateFormatterForFormat("yyyy'-'MM'-'dd' 'HH':'mm':'ss'").stringFromDate(*date)
                : std::string();
}

} // namespace

// The origin alone picks the branch. A version with no origin, or with one other than these two,
// gives the empty text even when a sender's name is stored.
std::string CRBriefingUpdateCell::downloadedFromText(const Briefing& briefing) {
    const auto origin = briefing.origin_().value_or("");
    if (origin == "device") return "\xF0\x9F\x93\xB2 " + briefing.receivedFrom_().value_or("");
    if (origin == "import") return "\xF0\x9F\x93\xA9 imported";
    return {};
}

// Returns without touching the label when there is no sender, so the colour set before the call
// stays. Callers therefore apply the theme first and call this last.
void CRBriefingUpdateCell::colorDownloadedFromLabel(ui::Label& label, const Briefing& briefing) {
    if (briefing.receivedFrom_().value_or("").empty()) return;
    label.setTextColor(ui::Color::named("orange"));
    label.setTintColor(ui::Color::named("orange"));
}

CRBriefingUpdateCell::CRBriefingUpdateCell(std::shared_ptr<CRThemeManager> themeManager)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier), m_themeManager(std::move(themeManager)) {
    // The cell's built-in label and image view are hidden because the content comes from the
    // stacks added below.
    textLabel().setHidden(true);
    imageView().setHidden(true);
    m_icon = std::make_shared<ui::ImageView>();
    // Template rendering lets the tint colour that updateColorScheme derives from the version's
    // state paint the icon.
    m_icon->setImage(ui::Image::named("briefing.png").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    m_notesImage = std::make_shared<ui::ImageView>();
    m_notesImage->setImage(ui::Image::systemNamed("square.and.pencil"));
    m_state = updateLabel("state", 13, true);
    m_modificationDatePrompt = updateLabel("");
    m_modificationDate = updateLabel("modified");
    m_downloadedPrompt = updateLabel("");
    m_downloaded = updateLabel("downloaded");
    m_packageSizePrompt = updateLabel("");
    m_packageSize = updateLabel("size");
    m_serverPathPrompt = updateLabel("");
    m_serverPath = updateLabel("serverPath");
    m_packageHashPrompt = updateLabel("");
    m_packageHash = updateLabel("hash");
    m_downloadedFrom = updateLabel("origin");
    m_notes = updateLabel("notes");
    m_commentPrompt = updateLabel("");
    m_comment = updateLabel("comment");
    m_revisionPrompt = updateLabel("");
    m_revision = updateLabel("revision");
    m_packageType = updateLabel("type");
    m_more = std::make_shared<ui::Button>();
    m_more->setAccessibilityIdentifier("briefing.update.more");
    m_more->setAccessibilityLabel(base::localized("Briefing Actions"));
    m_more->setImageForState(
        ui::Image::systemNamed("ellipsis.circle").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    // Captures a plain pointer: inside the constructor no shared pointer to the cell exists yet,
    // and one held here would make the cell and its own button keep each other alive.
    m_more->addAction(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { moreButtonAction(); });
    m_modificationDatePrompt->setText(base::localized("Modification Date"));
    m_downloadedPrompt->setText(base::localized("Downloaded date"));
    m_packageSizePrompt->setText(base::localized("Package Size"));
    m_serverPathPrompt->setText(base::localized("Server path"));
    m_packageHashPrompt->setText(base::localized("Package hash"));
    m_commentPrompt->setText(base::localized("Comment"));
    m_revisionPrompt->setText(base::localized("OFP Version"));

    // The lambda takes its own copies of the shared pointers, so moving them into the stack leaves
    // the members set for later fills.
    auto pair = [](std::shared_ptr<ui::Label> prompt, std::shared_ptr<ui::Label> value) {
        return updateStack({std::move(prompt), std::move(value)}, ui::LayoutAxis::Horizontal, 4);
    };
    auto title = updateStack({m_icon, m_state, m_packageType, m_downloadedFrom}, ui::LayoutAxis::Horizontal, 8);
    auto dates = updateStack({pair(m_modificationDatePrompt, m_modificationDate),
                              pair(m_downloadedPrompt, m_downloaded), pair(m_packageSizePrompt, m_packageSize)},
                             ui::LayoutAxis::Horizontal, 16);
    auto package = updateStack({pair(m_serverPathPrompt, m_serverPath), pair(m_packageHashPrompt, m_packageHash)},
                               ui::LayoutAxis::Horizontal, 16);
    auto notes =
        updateStack({pair(m_commentPrompt, m_comment), pair(m_revisionPrompt, m_revision), m_notesImage, m_notes},
                    ui::LayoutAxis::Horizontal, 8);
    // The server's path, the package's hash and its type (whole or update)
    // are the download's keys, no words for the crew: the row keeps them (it
    // is found by them), the front end's style sheet does not show them.
    package->setAccessibilityIdentifier("briefing.update.package");
    auto texts = updateStack({title, dates, package, notes}, ui::LayoutAxis::Vertical, 4);
    contentView().addSubview(updateStack({texts, m_more}, ui::LayoutAxis::Horizontal, 10));
    setFrame(ui::Rect(0, 0, 700, 140));
}

// Called again each time the row is filled, so each field is written even when its value is
// missing; a skipped one would keep the text of the version shown before. A null version is stored
// too, and the more button's handler in the updates screen then does nothing.
void CRBriefingUpdateCell::setBriefing(Briefing* briefing, bool isCurrent, const std::string& failoverCopyTitle) {
    m_briefing = briefing;
    auto* b = briefing;
    if (!b) return;
    m_modificationDate->setText(updateDateText(b->modificationDate()));
    m_downloaded->setText(updateDateText(b->updateDate_()));
    m_comment->setText(b->comment().value_or(""));
    // No comment: no prompt standing before the next field's text.
    m_commentPrompt->setHidden(m_comment->text().empty());
    m_revision->setText(b->revision().value_or(""));
    // A version without a recorded size is shown as size 0.
    m_packageSize->setText(CRUtilities::humanReadableSize(b->packageSize().value_or(0)));
    // The update flag is tested first, and a missing flag counts as not an update. Only a full
    // version is asked for merged briefings: with none it reads "type: F", with one or more "type:
    // F (merged)".
    if (b->isUUpdate().value_or(false))
        m_packageType->setText("type: U");
    else
        m_packageType->setText(b->mergedFromBriefings().empty() ? "type: F" : "type: F (merged)");
    m_packageHash->setText(b->packageHash().value_or(""));
    m_serverPath->setText(b->serverPath().value_or(""));
    m_downloadedFrom->setText(downloadedFromText(*b));
    std::int64_t notes = 0;
    // Counting needs the version's context. Without one, or when the count fails, the label shows
    // 0.
    if (b->managedObjectContext())
        if (auto counted = coredata::BriefingDocumentQueries::countBriefingDocumentsWithNotesForBriefing(*b))
            notes = static_cast<std::int64_t>(*counted);
    m_notes->setText(std::to_string(notes));
    m_state->setText(CRBriefingUtilities::stateTitleForBriefing(*b, failoverCopyTitle));
    // Half opacity marks a version that cannot be opened. The state badge, icon, notes count with
    // its image and the more button are left out of the loop, so they stay at full strength.
    m_alpha = b->canBeOpened() ? 1.0 : 0.5;
    for (const auto& view :
         {m_modificationDatePrompt, m_modificationDate, m_downloadedPrompt, m_downloaded, m_packageHashPrompt,
          m_packageHash, m_packageSizePrompt, m_packageSize, m_packageType, m_serverPathPrompt, m_serverPath,
          m_downloadedFrom, m_commentPrompt, m_comment, m_revisionPrompt, m_revision})
        view->setAlpha(m_alpha);
    // The hash is used only when the server path has no value at all; a path that is present but
    // empty is taken as it is.
    setAccessibilityLabel(b->serverPath().value_or(b->packageHash().value_or("")));
    // Runs after m_briefing is set, since the badge, icon and origin colours are read from it.
    updateColorScheme(isCurrent);
    setNeedsDisplay();
}

// The order matters: the theme paints all labels alike first, then the state and origin colours
// replace it on their own views. Without a theme or a version nothing is recoloured, the row's
// background included.
void CRBriefingUpdateCell::updateColorScheme(bool isCurrent) {
    auto theme = currentThemeOf(m_themeManager);
    if (!theme || !m_briefing) return;
    for (const auto& l :
         {m_state, m_modificationDatePrompt, m_modificationDate, m_downloadedPrompt, m_downloaded, m_packageSizePrompt,
          m_packageSize, m_serverPathPrompt, m_serverPath, m_packageHashPrompt, m_packageHash, m_downloadedFrom,
          m_notes, m_commentPrompt, m_comment, m_revisionPrompt, m_revision, m_packageType})
        theme->customizeLabel(*l);
    theme->customizeButton(*m_more);
    theme->customizeTableViewCell(*this);
    // The badge's own colours after the theme's label colours.
    m_state->setTextColor(
        BriefingTableViewCell::colorOf(CRBriefingUtilities::stateTitleColorForBriefing(*m_briefing), theme.get()));
    m_icon->setTintColor(
        BriefingTableViewCell::colorOf(CRBriefingUtilities::stateIconColorForBriefing(*m_briefing), theme.get()));
    // Has to follow the theme loop, which also covers this label and would otherwise paint over
    // the orange.
    colorDownloadedFromLabel(*m_downloadedFrom, *m_briefing);
    if (isCurrent) {
        // The current version's row: the cell's colour darkened by 0.05.
        const auto base = backgroundColor().value_or(ui::Color::whiteColor());
        // Keeps a channel from going below zero: 0.90 becomes 0.85, while 0.03 becomes 0.0. The
        // alpha is passed on unchanged.
        auto darker = [](double v) { return v > 0.05 ? v - 0.05 : 0.0; };
        contentView().setBackgroundColor(
            ui::Color::rgb(darker(base.red()), darker(base.green()), darker(base.blue()), base.alpha()));
    } else {
        // A reused row may have shown the current version before, so its darker content colour is
        // removed. The darkening reads the cell's colour but writes to the content view, so
        // repeated fills do not add up.
        contentView().setBackgroundColor(std::nullopt);
    }
}

// The delegate is held weakly, so a tap after it has gone does nothing. The button goes along so
// that the action sheet can be anchored to it.
void CRBriefingUpdateCell::moreButtonAction() {
    if (auto delegate = m_delegate.lock()) delegate->didTapMoreButtonInCell(*m_more, *this);
}

} // namespace corvane

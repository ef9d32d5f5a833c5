/*
 * Fills a table row from a plain copy of a form's values. factsOf reads the record and its files
 * once, setEReport stores that copy, and updateCell turns it into texts, dimming and touchability
 * before configureCellAttributes adds the details named at construction. No step after factsOf
 * goes back to the record. Colours arrive separately through updateColorScheme.
 */
#include "eforms/screens/EReportViewCell.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/AsciiCase.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRUtilities.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportState.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/StackView.h"

namespace corvane {

namespace {

std::shared_ptr<ui::Label> cellLabel(const char* identifier, double size, bool bold = false) {
    auto label = std::make_shared<ui::Label>();
    label->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
    label->setAccessibilityIdentifier(std::string("eforms.cell.") + identifier);
    return label;
}

std::shared_ptr<ui::StackView> cellStack(std::vector<std::shared_ptr<ui::View>> views, ui::LayoutAxis axis,
                                         double spacing) {
    auto stack = std::make_shared<ui::StackView>(std::move(views));
    stack->setAxis(axis);
    stack->setSpacing(spacing);
    stack->setAlignment(axis == ui::LayoutAxis::Horizontal ? ui::StackAlignment::Center : ui::StackAlignment::Leading);
    return stack;
}

} // namespace

// Missing texts become empty and a missing size 0, so the cell needs no further checks; only the
// date stays optional. The real size is asked for only when the archive is on the device and is 0
// otherwise.
EReportViewCell::Facts EReportViewCell::factsOf(const CRContainerPaths& paths, const EReport& report) {
    Facts facts;
    facts.displayName = report.displayName().value_or("");
    facts.userRemark = report.userRemark().value_or("");
    facts.state = report.state().value_or("");
    facts.serverPath = report.serverPath().value_or("");
    facts.submittedDate = report.submittedDate();
    facts.fileSize = report.fileSize().value_or(0);
    facts.isDownloaded = report.isDownloaded(paths);
    facts.realFileSize = facts.isDownloaded ? report.realFileSize(paths) : 0;
    return facts;
}

EReportViewCell::EReportViewCell(std::vector<std::string> fileInfos, std::shared_ptr<CRThemeManager> themeManager)
    : CRTableViewCell(std::move(themeManager), ui::TableViewCellStyle::Default, kReuseIdentifier),
      m_fileInfos(std::move(fileInfos)) {
    // The row is drawn by the stacks built below, so the base cell's own label and image are kept
    // out of sight.
    textLabel().setHidden(true);
    imageView().setHidden(true);
    m_icon = std::make_shared<ui::ImageView>();
    m_icon->setAccessibilityIdentifier("eforms.cell.icon");
    m_badgeNew = std::make_shared<ui::ImageView>(
        ui::Image::named("newBadgeIcon").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    m_badgeNew->setAccessibilityIdentifier("eforms.cell.new");
    m_badgeNew->setAccessibilityLabel(base::localized("New"));
    // updateCell touches neither the badge nor the icon's picture, only the icon's alpha. Whoever
    // fills a reused cell must therefore set both again, or the previous row's remain.
    m_badgeNew->setHidden(true);
    m_displayName = cellLabel("displayName", 17, true);
    m_userRemark = cellLabel("remark", 13);
    m_submittedDate = cellLabel("submittedDate", 12);
    // Shown only where the operator asks for them.
    m_serverPath = cellLabel("serverPath", 12);
    m_serverPath->setHidden(true);
    m_fileSize = cellLabel("fileSize", 12);
    m_fileSize->setHidden(true);
    auto details = cellStack({m_submittedDate, m_serverPath, m_fileSize}, ui::LayoutAxis::Horizontal, 16);
    // The line under the name starts where the name starts.
    details->setAccessibilityIdentifier("eforms.cell.details");
    auto texts = cellStack({m_displayName, m_userRemark, details}, ui::LayoutAxis::Vertical, 2);
    // The texts take the row's width, so that the "new" badge stands at its end.
    texts->setAccessibilityIdentifier("eforms.cell.texts");
    auto row = cellStack({m_icon, texts, m_badgeNew}, ui::LayoutAxis::Horizontal, 12);
    row->setAccessibilityIdentifier("eforms.cell.row");
    contentView().addSubview(row);
    setFrame(ui::Rect(0, 0, 700, 70));
}

std::shared_ptr<EReportViewCell> EReportViewCell::make(std::vector<std::string> fileInfos,
                                                       std::shared_ptr<CRThemeManager> themeManager) {
    auto cell = std::make_shared<EReportViewCell>(std::move(fileInfos), std::move(themeManager));
    // The constructor does not install the long press; it is added here, once a shared_ptr owns
    // the cell. A cell built directly goes without this call.
    cell->installLongPress();
    return cell;
}

void EReportViewCell::setEReport(Facts facts) {
    m_facts = std::move(facts);
    updateCell();
}

void EReportViewCell::updateCell() {
    // The base class goes first, so that what is set below has the last word.
    CRTableViewCell::updateCell();
    m_displayName->setText(m_facts.displayName);
    m_userRemark->setText(m_facts.userRemark);
    m_userRemark->setHidden(m_facts.userRemark.empty());
    // The icon dims for two reasons, the texts for one. A trashed form whose archive is here shows
    // its icon at 0.5 but its texts at 1.0, and can still be tapped.
    const bool dimIcon = EReportState(m_facts.state).isTrash() || !m_facts.isDownloaded;
    m_icon->setAlpha(dimIcon ? 0.5 : 1.0);
    for (const auto& label : {m_displayName, m_userRemark, m_submittedDate, m_serverPath, m_fileSize})
        label->setAlpha(m_facts.isDownloaded ? 1.0 : 0.5);
    // A form whose archive is not here cannot be opened.
    setUserInteractionEnabled(m_facts.isDownloaded);
    setSelectionStyle(m_facts.isDownloaded ? ui::TableViewCellSelectionStyle::Default : ui::TableViewCellSelectionStyle::None);
    configureCellAttributes();
    setNeedsDisplay();
}

// The order of the names does not change the layout: the stack fixes it as date, path, size.
// Labels that are not named stay as the constructor left them.
void EReportViewCell::configureCellAttributes() {
    for (const auto& attribute : m_fileInfos) setFileForAttribute(attribute);
}

// Names match exactly and an unknown one is ignored. Nothing here hides a label again, which holds
// because the names are set once at construction and are the same for each form the cell shows.
void EReportViewCell::setFileForAttribute(const std::string& attribute) {
    if (attribute == "submittedDate") {
        m_submittedDate->setText(getSubmittedDate().value_or(""));
        m_submittedDate->setHidden(false);
    } else if (attribute == "serverPath") {
        m_serverPath->setText(base::format("%@: %@", base::localized("file"), m_facts.serverPath));
        m_serverPath->setHidden(false);
    } else if (attribute == "fileSize") {
        // The measured size wins while the archive is here, otherwise the recorded one is shown.
        // With 2048 measured and 4096 recorded, a downloaded form shows 2048 and one not
        // downloaded 4096.
        const auto size = m_facts.isDownloaded ? m_facts.realFileSize : m_facts.fileSize;
        m_fileSize->setText(base::format("%@: %@", base::localized("size"), CRUtilities::humanReadableSize(size)));
        m_fileSize->setHidden(false);
    }
}

// No date gives none and an unknown state gives an empty string; setFileForAttribute shows both as
// blank. A submitted form gives the localised "Submitted", a colon and the date.
std::optional<std::string> EReportViewCell::getSubmittedDate() {
    if (!m_facts.submittedDate) return std::nullopt;
    const std::string date = CRDateFormatter::utcDateTimeFormatter().stringFromDate(*m_facts.submittedDate);
    // The English words are the keys for localisation and are looked up at each call, so the table
    // itself can be static. States compare without regard to ASCII case.
    static const std::pair<const char*, const char*> kWords[] = {
        {EReport::kStateDefinition, "Updated"}, {EReport::kStateSubmitted, "Submitted"}, {EReport::kStateSaved, "Saved"},
        {EReport::kStateSent, "Sent"},          {EReport::kStateReceived, "Received"},   {EReport::kStateTrashed, "Trashed"}};
    for (const auto& [state, word] : kWords)
        if (base::asciiEqualsIgnoringCase(m_facts.state, state)) return base::format("%@: %@", base::localized(word), date);
    return std::string();
}

// Besides the labels this also colours the icon, the badge and the cell itself. A label added to
// the row needs a place in this list and in the one in updateCell, or it will be neither coloured
// nor dimmed with the others.
void EReportViewCell::updateColorScheme(const CRUITheme* theme) {
    if (!theme) return;
    for (const auto& label : {m_displayName, m_userRemark, m_submittedDate, m_serverPath, m_fileSize})
        theme->customizeLabel(*label);
    theme->customizeUIImageView(*m_icon);
    theme->customizeUIImageView(*m_badgeNew);
    theme->customizeTableViewCell(*this);
}

} // namespace corvane

#include "briefings/open/BriefingSectionTableViewCell.h"

#include <algorithm>
#include <vector>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/AsciiCase.h"
#include "base/Localization.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "core/services/CRDateFormatter.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/StackView.h"

namespace corvane {

namespace {

std::shared_ptr<ui::Label> label(const std::string& id) {
    auto l = std::make_shared<ui::Label>();
    l->setAccessibilityIdentifier("openBriefing.sectionCell." + id);
    return l;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + base::localized(count == 1 ? one : many);
}

// What the crew reads of a section's contents: the counts in words, where
// the bare figures ("11 1") read as codes.
std::string documentsInWords(const auto& documents) {
    std::size_t texts = 0, images = 0, others = 0;
    for (auto* document : documents) {
        auto* arinc = document ? document->arincDocument() : nullptr;
        const std::string type = arinc ? arinc->type().value_or("") : std::string();
        if (startsWith(type, "text"))
            ++texts;
        else if (startsWith(type, "image"))
            ++images;
        else
            ++others;
    }
    if (texts + images + others == 0) return base::localized("No documents");
    std::vector<std::string> parts;
    if (texts) parts.push_back(counted(texts, "text document", "text documents"));
    if (images) parts.push_back(counted(images, "picture", "pictures"));
    if (others)
        parts.push_back(parts.empty() ? counted(others, "document", "documents")
                                      : counted(others, "other document", "other documents"));
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The viewer a section opens in, as the crew knows it.
std::string viewerInWords(const std::string& viewer) {
    if (viewer.empty()) return {};
    if (base::asciiEqualsIgnoringCase(viewer, "web")) return base::localized("Web page");
    if (base::asciiEqualsIgnoringCase(viewer, "pdf")) return base::localized("PDF");
    if (base::asciiEqualsIgnoringCase(viewer, "native")) return base::localized("Document");
    return viewer;
}

} // namespace

BriefingSectionTableViewCell::BriefingSectionTableViewCell(std::shared_ptr<CRThemeManager> themeManager)
    : ui::TableViewCell(ui::TableViewCellStyle::Subtitle, "BriefingSectionTableViewCell"),
      m_themeManager(std::move(themeManager)) {
    m_crIDLabel = label("crID");
    m_documentsLabel = label("documents");
    m_documentsImageView = std::make_shared<ui::ImageView>(std::nullopt);
    m_documentsImageView->setAccessibilityIdentifier("openBriefing.sectionCell.documentsImage");
    m_crViewerLabel = label("viewer");
    m_originalDateLabel = label("originalDate");
    m_lastUpdatedImageView = std::make_shared<ui::ImageView>(ui::Image::named("detailModifiedIcon"));
    m_lastUpdatedImageView->setAccessibilityIdentifier("openBriefing.sectionCell.updatedImage");
    m_lastUpdatedLabel = label("lastUpdated");
    m_displayNameLabel = label("displayName");
    // The name on a line of its own, what the section holds on the next and
    // its two dates below: side by side in the contents pane the name broke
    // apart and the dates were cut off. The dates' line may wrap between the
    // two dates (each kept whole with its mark) where the pane is narrow.
    auto line = [](std::vector<std::shared_ptr<ui::View>> views, const std::string& id) {
        auto row = std::make_shared<ui::StackView>(std::move(views));
        row->setAxis(ui::LayoutAxis::Horizontal);
        row->setSpacing(8);
        row->setAlignment(ui::StackAlignment::Center);
        row->setAccessibilityIdentifier("openBriefing.sectionCell." + id);
        return row;
    };
    auto updated = line({m_lastUpdatedImageView, m_lastUpdatedLabel}, "updated");
    updated->setSpacing(4);
    auto details = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{
        m_displayNameLabel, line({m_crIDLabel, m_documentsImageView, m_documentsLabel, m_crViewerLabel}, "info"),
        line({m_originalDateLabel, updated}, "dates")});
    details->setAxis(ui::LayoutAxis::Vertical);
    details->setSpacing(2);
    details->setAccessibilityIdentifier("openBriefing.sectionCell.details");
    // The row's own labels stay empty: the name stands in the lines above.
    textLabel().setHidden(true);
    imageView().setHidden(true);
    if (auto* detail = detailTextLabel()) detail->setHidden(true);
    contentView().addSubview(details);
}

void BriefingSectionTableViewCell::setBriefingSection(BriefingSection* section) {
    if (section != m_section) m_section = section;
    configureCell();
}

std::string BriefingSectionTableViewCell::summarizeItems(const std::set<BriefingDocument*>& documents) {
    std::size_t texts = 0, images = 0;
    for (auto* document : documents) {
        auto* arinc = document ? document->arincDocument() : nullptr;
        const std::string type = arinc ? arinc->type().value_or("") : std::string();
        if (startsWith(type, "text"))
            ++texts;
        else if (startsWith(type, "image"))
            ++images;
    }
    std::string summary;
    for (auto [count, symbol] : {std::pair{texts, "doc.text"}, std::pair{images, "map"}}) {
        if (count == 0) continue;
        m_documentsImageView->setImage(ui::Image::systemNamed(symbol));
        if (!summary.empty()) summary += ' ';
        summary += std::to_string(count);
    }
    return summary;
}

void BriefingSectionTableViewCell::configureCell() {
    if (!m_section) return;
    std::optional<base::Date> original, updated;
    if (!m_section->documents().empty()) {
        original = m_section->maxOriginalDateTime();
        updated = m_section->minUpdateDateTime();
    }
    auto* mapping = m_section->mappingSection();
    m_crIDLabel->setText(mapping && mapping->sectionID() ? std::to_string(*mapping->sectionID()) : std::string());
    // The mapping's section number is the server's key, not a word for the
    // crew: it stays on the cell for the table's own use, unseen.
    m_crIDLabel->setHidden(true);
    m_displayNameLabel->setText(mapping ? mapping->name().value_or("") : std::string());
    const auto documents = m_section->documents();
    const std::string summary = summarizeItems(std::set<BriefingDocument*>(documents.begin(), documents.end()));
    m_documentsLabel->setText(documentsInWords(documents));
    // Documents that are neither text nor pictures (a flight plan's XML, PDF
    // charts) take the plain document symbol: the row shows what it holds
    // like its neighbours, and the symbol kept from another section would
    // stand for the wrong kind. A section without documents shows none.
    if (summary.empty() && !documents.empty()) m_documentsImageView->setImage(ui::Image::systemNamed("doc"));
    m_documentsImageView->setHidden(documents.empty());
    const std::string viewer = viewerInWords(mapping ? mapping->crViewer().value_or("") : std::string());
    m_crViewerLabel->setText(viewer.empty() ? viewer : "\xC2\xB7 " + viewer);
    m_crViewerLabel->setHidden(viewer.empty());
    const auto formatter = CRDateFormatter::utcDateTimeFormatter();
    m_originalDateLabel->setText(base::localized("createdIcon") + " " +
                                 (original ? formatter.stringFromDate(*original) : std::string()));
    m_lastUpdatedLabel->setText(updated ? formatter.stringFromDate(*updated) : std::string());
    updateColorScheme();
}

void BriefingSectionTableViewCell::setSelected(bool selected, bool animated) {
    ui::TableViewCell::setSelected(selected, animated);
    auto theme = currentThemeOf(m_themeManager);
    auto color = theme ? theme->colorForName("tableFolderSelectedItemColor") : std::nullopt;
    if (!color) return;
    // A little darker under the day theme, lighter under the night theme.
    const double step = m_themeManager->isDayMode() ? -0.1 : 0.1;
    auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0); };
    auto background = std::make_shared<ui::View>();
    background->setBackgroundColor(ui::Color::rgb(clamp(color->red() + step), clamp(color->green() + step),
                                                  clamp(color->blue() + step), color->alpha()));
    setSelectedBackgroundView(background);
}

void BriefingSectionTableViewCell::updateColorScheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (!theme) return;
    for (auto* l : {m_displayNameLabel.get(), m_crIDLabel.get(), m_documentsLabel.get(), m_originalDateLabel.get(),
                    m_lastUpdatedLabel.get(), m_crViewerLabel.get()})
        theme->customizeLabel(*l);
    setBackgroundColor(theme->colorForName("tableDocumentCellColor"));
}

} // namespace corvane

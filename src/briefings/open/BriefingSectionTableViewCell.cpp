#include "briefings/open/BriefingSectionTableViewCell.h"

#include <algorithm>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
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

} // namespace

BriefingSectionTableViewCell::BriefingSectionTableViewCell()
    : ui::TableViewCell(ui::TableViewCellStyle::Subtitle, "BriefingSectionTableViewCell") {
    m_crIDLabel = label("crID");
    m_documentsLabel = label("documents");
    m_documentsImageView = std::make_shared<ui::ImageView>(std::nullopt);
    m_documentsImageView->setAccessibilityIdentifier("openBriefing.sectionCell.documentsImage");
    m_crViewerLabel = label("viewer");
    m_originalDateLabel = label("originalDate");
    m_lastUpdatedImageView = std::make_shared<ui::ImageView>(ui::Image::named("detailModifiedIcon"));
    m_lastUpdatedImageView->setAccessibilityIdentifier("openBriefing.sectionCell.updatedImage");
    m_lastUpdatedLabel = label("lastUpdated");
    // What the section is on one line, its two dates on the next: side by
    // side they do not fit the contents pane, and the dates broke apart.
    auto line = [](std::vector<std::shared_ptr<ui::View>> views) {
        auto row = std::make_shared<ui::StackView>(std::move(views));
        row->setAxis(ui::LayoutAxis::Horizontal);
        row->setSpacing(8);
        row->setAlignment(ui::StackAlignment::Center);
        return row;
    };
    auto details = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{
        line({m_crIDLabel, m_documentsImageView, m_documentsLabel, m_crViewerLabel}),
        line({m_originalDateLabel, m_lastUpdatedImageView, m_lastUpdatedLabel})});
    details->setAxis(ui::LayoutAxis::Vertical);
    details->setSpacing(2);
    details->setAccessibilityIdentifier("openBriefing.sectionCell.details");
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
    textLabel().setText(mapping ? mapping->name().value_or("") : std::string());
    const auto documents = m_section->documents();
    m_documentsLabel->setText(summarizeItems(std::set<BriefingDocument*>(documents.begin(), documents.end())));
    m_crViewerLabel->setText(mapping ? mapping->crViewer().value_or("") : std::string());
    const auto formatter = CRDateFormatter::utcDateTimeFormatter();
    m_originalDateLabel->setText(base::localized("createdIcon") + " " +
                                 (original ? formatter.stringFromDate(*original) : std::string()));
    m_lastUpdatedLabel->setText(updated ? formatter.stringFromDate(*updated) : std::string());
    updateColorScheme();
}

void BriefingSectionTableViewCell::setSelected(bool selected, bool animated) {
    ui::TableViewCell::setSelected(selected, animated);
    auto theme = currentUITheme();
    auto color = theme ? theme->colorForName("tableFolderSelectedItemColor") : std::nullopt;
    if (!color) return;
    // A little darker under the day theme, lighter under the night theme.
    const double step = CRThemeManager::sharedThemeManager().isDayMode() ? -0.1 : 0.1;
    auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0); };
    auto background = std::make_shared<ui::View>();
    background->setBackgroundColor(ui::Color::rgb(clamp(color->red() + step), clamp(color->green() + step),
                                                  clamp(color->blue() + step), color->alpha()));
    setSelectedBackgroundView(background);
}

void BriefingSectionTableViewCell::updateColorScheme() {
    auto theme = currentUITheme();
    if (!theme) return;
    theme->customizeLabel(textLabel());
    for (auto* l : {m_crIDLabel.get(), m_documentsLabel.get(), m_originalDateLabel.get(), m_lastUpdatedLabel.get(),
                    m_crViewerLabel.get()})
        theme->customizeLabel(*l);
    if (auto* detail = detailTextLabel()) theme->customizeLabel(*detail);
    setBackgroundColor(theme->colorForName("tableDocumentCellColor"));
}

} // namespace corvane

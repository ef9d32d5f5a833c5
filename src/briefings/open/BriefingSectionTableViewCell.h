#pragma once

#include <memory>
#include <set>
#include <string>

#include "store/ObjectID.h"
#include "ui/TableViewCell.h"

namespace ui {
class ImageView;
class Label;
} // namespace ui

namespace corvane {

class CRThemeManager;

class BriefingDocument;
class BriefingSection;

// The row of one briefing section in the open briefing's contents and its
// search results: the mapping section's name and id, how many text and
// picture documents it holds (with the symbol of the last kind counted),
// its viewer kind, and its documents' latest original date and earliest
// update date in UTC ("yyyy-MM-dd HH:mm").
class BriefingSectionTableViewCell : public ui::TableViewCell {
public:
    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    explicit BriefingSectionTableViewCell(std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "BriefingSectionTableViewCell"; }

    // Fills the cell (also when the same section is set again).
    void setBriefingSection(BriefingSection* section);
    void configureCell();
    // "3 2": the text documents, then the picture documents, each only when
    // there is one; the symbol shown becomes that of the last kind counted.
    std::string summarizeItems(const std::set<BriefingDocument*>& documents);
    void setSelected(bool selected, bool animated = false) override;
    void updateColorScheme();

    ui::Label& displayNameLabel() { return *m_displayNameLabel; }
    ui::Label& crIDLabel() { return *m_crIDLabel; }
    ui::Label& documentsLabel() { return *m_documentsLabel; }
    ui::ImageView& documentsImageView() { return *m_documentsImageView; }
    ui::Label& originalDateLabel() { return *m_originalDateLabel; }
    ui::Label& lastUpdatedLabel() { return *m_lastUpdatedLabel; }
    ui::Label& crViewerLabel() { return *m_crViewerLabel; }

private:
    BriefingSection* m_section = nullptr;
    std::shared_ptr<ui::Label> m_displayNameLabel, m_crIDLabel, m_documentsLabel, m_originalDateLabel, m_lastUpdatedLabel, m_crViewerLabel;
    std::shared_ptr<ui::ImageView> m_documentsImageView, m_lastUpdatedImageView;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

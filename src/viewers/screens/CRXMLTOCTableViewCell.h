#pragma once

#include <memory>

#include "ui/TableViewCell.h"

namespace corvane {

class CRTOCNode;
class CRUITheme;

// A row of an HTML-zip document's table of contents: the entry's title,
// indented by its level, and for an entry with children an image that shows
// whether they are open; with a search running, the number of matches in
// the entry's file.
class CRXMLTOCTableViewCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "CRXMLTOCTableViewCell";
    explicit CRXMLTOCTableViewCell(std::string reuseIdentifier = kReuseIdentifier);
    const char* typeName() const override { return "CRXMLTOCTableViewCell"; }

    ui::Label& labelTocNodeTitle() { return textLabel(); }
    ui::ImageView& imageStatusOpenClose() { return imageView(); }
    const std::shared_ptr<CRTOCNode>& tocNode() const { return m_tocNode; }
    // Shows the entry in the colours of `theme` (none: the platform's).
    void setTocNode(std::shared_ptr<CRTOCNode> node, bool open, const CRUITheme* theme);

    // Colours of the theme, or none.
    void updateColorScheme(const CRUITheme* theme);
    // The open or closed image of an entry with children; none otherwise.
    void updateOpenHidden();
    bool isOpen() const { return m_open; }

private:
    std::shared_ptr<CRTOCNode> m_tocNode;
    bool m_open = false;
};

} // namespace corvane

/*
 * Fills one contents row from a node: indented title, match count and open or closed image.
 * setTocNode() stores the node and the open flag first, because updateOpenHidden() reads both.
 * Cells are reused, so texts and image are also reset when the new node has none.
 */
#include "viewers/screens/CRXMLTOCTableViewCell.h"

#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "viewers/formats/CRTOCNode.h"

namespace corvane {

CRXMLTOCTableViewCell::CRXMLTOCTableViewCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Subtitle, std::move(reuseIdentifier)) {
    // The page sets a chapter's title at the row's start, indented by its level.
    textLabel().setAccessibilityIdentifier("toc.entry.title");
    if (auto* detail = detailTextLabel()) detail->setAccessibilityIdentifier("toc.entry.matches");
}

// With a null node only the stored node and flag change; the texts, image and colour stay as they
// were.
void CRXMLTOCTableViewCell::setTocNode(std::shared_ptr<CRTOCNode> node, bool open, const CRUITheme* theme) {
    m_tocNode = std::move(node);
    m_open = open;
    if (!m_tocNode) return;
    // Four spaces a level: the page keeps them, a section stands set in under its chapter.
    labelTocNodeTitle().setText(std::string(std::size_t(m_tocNode->tocLevel) * 4, ' ') + m_tocNode->nodeTitle);
    // The label takes the bare title, without the leading blanks used for indenting: at level 2
    // the visible text starts with eight of them.
    setAccessibilityLabel(m_tocNode->nodeTitle);
    // Not every cell has a detail label, hence the check. The empty text removes the count a
    // reused cell may still show from an earlier search.
    if (auto* detail = detailTextLabel()) {
        if (m_tocNode->searchResult)
            detail->setText(std::to_string(m_tocNode->searchResult->matchescount) + " " +
                            base::localized("matches found"));
        else
            detail->setText({});
    }
    updateOpenHidden();
    updateColorScheme(theme);
}

void CRXMLTOCTableViewCell::updateColorScheme(const CRUITheme* theme) {
    if (!theme) return;
    // Without a theme, or with one that has no such colour, the label keeps the colour it has.
    if (auto color = theme->colorForName("textColor")) labelTocNodeTitle().setTextColor(*color);
}

void CRXMLTOCTableViewCell::updateOpenHidden() {
    if (!m_tocNode || m_tocNode->childNodes.empty()) {
        imageStatusOpenClose().setImage(std::nullopt);
        return;
    }
    imageStatusOpenClose().setImage(ui::Image::systemNamed(m_open ? "chevron.down" : "chevron.right"));
}

} // namespace corvane

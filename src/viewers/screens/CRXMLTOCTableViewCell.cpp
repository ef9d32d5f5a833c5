#include "viewers/screens/CRXMLTOCTableViewCell.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "viewers/formats/CRTOCNode.h"

namespace corvane {

CRXMLTOCTableViewCell::CRXMLTOCTableViewCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Subtitle, std::move(reuseIdentifier)) {}

void CRXMLTOCTableViewCell::setTocNode(std::shared_ptr<CRTOCNode> node, bool open) {
    m_tocNode = std::move(node);
    m_open = open;
    if (!m_tocNode) return;
    labelTocNodeTitle().setText(std::string(std::size_t(m_tocNode->tocLevel) * 2, ' ') + m_tocNode->nodeTitle);
    setAccessibilityLabel(m_tocNode->nodeTitle);
    if (auto* detail = detailTextLabel()) {
        if (m_tocNode->searchResult)
            detail->setText(std::to_string(m_tocNode->searchResult->matchescount) + " " +
                            base::localized("matches found"));
        else
            detail->setText({});
    }
    updateOpenHidden();
    updateColorScheme();
}

void CRXMLTOCTableViewCell::updateColorScheme() {
    auto theme = CRThemeManager::sharedCurrentTheme();
    if (!theme) return;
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

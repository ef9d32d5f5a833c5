/*
 * Fills a collection cell's content view from a list configuration, making an image view and two
 * labels on first use and updating them afterwards.
 */
#include "ui/CollectionViewCell.h"

namespace ui {

CollectionViewCell::CollectionViewCell(std::string reuseIdentifier)
    : CollectionReusableView(std::move(reuseIdentifier)), m_contentView(std::make_shared<View>()) {
    addSubview(m_contentView);
}

void CollectionViewCell::setContentConfiguration(std::optional<ListContentConfiguration> configuration) {
    m_configuration = std::move(configuration);
    if (!m_configuration) {
        // The list's copies keep the views alive while they are detached; the resets then make the
        // accessors return null.
        for (std::shared_ptr<View> v : {std::shared_ptr<View>(m_imageView), std::shared_ptr<View>(m_textLabel),
                                        std::shared_ptr<View>(m_secondaryLabel)})
            if (v) v->removeFromSuperview();
        m_imageView.reset();
        m_textLabel.reset();
        m_secondaryLabel.reset();
        return;
    }
    // The three views are made and dropped together, so the image view stands for all of them.
    // Later configurations reuse them, and pointers from textLabel() stay valid until a
    // configuration of none.
    if (!m_imageView) {
        m_imageView = std::make_shared<ImageView>(std::nullopt);
        m_textLabel = std::make_shared<Label>();
        m_secondaryLabel = std::make_shared<Label>();
        m_contentView->addSubview(m_imageView);
        m_contentView->addSubview(m_textLabel);
        m_contentView->addSubview(m_secondaryLabel);
    }
    m_imageView->setImage(m_configuration->image);
    // Hidden rather than removed, so the next configuration can show it again.
    m_imageView->setHidden(!m_configuration->image);
    m_textLabel->setText(m_configuration->text);
    m_textLabel->setTextColor(m_configuration->textColor);
    m_secondaryLabel->setText(m_configuration->secondaryText);
    m_secondaryLabel->setTextColor(m_configuration->secondaryTextColor);
    m_secondaryLabel->setHidden(m_configuration->secondaryText.empty());
}

} // namespace ui

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/CollectionReusableView.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ListContentConfiguration.h"

namespace ui {

class CollectionView;

// An item of a collection view. Its content view holds what it shows; a list
// content configuration fills it with a text label, a secondary label and an
// image view.
class CollectionViewCell : public CollectionReusableView {
public:
    explicit CollectionViewCell(std::string reuseIdentifier = {});
    const char* typeName() const override { return "CollectionViewCell"; }

    View& contentView() { return *m_contentView; }
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected) { m_selected = selected; setNeedsDisplay(); }
    const std::shared_ptr<View>& backgroundView() const { return m_backgroundView; }
    void setBackgroundView(std::shared_ptr<View> view) { m_backgroundView = std::move(view); }
    const std::shared_ptr<View>& selectedBackgroundView() const { return m_selectedBackgroundView; }
    void setSelectedBackgroundView(std::shared_ptr<View> view) { m_selectedBackgroundView = std::move(view); }

    const std::optional<ListContentConfiguration>& contentConfiguration() const { return m_configuration; }
    // Shows the configuration in the content view; none removes what it showed.
    void setContentConfiguration(std::optional<ListContentConfiguration> configuration);
    // The views a configuration made; null before one was set.
    Label* textLabel() const { return m_textLabel.get(); }
    Label* secondaryTextLabel() const { return m_secondaryLabel.get(); }
    ImageView* imageView() const { return m_imageView.get(); }

    CollectionView* collectionView() const { return m_collection; }

private:
    friend class CollectionView;
    std::shared_ptr<View> m_contentView;
    std::shared_ptr<View> m_backgroundView, m_selectedBackgroundView;
    std::optional<ListContentConfiguration> m_configuration;
    std::shared_ptr<Label> m_textLabel, m_secondaryLabel;
    std::shared_ptr<ImageView> m_imageView;
    bool m_selected = false;
    CollectionView* m_collection = nullptr;
};

} // namespace ui

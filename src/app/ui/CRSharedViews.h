#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/ObserverToken.h"
#include "ui/NavigationController.h"
#include "ui/TraitCollection.h"
#include "ui/View.h"

namespace ui {
class Label;
}

namespace corvane {

class CRThemeManager;

// A themed table section header with a round count badge beside its title.
class CRTableViewHeaderFooterView : public ui::View {
public:
    // Coloured by `themeManager`'s themes (none: the platform's colours).
    static std::shared_ptr<CRTableViewHeaderFooterView> make(std::string title,
                                                             std::shared_ptr<CRThemeManager> themeManager);
    CRTableViewHeaderFooterView();
    const char* typeName() const override { return "CRTableViewHeaderFooterView"; }

    ui::Label& textLabel() { return *m_text; }
    ui::Label& countLabel() { return *m_count; }
    std::optional<std::int64_t> numberOfElements() const { return m_number; }
    // Shows the badge with the number; a header never given one shows none.
    void setNumberOfElements(std::int64_t number);
    void layoutSubviews() override;
    void updateColorScheme();

private:
    std::shared_ptr<ui::Label> m_text, m_count;
    std::optional<std::int64_t> m_number;
    base::ObserverToken m_themeObserver;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

// A view with rounded corners (10 points), a border and a background clipped
// to the corners.
class CRRoundedView : public ui::View {
public:
    explicit CRRoundedView(ui::Rect frame = {});
    const char* typeName() const override { return "CRRoundedView"; }
};

// The navigation controller of the home tab: narrow windows get the compact
// width, wide ones the regular width, upright ones the regular height.
class CRHomeNavigationController : public ui::NavigationController {
public:
    static constexpr double kMinimumWidthThreshold = 400;
    using ui::NavigationController::NavigationController;
    const char* typeName() const override { return "CRHomeNavigationController"; }
    void viewWillAppear(bool animated) override;
    void traitCollectionDidChange(const ui::TraitCollection& previous) override;

    // The size classes for a view of `width` × `height` on a device of `idiom`.
    static ui::TraitCollection traitsForSize(ui::TraitCollection base, double width, double height);
    void updateTraits();
    bool isUpdatingTraits() const { return m_updating; }

private:
    bool m_updating = false;
};

} // namespace corvane

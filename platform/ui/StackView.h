#pragma once

#include <memory>
#include <vector>

#include "ui/View.h"

namespace ui {

enum class LayoutAxis { Horizontal, Vertical };
enum class StackDistribution { Fill, FillEqually, FillProportionally, EqualSpacing, EqualCentering };
enum class StackAlignment { Fill, Leading, Top = Leading, FirstBaseline, Center, Trailing, Bottom = Trailing, LastBaseline };

// Arranges its arranged subviews in a row or column; the front end lays them
// out from axis, distribution, alignment and spacing, and a change of any
// reaches the page.
class StackView : public View {
public:
    using View::View;
    explicit StackView(std::vector<std::shared_ptr<View>> arranged);
    const char* typeName() const override { return "StackView"; }

    std::vector<std::shared_ptr<View>> arrangedSubviews() const;
    void addArrangedSubview(std::shared_ptr<View> view);
    void insertArrangedSubview(std::shared_ptr<View> view, size_t index);
    // Stops arranging the view; it stays a subview, as on the platform.
    void removeArrangedSubview(const View& view);

    LayoutAxis axis() const { return m_axis; }
    void setAxis(LayoutAxis axis) { set(m_axis, axis); }
    StackDistribution distribution() const { return m_distribution; }
    void setDistribution(StackDistribution d) { set(m_distribution, d); }
    StackAlignment alignment() const { return m_alignment; }
    void setAlignment(StackAlignment a) { set(m_alignment, a); }
    double spacing() const { return m_spacing; }
    void setSpacing(double spacing) { set(m_spacing, spacing); }

private:
    std::vector<std::weak_ptr<View>> m_arranged;
    LayoutAxis m_axis = LayoutAxis::Horizontal;
    StackDistribution m_distribution = StackDistribution::Fill;
    StackAlignment m_alignment = StackAlignment::Fill;
    double m_spacing = 0;
};

} // namespace ui

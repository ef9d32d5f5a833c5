#pragma once

#include "ui/View.h"

namespace ui {

// Panes side by side, laid out by their frames: a front end gives each pane
// its frame's width, lets the last one fill the rest and hides a pane whose
// width is zero (a closed sidebar).
class ColumnsView : public View {
public:
    using View::View;
    const char* typeName() const override { return "ColumnsView"; }
};

} // namespace ui

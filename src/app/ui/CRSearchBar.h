#pragma once

#include <memory>

#include "ui/SearchBar.h"

namespace corvane {

// A search bar that never shows a cancel button, with the placeholder "Search".
class CRSearchBar : public ui::SearchBar {
public:
    CRSearchBar();
    const char* typeName() const override { return "CRSearchBar"; }
    void setShowsCancelButton(bool, bool = false) override {}

    const std::shared_ptr<ui::View>& searchBarMainView() const { return m_mainView; }
    void setSearchBarMainView(std::shared_ptr<ui::View> view) { m_mainView = std::move(view); }

private:
    std::shared_ptr<ui::View> m_mainView;
};

} // namespace corvane

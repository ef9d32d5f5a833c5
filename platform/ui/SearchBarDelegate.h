/*
 * Callbacks through which a search bar reports editing and clicks. Each has a default body, and
 * the one question, whether editing may begin, is answered yes unless overridden.
 */
#pragma once

#include <string>

namespace ui {

class SearchBar;

class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar&) { return true; }
    virtual void searchBarTextDidBeginEditing(SearchBar&) {}
    virtual void searchBarTextDidChange(SearchBar&, const std::string& text) {}
    virtual void searchBarSearchButtonClicked(SearchBar&) {}
    virtual void searchBarCancelButtonClicked(SearchBar&) {}
    virtual void searchBarTextDidEndEditing(SearchBar&) {}
    virtual void searchBarSelectedScopeButtonIndexDidChange(SearchBar&, int index) {}
};

} // namespace ui

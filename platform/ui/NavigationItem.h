#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class BarButtonItem;
class SearchController;
class View;

enum class LargeTitleDisplayMode { Automatic, Always, Never };

// What a screen shows in the navigation bar while it is on top.
class NavigationItem {
public:
    using Items = std::vector<std::shared_ptr<BarButtonItem>>;

    const std::optional<std::string>& title() const { return m_title; }
    void setTitle(std::optional<std::string> title) { m_title = std::move(title); }
    const std::shared_ptr<View>& titleView() const { return m_titleView; }
    void setTitleView(std::shared_ptr<View> view) {
        m_titleView = std::move(view);
        changed();
    }
    const std::optional<std::string>& prompt() const { return m_prompt; }
    void setPrompt(std::optional<std::string> prompt) { m_prompt = std::move(prompt); }

    const Items& leftBarButtonItems() const { return m_left; }
    void setLeftBarButtonItems(Items items) {
        m_left = std::move(items);
        changed();
    }
    std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return m_left.empty() ? nullptr : m_left.front(); }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
        setLeftBarButtonItems(item ? Items{item} : Items{});
    }
    const Items& rightBarButtonItems() const { return m_right; }
    void setRightBarButtonItems(Items items) {
        m_right = std::move(items);
        changed();
    }
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return m_right.empty() ? nullptr : m_right.front(); }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
        setRightBarButtonItems(item ? Items{item} : Items{});
    }

    const std::shared_ptr<BarButtonItem>& backBarButtonItem() const { return m_back; }
    void setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) { m_back = std::move(item); }
    const std::optional<std::string>& backButtonTitle() const { return m_backTitle; }
    void setBackButtonTitle(std::optional<std::string> title) { m_backTitle = std::move(title); }
    bool hidesBackButton() const { return m_hidesBack; }
    void setHidesBackButton(bool hides) { m_hidesBack = hides; }
    bool leftItemsSupplementBackButton() const { return m_supplementBack; }
    void setLeftItemsSupplementBackButton(bool on) { m_supplementBack = on; }

    const std::shared_ptr<SearchController>& searchController() const { return m_search; }
    void setSearchController(std::shared_ptr<SearchController> controller) { m_search = std::move(controller); }
    bool hidesSearchBarWhenScrolling() const { return m_hidesSearch; }
    void setHidesSearchBarWhenScrolling(bool hides) { m_hidesSearch = hides; }
    LargeTitleDisplayMode largeTitleDisplayMode() const { return m_largeTitle; }
    void setLargeTitleDisplayMode(LargeTitleDisplayMode mode) { m_largeTitle = mode; }

    // Told when the item's bar items or title view change: the navigation
    // controller whose top screen this is keeps their views in its bar.
    void setChangeHandler(std::function<void()> handler) { m_changed = std::move(handler); }

private:
    void changed() {
        if (m_changed) m_changed();
    }

    std::function<void()> m_changed;
    std::optional<std::string> m_title;
    std::shared_ptr<View> m_titleView;
    std::optional<std::string> m_prompt;
    Items m_left, m_right;
    std::shared_ptr<BarButtonItem> m_back;
    std::optional<std::string> m_backTitle;
    bool m_hidesBack = false;
    bool m_supplementBack = false;
    std::shared_ptr<SearchController> m_search;
    bool m_hidesSearch = true;
    LargeTitleDisplayMode m_largeTitle = LargeTitleDisplayMode::Automatic;
};

} // namespace ui

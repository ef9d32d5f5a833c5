#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Action.h"
#include "ui/Image.h"

namespace ui {

class ViewController;

// Where a tab may stand in the sidebar-adaptable tab bar.
enum class TabPlacement { Automatic = 0, Fixed = 1, Optional = 2, Movable = 3, Pinned = 4, SidebarOnly = 5 };

// One tab of a tab bar controller in its sidebar-adaptable form. Its screen
// comes from a provider, asked once when the tab is first shown. The
// identifier names the tab for selection; the customization identifier names
// it in the user's stored arrangement (empty: the identifier).
class Tab : public std::enable_shared_from_this<Tab> {
public:
    using ViewControllerProvider = std::function<std::shared_ptr<ViewController>(Tab&)>;

    Tab(std::string title, std::optional<Image> image, std::string identifier, ViewControllerProvider provider)
        : m_title(std::move(title)), m_image(std::move(image)), m_identifier(std::move(identifier)),
          m_provider(std::move(provider)) {}
    virtual ~Tab() = default;
    virtual bool isGroup() const { return false; }

    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    const std::optional<Image>& image() const { return m_image; }
    const std::string& identifier() const { return m_identifier; }
    const std::string& customizationIdentifier() const {
        return m_customizationIdentifier.empty() ? m_identifier : m_customizationIdentifier;
    }
    void setCustomizationIdentifier(std::string id) { m_customizationIdentifier = std::move(id); }
    const std::optional<std::string>& badgeValue() const { return m_badgeValue; }
    void setBadgeValue(std::optional<std::string> value) { m_badgeValue = std::move(value); }

    // Whether the user may hide it; whether the sidebar lets the user move or
    // hide it at all; hidden until the user shows it.
    bool allowsHiding() const { return m_allowsHiding; }
    void setAllowsHiding(bool allows) { m_allowsHiding = allows; }
    bool isSidebarCustomizationDisabled() const { return m_sidebarCustomizationDisabled; }
    void setSidebarCustomizationDisabled(bool disabled) { m_sidebarCustomizationDisabled = disabled; }
    bool isHiddenByDefault() const { return m_hiddenByDefault; }
    void setHiddenByDefault(bool hidden) { m_hiddenByDefault = hidden; }
    TabPlacement preferredPlacement() const { return m_placement; }
    void setPreferredPlacement(TabPlacement placement) { m_placement = placement; }

    // The screen, made on first use; none when the provider gives none.
    std::shared_ptr<ViewController> viewController() {
        if (!m_viewController && m_provider) m_viewController = m_provider(*this);
        return m_viewController;
    }
    bool hasViewController() const { return m_viewController != nullptr; }

private:
    std::string m_title;
    std::optional<Image> m_image;
    std::string m_identifier;
    std::string m_customizationIdentifier;
    ViewControllerProvider m_provider;
    std::optional<std::string> m_badgeValue;
    bool m_allowsHiding = true;
    bool m_sidebarCustomizationDisabled = false;
    bool m_hiddenByDefault = false;
    TabPlacement m_placement = TabPlacement::Automatic;
    std::shared_ptr<ViewController> m_viewController;
};

// A titled group of the sidebar: child tabs and actions that run at once.
class TabGroup : public Tab {
public:
    TabGroup(std::string title, std::optional<Image> image, std::string identifier, std::vector<std::shared_ptr<Tab>> children,
             ViewControllerProvider provider)
        : Tab(std::move(title), std::move(image), std::move(identifier), std::move(provider)),
          m_children(std::move(children)) {}
    bool isGroup() const override { return true; }

    const std::vector<std::shared_ptr<Tab>>& children() const { return m_children; }
    const std::vector<std::shared_ptr<Action>>& sidebarActions() const { return m_sidebarActions; }
    void setSidebarActions(std::vector<std::shared_ptr<Action>> actions) { m_sidebarActions = std::move(actions); }
    bool allowsReordering() const { return m_allowsReordering; }
    void setAllowsReordering(bool allows) { m_allowsReordering = allows; }

private:
    std::vector<std::shared_ptr<Tab>> m_children;
    std::vector<std::shared_ptr<Action>> m_sidebarActions;
    bool m_allowsReordering = true;
};

// The user's arrangement of the tabs, by customization identifier: the order
// the user gave (tabs not named keep their place after the named ones) and
// the tabs the user hid or showed against their default.
struct TabCustomization {
    std::vector<std::string> order;
    std::vector<std::string> hidden;
    std::vector<std::string> shown;
    bool operator==(const TabCustomization&) const = default;
};

} // namespace ui

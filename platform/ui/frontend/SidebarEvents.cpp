/*
 * Turns the page's sidebar messages into calls on the controller behind a tab bar view. The type
 * is checked first, then the view and its controller, then the id, and only then does a branch
 * act. The return value tells only whether the type belongs here; a refusal goes into result.
 * Success leaves result untouched, so the caller must pass it in holding success.
 */
#include "ui/frontend/SidebarEvents.h"

#include "ui/TabBar.h"
#include "ui/TabBarController.h"
#include "ui/frontend/PageSession.h"

namespace ui::frontend {

namespace {

base::Error sidebarRefusal(int code, std::string what) {
    return base::Error(PageSession::kErrorDomain, code, std::move(what));
}

std::optional<std::string> textMember(const nlohmann::ordered_json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Gives nothing for a missing member, a string such as "2" or a fraction such as 2.0.
std::optional<long long> integerMember(const nlohmann::ordered_json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

} // namespace

bool handleSidebarEvent(const std::string& type, const nlohmann::ordered_json& message, View& view,
                        base::Result<void>& result) {
    if (type != "sidebarTab" && type != "sidebarMove" && type != "sidebarHide" && type != "sidebarAction") return false;
    auto* bar = dynamic_cast<TabBar*>(&view);
    auto* controller = bar ? bar->tabBarController() : nullptr;
    auto id = textMember(message, "id");
    if (!controller || !controller->hasTabObjects()) {
        result = sidebarRefusal(PageSession::Refused, "the view shows no sidebar");
        return true;
    }
    if (!id) {
        result = sidebarRefusal(PageSession::Malformed, "the sidebar event names no tab");
        return true;
    }
    // Holds the controller until the end, even if the change it makes drops the last other
    // reference to it.
    auto keep = controller->shared_from_this();
    if (type == "sidebarTab") {
        if (!controller->selectTabByUser(*id)) result = sidebarRefusal(PageSession::Refused, "no such tab is shown");
    } else if (type == "sidebarMove") {
        auto to = integerMember(message, "to");
        // The range is checked before the cast to int: 1000 goes on to the controller, while -1
        // and 1001 are malformed.
        if (!to || *to < 0 || *to > 1000) result = sidebarRefusal(PageSession::Malformed, "no place to move the tab to");
        else if (!controller->moveTabByUser(*id, static_cast<int>(*to)))
            result = sidebarRefusal(PageSession::Refused, "the tab cannot be moved there");
    } else if (type == "sidebarHide") {
        auto hidden = message.find("hidden");
        // Only a JSON true or false will do; 1 or "true" is malformed.
        if (hidden == message.end() || !hidden->is_boolean())
            result = sidebarRefusal(PageSession::Malformed, "the hide event says neither hide nor show");
        else if (!controller->setTabHiddenByUser(*id, hidden->get<bool>()))
            result = sidebarRefusal(PageSession::Refused, "the tab cannot be hidden or shown");
    } else {
        auto index = integerMember(message, "index");
        TabGroup* group = nullptr;
        // A plain tab with this id leaves group null, and is answered like an unknown id.
        for (const auto& tab : controller->tabs())
            if (tab->identifier() == *id) group = dynamic_cast<TabGroup*>(tab.get());
        // With three actions, indexes 0 to 2 pass; group is tested first because the size is read
        // through it.
        if (!group || !index || *index < 0 || *index >= static_cast<long long>(group->sidebarActions().size()))
            result = sidebarRefusal(PageSession::Malformed, "no such sidebar action");
        else if (auto action = group->sidebarActions()[static_cast<size_t>(*index)]; !action || !action->perform())
            result = sidebarRefusal(PageSession::Refused, "the action is disabled");
    }
    // True after a refusal as well, so that the caller does not try the event as one of its own.
    return true;
}

} // namespace ui::frontend

#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "base/Result.h"

namespace base {

// Gathers the names of the members a struct of services requires and was
// handed without, so that its `verify()` can name them all in one error
// rather than stop at the first:
//
//     return base::RequiredMembers("CRTabView", "The tab view was made without")
//         .require(tabManager, "tabManager")
//         .require(actionsMenu, "actionsMenu")
//         .result();
//
// A member counts as set when it converts to true (a callable, a pointer).
class RequiredMembers {
public:
    RequiredMembers(std::string domain, std::string lead) : m_domain(std::move(domain)), m_lead(std::move(lead)) {}

    template <class Member>
    RequiredMembers& require(const Member& member, std::string_view name) {
        return requireThat(static_cast<bool>(member), name);
    }
    RequiredMembers& requireThat(bool set, std::string_view name) {
        if (!set) add(std::string(name));
        return *this;
    }
    // A member that is itself a struct of services, by its own check: its
    // error, when it has one, is named with the member.
    RequiredMembers& include(const Result<void>& nested, std::string_view name) {
        if (!nested) add(std::string(name) + " (" + nested.error().localizedDescription() + ")");
        return *this;
    }

    bool complete() const { return m_names.empty(); }
    const std::vector<std::string>& missing() const { return m_names; }
    // Success, or an error "<lead>: a, b" in the domain, code 1.
    Result<void> result() const {
        if (m_names.empty()) return {};
        std::string text = m_lead + ": ";
        for (std::size_t i = 0; i < m_names.size(); ++i) text += (i ? ", " : "") + m_names[i];
        return Error(m_domain, 1, std::move(text));
    }

private:
    void add(std::string name) { m_names.push_back(std::move(name)); }

    std::string m_domain;
    std::string m_lead;
    std::vector<std::string> m_names;
};

} // namespace base

/*
 * Bundles a list of shared contextual actions with a flag for performing the first one on a full
 * swipe.
 */
#pragma once

#include <memory>
#include <vector>

#include "ui/ContextualAction.h"

namespace ui {

class SwipeActionsConfiguration {
public:
    explicit SwipeActionsConfiguration(std::vector<std::shared_ptr<ContextualAction>> actions)
        : m_actions(std::move(actions)) {}
    const std::vector<std::shared_ptr<ContextualAction>>& actions() const { return m_actions; }
    bool performsFirstActionWithFullSwipe() const { return m_fullSwipe; }
    void setPerformsFirstActionWithFullSwipe(bool on) { m_fullSwipe = on; }

private:
    std::vector<std::shared_ptr<ContextualAction>> m_actions;
    // On by default, so a caller that does not want this has to turn it off.
    bool m_fullSwipe = true;
};

} // namespace ui

#pragma once

#include <functional>
#include <memory>

#include "ui/ContextMenuConfiguration.h"
#include "ui/GestureRecognizer.h"

namespace ui {

// Attached to a view like a recogniser: a long press asks the provider for the
// menu at that point (the driver reads and picks from it).
class ContextMenuInteraction : public GestureRecognizer {
public:
    using Provider = std::function<std::shared_ptr<ContextMenuConfiguration>(Point location)>;
    explicit ContextMenuInteraction(Provider provider) : m_provider(std::move(provider)) {}
    const char* typeName() const override { return "ContextMenuInteraction"; }
    std::shared_ptr<ContextMenuConfiguration> configurationAt(Point location) const {
        return m_provider ? m_provider(location) : nullptr;
    }

private:
    Provider m_provider;
};

} // namespace ui

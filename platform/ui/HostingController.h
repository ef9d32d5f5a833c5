#pragma once

#include <functional>
#include <memory>

#include "ui/ViewController.h"

namespace ui {

// A screen whose content is made by a builder function and made again on
// demand (when the state it shows changed). No diffing: the old content is
// replaced as a whole.
class HostingController : public ViewController {
public:
    using Builder = std::function<std::shared_ptr<View>()>;
    explicit HostingController(Builder builder) : m_builder(std::move(builder)) {}
    const char* typeName() const override { return "HostingController"; }

    void setBuilder(Builder builder);
    // Builds the content again when the view is loaded (else on load).
    void rebuild();
    const std::shared_ptr<View>& content() const { return m_content; }

    void viewDidLoad() override { rebuild(); }

private:
    Builder m_builder;
    std::shared_ptr<View> m_content;
};

} // namespace ui

/*
 * Builds content with the stored builder and swaps it into the controller's root view.
 */
#include "ui/HostingController.h"

#include "ui/MainThread.h"
#include "ui/View.h"

namespace ui {

void HostingController::setBuilder(Builder builder) {
    m_builder = std::move(builder);
    rebuild();
}

void HostingController::rebuild() {
    checkMainThread("HostingController::rebuild");
    auto root = viewIfLoaded();
    // Without a root view, the old content stays untouched.
    if (!root) return;
    if (m_content) m_content->removeFromSuperview();
    m_content = m_builder ? m_builder() : nullptr;
    if (m_content) {
        // Content that brings its own non-empty frame keeps it.
        if (m_content->frame().isEmpty()) m_content->setFrame(root->bounds());
        root->addSubview(m_content);
    }
}

} // namespace ui

/*
 * Keeps a scene's weak list of windows in step with each window's pointer back to the scene, and
 * reads the live ones out in stacking order.
 */
#include "ui/WindowScene.h"

#include <algorithm>

#include "ui/Window.h"

namespace ui {

WindowScene::~WindowScene() {
    // Windows can outlive the scene; without this their destructor would call remove on a scene
    // that is gone.
    for (auto& w : windows()) w->m_scene = nullptr;
}

std::vector<std::shared_ptr<Window>> WindowScene::windows() const {
    std::vector<std::shared_ptr<Window>> out;
    for (auto& weak : m_windows)
        if (auto w = weak.lock()) out.push_back(std::move(w));
    // The sort is stable, so windows of equal level keep the order they were added in.
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

std::shared_ptr<Window> WindowScene::keyWindow() const {
    for (auto& w : windows())
        if (w->isKeyWindow()) return w;
    return nullptr;
}

void WindowScene::add(const std::shared_ptr<Window>& window) {
    m_windows.erase(std::remove_if(m_windows.begin(), m_windows.end(), [](auto& w) { return w.expired(); }),
                    m_windows.end());
    m_windows.push_back(window);
}

void WindowScene::remove(const Window* window) {
    // A window being destroyed by its last shared_ptr has already expired here, so the first test
    // is the one that drops it.
    m_windows.erase(std::remove_if(m_windows.begin(), m_windows.end(),
                                   [&](auto& w) { return w.expired() || w.lock().get() == window; }),
                    m_windows.end());
}

} // namespace ui

/*
 * Declares the scene that groups windows without owning them: a window enters and leaves through
 * Window::setWindowScene, while the activation state and orientation are plain stored values that
 * notify nobody when set.
 */
#pragma once

#include <memory>
#include <vector>

namespace ui {

class Window;

enum class SceneActivationState { Unattached, ForegroundActive, ForegroundInactive, Background };
enum class InterfaceOrientation { Unknown, Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

// A scene the application shows windows in.
class WindowScene {
public:
    WindowScene() = default;
    ~WindowScene();
    // Windows point back at their scene by address, so a copy would list windows that belong to
    // another scene.
    WindowScene(const WindowScene&) = delete;
    WindowScene& operator=(const WindowScene&) = delete;

    // Live windows of this scene, lowest level first, then in order of creation.
    std::vector<std::shared_ptr<Window>> windows() const;
    // Null when the application's key window is not in this scene.
    std::shared_ptr<Window> keyWindow() const;

    SceneActivationState activationState() const { return m_state; }
    void setActivationState(SceneActivationState state) { m_state = state; }
    InterfaceOrientation interfaceOrientation() const { return m_orientation; }
    void setInterfaceOrientation(InterfaceOrientation orientation) { m_orientation = orientation; }

private:
    // Lets Window alone call add and remove, together with changing its own scene pointer.
    friend class Window;
    void add(const std::shared_ptr<Window>& window);
    void remove(const Window* window);
    std::vector<std::weak_ptr<Window>> m_windows;
    SceneActivationState m_state = SceneActivationState::ForegroundActive;
    InterfaceOrientation m_orientation = InterfaceOrientation::LandscapeLeft;
};

} // namespace ui

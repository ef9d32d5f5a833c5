#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "ui/TraitCollection.h"
#include "ui/View.h"

namespace ui {

class ViewController;
class WindowScene;

// Levels: windows of a higher level stand above others.
inline constexpr double kWindowLevelNormal = 0;
inline constexpr double kWindowLevelStatusBar = 1000;
inline constexpr double kWindowLevelAlert = 2000;

// The root of a view tree, belonging to a scene. Its root controller's view
// fills it; presented screens' views are added above. A scene refers to its
// windows weakly: whoever made a window keeps it.
class Window : public View {
public:
    Window();
    ~Window() override;
    static std::shared_ptr<Window> create(WindowScene* scene = nullptr);

    const char* typeName() const override { return "Window"; }
    Window* asWindow() override { return this; }

    WindowScene* windowScene() const { return m_scene; }
    // Moves the window to `scene` (null: no scene).
    void setWindowScene(WindowScene* scene);

    const std::shared_ptr<ViewController>& rootViewController() const { return m_root; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    void makeKeyAndVisible();
    void makeKey();
    bool isKeyWindow() const;
    void setHidden(bool hidden) override;

    double windowLevel() const { return m_level; }
    void setWindowLevel(double level) { m_level = level; }

    // Change notices of the views in this window, for whoever draws it: the
    // view that changed, and whether the change is of the tree's shape
    // (views shown or gone, rows, bars) rather than of the view's own look.
    // Observers run at once, inside the setter that made the change; they
    // should only note it and do their work on a later turn.
    using ChangeObserver = std::function<void(View& view, bool structural)>;
    std::uint64_t addChangeObserver(ChangeObserver observer);
    void removeChangeObserver(std::uint64_t token);
    void viewDidChange(View& view, bool structural);
    // Counts every change notice; a drawer that saw this number has seen all.
    std::uint64_t changeCount() const { return m_changeCount; }

    TraitCollection traitCollection() const { return m_traits; }
    // Changes the traits and tells every screen in the window. The light or
    // dark style stays the app's own while it overrides it.
    void setTraitCollection(TraitCollection traits);
    // The app's own light or dark style, over the device's (Unspecified:
    // the device's again).
    void setOverrideUserInterfaceStyle(UserInterfaceStyle style);
    UserInterfaceStyle overrideUserInterfaceStyle() const { return m_overrideStyle; }

protected:
    // A window given another size (a device turned, a window resized) sizes
    // its root screen to it, which lays out its own screens in turn, and
    // every view laid on it that covers it (View::coversWindow).
    void didChangeSize() override;

private:
    friend class WindowScene;
    WindowScene* m_scene = nullptr;
    std::shared_ptr<ViewController> m_root;
    double m_level = kWindowLevelNormal;
    TraitCollection m_traits;
    UserInterfaceStyle m_overrideStyle = UserInterfaceStyle::Unspecified;
    UserInterfaceStyle m_deviceStyle = UserInterfaceStyle::Unspecified;
    std::map<std::uint64_t, ChangeObserver> m_changeObservers;
    std::uint64_t m_nextObserver = 1;
    std::uint64_t m_changeCount = 0;
};

} // namespace ui

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/Color.h"
#include "ui/Rect.h"

namespace ui {

class GestureRecognizer;
class ViewController;
class Window;

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center, Top, Bottom, Left, Right };

// A node of the in-memory screen tree. Views are shared: a superview holds its
// subviews, and screens keep references to the views they configure. Nothing
// is drawn here; a front end draws the tree and tests read it.
class View : public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The kind of view, as the serialised tree names it.
    virtual const char* typeName() const { return "View"; }

    // Hierarchy.
    View* superview() const { return m_superview; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    void addSubview(std::shared_ptr<View> view);
    void insertSubviewAtIndex(std::shared_ptr<View> view, size_t index);
    void insertSubviewBelowSubview(std::shared_ptr<View> view, const View& sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const View& view);
    bool isDescendantOfView(const View& ancestor) const;
    // The window at the root of this view's tree, or null.
    Window* window() const;
    virtual Window* asWindow() { return nullptr; }
    // Depth-first search of this view and its subviews.
    std::shared_ptr<View> viewWithTag(int tag);

    // Geometry. Sizes are kept as given; there is no layout engine.
    Rect frame() const { return m_frame; }
    void setFrame(Rect frame);
    Rect bounds() const { return Rect(Point{}, m_frame.size); }
    Point center() const { return {m_frame.x() + m_frame.width() / 2, m_frame.y() + m_frame.height() / 2}; }
    void setCenter(Point center);
    bool translatesAutoresizingMaskIntoConstraints() const { return m_translatesMask; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool on) { m_translatesMask = on; }

    // Appearance.
    bool isHidden() const { return m_hidden; }
    virtual void setHidden(bool hidden) { set(m_hidden, hidden); }
    // The view takes the whole window, over every other view of it (a
    // reader's full screen); what is presented over the window stays above.
    bool coversWindow() const { return m_coversWindow; }
    void setCoversWindow(bool covers) { set(m_coversWindow, covers); }
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    const std::optional<Color>& backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(std::optional<Color> color) { set(m_backgroundColor, std::move(color)); }
    // The tint of this view, or the nearest ancestor's when it has none.
    std::optional<Color> tintColor() const;
    const std::optional<Color>& ownTintColor() const { return m_tintColor; }
    void setTintColor(std::optional<Color> color) { set(m_tintColor, std::move(color)); }
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius) { set(m_cornerRadius, radius); }
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width) { set(m_borderWidth, width); }
    const std::optional<Color>& borderColor() const { return m_borderColor; }
    void setBorderColor(std::optional<Color> color) { set(m_borderColor, std::move(color)); }
    bool clipsToBounds() const { return m_clipsToBounds; }
    void setClipsToBounds(bool clips) { m_clipsToBounds = clips; }
    ContentMode contentMode() const { return m_contentMode; }
    void setContentMode(ContentMode mode) { m_contentMode = mode; }

    // Identity and interaction.
    int tag() const { return m_tag; }
    void setTag(int tag) { set(m_tag, tag); }
    const std::string& accessibilityIdentifier() const { return m_accessibilityIdentifier; }
    void setAccessibilityIdentifier(std::string id) { set(m_accessibilityIdentifier, std::move(id)); }
    const std::string& accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityLabel(std::string label) { set(m_accessibilityLabel, std::move(label)); }
    bool isUserInteractionEnabled() const { return m_userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled) { set(m_userInteractionEnabled, enabled); }
    // True when this view and all its ancestors are shown (not hidden, alpha > 0).
    bool isVisibleInTree() const;
    // True when touches reach this view: visible and interaction enabled along the way up.
    bool receivesTouches() const;

    // Gesture recognisers, triggered by the test driver or a front end.
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const GestureRecognizer& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return m_gestures; }

    // First responder (text input).
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return false; }
    virtual bool resignFirstResponder() { return true; }
    virtual bool isFirstResponder() const { return false; }
    // Asks the first responder among this view and its subviews to resign.
    bool endEditing();

    // Tells whoever draws the tree (a front end) that this view looks
    // different now: the layer's setters call it, and so does a screen that
    // changes what a view shows in a way the view cannot see.
    void setNeedsDisplay();
    // The same for a change of which views are shown, or of what a view shows
    // of others (subviews, rows, bars, presented screens): the whole window is
    // looked at again.
    void setNeedsWindowRedraw();
    // How many changes the view has told of (the two calls above, and a
    // subview added or taken away), counted also while it is in no window,
    // where nobody hears of them: a front end that noted the count when it
    // last wrote the view knows whether the view still looks as written.
    std::uint64_t changeCount() const { return m_changeCount; }

    // Layout requests; subclasses that arrange children override layoutSubviews.
    void setNeedsLayout() { m_needsLayout = true; }
    void layoutIfNeeded();
    virtual void layoutSubviews() {}

    // The controller whose root view this is, if any.
    ViewController* owningViewController() const { return m_owningController; }

    // Animations apply their changes at once; the completion runs on the next
    // turn of the main run loop with `finished` true (also for 0 s).
    static void animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool)> completion = {});
    static void animate(double duration, double delay, const std::function<void()>& animations,
                        std::function<void(bool)> completion = {});
    static void transition(View& view, double duration, const std::function<void()>& animations,
                           std::function<void(bool)> completion = {});

protected:
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}
    // After the frame took another size: there is no deferred layout pass,
    // so what is sized from this view is sized again here, at once. A
    // screen's own view tells its controller.
    virtual void didChangeSize();
    // Sets what the view shows and tells the window, unless it shows that
    // already: screens set the same values again and again (each reload of a
    // row), and every notice costs the front end a look at the view.
    template <class T, class V>
    void set(T& field, V&& value) {
        if (field == value) return;
        field = std::forward<V>(value);
        setNeedsDisplay();
    }

private:
    friend class ViewController;
    void attach(std::shared_ptr<View> view, size_t index);
    void notifyWindowChange(Window* oldWindow, Window* newWindow);

    View* m_superview = nullptr;
    std::vector<std::shared_ptr<View>> m_subviews;
    std::vector<std::shared_ptr<GestureRecognizer>> m_gestures;
    ViewController* m_owningController = nullptr;
    Rect m_frame;
    bool m_translatesMask = true;
    bool m_hidden = false;
    bool m_coversWindow = false;
    double m_alpha = 1;
    std::optional<Color> m_backgroundColor;
    std::optional<Color> m_tintColor;
    double m_cornerRadius = 0;
    double m_borderWidth = 0;
    std::optional<Color> m_borderColor;
    bool m_clipsToBounds = false;
    ContentMode m_contentMode = ContentMode::ScaleToFill;
    int m_tag = 0;
    std::string m_accessibilityIdentifier;
    std::string m_accessibilityLabel;
    bool m_userInteractionEnabled = true;
    bool m_needsLayout = false;
    std::uint64_t m_changeCount = 0;
};

} // namespace ui

#pragma once

#include <memory>

#include "ui/Rect.h"

namespace ui {

class BarButtonItem;
class View;
class ViewController;

// Told about a popover's life; default methods do nothing.
class PopoverPresentationControllerDelegate {
public:
    virtual ~PopoverPresentationControllerDelegate() = default;
    virtual bool popoverPresentationControllerShouldDismiss(ViewController& presented) { return true; }
    virtual void popoverPresentationControllerDidDismiss(ViewController& presented) {}
};

enum class PopoverArrowDirection { Any, Up, Down, Left, Right };

// Where a popover points: a bar button item, or a rectangle in a view.
class PopoverPresentationController {
public:
    std::shared_ptr<View> sourceView() const { return m_sourceView.lock(); }
    void setSourceView(const std::shared_ptr<View>& view) { m_sourceView = view; }
    Rect sourceRect() const { return m_sourceRect; }
    void setSourceRect(Rect rect) { m_sourceRect = rect; }
    std::shared_ptr<BarButtonItem> barButtonItem() const { return m_barButtonItem.lock(); }
    void setBarButtonItem(const std::shared_ptr<BarButtonItem>& item) { m_barButtonItem = item; }
    PopoverArrowDirection permittedArrowDirections() const { return m_arrows; }
    void setPermittedArrowDirections(PopoverArrowDirection arrows) { m_arrows = arrows; }
    std::shared_ptr<PopoverPresentationControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<PopoverPresentationControllerDelegate>& d) { m_delegate = d; }

private:
    std::weak_ptr<View> m_sourceView;
    Rect m_sourceRect;
    std::weak_ptr<BarButtonItem> m_barButtonItem;
    PopoverArrowDirection m_arrows = PopoverArrowDirection::Any;
    std::weak_ptr<PopoverPresentationControllerDelegate> m_delegate;
};

} // namespace ui

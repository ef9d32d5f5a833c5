#pragma once

#include <functional>

#include "base/ObserverList.h"
#include "base/ObserverToken.h"

enum class CRDittoChatKeyboardChangeEvent { willShow, didShow, willHide, didHide, unchanged };

// The one source of keyboard changes for the chat screen and the message
// edit screen. The front end's signals (the input gaining or losing focus,
// the page's visual viewport shrinking or growing back) are merged into it by
// whoever hosts the page; `unchanged` is never sent. Main thread.
class CRDittoChatKeyboardChangePublisher {
public:
    using Handler = std::function<void(CRDittoChatKeyboardChangeEvent)>;

    base::ObserverToken subscribe(Handler handler) const { return m_observers.add(std::move(handler)); }
    void send(CRDittoChatKeyboardChangeEvent event) const {
        if (event != CRDittoChatKeyboardChangeEvent::unchanged) m_observers.notify(event);
    }
    // The front end's signals, as the page reports them.
    void inputFocused() const {
        send(CRDittoChatKeyboardChangeEvent::willShow);
        send(CRDittoChatKeyboardChangeEvent::didShow);
    }
    void inputBlurred() const {
        send(CRDittoChatKeyboardChangeEvent::willHide);
        send(CRDittoChatKeyboardChangeEvent::didHide);
    }
    // The visual viewport's height against the layout viewport's: an
    // on-screen keyboard takes more than a fifth of the page.
    void viewportResized(double visualHeight, double layoutHeight) {
        const bool shown = layoutHeight > 0 && visualHeight < layoutHeight * 0.8;
        if (shown == m_viewportKeyboard) return;
        m_viewportKeyboard = shown;
        send(shown ? CRDittoChatKeyboardChangeEvent::didShow : CRDittoChatKeyboardChangeEvent::didHide);
    }

private:
    mutable base::ObserverList<CRDittoChatKeyboardChangeEvent> m_observers;
    bool m_viewportKeyboard = false;
};

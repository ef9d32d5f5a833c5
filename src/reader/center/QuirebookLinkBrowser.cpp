/*
 * Shows one web address in a frame that fills the view, with a button to dismiss the screen. The
 * address and tint are kept at construction and used once the view loads; later layout passes only
 * resize the frame.
 */
#include "reader/center/QuirebookLinkBrowser.h"

#include "base/Localization.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationItem.h"
#include "ui/WebFrameView.h"

namespace corvane {

QuirebookLinkBrowser::QuirebookLinkBrowser(std::string url, ui::Color tint) : m_url(std::move(url)), m_tint(tint) {}

void QuirebookLinkBrowser::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("reader.linkBrowser");
    setTitle(m_url);
    m_frame = std::make_shared<ui::WebFrameView>(view()->bounds());
    m_frame->setAccessibilityIdentifier("reader.linkBrowser.page");
    // An http(s) address shows as it is, in a frame that is not the app's.
    m_frame->setSource(m_url);
    view()->addSubview(m_frame);
    // The button's handler holds the screen weakly, because the screen's own navigation item keeps
    // the button and a strong handle would close an ownership cycle. shared_from_this needs the
    // screen to be owned by a shared_ptr before its view loads.
    std::weak_ptr<QuirebookLinkBrowser> weak = std::static_pointer_cast<QuirebookLinkBrowser>(shared_from_this());
    auto done = ui::BarButtonItem::withTitle(base::localized("Done"), ui::BarButtonItemStyle::Done,
                                             [weak](ui::BarButtonItem&) {
                                                 if (auto self = weak.lock()) self->dismissViewController(true);
                                             });
    done->setAccessibilityIdentifier("reader.linkBrowser.done");
    done->setTintColor(m_tint);
    navigationItem().setRightBarButtonItem(done);
}

void QuirebookLinkBrowser::viewWillLayoutSubviews() {
    // The frame does not exist until viewDidLoad has made it, so an earlier layout pass does
    // nothing.
    if (m_frame) m_frame->setFrame(view()->bounds());
}

} // namespace corvane

/*
 * Shows a timer's text in a centred label that fills the view. make() supplies a new timer when
 * given none, and setupUTCTimer then draws the text and subscribes to changes; it needs a
 * shared_ptr owner for its weak handle.
 */
#include "app/ui/CRUTCTimeView.h"

#include "app/ui/CRAppUINotifications.h"
#include "app/ui/CRUTCTimer.h"
#include "base/NotificationCenter.h"
#include "ui/Label.h"

namespace corvane {

CRUTCTimeView::CRUTCTimeView(ui::Rect frame) : ui::View(frame) {
    m_timeLabel = std::make_shared<ui::Label>();
    m_timeLabel->setFrame(bounds());
    m_timeLabel->setTextAlignment(ui::TextAlignment::Center);
    m_timeLabel->setAccessibilityIdentifier("utcTime");
    addSubview(m_timeLabel);
}

std::shared_ptr<CRUTCTimeView> CRUTCTimeView::make(std::shared_ptr<CRUTCTimer> timer, ui::Rect frame) {
    auto view = std::make_shared<CRUTCTimeView>(frame);
    view->setupUTCTimer(timer ? std::move(timer) : CRUTCTimer::make());
    return view;
}

void CRUTCTimeView::setupUTCTimer(std::shared_ptr<CRUTCTimer> timer) {
    m_timer = std::move(timer);
    // Drawn at once, because a new timer posts its first text while it is being made, and the next
    // may be up to a minute away.
    updateTimeLabel();
    std::weak_ptr<View> weak = weak_from_this();
    m_observer = base::NotificationCenter::defaultCenter().addObserver(
        kUTCTimeDidChangedNotification, nullptr, nullptr, [weak] {
            if (auto self = std::static_pointer_cast<CRUTCTimeView>(weak.lock())) self->updateTimeLabel();
        });
}

void CRUTCTimeView::updateTimeLabel() {
    m_timeLabel->setText(m_timer ? m_timer->currentTimeString() : std::string());
    m_timeLabel->setNeedsLayout();
    setNeedsLayout();
}

} // namespace corvane

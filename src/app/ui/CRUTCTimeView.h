#pragma once

#include <memory>

#include "base/ObserverToken.h"
#include "ui/View.h"

namespace ui {
class Label;
}

namespace corvane {

class CRUTCTimer;

// Shows the UTC clock text of a timer, following its "UTCTimeDidChanged"
// posts from creation to release. Without a timer handed in (a screen shown
// outside the app's bars) the view runs one of its own.
class CRUTCTimeView : public ui::View {
public:
    static std::shared_ptr<CRUTCTimeView> make(std::shared_ptr<CRUTCTimer> timer,
                                               ui::Rect frame = ui::Rect(0, 0, 90, 30));
    explicit CRUTCTimeView(ui::Rect frame);
    const char* typeName() const override { return "CRUTCTimeView"; }

    ui::Label& timeLabel() { return *m_timeLabel; }
    // Shows the timer's current text (read from the timer, not the notice).
    void updateTimeLabel();

private:
    void setupUTCTimer(std::shared_ptr<CRUTCTimer> timer);
    std::shared_ptr<ui::Label> m_timeLabel;
    std::shared_ptr<CRUTCTimer> m_timer;
    base::ObserverToken m_observer;
};

} // namespace corvane

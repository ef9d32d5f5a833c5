#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/SequenceChecker.h"
#include "transfer/handover/CRBriefingHandoverLink.h"

namespace base {
class Timer;
}
namespace ui {
class ViewController;
class Window;
}

namespace corvane {

// The hand-over's questions as alerts on a window's root screen. A question
// waits while the root presents something else (it never dismisses it) and
// while an earlier question is open, and is asked when the screen is free.
class CRHandoverAlertPrompts final : public CRBriefingHandoverPrompts,
                                     public std::enable_shared_from_this<CRHandoverAlertPrompts> {
public:
    // How often a waiting question looks again whether the screen is free.
    static constexpr double kRetrySeconds = 1.0;

    static std::shared_ptr<CRHandoverAlertPrompts> make(std::function<std::shared_ptr<ui::Window>()> window);
    ~CRHandoverAlertPrompts() override;

    void askToHandOver(const std::string& title, const std::string& message, const std::string& acceptTitle,
                       const std::string& refuseTitle, std::function<void(bool handOver)> answer) override;
    void askToHandOverTagged(const std::string& tag, const std::string& title, const std::string& message,
                             const std::string& acceptTitle, const std::string& refuseTitle,
                             std::function<void(bool handOver)> answer) override;
    // Takes the question down: the alert showing it is dismissed and the
    // next question asked, or it leaves the queue.
    void withdrawQuestion(const std::string& tag) override;

    std::size_t waiting() const { return m_waiting.size(); }

private:
    struct Question {
        std::string tag; // empty: never withdrawn
        std::string title, message, acceptTitle, refuseTitle;
        std::function<void(bool)> answer;
        std::uint64_t serial = 0;
    };
    explicit CRHandoverAlertPrompts(std::function<std::shared_ptr<ui::Window>()> window);
    void pump();
    // The answer to question `serial` (the one showing, else a stale alert's).
    void answered(std::uint64_t serial, bool handOver);

    std::function<std::shared_ptr<ui::Window>()> m_window;
    std::deque<Question> m_waiting;
    bool m_open = false;
    // The alert of the question showing.
    std::shared_ptr<ui::ViewController> m_shown;
    std::uint64_t m_serial = 0;
    std::unique_ptr<base::Timer> m_retry;
    base::SequenceChecker m_sequence{"CRHandoverAlertPrompts"};
};

} // namespace corvane

/*
 * Defers a screen's dismissal to the main queue, holding the screen only weakly until the block
 * runs.
 */
#include "core/screens/ViewControllerDismiss.h"

#include <memory>

#include "base/DispatchQueue.h"
#include "ui/ViewController.h"

namespace corvane {

void dismiss(ui::ViewController& screen, std::function<void()> completion) {
    std::weak_ptr<ui::ViewController> weak = screen.weak_from_this();
    base::DispatchQueue::main().async([weak, completion = std::move(completion)]() mutable {
        // The locked pointer keeps the screen alive during the call.
        if (auto shown = weak.lock()) shown->dismissViewController(true, std::move(completion));
    });
}

} // namespace corvane
